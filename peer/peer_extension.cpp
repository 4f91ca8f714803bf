// The extension messages of one peer: what we write to a remote that speaks
// them, and what each received one changes. The dispatcher's common checks
// (extensions on, the remote's capability) come first, in peer_dispatch.cpp.
#include "peer/peer_extension.h"

#include <algorithm>

#include "core/crypto_helpers.h"
#include "core/settings.h"
#include "net/connection_manager.h"
#include "net/local_address.h"
#include "peer/chat_room.h"
#include "peer/extension_messages.h"
#include "peer/peer.h"
#include "peer/peer_link.h"
#include "platform/clock.h"

namespace {

constexpr size_t kMaxHashGroupsQueued = 5;
constexpr uint32_t kRateReportIntervalSeconds = 180;
constexpr uint32_t kWrongSizeRetrySeconds = 800;

bool ExtensionsOn() {
    return SettingInt<Setting::ProtocalExtension>() != 0;
}

PeerId OwnPeerId() {
    IPeerEngine* engine = GetPeerEngine();
    return engine ? engine->GetOwnPeerId() : PeerId{};
}

void SendString(CPeer& peer, const std::string& message) {
    peer.SendMessage(message.data(), message.size());
}

// Our address as learnt from outside: a tracker's report, else the gateway's.
uint32_t ExternalIp() {
    CLocalAddress* local = GetLocalAddress();
    if (!local) return 0;
    if (uint32_t ip = local->GetReportedIp()) return ip;
    return local->GetGatewayIp();
}

static_assert(int(CPeer::kCapCount) == int(kExtCapCount) &&
                  int(CPeer::kCapInfoReport) == int(kExtCapInfoReport) &&
                  int(CPeer::kCapExplicitCancel) == int(kExtCapExplicitCancel),
              "the peer keeps the capabilities in the codec's order");

}  // namespace

bool CPeer::SpeaksExtensions() const {
    return m_flavour == 1 && ExtensionsOn();
}

std::string CPeer::AuthConstant() const {
    return SettingString<Setting::PeerAuthKey>();
}

// --- writers -----------------------------------------------------------------------

void CPeer::SendExtSupport() {
    if (!SpeaksExtensions()) return;
    CChatRoom* room = m_manager->GetChatRoom();
    SendString(*this, MakeExtSupport(room && room->IsChatEnabled()));
}

void CPeer::SendPeerRequest(uint32_t count) {
    if (!SpeaksExtensions() || !m_capabilities[kCapRelay]) return;
    m_peerRequestSent = true;
    SendString(*this, MakePeerRequest(count));
}

void CPeer::SendPeers(const std::vector<PeerAddress>& addresses) {
    if (!SpeaksExtensions() || !m_capabilities[kCapRelay]) return;
    std::vector<PeerRecord> records;
    records.reserve(addresses.size());
    for (const PeerAddress& a : addresses) records.push_back({a.peerId, a.ip, a.port});
    SendString(*this, MakePeers(records));
}

void CPeer::AnswerPeerRequest(uint32_t count) {
    std::vector<PeerAddress> list;
    PeerAddress own;
    own.peerId = OwnPeerId();
    own.ip = ExternalIp();
    if (CConnectionManager* cm = GetConnectionManager()) own.port = cm->GetListenPort();
    list.push_back(own);
    std::vector<CPeer*> peers;
    m_manager->CollectConnectedPeers(peers);
    std::sort(peers.begin(), peers.end(), [](const CPeer* a, const CPeer* b) {
        return IpAddressLess(b->GetAddress(), a->GetAddress());  // highest first
    });
    uint32_t added = 0;
    uint32_t previousIp = 0;
    for (const CPeer* p : peers) {
        if (count != 0 && added >= count) break;
        if (list.size() >= kMaxPeerRecordsPerMessage) break;
        const uint32_t ip = p->GetAddress().ip;
        const bool sameHost = ip == previousIp;
        previousIp = ip;
        if (p == this || sameHost || p->GetAddress().port == 0 || !p->IsTcp()) continue;
        list.push_back(p->GetAddress());
        ++added;
    }
    SendPeers(list);
}

void CPeer::SendAuthSeed() {
    m_authSeed = DrawAuthSeed();
    if (m_authSeed.empty()) return;
    SendString(*this, MakeAuthMessage(kMsgExtAuthSeed, m_authSeed));
}

void CPeer::SendConnGrant() {
    if (!SpeaksExtensions() || !m_capabilities[kCapMultiSession]) return;
    const int32_t most = SettingInt<Setting::SeedMaxSessionPerIP>();
    if (most != 0 && m_manager->CountSessionsFrom(m_address.ip) >= most) return;
    SendString(*this, std::string(1, char(kMsgExtConnGrant)));
    m_sessionGranted = true;
}

