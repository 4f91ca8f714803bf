/*
 * Drives one peer connection from the handshake through framed messages to the disconnect.
 * Received bytes enter at OnReceived, which moves m_readState through ReadHandshake until the peer
 * is accepted and then hands each whole frame to the peer. In the other direction the Send methods
 * queue encoded messages, and marking, scheduling or pumping gets them out. m_peer ties the link
 * to its task: an outgoing link needs it before it connects, an incoming one gets it once the info
 * hash names a task. A disconnect asked for during a read waits until the read has unwound.
 */
#include "peer/peer_link.h"

#include <cstring>

#include "core/settings.h"
#include "net/connection_manager.h"
#include "net/net_config.h"
#include "peer/peer_message.h"
#include "peer/peer_services.h"
#include "platform/clock.h"

CPeerLink::CPeerLink() {
    // Peer connections bypass a proxy meant for the web requests only.
    if (SettingInt<Setting::ProxyForHttpOnly>() != 0) SetUseProxy(false);
}

// Goes past the deferral in Disconnect, because a postponed disconnect would have no later moment
// to run in.
CPeerLink::~CPeerLink() {
    // The peer must not keep a pointer to a link that is gone.
    if (m_peer) ReallyDisconnect(0);
}

// --- socket and stream notifications ---------------------------------------------

void CPeerLink::OnConnected() {
    // An outgoing link without a peer has no info hash to offer. An incoming one is still expected
    // to have none here; CheckInfoHash finds it.
    if (!m_incoming && !m_peer) {
        Disconnect(0);
        return;
    }
    if (CConnectionManager* cm = GetConnectionManager()) cm->AddConnectedLink(this);
    m_readState = kReadProtocol;
    m_writeStage = kWriteProtocol;
    TuneBuffers();
    if (!m_incoming) {
        WriteHandshake();
        PumpSend(false);
    }
    // An incoming link answers once it has read the info hash.
}

void CPeerLink::OnConnectFailed(int error) {
    // The peer hears of it through the Disconnect that follows.
    (void)error;
}

// While OnReceived is on the stack its callees still use the receive buffer and m_peer, so only
// the wish and its reason are stored. The outermost OnReceived carries it out; a second call
// before then replaces the reason.
void CPeerLink::Disconnect(int reason) {
    if (m_receiveDepth > 0) {
        m_disconnectDeferred = true;
        m_deferredReason = reason;
        return;
    }
    ReallyDisconnect(reason);
}

void CPeerLink::ReallyDisconnect(int reason) {
    // The callbacks below may ask for a disconnect again; the flag turns that nested call into a
    // no-op.
    if (m_disconnecting) return;
    m_disconnecting = true;
    m_disconnectDeferred = false;
    // Taken before m_readState is reset, since it selects the callback. A peer whose handshake
    // never completed hears OnConnectFailed, even if the socket did connect.
    const bool passed = m_readState == kReadPassed;
    if (ILinkedPeer* peer = m_peer) {
        // The peer may be deleted by its manager inside these calls.
        m_peer = nullptr;
        if (passed)
            peer->OnDisconnected();
        else
            peer->OnConnectFailed(reason);
    }
    m_readState = kReadNone;
    m_peer = nullptr;
    CStreamLink::Disconnect(reason);
    m_disconnecting = false;
}

bool CPeerLink::CanSend() {
    // A queue of up to kControlBytes may go out whatever the upload budget says, so small messages
    // are not held up behind the rate limit. Above that the budget decides, and without a
    // connection manager there is no limit.
    if (GetQueuedSize() <= kControlBytes) return true;
    CConnectionManager* cm = GetConnectionManager();
    if (!cm || cm->UploadBudgetAllows()) return true;
    // A refused link with something to send asks the manager for a later write.
    if (m_connected && !IsBlocked() && IsPending()) cm->RequestWrite(this);
    return false;
}

bool CPeerLink::CanReceive() {
    if (!m_connected) return false;
    CConnectionManager* cm = GetConnectionManager();
    if (!cm || cm->DownloadBudgetAllows()) return true;
    // Registered before refusing, so that the manager knows which link was held back by the
    // download budget.
    cm->AddReadBlocked(this);
    return false;
}

