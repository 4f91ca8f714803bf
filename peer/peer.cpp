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

// --- the dispatcher --------------------------------------------------------------
// What each received message changes, and whether the connection survives it.

bool CPeer::OnMessage(const uint8_t* message, uint32_t length) {
    if (m_disconnectRequested) return false;
    if (length == 0) return true;  // keep-alive
    const uint8_t id = message[0];
    bool keep;
    if (id == kMsgStandardExtension && m_extension.HasStandardExtensions()) {
        // Both handshakes set the ordinary extension bit: id 20 is its
        // message, not the second flavour's list.
        OnStandardExtension(message + 1, length - 1);
        return !m_disconnectRequested;
    } else if (id <= kMsgCancel) {
        // A chat room ignores the base protocol entirely.
        if (m_manager->IsChatRoom()) return true;
        PeerMessage m;
        ParsePeerMessage(message, length, m);  // the handlers check the length
        m.id = id;
        keep = OnBaseMessage(m, length);
    } else if (IsExtensionMessageId(id)) {
        m_anyMessage = true;
        keep = m_extension.OnMessage(message, length);
    } else {
        CountError("unknown message");
        return !m_disconnectRequested;
    }
    return keep && !m_disconnectRequested;
}

void CPeer::OnStandardExtension(const uint8_t* payload, uint32_t length) {
    m_anyMessage = true;
    // We announce no extension messages, so only the handshake is read;
    // whatever else comes, and a handshake that does not decode, is ignored.
    int32_t queueLength = 0;
    uint16_t listenPort = 0;
    if (!ReadStandardExtensionHandshake(payload, length, queueLength, listenPort)) return;
    if (queueLength > 0) m_transfer.LimitMostRequestsOpen(queueLength);
    // An incoming peer's address holds the port it connected from: the one
    // it listens on is what a tracker lists, so a dial there is known as a
    // second link to it.
    if (IsIncoming() && listenPort != 0) {
        SetListenPort(listenPort);
        m_manager->UpdateKnownPort(m_address);
    }
}

bool CPeer::OnBaseMessage(const PeerMessage& m, uint32_t length) {
    // A BITFIELD must come first, so it looks at the flag before setting it.
    if (m.id == kMsgBitfield) return OnBitfield(m);
    m_anyMessage = true;
    switch (m.id) {
        case kMsgChoke:
            return OnChoke();
        case kMsgUnchoke:
            return OnUnchoke();
        case kMsgInterested:
            if (!m_peerInterested) {
                m_peerInterested = true;
                if (IPeerEngine* engine = GetPeerEngine()) engine->OnPeerInterested(*this);
            }
            return true;
        case kMsgUninterested:
            m_peerInterested = false;
            m_transfer.ClearPeerRequests();
            return true;
        case kMsgHave:
            return OnHaveMessage(m, length);
        case kMsgRequest:
            return OnRequest(m, length);
        case kMsgPiece:
            return OnPieceMessage(m, length);
        case kMsgCancel:
            return OnCancel(m, length);
        default:
            return true;
    }
}

bool CPeer::OnChoke() {
    if (!m_peerChoking) Stats().unchokingUsCount--;
    m_peerChoking = true;
    // A peer with explicit cancel serves our requests after unchoking.
    if (!m_extension.HasCapability(CPeerExtension::kCapExplicitCancel))
        m_transfer.CancelAllRequests();
    return true;
}

bool CPeer::OnUnchoke() {
    if (m_peerChoking) Stats().unchokingUsCount++;
    m_peerChoking = false;
    m_transfer.FillRequests();
    return true;
}

bool CPeer::OnHaveMessage(const PeerMessage& m, uint32_t length) {
    if (length < MinimumMessageLength(kMsgHave)) {
        return DropForProtocolError("HAVE too short");
    }
    if (m.index < 0) {
        OnFatalError("HAVE negative index");
        return true;
    }
    if (m.index >= m_remoteBits.GetCount()) {
        return DropForProtocolError("HAVE index out of range");
    }
    OnHave(m.index);
    if (IsSeed() && !m_manager->IsChatRoom() && IsTaskComplete()) {
        // Two seeds have nothing to exchange.
        SetPartedRetryAfter(500);
        return false;
    }
    m_transfer.FillRequests();
    return true;
}

bool CPeer::OnLaterBitfield(const PeerMessage& m) {
    // Some clients send a BITFIELD after other messages (a first one once
    // they have a piece, or again in place of HAVEs). Each piece it adds
    // counts as a HAVE; it never takes a piece away.
    CBitField bits(m_remoteBits.GetCount());
    if (!bits.AssignFromBytes(
            std::string_view(reinterpret_cast<const char*>(m.data), m.dataLength))) {
        return DropForProtocolError("BITFIELD too short");
    }
    for (int32_t i = 0; i < bits.GetCount() && !m_disconnectRequested; ++i) {
        if (bits.Test(i) && !m_remoteBits.Test(i)) OnHave(i);
    }
    if (m_disconnectRequested) return false;
    m_transfer.FillRequests();
    return true;
}

