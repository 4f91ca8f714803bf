#include "peer/peer.h"

#include "core/engine_log.h"
#include "core/line_rate_limit.h"
#include "core/settings.h"
#include "net/connection_manager.h"
#include "net/net_config.h"
#include "peer/extension_messages.h"
#include "peer/peer_link.h"
#include "platform/clock.h"

CPeer::CPeer(const PeerAddress& address, IPeerManager* manager)
    : m_address(address),
      m_manager(manager),
      m_remoteBits(manager->GetStorage() ? manager->GetStorage()->GetPieceCount() : 0),
      m_transfer(*this, *manager, m_remoteBits, m_link),
      m_extension(*this, *manager) {
    m_interestTick = platform::GetTickCount();
}

CPeer::~CPeer() {
    // Deleted with a link still attached (the manager normally disconnects
    // first): leave the counters as a disconnect would, without calling the
    // manager back for an object it is deleting.
    if (CPeerLink* link = m_link) {
        m_link = nullptr;
        if (IsConnected()) ReleaseConnection();
        link->SetPeer(nullptr);
        link->Disconnect(0);
    }
}

ILinkedPeer* LinkedPeerOf(CPeer* peer) {
    return peer;
}

CPeer* PeerOf(ILinkedPeer* peer) {
    return static_cast<CPeer*>(peer);
}

// --- lifecycle -------------------------------------------------------------------

bool CPeer::Connect() {
    if (m_state != kIdle) return false;
    CConnectionManager* cm = GetConnectionManager();
    if (!cm) return false;
    auto* link = dynamic_cast<CPeerLink*>(cm->CreatePeerLink());
    if (!link) return false;
    m_link = link;
    link->SetPeer(this);
    link->m_incoming = false;
    m_state = kConnecting;
    // A complete task's connects wait behind the others.
    const int priority = m_manager->GetTaskPriority() >= 9 ? -1 : 0;
    link->ConnectTo(Ipv4ToString(m_address.ip), m_address.port, priority);
    return true;
}

bool CPeer::AttachLink(CPeerLink* link) {
    if (m_state != kIdle || !link) return false;
    m_state = kConnecting;
    m_link = link;
    link->SetPeer(this);
    return true;
}

void CPeer::OnConnected() {
    m_state = kConnected;
    m_connectedSince = uint32_t(platform::MonotonicSeconds());
    m_transfer.OnConnected();
    // A peer we exchanged data with before starts as an older connection.
    if (m_transfer.SendMeter().GetTotal() > 0) m_connectedSince -= 60;
    if (m_link) {
        std::string ip;
        unsigned port = 0;
        m_link->GetPeerAddress(ip, port);
        if (port != 0) m_connectionPort = uint16_t(port);
    }
    if (IsSeed()) Stats().seedCount++;
    // Told first, so that the remote's first requests already go by it.
    if (m_extension.HasStandardExtensions() && m_link)
        m_link->SendStandardExtensionHandshake(CPeerTransfer::kToldPeerRequests);
    if (!m_manager->IsChatRoom() && m_link) m_link->SendBitfield(Storage()->GetBitFieldBytes());
    // Only to a flavour-1 remote while ProtocalExtension is on.
    m_extension.SendExtSupport();
}

void CPeer::OnConnectFailed(int error) {
    (void)error;
    m_state = kIdle;
    m_link = nullptr;
    m_manager->OnConnectFailed(this);  // deletes this peer
}

void CPeer::ReleaseConnection() {
    PeerManagerStats& stats = Stats();
    if (IsSeed()) stats.seedCount--;
    if (!m_amChoking) stats.unchokedCount--;
    m_amChoking = true;
    if (!m_manager->IsChatRoom()) Storage()->RemovePeerBitField(m_remoteBits);
    m_transfer.CancelAllRequests();
    m_transfer.ClearPeerRequests();
    if (!m_peerChoking) stats.unchokingUsCount--;
    m_peerChoking = true;
    if (m_state == kSnubbed) stats.snubbedCount--;
    m_extension.ClearChatNotices();
}

void CPeer::OnDisconnected() {
    ReleaseConnection();
    m_state = kIdle;
    m_link = nullptr;
    m_manager->OnPeerDisconnected(this);  // deletes this peer
}

void CPeer::Disconnect() {
    if (m_state != kIdle && m_link) m_link->Disconnect(0);
}

bool CPeer::IsIncoming() const {
    return m_link && m_link->m_incoming;
}

bool CPeer::IsTcp() const {
    return !m_link || m_link->IsTcpMode();
}

bool CPeer::IsUploading() const {
    return m_peerInterested && (m_transfer.HasPeerRequests() ||
                                platform::GetTickCount() - m_transfer.GetLastUploadTick() < 60000);
}

void CPeer::CountError(const char* text) {
    (void)text;
    ++m_errorCount;
}