void CPeerLink::OnSent(uint32_t bytes) {
    // The totals belong to the peer's manager, so bytes sent before a peer is attached are not
    // counted.
    if (!m_peer) return;
    IPeerManager* manager = m_peer->GetManager();
    manager->GetStats().uploadMeter.Add(int32_t(bytes));
    manager->GetStats().shownUploadMeter.Add(bytes);
    manager->GetStats().uploadBudget.Spend(bytes);
    // A chat room carries no piece data: every byte counts for the peer.
    if (manager->IsChatRoom()) m_peer->SendMeter().Add(int32_t(bytes));
}

void CPeerLink::OnReceived(uint32_t bytes) {
    // From here until the matching decrement, Disconnect only records its request.
    ++m_receiveDepth;
    if (m_peer) {
        IPeerManager* manager = m_peer->GetManager();
        manager->GetStats().downloadMeter.Add(int32_t(bytes));
        manager->GetStats().shownDownloadMeter.Add(bytes);
        if (manager->IsChatRoom()) m_peer->ReceiveMeter().Add(int32_t(bytes));
    }
    // The handshake can complete in this call. The switch then sees kReadPassed and handles frames
    // that arrived in the same read right behind it.
    if (m_readState >= kReadProtocol && m_readState <= kReadPeerId) ReadHandshake();

    bool close = false;
    switch (m_readState) {
        case kReadPassed:
            close = !m_peer || !ProcessFrames();
            break;
        case kReadProtocol:
        case kReadInfoHash:
        case kReadPeerId:
            ScheduleWrite();
            break;
        default:  // not connected, or the handshake failed
            close = true;
            break;
    }
    // The disconnect runs only after the outermost call has finished with the buffer. A close
    // decided here reports 0 and takes precedence over a deferred reason.
    --m_receiveDepth;
    if (m_receiveDepth == 0 && (close || m_disconnectDeferred))
        ReallyDisconnect(close ? 0 : m_deferredReason);
}

// Hands every complete frame in the buffer to the peer; false tells OnReceived to close the link.
// Nothing is consumed until the loop ends, so offset counts from the front of the buffer
// throughout. Frames of length 13 and 5 move it by 18 plus two headers, and an incomplete third
// frame stays for the next read.
bool CPeerLink::ProcessFrames() {
    const uint32_t available = GetReceivedSize();
    size_t offset = 0;
    bool keep = true;
    // Once a message has led to a deferred disconnect, the frames behind it are not handled.
    while (keep && !m_disconnectDeferred) {
        const auto* data = reinterpret_cast<const uint8_t*>(GetReceivedData());
        uint32_t length = 0;
        const FrameStatus status = ReadFrame(data + offset, available - offset, length);
        if (status == FrameStatus::kIncomplete) break;
        if (!m_peer) return false;
        // With an unusable length the start of the next frame cannot be found, so parsing stops
        // and the peer's answer becomes the result.
        if (status == FrameStatus::kBad)
            return m_peer->DropForProtocolError("frame length out of range", ILinkedPeer::kUncounted);
        // The peer may drop itself from the link while handling its message.
        keep = m_peer->OnMessage(data + offset + kFrameHeaderSize, length);
        if (keep) offset += kFrameHeaderSize + length;
    }
    if (!keep) return false;
    // Also reached with a disconnect deferred, so answers queued before it still get a pump.
    ConsumeReceived(uint32_t(offset));
    // Requests and other answers go out now: held for the scheduler's next
    // run, a pipeline drained in a few milliseconds would idle for a tick.
    PumpSend(false);
    // Piece data waits for the scheduler; a link in the kept upload slots
    // gets its run at once, as when its socket becomes writable. A remote
    // that keeps few requests open would otherwise wait up to a tick for
    // each batch it asks for.
    if (m_connected && IsPending()) ResumeSending();
    return true;
}

