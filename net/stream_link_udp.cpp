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

void CStreamLink::FlushHeldAcknowledgements() {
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

// Every byte that comes is charged to the download budget as it comes (the endpoint
// counts it); the acknowledgements are paced besides: a fresh segment's first
// acknowledgement is what lets the peer send the next one, so it waits while either
// the download budget or the pace of first acknowledgements (refilled at the limit)
// is spent. A segment charged only at its acknowledgement let in more than the
// limit: segments stored but never acknowledged afresh (held by a link that ends,
// for one) were given back and never charged, and a second of the limit could sit
// unacknowledged outside the count.
int64_t CStreamLink::AcknowledgementRoom() {
    IStreamLinkOwner* cm = GetStreamLinkOwner();
    if (!m_connected || !cm) return INT64_MAX;
    const int64_t room = cm->AcknowledgementRoom();
    // Asked only while first acknowledgements are due: they go out the moment
    // there is room, not at the next datagram or run.
    if (room <= 0) cm->WaitForAcknowledgementRoom(this);
    return room;
}

void CStreamLink::OnStreamAcknowledging(uint32_t bytes) {
    if (IStreamLinkOwner* cm = GetStreamLinkOwner()) cm->SpendAcknowledged(bytes);
}
