#include "net/stream_link.h"

#include <algorithm>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <memory>

#include "core/rate_meter.h"
#include "core/settings.h"
#include "net/net_config.h"
#include "net/udp_endpoint.h"
#include "platform/clock.h"

namespace {

int UploadSlotsKept() {
    IStreamLinkOwner* cm = GetStreamLinkOwner();
    return cm ? cm->GetUploadSlotsKept() : 0;
}

}  // namespace

CStreamLink::CStreamLink() = default;
CStreamLink::~CStreamLink() = default;

void CStreamLink::ScheduleWrite() {
    if (m_connected && !m_blocked && m_pending) {
        if (IStreamLinkOwner* cm = GetStreamLinkOwner()) cm->RequestWrite(this);
    }
}

void CStreamLink::ResumeSending() {
    if (!m_connected) return;
    ScheduleWrite();
    if (m_uploadRank <= UploadSlotsKept()) {
        if (IStreamLinkOwner* cm = GetStreamLinkOwner()) cm->Schedule();
    }
}

void CStreamLink::OnReceive(int error) {
    if (error) {
        Disconnect(0);
        return;
    }
    if (!m_connected || !CanReceive()) return;
    // The bytes go straight behind those already held; the room the call
    // did not fill is given back before anyone looks.
    const size_t held = m_receiveBuffer.size();
    uint32_t room = std::min(m_window, kMaxReadSize);
    if (IStreamLinkOwner* cm = GetStreamLinkOwner()) room = cm->LimitReadSize(room);
    m_receiveBuffer.resize(held + room);
    int n = Receive(m_receiveBuffer.data() + held, int(room), 0);
    const int receiveError = errno;
    m_receiveBuffer.resize(held + size_t(std::max(n, 0)));
    if (n == 0) return;
    if (n < 0) {
        if (receiveError != EWOULDBLOCK) Disconnect(0);
        return;
    }
    m_lastReceiveTick = platform::GetTickCount();
    if (IStreamLinkOwner* cm = GetStreamLinkOwner()) cm->CountDownload(n);
    OnReceived(uint32_t(n));
}

void CStreamLink::FlushTcp() {
    for (;;) {
        if (m_sendBuffer.empty()) return;
        size_t size = m_sendBuffer.size();
        size_t piece = std::min<size_t>(size, m_sendChunk);
        size_t sent = 0;
        bool stop = false;
        while (sent < size) {
            if (!CanSend()) {
                stop = true;
                break;
            }
            int n = Send(m_sendBuffer.data() + sent, int(std::min(piece, size - sent)), 0);
            if (n == 0) break;
            if (n < 0) {
                if (errno == EWOULDBLOCK) {
                    m_blocked = true;
                    break;
                }
                Disconnect(0);
                return;
            }
            sent += size_t(n);
            m_sentSinceConnect += uint64_t(n);
            if (IStreamLinkOwner* cm = GetStreamLinkOwner()) cm->CountUpload(n);
            // OnSent may append; sent bytes stay at the front until erased.
            OnSent(uint32_t(n));
            m_lastSendTick = platform::GetTickCount();
            if (!m_connected) return;  // OnSent ended the link
        }
        m_sendBuffer.erase(m_sendBuffer.begin(),
                           m_sendBuffer.begin() + std::min(sent, m_sendBuffer.size()));
        NoteSendBufferState();
        if (stop || m_blocked) return;
    }
}

void CStreamLink::PumpSend(bool refill) {
    if (!m_connected || m_blocked || !m_pending) return;
    if (!IsTcpMode()) EraseAcknowledged();
    NoteSendBufferState();
    const size_t limit = std::max<size_t>(m_sendChunk, 8192);
    if (m_sendBuffer.size() < limit) {
        PumpControlData();
        if (refill && m_sendBuffer.size() < limit) PumpBulkData();
    }
    for (;;) {
        if (IsTcpMode()) {
            FlushTcp();
        } else {
            SendPackages();
            NoteSendBufferState();
        }
        if (!refill || !m_connected || m_blocked) break;
        if (m_sendBuffer.size() >= limit || m_uploadRank >= UploadSlotsKept() ||
            GetRefillRate() < 40960)
            break;
        if (!PumpControlData() && !PumpBulkData()) break;
        // Over TCP the buffer is filled to the limit before the next flush:
        // one send call carries several blocks instead of one each.
        while (IsTcpMode() && m_sendBuffer.size() < limit &&
               (PumpControlData() || PumpBulkData())) {
        }
    }
    if (!IsBusy())
        m_pending = false;
    else
        ScheduleWrite();
}

size_t CStreamLink::UnsentBytes() const {
    // Over reliable UDP the buffer also holds what was sent and awaits its
    // acknowledgement.
    if (IsTcpMode() || !m_udpStream) return m_sendBuffer.size();
    return m_sendBuffer.size() - std::min<size_t>(m_udpStream->GetSentCount(), m_sendBuffer.size());
}

void CStreamLink::NoteSendBufferState() {
    if (UnsentBytes() == 0) m_sendBufferEmptied = true;
}

bool CStreamLink::TakeKeptUnsentData() {
    const bool kept = UnsentBytes() != 0 && !m_sendBufferEmptied;
    m_sendBufferEmptied = UnsentBytes() == 0;
    return kept;
}

