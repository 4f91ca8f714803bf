#include "net/udp_transport_adapter.h"

#include "core/settings.h"
#include "net/connection_manager.h"
#include "net/ip_filter.h"
#include "net/net_config.h"
#include "net/stream_link.h"

CUdpPacketSink* CUdpTransportAdapter::CreateUdpLink(CUdpEndpoint& endpoint) {
    // A stream over UDP is outside input like an accepted connection: it waits for
    // the peer's handshake under the same cap on half-open links and the same time-out.
    if (!m_manager.HasTasks() || !m_manager.CanAcceptIncoming()) return nullptr;
    CStreamLink* link = m_manager.CreatePeerLink();
    if (!link) return nullptr;
    link->SetUdpMode(&endpoint);
    m_manager.AddIncomingLink(link);
    link->SetConnected();
    return link;
}

void CUdpTransportAdapter::CountUpload(uint32_t bytes) {
    m_manager.CountUpload(int32_t(bytes));
}

void CUdpTransportAdapter::CountDownload(uint32_t bytes) {
    m_manager.CountDownload(int32_t(bytes));
}

bool CUdpTransportAdapter::IsOverUploadLimit() {
    // The budget, as for the links: the meter, scaled by 21/20, reads over
    // the limit below it and the send thread's slow pace would then hold
    // the upload short of it.
    return !m_manager.UploadBudgetAllows();
}

bool CUdpTransportAdapter::IsBlocked(uint32_t address) {
    if (SettingInt<Setting::EnableIPFilter>() == 0) return false;
    const CIpFilter* filter = m_manager.GetIpFilter();
    return filter && filter->IsBlocked(address);
}