// Takes the handshake as far as the received bytes allow. Each finished stage loops back to try
// the next, and a stage short of bytes returns with its state unchanged. Failure shows only as
// kReadFailed, on which OnReceived closes the link.
void CPeerLink::ReadHandshake() {
    for (;;) {
        const uint32_t available = GetReceivedSize();
        const auto* data = reinterpret_cast<const uint8_t*>(GetReceivedData());
        switch (m_readState) {
            case kReadProtocol:
                // With exactly kProtocolHeaderSize bytes the loop below checks them but consumes
                // nothing; the state moves on when one more byte arrives.
                if (available > kProtocolHeaderSize) {
                    if (std::memcmp(data, kProtocolHeader.data(), kProtocolHeaderSize) != 0) {
                        m_readState = kReadFailed;
                        return;
                    }
                    ConsumeReceived(uint32_t(kProtocolHeaderSize));
                    m_readState = kReadInfoHash;
                    continue;
                }
                // Each byte is checked as it arrives.
                for (uint32_t i = 0; i < available; ++i) {
                    if (data[i] != kProtocolHeader[i]) {
                        m_readState = kReadFailed;
                        return;
                    }
                }
                return;
            case kReadInfoHash:
                // Reserved bytes plus info hash; kPeerIdSize serves as the length of the hash too.
                if (available < kReservedSize + kPeerIdSize) return;
                if (!CheckInfoHash()) return;
                continue;
            case kReadPeerId:
                // CheckInfoHash consumed nothing, so the count still starts at the reserved bytes
                // and now covers the hash and the id.
                if (available < kReservedSize + 2 * kPeerIdSize) return;
                CheckPeerId();
                return;
            default:
                return;
        }
    }
}

bool CPeerLink::CheckInfoHash() {
    // Set first so that each early return below leaves the handshake failed; only the end of the
    // method moves on to kReadPeerId.
    m_readState = kReadFailed;
    IPeerEngine* engine = GetPeerEngine();
    if (!engine || !engine->HasTaskManager()) return false;
    const auto* data = reinterpret_cast<const uint8_t*>(GetReceivedData());
    const uint8_t* reserved = data;
    const uint8_t* infoHash = data + kReservedSize;
    const bool idPresent = GetReceivedSize() >= kReservedSize + 2 * kPeerIdSize;
    if (m_peer) {
        // Also on a UDP stream that was given its peer before the remote spoke.
        if (std::memcmp(infoHash, m_peer->GetManager()->GetInfoHash().data(), kPeerIdSize) != 0)
            return false;
    } else if (!m_incoming) {
        return false;
    } else {
        IPeerManager* manager = engine->FindActivePeerManager(infoHash);
        if (!manager) return false;
        std::string ip;
        unsigned port = 0;
        GetPeerAddress(ip, port);
        std::string_view id;
        // If the id has not arrived, the address is made with an empty one and CheckPeerId sets it
        // later.
        if (idPresent)
            id = std::string_view(reinterpret_cast<const char*>(infoHash + kPeerIdSize),
                                  kPeerIdSize);
        // The remote's listening port is not known on an incoming connection;
        // over UDP the port the stream runs to is its UDP port.
        PeerAddress address = MakePeerAddress(id, ip, 0);
        if (!IsTcpMode()) address.udpPort = uint16_t(port);
        CPeer* peer = manager->AddIncomingPeer(address);
        // A successful AttachLink must leave m_peer set, as it is used without a check below.
        if (!peer || !LinkedPeerOf(peer)->AttachLink(this)) return false;
    }
    m_peer->ReadReservedBytes(reserved);
    // A remote may hold back its id until it has seen our handshake, and waiting for it would
    // stall both sides. If the id is already here, CheckPeerId writes the answer. On an outgoing
    // link the handshake is already written and is not repeated.
    if (!idPresent) {
        // An incoming link answers before the peer id arrives.
        WriteHandshake();
        PumpSend(false);
    }
    m_readState = kReadPeerId;
    return true;
}