int64_t CStreamLink::GetRefillRate() {
    return YoungLinkRate(GetUploadRate(), m_sentSinceConnect,
                         platform::GetTickCount() - m_connectedTick);
}

void CStreamLink::OnSend(int error) {
    if (error) {
        Disconnect(0);
        return;
    }
    m_blocked = false;
    if (m_connected) {
        if (m_pending) {
            if (IStreamLinkOwner* cm = GetStreamLinkOwner()) cm->RequestWrite(this);
        }
        if (m_uploadRank <= UploadSlotsKept()) {
            if (IStreamLinkOwner* cm = GetStreamLinkOwner()) cm->Schedule();
        }
    }
}

void CStreamLink::TuneBuffers() {
    if (!m_connected) return;
    if (!IsTcpMode()) {
        m_window = 786432;
        m_sendChunk = GetUploadRate() >= 102400 ? 524288 : 262144;
        return;
    }
    TuneSocketBuffers();
}

uint32_t CStreamLink::SendChunkFor(int64_t u) {
    IStreamLinkOwner* cm = GetStreamLinkOwner();
    const int fixedChunk = SettingInt<Setting::SendBufSize>();
    const int maxUp = SettingInt<Setting::GlobalMaxUploadRate>();
    if (fixedChunk != 0) return uint32_t(fixedChunk);
    if (maxUp != 0 && cm && cm->GetGlobalUploadRate() + 5120 > maxUp) return 2048;
    return u < 51200    ? 2048
           : u < 81920  ? 4096
           : u < 204800 ? 8192
           : u < 512000 ? 16384
           : u < 819200 ? 32768
                        : 65536;
}

void CStreamLink::GrowBuffersWithRate() {
    if (!m_connected || !IsTcpMode()) return;
    const uint32_t chunk = SendChunkFor(GetRefillRate());
    if (chunk > m_sendChunk) m_sendChunk = chunk;
}

void CStreamLink::TuneSocketBuffers() {
    const int32_t d = GetDownloadRate();
    // The socket buffers are the kernel's: it sizes them to what the path
    // holds (rate x round trip) as the connection runs. A size set here
    // would turn that off for the socket's life and be held to rmem_max /
    // wmem_max, which is far below what a long fast path needs; the limits
    // are kept by the budgets, the send chunk and the window, not by them.
    // Requests and short answers must not wait for the acknowledgement of
    // what went before them: with a few requests open, that wait idles the
    // link on every round trip.
    const int noDelay = 1;
    SetSockOpt(IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    // The minute meter is slow to rise on a link that began sending moments
    // ago (its first unchoke tunes it at a rate of nothing): the rate since
    // the connect counts as well while the link is young.
    m_sendChunk = SendChunkFor(GetRefillRate());
    const int maxDown = SettingInt<Setting::GlobalMaxDownloadRate>();
    m_window = maxDown != 0 && int64_t(d) + 5120 > maxDown ? 2048 : 1048576;
}

uint32_t CStreamLink::GetReceivedSize() const {
    if (IsTcpMode()) return uint32_t(m_receiveBuffer.size());
    return m_udpStream ? m_udpStream->GetInOrderCount() : 0;
}

void CStreamLink::ConsumeReceived(uint32_t n) {
    if (!IsTcpMode()) {
        if (m_udpStream) m_udpStream->ConsumeReceived(n);
        return;
    }
    n = std::min<uint32_t>(n, uint32_t(m_receiveBuffer.size()));
    m_receiveBuffer.erase(m_receiveBuffer.begin(), m_receiveBuffer.begin() + n);
}

std::string CStreamLink::TakeQueued() {
    std::string bytes(m_sendBuffer.begin(), m_sendBuffer.end());
    m_sendBuffer.clear();
    return bytes;
}

void CStreamLink::AppendReceived(const void* data, size_t length) {
    const auto* bytes = static_cast<const char*>(data);
    m_receiveBuffer.insert(m_receiveBuffer.end(), bytes, bytes + length);
}

void CStreamLink::GetPeerAddress(std::string& address, unsigned& port) {
    address.clear();
    port = 0;
    if (IsTcpMode()) {
        CProxySocket::GetPeerAddress(address, port);
        return;
    }
    uint16_t udpPort = 0;
    if (m_udpEndpoint && m_udpEndpoint->GetLinkAddress(this, address, udpPort)) port = udpPort;
}

uint64_t CStreamLink::GetUdpPairKey() const {
    uint64_t own = 0, peer = 0;
    if (IsTcpMode() || !m_udpEndpoint || !m_udpEndpoint->GetLinkIds(this, own, peer)) return 0;
    return std::min(own, peer);
}

void CStreamLink::Disconnect(int reason) {
    (void)reason;
    if (IsTcpMode()) {
        CloseSocket();
    } else {
        m_connected = false;
        DisconnectUdp();
    }
    if (IStreamLinkOwner* cm = GetStreamLinkOwner()) cm->RemoveLink(this);
    ReceiveBuffer().swap(m_receiveBuffer);
    std::vector<char>().swap(m_sendBuffer);
}