void CPeer::SendConnAccept() {
    if (!SpeaksExtensions()) return;
    SendString(*this, std::string(1, char(kMsgExtConnAccept)));
}

bool CPeer::SendHashGroup(int32_t piece) {
    if (piece < 0 || m_hashGroupsAsked.empty()) return false;
    const uint32_t group = uint32_t(piece) / kHashGroupPieces;
    auto it = std::find(m_hashGroupsAsked.begin(), m_hashGroupsAsked.end(), group);
    if (it == m_hashGroupsAsked.end()) return false;
    m_hashGroupsAsked.erase(it);
    const int64_t first = int64_t(group) * int64_t(kHashGroupPieces);
    const int64_t count =
        std::min<int64_t>(int64_t(kHashGroupPieces), Storage()->GetPieceCount() - first);
    if (count <= 0) return false;
    std::string hashes(size_t(count) * kPieceHashSize, '\0');
    if (!Storage()->CopyGroupHashes(int32_t(group), reinterpret_cast<uint8_t*>(hashes.data()),
                                    int32_t(hashes.size())))
        return false;
    SendString(*this, MakeHashGroup(group, hashes));
    return true;
}

void CPeer::SendReportInfo() {
    if (!SpeaksExtensions() || !m_capabilities[kCapInfoReport]) return;
    SendString(*this, MakeReportInfo(uint64_t(std::max<int64_t>(Storage()->GetTotalSize(), 0))));
}

void CPeer::SendReportRate() {
    if (!SpeaksExtensions() || !m_capabilities[kCapRateReport]) return;
    const uint32_t now = uint32_t(platform::MonotonicSeconds());
    if (now - m_lastRateReport < kRateReportIntervalSeconds) return;
    m_lastRateReport = now;
    PeerManagerStats& stats = Stats();
    RateReport r;
    r.uploadRate = uint32_t(std::clamp<int64_t>(stats.uploadMeter.GetRate(), 0, UINT32_MAX));
    r.downloadRate = uint32_t(std::clamp<int64_t>(stats.downloadMeter.GetRate(), 0, UINT32_MAX));
    r.uploaded = stats.uploadMeter.GetTotal();
    r.downloaded = stats.downloadMeter.GetTotal();
    SendString(*this, MakeReportRate(r));
}

// --- receivers ---------------------------------------------------------------------

bool CPeer::HandleExtensionMessage(uint8_t id, const uint8_t* payload, uint32_t length) {
    switch (id) {
        case kMsgExtSupport:
            OnExtSupport(payload, length);
            return true;
        case kMsgExtPeerReq: {
            uint32_t count = 0;
            if (!ParsePeerRequest(payload, length, count)) {
                return DropForProtocolError("MSG_EXT_PEERREQ too short");
            }
            if (m_manager->IsPeerExchangeEnabled()) AnswerPeerRequest(count);
            return true;
        }
        case kMsgExtPeers:
            return OnPeers(payload, length);
        case kMsgExtAuthSeed:
            return OnAuthSeed(payload, length);
        case kMsgExtAuthCryptoed:
            return OnAuthAnswer(payload, length);
        case kMsgExtConnGrant:
            OnConnGrant();
            return true;
        case kMsgExtConnAccept:
            OnConnAccept();
            return true;
        case kMsgExtChat:
            return Chat()->OnMessage(payload - 1, length + 1);
        case kMsgExtHashReq:
            OnHashRequest(payload, length);
            return true;
        case kMsgExtHash:
            OnHashGroup(payload, length);
            return true;
        case kMsgExtReportInfo:
            return OnReportInfo(payload, length);
        case kMsgExtReportRate:
            OnReportRate(payload, length);
            return true;
        default:
            return true;
    }
}

void CPeer::OnExtSupport(const uint8_t* payload, uint32_t length) {
    ExtensionCapabilities caps;
    if (!ParseExtSupport(payload, length, caps)) return;
    // Each capability is recorded once; a second list starts nothing anew
    // but the size report.
    if (caps[kExtCapRelay] && !m_capabilities[kCapRelay]) {
        m_capabilities[kCapRelay] = true;
        if (m_manager->IsPeerExchangeEnabled()) SendPeerRequest(0);
    }
    if (caps[kExtCapAuth] && !m_capabilities[kCapAuth]) {
        m_capabilities[kCapAuth] = true;
        SendAuthSeed();
    }
    for (int c : {kExtCapMultiSession, kExtCapChat, kExtCapPieceHash, kExtCapRateReport,
                  kExtCapExplicitCancel})
        if (caps[c]) m_capabilities[c] = true;
    if (caps[kExtCapInfoReport]) {
        m_capabilities[kCapInfoReport] = true;
        SendReportInfo();
    }
}