// Last gate before messages flow: rejects our own id, then asks the manager about the session and
// the attachment. As in CheckInfoHash the state is failed until all checks pass, and ReadHandshake
// ignores the returned value.
bool CPeerLink::CheckPeerId() {
    const auto* data = reinterpret_cast<const uint8_t*>(GetReceivedData());
    PeerId id;
    // Copied out before ConsumeReceived, which gives up the bytes that data points to.
    std::memcpy(id.data(), data + kReservedSize + kPeerIdSize, kPeerIdSize);
    ConsumeReceived(uint32_t(kReservedSize + 2 * kPeerIdSize));
    m_readState = kReadFailed;
    ILinkedPeer* peer = m_peer;
    if (!peer) return false;
    IPeerManager* manager = peer->GetManager();
    if (IsOwnPeerId(id.data())) {
        // Connected to ourselves: the manager drops the address.
        peer->SetRetryAfter(1800);
        return false;
    }
    if (m_incoming && IsTcpMode()) {
        if (IPeerEngine* engine = GetPeerEngine()) engine->NoteIncomingAddress(peer->GetAddress().ip);
    }
    if (peer->GetAddress().peerId != id) peer->SetPeerId(id);
    if (!IsTcpMode()) manager->PreferUdpPair(PeerOf(peer), GetUdpPairKey());
    if (!manager->MayOpenSession(peer->GetAddress(), true)) return false;
    if (!manager->OnPeerAttached(PeerOf(peer))) return false;
    // Only an address we dialled ourselves is announced; that of an incoming peer was made with
    // port 0.
    if (!m_incoming && IsTcpMode()) manager->BroadcastPeer(peer->GetAddress());
    // Must come before the pumps and OnConnected: PumpBulkData and PumpControlData refuse in any
    // other state, and a disconnect from here on has to reach the peer as OnDisconnected.
    m_readState = kReadPassed;
    WriteHandshake();
    PumpSend(false);
    // The baseline for SyncChokeInterest. It is taken before OnConnected, so a change made inside
    // that call still counts as unsent.
    m_sentChoke = peer->IsAmChoking();
    m_sentInterest = peer->IsAmInterested();
    peer->OnConnected();
    PumpSend(false);
    return true;
}

bool CPeerLink::PumpBulkData() {
    if (m_readState != kReadPassed || !m_peer) return false;
    return m_peer->PumpUpload();
}

bool CPeerLink::PumpControlData() {
    if (m_readState != kReadPassed || !m_peer) return false;
    return m_peer->SendChatMessages();
}

int32_t CPeerLink::GetDownloadRate() {
    return m_peer ? m_peer->ReceiveMeter().GetRate() : 0;
}

int32_t CPeerLink::GetUploadRate() {
    return m_peer ? m_peer->SendMeter().GetRate() : 0;
}

bool CPeerLink::IsBusy() {
    if (GetQueuedSize() != 0) return true;
    if (m_readState != kReadPassed || !m_peer) return false;
    // Requests of a choked remote do not make the link busy, since CanSendPieceData would refuse
    // them.
    if (!m_peer->IsAmChoking() && m_peer->HasPeerRequests()) return true;
    return m_peer->HasChatNotices();
}

void CPeerLink::Log(std::string text) {
    // Protocol trace lines are formatted and dropped; none reaches a user.
    (void)text;
}

// Unlike CanSend this has no allowance for a short queue: piece data needs room in the upload
// budget whenever there is a connection manager.
bool CPeerLink::CanSendPieceData() {
    ILinkedPeer* peer = m_peer;
    if (!peer || peer->IsAmChoking() || !peer->HasPeerRequests()) return false;
    if (peer->GetManager()->GetStats().transferSuspended) return false;
    if (!peer->IsUploadAllowed()) return false;
    CConnectionManager* cm = GetConnectionManager();
    return !cm || cm->UploadBudgetAllows();
}

// --- writers ---------------------------------------------------------------------

void CPeerLink::MarkPendingAndSchedule() {
    MarkPending();
    ScheduleWrite();
}

// Writes whatever parts of the handshake m_writeStage says are still due: from kWriteProtocol that
// is header, reserved bytes, info hash and id, in this order. It needs m_peer for the hash. Once
// the stage is kWriteDone a further call only marks the link pending, so callers need not know
// whether it was sent.
void CPeerLink::WriteHandshake() {
    if (m_writeStage > kWriteNotStarted && m_writeStage < kWriteDone && m_peer) {
        if (m_writeStage <= kWriteProtocol)
            QueueBytes(kProtocolHeader.data(), kProtocolHeader.size());
        if (m_writeStage <= kWriteReserved) {
            const ReservedBytes reserved = m_peer->GetReservedBytes();
            QueueBytes(reserved.data(), reserved.size());
        }
        if (m_writeStage <= kWriteInfoHash) {
            const PeerId& hash = m_peer->GetManager()->GetInfoHash();
            QueueBytes(hash.data(), hash.size());
        }
        PeerId own{};
        if (IPeerEngine* engine = GetPeerEngine()) own = engine->GetOwnPeerId();
        QueueBytes(own.data(), own.size());
        m_writeStage = kWriteDone;
    }
    MarkPending();
}

