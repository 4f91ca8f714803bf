#include "net/stream_link.h"
#include "net/udp_endpoint.h"

// The reliable-UDP mode of the stream link: the stream does the sequencing and
// reassembly on the link's own buffers; the endpoint carries its packages.

void CStreamLink::SetUdpMode(CUdpEndpoint* endpoint) {
    m_mode = kModeUdp;
    m_udpEndpoint = endpoint;
    IReliableUdpStreamHost& host = *this;
    m_udpStream = std::make_unique<CReliableUdpStream>(
        host,
        ReliableUdpLinkState{m_receiveBuffer, m_sendBuffer, m_lastSendTick, m_lastReceiveTick});
}

void CStreamLink::EraseAcknowledged() {
    if (m_udpStream) m_udpStream->EraseAcknowledged();
}

void CStreamLink::SendPackages() {
    if (m_udpStream && m_udpStream->SendPackages(m_sendChunk)) m_blocked = true;
}

void CStreamLink::DisconnectUdp() {
    if (m_udpEndpoint) m_udpEndpoint->Unregister(this);
}

void CStreamLink::OnDatagram(const uint8_t* data, size_t length) {
    if (m_udpStream) m_udpStream->OnDatagram(data, length, m_window);
}

void CStreamLink::OnTimer() {
    if (m_udpStream && m_connected) m_udpStream->OnTimer();
}

void CStreamLink::OnQueueRound() {
    if (m_udpStream && m_connected) m_udpStream->FlushAcknowledgements();
}

void CStreamLink::OnDatagramSent(uint64_t position, uint16_t length) {
    if (m_udpStream) m_udpStream->OnDatagramSent(position, length);
}

void CStreamLink::SendStreamPackage(CReliableUdpStream& stream, size_t index, const char* data) {
    if (m_udpEndpoint) m_udpEndpoint->SendPackage(this, stream, index, data);
}

void CStreamLink::OnStreamAcknowledged(uint32_t bytes) {
    m_sentSinceConnect += bytes;
    OnSent(bytes);
}

void CStreamLink::OnStreamHeadAcknowledged() {
    m_blocked = false;
    ResumeSending();
}

void CStreamLink::OnStreamReceived(uint32_t bytes) {
    OnReceived(bytes);
}

bool CStreamLink::IsStreamConnected() const {
    return m_connected;
}

// The download budget takes a fresh segment when it is acknowledged, not when it
// comes: its acknowledgement is what lets the peer send the next one, so the
// acknowledgements go out at the limit and the segments follow at that pace. What
// else comes (headers, copies of segments held, other packages) the endpoint charged
// as it came; a fresh segment's bytes are given back when it is stored.
int64_t CStreamLink::AcknowledgementRoom() {
    IStreamLinkOwner* cm = GetStreamLinkOwner();
    return !m_connected || !cm ? INT64_MAX : cm->DownloadBudgetRoom();
}

void CStreamLink::OnStreamAcknowledging(uint32_t bytes) {
    if (IStreamLinkOwner* cm = GetStreamLinkOwner()) cm->SpendDownloadBudget(bytes);
}

void CStreamLink::OnStreamStored(uint32_t bytes) {
    if (IStreamLinkOwner* cm = GetStreamLinkOwner()) cm->SpendDownloadBudget(-int64_t(bytes));
}