bool CPeer::OnPeers(const uint8_t* payload, uint32_t length) {
    std::vector<PeerRecord> records;
    switch (ParsePeers(payload, length, records)) {
        case PeersStatus::kTooShort:
            return DropForProtocolError("MSG_EXT_PEERS too short");
        case PeersStatus::kBadRecordLength:
            OnFatalError("MSG_EXT_PEERS record length");
            return true;
        case PeersStatus::kOk:
            break;
    }
    if (!m_manager->IsPeerExchangeEnabled()) return true;
    std::vector<PeerAddress> learnt;
    for (const PeerRecord& r : records) {
        if (r.peerId == m_address.peerId && m_address.peerId != PeerId{}) {
            // The sender's own record gives the port an incoming peer listens on.
            if (IsIncoming() && r.port != 0 && r.port != m_address.port) {
                m_address.port = r.port;
                m_manager->UpdateKnownPort(m_address);
                m_manager->BroadcastPeer(m_address);
            }
            continue;
        }
        if (IsOwnPeerId(r.peerId.data())) continue;
        if (!IsAcceptablePeerRecord(r)) continue;
        PeerAddress a;
        a.peerId = r.peerId;
        a.ip = r.ip;
        a.port = r.port;
        learnt.push_back(a);
    }
    if (!learnt.empty()) m_manager->AddAddresses(learnt, true);
    return true;
}

bool CPeer::OnAuthSeed(const uint8_t* payload, uint32_t length) {
    std::string seed;
    switch (ParseAuthPayload(payload, length, seed)) {
        case AuthStatus::kEmpty:
            OnFatalError("empty authentication seed");
            return true;
        case AuthStatus::kTooLong:
            return DropForProtocolError("authentication seed too long");
        case AuthStatus::kOk:
            break;
    }
    if (m_authSeedReceived) {
        OnFatalError("second authentication seed");
        return true;
    }
    m_authSeedReceived = true;
    ScrambleString(
        MakeAuthKey(AuthConstant(), m_address.peerId, m_manager->GetInfoHash(), OwnPeerId()), seed);
    SendString(*this, MakeAuthMessage(kMsgExtAuthCryptoed, seed));
    return true;
}

bool CPeer::OnAuthAnswer(const uint8_t* payload, uint32_t length) {
    std::string answer;
    if (ParseAuthPayload(payload, length, answer) != AuthStatus::kOk) {
        return DropForProtocolError("authentication answer length");
    }
    if (m_authAnswerReceived) {
        OnFatalError("second authentication answer");
        return true;
    }
    m_authAnswerReceived = true;
    if (m_authSeed.empty()) return true;  // we sent no seed
    const std::string key =
        MakeAuthKey(AuthConstant(), OwnPeerId(), m_manager->GetInfoHash(), m_address.peerId);
    if (DescrambleString(key, answer) && answer == m_authSeed) OnAuthPassed();
    return true;
}

void CPeer::OnAuthPassed() {
    m_authPassed = true;
    if (!m_capabilities[kCapChat]) return;
    CChatRoom* room = m_manager->GetChatRoom();
    if (!room || !room->IsChatEnabled()) return;
    if (room->GetPresenceIndex() >= 0)
        QueueChatNotice(uint32_t(room->GetPresenceIndex()), false, false, false);
    else
        room->AnnounceChatPresence();
}

void CPeer::OnConnGrant() {
    const int32_t most = SettingInt<Setting::DownloadMaxSessionPerIP>();
    if (most != 0 && m_manager->CountSessionsFrom(m_address.ip) >= most) return;
    if (!m_amInterested) return;
    SendConnAccept();
    if (!IsIncoming()) m_manager->TryAnotherSession(m_address);
}

void CPeer::OnConnAccept() {
    if (!m_amInterested && !IsIncoming() && m_sessionGranted)
        m_manager->TryAnotherSession(m_address);
}