void CPeerLink::SendKeepAlive() {
    if (platform::GetTickCount() - m_lastSendTick < kKeepAliveIdleMs) return;
    // Bytes already waiting will show the remote that we are alive, so they are scheduled and no
    // keep-alive is added.
    if (GetQueuedSize() != 0) {
        ScheduleWrite();
        return;
    }
    QueueEncoded([](std::vector<char>& out) { AppendKeepAlive(out); });
    MarkPendingAndSchedule();
}

void CPeerLink::SendChoke() {
    QueueEncoded([](std::vector<char>& out) { AppendBareMessage(out, kMsgChoke); });
    MarkPending();
}

void CPeerLink::SendUnchoke() {
    QueueEncoded([](std::vector<char>& out) { AppendBareMessage(out, kMsgUnchoke); });
    MarkPendingAndSchedule();
}

void CPeerLink::SendInterested() {
    QueueEncoded([](std::vector<char>& out) { AppendBareMessage(out, kMsgInterested); });
    MarkPendingAndSchedule();
}

void CPeerLink::SendUninterested() {
    QueueEncoded([](std::vector<char>& out) { AppendBareMessage(out, kMsgUninterested); });
    MarkPendingAndSchedule();
}

void CPeerLink::SendHave(int32_t index) {
    QueueEncoded([index](std::vector<char>& out) { AppendHave(out, uint32_t(index)); });
    MarkPendingAndSchedule();
}

// Neither marks nor schedules, so a caller can queue a run of indexes and flush them together.
void CPeerLink::QueueHave(int32_t index) {
    QueueEncoded([index](std::vector<char>& out) { AppendHave(out, uint32_t(index)); });
}

void CPeerLink::SendBitfield(std::string_view bits) {
    QueueEncoded([bits](std::vector<char>& out) { AppendBitfield(out, bits); });
    MarkPending();
}

void CPeerLink::SendStandardExtensionHandshake(int32_t queueLength) {
    QueueEncoded([&](std::vector<char>& out) { AppendStandardExtensionHandshake(out, queueLength); });
    MarkPending();
}

void CPeerLink::SendRequest(int32_t index, int32_t begin, int32_t length) {
    // The arguments are captured by reference, so QueueEncoded has to run the encoder before it
    // returns.
    QueueEncoded([&](std::vector<char>& out) {
        AppendBlockMessage(out, kMsgRequest, uint32_t(index), uint32_t(begin), uint32_t(length));
    });
    // Requests are made from timers and storage callbacks too, where no
    // read of this link follows to flush them.
    MarkPendingAndSchedule();
}

void CPeerLink::SendCancel(int32_t index, int32_t begin, int32_t length) {
    QueueEncoded([&](std::vector<char>& out) {
        AppendBlockMessage(out, kMsgCancel, uint32_t(index), uint32_t(begin), uint32_t(length));
    });
    MarkPendingAndSchedule();
}

void CPeerLink::SendPieceLost(int32_t index, int32_t begin) {
    // Left without a mark or a schedule, as in QueueHave; it goes out with a later flush.
    QueueEncoded(
        [&](std::vector<char>& out) { AppendPieceLost(out, uint32_t(index), uint32_t(begin)); });
}

// Takes the message body without its length prefix, which AppendFramed adds. The caller sees to
// the flush.
void CPeerLink::SendFramed(const void* body, size_t length) {
    QueueEncoded([&](std::vector<char>& out) { AppendFramed(out, body, length); });
    MarkPending();
}

// Sends only the difference between the peer's flags and what was last sent. A choke lifted and
// set again between two calls therefore sends nothing.
void CPeerLink::SyncChokeInterest() {
    ILinkedPeer* peer = m_peer;
    if (!peer) return;
    if (peer->IsAmChoking() != m_sentChoke) {
        if (peer->IsAmChoking())
            SendChoke();
        else
            SendUnchoke();
        m_sentChoke = peer->IsAmChoking();
    }
    if (peer->IsAmInterested() != m_sentInterest) {
        if (peer->IsAmInterested())
            SendInterested();
        else
            SendUninterested();
        m_sentInterest = peer->IsAmInterested();
    }
}