void CPeer::OnFatalError(const char* text) {
    (void)text;
    ++m_errorCount;
}

namespace {

// A host that keeps sending junk gets one line a minute, over all tasks.
CLineRateLimit& JunkCloseLines() {
    static CLineRateLimit limit(60000);
    return limit;
}

}  // namespace

bool CPeer::DropForProtocolError(const char* reason, bool counted) {
    if (counted) ++m_errorCount;
    m_lastProtocolError = reason;
    if (!m_disconnectRequested && JunkCloseLines().Allow(m_address.ip, platform::GetTickCount())) {
        AppendEngineLog("Peer " + Ipv4ToString(m_address.ip) + " closed: " + m_lastProtocolError);
    }
    if (m_link) m_link->Log("protocol error, closing: " + m_lastProtocolError);
    // Inside the receive notification the link closes when the dispatcher's
    // false reaches it; elsewhere the manager's next round lets the peer go.
    m_disconnectRequested = true;
    return false;
}

void CPeer::SetRetryAfter(uint32_t seconds) {
    m_address.retryTime = RetryClockNow() + seconds;
    m_address.recordHold = false;
}

void CPeer::SetPartedRetryAfter(uint32_t seconds) {
    m_address.retryTime = RetryClockNow() + seconds;
    m_address.recordHold = true;
}

bool CPeer::IsWantedAndMissing(int32_t index) const {
    return InRange(index) && IsPieceMissing(Storage()->GetPieceState(index));
}

bool CPeer::IsTaskComplete() const {
    return Storage()->GetProgress() == 1000;
}

// --- per-peer decisions ----------------------------------------------------------

void CPeer::UpdateInterest() {
    if (m_manager->IsSeedOnly() || !Storage()->HasWantedPiece(m_remoteBits)) {
        // UNINTERESTED waits for the next sync (choking pass or block served).
        m_amInterested = false;
    } else {
        m_amInterested = true;
        if (m_link) m_link->SyncChokeInterest();
    }
    m_interestTick = platform::GetTickCount();
    m_interestRecheck = false;
}

void CPeer::ApplyChokeState() {
    if (!m_link) return;
    // A peer with explicit cancel keeps its requests through a choke.
    const bool explicitCancel = m_extension.HasCapability(CPeerExtension::kCapExplicitCancel);
    if (m_amChoking && !explicitCancel) m_transfer.ClearPeerRequests();
    if (!m_amChoking && explicitCancel && m_transfer.HasPeerRequests()) m_link->ScheduleWrite();
    m_link->SyncChokeInterest();
}

void CPeer::OnMinuteTick() {
    m_transfer.CancelTimedOutRequests();
    if (m_transfer.AreWritesStalled()) m_transfer.FillRequests();
    if (m_interestRecheck && platform::GetTickCount() - m_interestTick > 90000) UpdateInterest();
    if (m_link) m_link->SendKeepAlive();
    m_extension.SendReportRate();  // at most every 180 s, to peers with that capability
}

// --- pieces checked --------------------------------------------------------------

void CPeer::SendHave(int32_t index) {
    if (!m_link) return;
    // A remote that will soon get data from us hears with that data.
    if (!IsTaskComplete() && (m_peerInterested || m_remoteBits.Test(index)))
        m_link->QueueHave(index);
    else
        m_link->SendHave(index);
}

void CPeer::OnPieceComplete(bool sendHave, int32_t index) {
    if (sendHave) SendHave(index);
    if (!InRange(index)) return;
    if (IsTaskComplete() || (m_amInterested && m_remoteBits.Test(index))) {
        if (platform::GetTickCount() - m_interestTick >= 60000)
            UpdateInterest();
        else
            m_interestRecheck = true;
    }
    m_transfer.OnPieceVerified(index);
}

void CPeer::OnPieceHashFailed(int32_t index) {
    if (!m_transfer.OnPieceHashFailed(index) || !InRange(index)) return;
    if (!m_amInterested && m_remoteBits.Test(index) && !m_manager->IsSeedOnly()) {
        m_amInterested = true;
        if (m_link) m_link->SyncChokeInterest();
    }
    if (!m_peerChoking && m_amInterested && m_transfer.GetMyRequests().empty() &&
        m_remoteBits.Test(index))
        m_transfer.FillRequests();
}

// --- what the extension part asks -------------------------------------------------

void CPeer::CollectConnectedPeers(std::vector<ConnectedPeerAddress>& peers) {
    std::vector<CPeer*> connected;
    m_manager->CollectConnectedPeers(connected);
    for (const CPeer* p : connected) peers.push_back({p->GetAddress(), p->IsTcp(), p == this});
}

void CPeer::RelayChatMessage(uint32_t messageIndex) {
    if (IPeerChatRoom* room = m_manager->GetChatRoom())
        room->BroadcastChatMessage(messageIndex, true, this, false);
}
