// The message dispatcher: what each received message changes and whether the
// connection survives it.
#include <algorithm>

#include "core/settings.h"
#include "peer/extension_messages.h"
#include "peer/peer.h"
#include "peer/peer_link.h"

bool CPeer::OnMessage(const uint8_t* message, uint32_t length) {
    if (m_disconnectRequested) return false;
    if (length == 0) return true;  // keep-alive
    const uint8_t id = message[0];
    bool keep;
    if (id == kMsgStandardExtension && m_standardExtensions) {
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
        keep = OnExtensionMessage(message, length);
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
    if (queueLength > 0) m_requestPipeline.LimitMostOpen(queueLength);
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
            m_peerRequests.clear();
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
    if (!m_capabilities[kCapExplicitCancel]) CancelAllRequests();
    return true;
}

bool CPeer::OnUnchoke() {
    if (m_peerChoking) Stats().unchokingUsCount++;
    m_peerChoking = false;
    FillRequests();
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
    FillRequests();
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
    FillRequests();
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
    if (m.length > kMaxRequestLength ||
        int64_t(m.begin) + int64_t(m.length) > int64_t(storage->GetPieceLength(m.index)) ||
        !storage->IsRequestValid(m.index, m.begin, m.length))
        return DropForProtocolError("REQUEST failing the store's check", kUncounted);
    if (m_peerRequests.size() >= kMaxPeerRequests) return true;  // dropped unanswered
    const PeerRequest request{m.index, m.begin, m.length};
    if (std::find(m_peerRequests.begin(), m_peerRequests.end(), request) != m_peerRequests.end())
        return true;
    m_peerRequests.push_back(request);
    // The send scheduler then calls PumpUpload.
    if (m_link) m_link->MarkPending();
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
        OnPiece(m.index, m.begin, int32_t(m.dataLength), m.data);
    else
        OnPeerLostPiece(m.index);  // the remote says it lost the piece
    FillRequests();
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
    const PeerRequest request{m.index, m.begin, m.length};
    auto it = std::find(m_peerRequests.begin(), m_peerRequests.end(), request);
    if (it != m_peerRequests.end()) m_peerRequests.erase(it);
    return true;
}

void CPeer::OnPeerLostPiece(int32_t index) {
    if (!m_remoteBits.Test(index)) return;
    if (IsSeed()) Stats().seedCount--;
    m_remoteBits.Clear(index);
    Storage()->OnPeerLostPiece(index);
    if (m_amInterested && IsWantedAndMissing(index)) UpdateInterest();
}

// --- extension messages: the common checks ---------------------------------------

bool CPeer::HasCapabilityFor(uint8_t id) const {
    const int capability = CapabilityForMessage(id);
    return capability >= 0 && m_capabilities[capability];
}

bool CPeer::OnExtensionMessage(const uint8_t* message, uint32_t length) {
    m_anyMessage = true;
    const uint8_t id = message[0];
    const bool extension = SettingInt<Setting::ProtocalExtension>() != 0;
    // No handshake selects the second flavour, so its list never belongs.
    if (id == kMsgExtList) {
        return DropForProtocolError("MSG_EXT_LIST from a flavour-1 peer");
    }
    if (id == kMsgExtSupport) {
        if (!extension) {
            return DropForProtocolError("MSG_EXT_SUPPORT while extensions are off");
        }
    }
    // A remote without the extension mark in its handshake takes no part.
    if (!extension || m_flavour != 1 || (id != kMsgExtSupport && !HasCapabilityFor(id))) {
        OnFatalError("extension message without the capability");
        return true;
    }
    return HandleExtensionMessage(id, message + 1, length - 1);
}

void CPeer::SendHashRequest(int32_t piece) {
    if (SettingInt<Setting::ProtocalExtension>() == 0 || !m_capabilities[kCapPieceHash] ||
        !m_authPassed)
        return;
    const std::string body = MakeHashRequest(uint32_t(piece / int32_t(kHashGroupPieces)));
    SendMessage(body.data(), body.size());
}