void CPeer::OnHave(int32_t index) {
    if (!m_remoteBits.Set(index)) {
        OnFatalError("HAVE for a piece already announced");
        return;
    }
    if (IsSeed()) Stats().seedCount++;
    IPeerStorage* storage = Storage();
    storage->OnPeerHasPiece(index);
    m_progressMeter.Add(storage->GetPieceLength(index));
    // A seed-only task never becomes interested.
    if (!m_amInterested && !m_manager->IsSeedOnly() && IsWantedAndMissing(index)) {
        m_amInterested = true;
        if (m_link) m_link->SyncChokeInterest();
    }
    if (IsSeed() && !m_manager->IsChatRoom() && IsTaskComplete()) {
        SetPartedRetryAfter(500);
        m_disconnectRequested = true;
    }
}

bool CPeer::OnBitfield(const PeerMessage& m) {
    if (m_anyMessage) return OnLaterBitfield(m);
    m_anyMessage = true;
    const std::string_view bits(reinterpret_cast<const char*>(m.data), m.dataLength);
    if (!m_remoteBits.AssignFromBytes(bits)) {
        return DropForProtocolError("BITFIELD too short");
    }
    Storage()->AddPeerBitField(m_remoteBits);
    if (IsSeed()) {
        Stats().seedCount++;
        if (!m_manager->IsChatRoom() && IsTaskComplete()) {
            SetPartedRetryAfter(500);
            return false;
        }
    }
    UpdateInterest();
    return true;
}

bool CPeer::OnRequest(const PeerMessage& m, uint32_t length) {
    if (length < MinimumMessageLength(kMsgRequest)) {
        return DropForProtocolError("REQUEST too short");
    }
    if (m.index < 0 || m.begin < 0 || m.length < 0) {
        OnFatalError("REQUEST negative field");
        return true;
    }
    if (m.index >= m_remoteBits.GetCount()) {
        return DropForProtocolError("REQUEST index out of range");
    }
    if (m_remoteBits.Test(m.index) || !m_peerInterested) {
        OnFatalError("REQUEST for a piece it has, or while not interested");
        return true;
    }
    // An empty block would answer it, and an empty PIECE tells the remote
    // that we lost the piece.
    if (m.length == 0) {
        OnFatalError("REQUEST of no bytes");
        return true;
    }
    IPeerStorage* storage = Storage();
    // A request while we choke the peer waits in the queue.
    if (!storage->IsPieceServable(m.index)) {
        if (m_link) m_link->SendPieceLost(m.index, m.begin);
        return true;
    }
    if (m.length > CPeerTransfer::kMaxRequestLength ||
        int64_t(m.begin) + int64_t(m.length) > int64_t(storage->GetPieceLength(m.index)) ||
        !storage->IsRequestValid(m.index, m.begin, m.length))
        return DropForProtocolError("REQUEST failing the store's check", kUncounted);
    // A full queue drops it unanswered; one already queued is not queued twice.
    m_transfer.QueuePeerRequest({m.index, m.begin, m.length});
    return true;
}

bool CPeer::OnPieceMessage(const PeerMessage& m, uint32_t length) {
    if (length < MinimumMessageLength(kMsgPiece)) {
        return DropForProtocolError("PIECE too short");
    }
    if (m.index < 0 || m.begin < 0) {
        OnFatalError("PIECE negative field");
        return true;
    }
    if (m.index >= m_remoteBits.GetCount()) {
        return DropForProtocolError("PIECE index out of range");
    }
    if (m.dataLength > 0)
        m_transfer.OnPiece(m.index, m.begin, int32_t(m.dataLength), m.data);
    else
        OnPeerLostPiece(m.index);  // the remote says it lost the piece
    m_transfer.FillRequests();
    return true;
}

bool CPeer::OnCancel(const PeerMessage& m, uint32_t length) {
    if (length < MinimumMessageLength(kMsgCancel)) {
        return DropForProtocolError("CANCEL too short");
    }
    if (m.index < 0 || m.begin < 0 || m.length < 0) {
        OnFatalError("CANCEL negative field");
        return true;
    }
    if (m.index >= m_remoteBits.GetCount()) {
        return DropForProtocolError("CANCEL index out of range");
    }
    m_transfer.CancelPeerRequest({m.index, m.begin, m.length});
    return true;
}

void CPeer::OnPeerLostPiece(int32_t index) {
    if (!m_remoteBits.Test(index)) return;
    if (IsSeed()) Stats().seedCount--;
    m_remoteBits.Clear(index);
    Storage()->OnPeerLostPiece(index);
    if (m_amInterested && IsWantedAndMissing(index)) UpdateInterest();
}