void CPeer::OnHashRequest(const uint8_t* payload, uint32_t length) {
    uint32_t group = 0;
    if (!ParseHashGroupIndex(payload, length, group)) {
        OnFatalError("EXT_HASH_REQ too short");
        return;
    }
    if (group > uint32_t(INT32_MAX) || !Storage()->IsValidHashGroup(int32_t(group))) {
        OnFatalError("EXT_HASH_REQ invalid group");
        return;
    }
    if (m_hashGroupsAsked.size() >= kMaxHashGroupsQueued) return;
    if (std::find(m_hashGroupsAsked.begin(), m_hashGroupsAsked.end(), group) !=
        m_hashGroupsAsked.end())
        return;
    m_hashGroupsAsked.push_back(group);
}

void CPeer::OnHashGroup(const uint8_t* payload, uint32_t length) {
    uint32_t group = 0;
    if (!ParseHashGroupIndex(payload, length, group) || group > uint32_t(INT32_MAX) ||
        !Storage()->IsValidHashGroup(int32_t(group))) {
        OnFatalError("EXT_HASH invalid");
        return;
    }
    if (!Storage()->SetGroupHashes(int32_t(group), payload + 4, int32_t(length - 4)))
        CountError("EXT_HASH refused");
}

bool CPeer::OnReportInfo(const uint8_t* payload, uint32_t length) {
    uint64_t size = 0;
    if (!ParseReportInfo(payload, length, size)) {
        OnFatalError("EXT_REPORT_INFO too short");
        return true;
    }
    const int64_t ours = Storage()->GetTotalSize();
    if (ours > 0 && size != uint64_t(ours)) {
        SetRetryAfter(kWrongSizeRetrySeconds);
        return DropForProtocolError("EXT_REPORT_INFO size differs");
    }
    return true;
}

void CPeer::OnReportRate(const uint8_t* payload, uint32_t length) {
    if (!m_authPassed) {
        OnFatalError("rate report before authentication");
        return;
    }
    RateReport r;
    if (!ParseReportRate(payload, length, r)) return;
    m_reportedUploadRate = ReportedRate(r.uploadRate);
    m_reportedShareRatio = ReportedShareRatio(r.uploaded, r.downloaded);
}

// --- chat --------------------------------------------------------------------------

CChatCarrier* CPeer::Chat() {
    if (!m_chat) {
        m_chatContext.reset(new CPeerChatContext(*this));
        m_chat = std::make_unique<CChatCarrier>(*m_chatContext);
    }
    return m_chat.get();
}

bool CPeer::QueueChatNotice(uint32_t messageIndex, bool announce, bool request, bool sendNow) {
    return Chat()->QueueChatNotice(messageIndex, announce, request, sendNow);
}

void CPeer::ClearChatNotices() {
    if (m_chat) m_chat->ClearNotices();
}

bool CPeer::SendChatMessages() {
    return m_chat && m_chat->SendChatMessages();
}

bool CPeer::HasChatNotices() const {
    return m_chat && m_chat->HasChatNotices();
}

void CPeer::ChatContextDeleter::operator()(CPeerChatContext* context) const {
    delete context;
}

IChatPeerContext::Gate CPeerChatContext::GetChatGate() {
    if (!m_peer.SpeaksExtensions() || !m_peer.HasCapability(CPeer::kCapChat))
        return Gate::kNoCapability;
    CChatRoom* room = m_peer.GetManager()->GetChatRoom();
    if (!room || !room->IsChatEnabled()) return Gate::kChatOff;
    if (!m_peer.IsAuthPassed()) return Gate::kNotAuthenticated;
    return Gate::kOpen;
}

CChatChannel& CPeerChatContext::GetChatChannel() {
    // Only reached with the gate open, so the room exists.
    return m_peer.GetManager()->GetChatRoom()->GetChannel();
}

void CPeerChatContext::LoadChatLogOnce() {
    if (CChatRoom* room = m_peer.GetManager()->GetChatRoom()) room->LoadLogOnce();
}

void CPeerChatContext::SendChatData(const std::string& message) {
    m_peer.SendMessage(message.data(), message.size());
}

void CPeerChatContext::WakeChatSend(bool sendNow) {
    CPeerLink* link = m_peer.GetLink();
    if (!link) return;
    link->MarkPending();
    if (sendNow)
        link->PumpSend(false);
    else
        link->ScheduleWrite();
}

void CPeerChatContext::RelayChatMessage(uint32_t messageIndex) {
    if (CChatRoom* room = m_peer.GetManager()->GetChatRoom())
        room->BroadcastChatMessage(messageIndex, true, &m_peer, false);
}

void CPeerChatContext::CountChatError(const char* text, bool serious) {
    if (serious)
        m_peer.OnFatalError(text);
    else
        m_peer.CountError(text);
}

bool CPeerChatContext::DropForChatError(const char* text) {
    return m_peer.DropForProtocolError(text);
}
