/*
 * Runs the extension protocol for one peer connection: the two handshakes decide whether the peer
 * takes part, the support list fills the capability flags, and these flags gate what is later sent
 * or accepted. OnMessage makes the common checks and passes the payload on to one handler per
 * message id; replies go out through SendMessage, which checks the flavour once more.
 * Authentication is a seed sent and its scrambled form sent back, and passing it opens chat, hash
 * requests and rate reports. Transport, error counting and the address belong to the peer object,
 * while storage, statistics and the chat room are reached through the manager.
 */
#include "peer/peer_extension.h"

#include <algorithm>

#include "core/crypto_helpers.h"
#include "core/settings.h"
#include "net/connection_manager.h"
#include "net/local_address.h"
#include "peer/extension_messages.h"
#include "peer/peer_link.h"
#include "peer/peer_services.h"
#include "platform/clock.h"

namespace {

// Bounds m_hashGroupsAsked; a request that finds the queue full is ignored without an error.
constexpr size_t kMaxHashGroupsQueued = 5;
constexpr uint32_t kRateReportIntervalSeconds = 180;
// Given to SetRetryAfter when the peer's reported total size differs from ours.
constexpr uint32_t kWrongSizeRetrySeconds = 800;

bool ExtensionsOn() {
    return SettingInt<Setting::ProtocalExtension>() != 0;
}

// An all-zero id when there is no engine, the same value that stands for an unknown id in
// PeerAddress.
PeerId OwnPeerId() {
    IPeerEngine* engine = GetPeerEngine();
    return engine ? engine->GetOwnPeerId() : PeerId{};
}

std::string AuthConstant() {
    return SettingString<Setting::PeerAuthKey>();
}

// Our address as learnt from outside: a tracker's report, else the gateway's.
uint32_t ExternalIp() {
    // Zero means unknown. A reported address of 0 falls through to the gateway's, so a tracker
    // that has not answered yet does not hide it.
    CLocalAddress* local = GetLocalAddress();
    if (!local) return 0;
    if (uint32_t ip = local->GetReportedIp()) return ip;
    return local->GetGatewayIp();
}

// OnExtSupport indexes the received list and m_capabilities with the same number. If the two enums
// drifted apart, a peer would be credited with a capability it never announced.
static_assert(int(CPeerExtension::kCapCount) == int(kExtCapCount) &&
                  int(CPeerExtension::kCapInfoReport) == int(kExtCapInfoReport) &&
                  int(CPeerExtension::kCapExplicitCancel) == int(kExtCapExplicitCancel),
              "the peer keeps the capabilities in the codec's order");

}  // namespace

CPeerExtension::CPeerExtension(IExtensionPeer& peer, IPeerManager& manager)
    : m_peer(peer), m_manager(manager), m_lastRateReport(platform::GetTickCount()) {}

CPeerExtension::~CPeerExtension() = default;

// --- the handshake -----------------------------------------------------------------

void CPeerExtension::ReadReservedBytes(const uint8_t* reserved) {
    // The flavour must be set first, because the test for the ordinary handshake below reads it.
    // With both marks present m_standardExtensions is false, even if the remote also sets the
    // ordinary bit.
    m_flavour = HasExtensionMark(reserved) ? 1 : 0;
    // Between two handshakes with the system's mark, id 20 keeps its own
    // meaning there (the second flavour's list), so the ordinary handshake is
    // spoken only where at most one side set the mark. Both sides reach the
    // same answer from the same two handshakes.
    m_standardExtensions = HasStandardExtensionBit(reserved) &&
                           !(m_flavour == 1 && HasExtensionMark(OurReservedBytes().data()));
}

ReservedBytes CPeerExtension::OurReservedBytes() {
    // The handshake is always written before the remote's flavour is known,
    // and the second flavour's set is never sent. The ordinary extension bit
    // lies outside the system's marks and goes with either set.
    ReservedBytes reserved = ExtensionsOn() ? kReservedExtension : kReservedPlain;
    // OR-ed into a local copy, so the other bits of that byte survive and the shared constants
    // stay as they are.
    reserved[kStandardExtensionByte] |= kStandardExtensionBit;
    return reserved;
}

// Needs both the remote's mark and our own setting. The setting is asked on each call, so the
// answer can change while the connection lives.
bool CPeerExtension::SpeaksExtensions() const {
    return m_flavour == 1 && ExtensionsOn();
}

// --- received: the common checks ---------------------------------------------------

bool CPeerExtension::HasCapabilityFor(uint8_t id) const {
    const int capability = CapabilityForMessage(id);
    // The sign test must come first: a negative result means the id belongs to no capability and
    // would index before the start of the flags.
    return capability >= 0 && m_capabilities[capability];
}

// Expects at least the id byte, since it is read before the length is looked at. The support
// message is exempt from the capability test because it is the one that fills the capabilities.
bool CPeerExtension::OnMessage(const uint8_t* message, uint32_t length) {
    const uint8_t id = message[0];
    const bool extension = ExtensionsOn();
    // No handshake selects the second flavour, so its list never belongs.
    if (id == kMsgExtList) {
        return m_peer.DropForProtocolError("MSG_EXT_LIST from a flavour-1 peer", true);
    }
    if (id == kMsgExtSupport) {
        if (!extension) {
            return m_peer.DropForProtocolError("MSG_EXT_SUPPORT while extensions are off", true);
        }
    }
    // A remote without the extension mark in its handshake takes no part.
    if (!extension || m_flavour != 1 || (id != kMsgExtSupport && !HasCapabilityFor(id))) {
        m_peer.OnFatalError("extension message without the capability");
        return true;
    }
    // Handlers get the bytes after the id. The chat case relies on this and steps back one byte to
    // recover the whole message.
    return HandleExtensionMessage(id, message + 1, length - 1);
}

// --- sent --------------------------------------------------------------------------

void CPeerExtension::SendMessage(const void* body, size_t length) {
    CPeerLink* link = m_peer.GetLink();
    // The length test also protects the read of the first byte below. Without a link the message
    // is dropped, not queued.
    if (!link || length == 0) return;
    // An ordinary peer never hears an extension message, whatever path tried.
    if (IsExtensionMessageId(*static_cast<const uint8_t*>(body))) {
        if (!SpeaksExtensions()) return;
        // Counted after the flavour check, so messages held back from an ordinary peer do not show
        // in the total.
        ++m_extensionMessagesSent;
    }
    link->SendFramed(body, length);
}

void CPeerExtension::SendExtSupport() {
    if (!SpeaksExtensions()) return;
    // Chat is announced only when the room exists and has chat enabled at this moment.
    SendString(MakeExtSupport(OpenChatRoom() != nullptr));
}

// A count of 0 asks for as many as fit: AnswerPeerRequest on the other side applies only the
// record limit then.
void CPeerExtension::SendPeerRequest(uint32_t count) {
    if (!SpeaksExtensions() || !m_capabilities[kCapRelay]) return;
    m_peerRequestSent = true;
    SendString(MakePeerRequest(count));
}

void CPeerExtension::SendPeers(const std::vector<PeerAddress>& addresses) {
    if (!SpeaksExtensions() || !m_capabilities[kCapRelay]) return;
    std::vector<PeerRecord> records;
    records.reserve(addresses.size());
    // Only id, IPv4 and TCP port travel; UDP port, byte totals and retry state stay here.
    for (const PeerAddress& a : addresses) records.push_back({a.peerId, a.ip, a.port});
    SendString(MakePeers(records));
}

// Answers with our own record first, then connected peers, at most one per IPv4. Our record does
// not count towards `count`, so a request for 3 can bring 4 records; it is sent even when our
// address or port is still 0.
void CPeerExtension::AnswerPeerRequest(uint32_t count) {
    std::vector<PeerAddress> list;
    PeerAddress own;
    own.peerId = OwnPeerId();
    own.ip = ExternalIp();
    if (CConnectionManager* cm = GetConnectionManager()) own.port = cm->GetListenPort();
    list.push_back(own);
    std::vector<ConnectedPeerAddress> peers;
    m_peer.CollectConnectedPeers(peers);
    std::sort(peers.begin(), peers.end(),
              [](const ConnectedPeerAddress& a, const ConnectedPeerAddress& b) {
                  return IpAddressLess(b.address, a.address);  // highest first
              });
    uint32_t added = 0;
    uint32_t previousIp = 0;
    for (const ConnectedPeerAddress& p : peers) {
        if (count != 0 && added >= count) break;
        // Tests the whole list, our own record included, so the message never exceeds the codec's
        // limit even when count is 0.
        if (list.size() >= kMaxPeerRecordsPerMessage) break;
        const uint32_t ip = p.address.ip;
        const bool sameHost = ip == previousIp;
        previousIp = ip;
        if (p.self || sameHost || p.address.port == 0 || !p.tcp) continue;
        list.push_back(p.address);
        ++added;
    }
    SendPeers(list);
}

void CPeerExtension::SendAuthSeed() {
    // Kept for OnAuthAnswer to compare with. Drawing a new seed while an answer is under way would
    // make that answer fail.
    m_authSeed = DrawAuthSeed();
    if (m_authSeed.empty()) return;
    SendString(MakeAuthMessage(kMsgExtAuthSeed, m_authSeed));
}

// Offers the peer one more session from its address. A limit of 0 means no limit; with a limit of
// 2, two existing sessions already stop the offer.
void CPeerExtension::SendConnGrant() {
    if (!SpeaksExtensions() || !m_capabilities[kCapMultiSession]) return;
    const int32_t most = SettingInt<Setting::SeedMaxSessionPerIP>();
    if (most != 0 && m_manager.CountSessionsFrom(m_peer.GetAddress().ip) >= most) return;
    SendString(std::string(1, char(kMsgExtConnGrant)));
    // OnConnAccept acts only when this is set, so an acceptance we never offered opens nothing.
    m_sessionGranted = true;
}

void CPeerExtension::SendConnAccept() {
    if (!SpeaksExtensions()) return;
    SendString(std::string(1, char(kMsgExtConnAccept)));
}

// Asks for the whole group that holds the piece: the division maps pieces 0 to kHashGroupPieces -
// 1 to group 0, the next run to group 1. Nothing is sent until the peer has passed authentication.
void CPeerExtension::SendHashRequest(int32_t piece) {
    if (!ExtensionsOn() || !m_capabilities[kCapPieceHash] || !m_authPassed) return;
    SendString(MakeHashRequest(uint32_t(piece / int32_t(kHashGroupPieces))));
}

// Answers a queued request for the group holding `piece`; false when that group was not asked for
// or its hashes cannot be read.
bool CPeerExtension::SendHashGroup(int32_t piece) {
    if (piece < 0 || m_hashGroupsAsked.empty()) return false;
    const uint32_t group = uint32_t(piece) / kHashGroupPieces;
    auto it = std::find(m_hashGroupsAsked.begin(), m_hashGroupsAsked.end(), group);
    if (it == m_hashGroupsAsked.end()) return false;
    // Removed before the hashes are read, so a failure below uses up the request too and the peer
    // has to ask again.
    m_hashGroupsAsked.erase(it);
    IPeerStorage* storage = m_manager.GetStorage();
    const int64_t first = int64_t(group) * int64_t(kHashGroupPieces);
    // The last group may be short. With kHashGroupPieces + 3 pieces in all, group 1 starts at
    // kHashGroupPieces and holds 3.
    const int64_t count =
        std::min<int64_t>(int64_t(kHashGroupPieces), storage->GetPieceCount() - first);
    if (count <= 0) return false;
    std::string hashes(size_t(count) * kPieceHashSize, '\0');
    // The storage writes straight into the string, which already has its full size of count times
    // the hash size.
    if (!storage->CopyGroupHashes(int32_t(group), reinterpret_cast<uint8_t*>(hashes.data()),
                                  int32_t(hashes.size())))
        return false;
    SendString(MakeHashGroup(group, hashes));
    return true;
}

void CPeerExtension::SendReportInfo() {
    if (!SpeaksExtensions() || !m_capabilities[kCapInfoReport]) return;
    // A negative total is raised to 0 first; cast directly to unsigned it would become a huge
    // size.
    SendString(
        MakeReportInfo(uint64_t(std::max<int64_t>(m_manager.GetStorage()->GetTotalSize(), 0))));
}

void CPeerExtension::SendReportRate() {
    if (!SpeaksExtensions() || !m_capabilities[kCapRateReport]) return;
    const uint32_t now = uint32_t(platform::MonotonicSeconds());
    // Unsigned subtraction gives the right distance even after the seconds counter wraps. A call
    // that comes too early leaves the last report time alone.
    if (now - m_lastRateReport < kRateReportIntervalSeconds) return;
    m_lastRateReport = now;
    PeerManagerStats& stats = m_manager.GetStats();
    RateReport r;
    // The rate fields hold 32 bits. Clamping sends a rate of 5,000,000,000 as 4,294,967,295, where
    // a plain cast would wrap to a small number.
    r.uploadRate = uint32_t(std::clamp<int64_t>(stats.uploadMeter.GetRate(), 0, UINT32_MAX));
    r.downloadRate = uint32_t(std::clamp<int64_t>(stats.downloadMeter.GetRate(), 0, UINT32_MAX));
    r.uploaded = stats.uploadMeter.GetTotal();
    r.downloaded = stats.downloadMeter.GetTotal();
    SendString(MakeReportRate(r));
}

// --- received ----------------------------------------------------------------------

bool CPeerExtension::HandleExtensionMessage(uint8_t id, const uint8_t* payload, uint32_t length) {
    switch (id) {
        case kMsgExtSupport:
            OnExtSupport(payload, length);
            return true;
        case kMsgExtPeerReq: {
            uint32_t count = 0;
            if (!ParsePeerRequest(payload, length, count)) {
                return m_peer.DropForProtocolError("MSG_EXT_PEERREQ too short", true);
            }
            // The request is parsed even with peer exchange off, so one that is too short is still
            // treated as a protocol error.
            if (m_manager.IsPeerExchangeEnabled()) AnswerPeerRequest(count);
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
            // The carrier expects the message with its id byte, which lies just before the payload
            // in the same buffer.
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

void CPeerExtension::OnExtSupport(const uint8_t* payload, uint32_t length) {
    ExtensionCapabilities caps;
    // A list that does not parse is ignored, and the capabilities known so far remain.
    if (!ParseExtSupport(payload, length, caps)) return;
    // Each capability is recorded once; a second list starts nothing anew
    // but the size report.
    if (caps[kExtCapRelay] && !m_capabilities[kCapRelay]) {
        m_capabilities[kCapRelay] = true;
        if (m_manager.IsPeerExchangeEnabled()) SendPeerRequest(0);
    }
    // The seed goes out only on the first announcement; a repeated list would otherwise replace
    // m_authSeed while its answer is on the way.
    if (caps[kExtCapAuth] && !m_capabilities[kCapAuth]) {
        m_capabilities[kCapAuth] = true;
        SendAuthSeed();
    }
    // Flags are only ever switched on here: a later list that leaves a capability out does not
    // withdraw it.
    for (int c : {kExtCapMultiSession, kExtCapChat, kExtCapPieceHash, kExtCapRateReport,
                  kExtCapExplicitCancel})
        if (caps[c]) m_capabilities[c] = true;
    if (caps[kExtCapInfoReport]) {
        m_capabilities[kCapInfoReport] = true;
        SendReportInfo();
    }
}

bool CPeerExtension::OnPeers(const uint8_t* payload, uint32_t length) {
    std::vector<PeerRecord> records;
    switch (ParsePeers(payload, length, records)) {
        case PeersStatus::kTooShort:
            return m_peer.DropForProtocolError("MSG_EXT_PEERS too short", true);
        case PeersStatus::kBadRecordLength:
            m_peer.OnFatalError("MSG_EXT_PEERS record length");
            return true;
        case PeersStatus::kOk:
            break;
    }
    // Checked after parsing, so malformed lists are reported whatever the setting.
    if (!m_manager.IsPeerExchangeEnabled()) return true;
    std::vector<PeerAddress> learnt;
    for (const PeerRecord& r : records) {
        const PeerAddress& address = m_peer.GetAddress();
        // The second test keeps an all-zero record id from matching a peer whose own id is
        // unknown.
        if (r.peerId == address.peerId && address.peerId != PeerId{}) {
            // The sender's own record gives the port an incoming peer listens on.
            if (m_peer.IsIncoming() && r.port != 0 && r.port != address.port) {
                // The port must be stored first: both manager calls read the address from the peer
                // and would otherwise pass on the port it connected from.
                m_peer.SetListenPort(r.port);
                m_manager.UpdateKnownPort(m_peer.GetAddress());
                m_manager.BroadcastPeer(m_peer.GetAddress());
            }
            continue;
        }
        // Our own record can come back through other peers; skipping it keeps us from dialling
        // ourselves.
        if (IsOwnPeerId(r.peerId.data())) continue;
        if (!IsAcceptablePeerRecord(r)) continue;
        PeerAddress a;
        a.peerId = r.peerId;
        a.ip = r.ip;
        a.port = r.port;
        learnt.push_back(a);
    }
    if (!learnt.empty()) m_manager.AddAddresses(learnt, true);
    return true;
}

// Scrambles the received seed with the shared key and returns it as proof. Only the first valid
// seed is answered; another one is an error but keeps the connection.
bool CPeerExtension::OnAuthSeed(const uint8_t* payload, uint32_t length) {
    std::string seed;
    switch (ParseAuthPayload(payload, length, seed)) {
        case AuthStatus::kEmpty:
            m_peer.OnFatalError("empty authentication seed");
            return true;
        case AuthStatus::kTooLong:
            return m_peer.DropForProtocolError("authentication seed too long", true);
        case AuthStatus::kOk:
            break;
    }
    if (m_authSeedReceived) {
        m_peer.OnFatalError("second authentication seed");
        return true;
    }
    m_authSeedReceived = true;
    // The seed sender's id goes first and the answerer's last. OnAuthAnswer uses the same order
    // from its side, with our id first, so both ends build the same key. The string is scrambled
    // in place.
    ScrambleString(MakeAuthKey(AuthConstant(), m_peer.GetAddress().peerId, m_manager.GetInfoHash(),
                               OwnPeerId()),
                   seed);
    SendString(MakeAuthMessage(kMsgExtAuthCryptoed, seed));
    return true;
}

bool CPeerExtension::OnAuthAnswer(const uint8_t* payload, uint32_t length) {
    std::string answer;
    if (ParseAuthPayload(payload, length, answer) != AuthStatus::kOk) {
        return m_peer.DropForProtocolError("authentication answer length", true);
    }
    if (m_authAnswerReceived) {
        m_peer.OnFatalError("second authentication answer");
        return true;
    }
    // Set before the answer is judged, so the peer has a single try whether or not it is right.
    m_authAnswerReceived = true;
    if (m_authSeed.empty()) return true;  // we sent no seed
    const std::string key = MakeAuthKey(AuthConstant(), OwnPeerId(), m_manager.GetInfoHash(),
                                        m_peer.GetAddress().peerId);
    // A wrong answer is no error: the connection goes on without authentication, and what depends
    // on m_authPassed stays closed.
    if (DescrambleString(key, answer) && answer == m_authSeed) OnAuthPassed();
    return true;
}

void CPeerExtension::OnAuthPassed() {
    m_authPassed = true;
    if (!m_capabilities[kCapChat]) return;
    IPeerChatRoom* room = OpenChatRoom();
    if (!room) return;
    // A presence index of 0 or more means the room already has a presence message, so this peer is
    // just notified of it. Otherwise the room announces one.
    if (room->GetPresenceIndex() >= 0)
        QueueChatNotice(uint32_t(room->GetPresenceIndex()), false, false, false);
    else
        room->AnnounceChatPresence();
}

// A grant is ignored when the per-address limit is reached or we want nothing from the peer. Both
// directions send the acceptance, but only the side that dialled this connection dials again.
void CPeerExtension::OnConnGrant() {
    const int32_t most = SettingInt<Setting::DownloadMaxSessionPerIP>();
    if (most != 0 && m_manager.CountSessionsFrom(m_peer.GetAddress().ip) >= most) return;
    if (!m_peer.IsAmInterested()) return;
    SendConnAccept();
    if (!m_peer.IsIncoming()) m_manager.TryAnotherSession(m_peer.GetAddress());
}

// The granting side dials here if it made this connection. When a seed dialled a downloader, the
// downloader only accepts and the seed opens the next session; the other way round, the downloader
// has already done so in OnConnGrant.
void CPeerExtension::OnConnAccept() {
    if (!m_peer.IsAmInterested() && !m_peer.IsIncoming() && m_sessionGranted)
        m_manager.TryAnotherSession(m_peer.GetAddress());
}

void CPeerExtension::OnHashRequest(const uint8_t* payload, uint32_t length) {
    uint32_t group = 0;
    if (!ParseHashGroupIndex(payload, length, group)) {
        m_peer.OnFatalError("EXT_HASH_REQ too short");
        return;
    }
    // The range test comes before the cast, as a group above INT32_MAX would turn negative.
    if (group > uint32_t(INT32_MAX) || !m_manager.GetStorage()->IsValidHashGroup(int32_t(group))) {
        m_peer.OnFatalError("EXT_HASH_REQ invalid group");
        return;
    }
    if (m_hashGroupsAsked.size() >= kMaxHashGroupsQueued) return;
    // A group already waiting is not queued twice, so SendHashGroup answers it once.
    if (std::find(m_hashGroupsAsked.begin(), m_hashGroupsAsked.end(), group) !=
        m_hashGroupsAsked.end())
        return;
    m_hashGroupsAsked.push_back(group);
}

void CPeerExtension::OnHashGroup(const uint8_t* payload, uint32_t length) {
    IPeerStorage* storage = m_manager.GetStorage();
    uint32_t group = 0;
    if (!ParseHashGroupIndex(payload, length, group) || group > uint32_t(INT32_MAX) ||
        !storage->IsValidHashGroup(int32_t(group))) {
        m_peer.OnFatalError("EXT_HASH invalid");
        return;
    }
    // The first 4 bytes are the group index, the rest the hashes. Hashes the storage refuses count
    // as an ordinary error, milder than the malformed message above.
    if (!storage->SetGroupHashes(int32_t(group), payload + 4, int32_t(length - 4)))
        m_peer.CountError("EXT_HASH refused");
}

bool CPeerExtension::OnReportInfo(const uint8_t* payload, uint32_t length) {
    uint64_t size = 0;
    if (!ParseReportInfo(payload, length, size)) {
        m_peer.OnFatalError("EXT_REPORT_INFO too short");
        return true;
    }
    const int64_t ours = m_manager.GetStorage()->GetTotalSize();
    // A total of 0 or less on our side gives nothing to compare with, so any reported size is
    // accepted then.
    if (ours > 0 && size != uint64_t(ours)) {
        m_peer.SetRetryAfter(kWrongSizeRetrySeconds);
        return m_peer.DropForProtocolError("EXT_REPORT_INFO size differs", true);
    }
    return true;
}

void CPeerExtension::OnReportRate(const uint8_t* payload, uint32_t length) {
    if (!m_authPassed) {
        m_peer.OnFatalError("rate report before authentication");
        return;
    }
    RateReport r;
    // A report that does not parse leaves the previous rate and ratio in place.
    if (!ParseReportRate(payload, length, r)) return;
    m_reportedUploadRate = ReportedRate(r.uploadRate);
    m_reportedShareRatio = ReportedShareRatio(r.uploaded, r.downloaded);
}

// --- chat --------------------------------------------------------------------------

IPeerChatRoom* CPeerExtension::OpenChatRoom() const {
    IPeerChatRoom* room = m_manager.GetChatRoom();
    return room && room->IsChatEnabled() ? room : nullptr;
}

// Creates the carrier on first use, for a received chat message or a queued notice. The methods
// that clear, send or query notices test m_chat directly, so they never create one just to find it
// empty.
CChatCarrier* CPeerExtension::Chat() {
    if (!m_chat) m_chat = std::make_unique<CChatCarrier>(static_cast<IChatPeerContext&>(*this));
    return m_chat.get();
}

bool CPeerExtension::QueueChatNotice(uint32_t messageIndex, bool announce, bool request,
                                     bool sendNow) {
    return Chat()->QueueChatNotice(messageIndex, announce, request, sendNow);
}

void CPeerExtension::ClearChatNotices() {
    if (m_chat) m_chat->ClearNotices();
}

bool CPeerExtension::SendChatMessages() {
    return m_chat && m_chat->SendChatMessages();
}

bool CPeerExtension::HasChatNotices() const {
    return m_chat && m_chat->HasChatNotices();
}

// Reports the first condition that fails, in this order: capability, room, authentication.
IChatPeerContext::Gate CPeerExtension::GetChatGate() {
    if (!SpeaksExtensions() || !m_capabilities[kCapChat]) return Gate::kNoCapability;
    if (!OpenChatRoom()) return Gate::kChatOff;
    if (!m_authPassed) return Gate::kNotAuthenticated;
    return Gate::kOpen;
}

CChatChannel& CPeerExtension::GetChatChannel() {
    // Only reached with the gate open, so the room exists.
    return m_manager.GetChatRoom()->GetChannel();
}

void CPeerExtension::LoadChatLogOnce() {
    // Asks the manager directly, so the log is loaded even while chat is disabled in the room.
    if (IPeerChatRoom* room = m_manager.GetChatRoom()) room->LoadLogOnce();
}

void CPeerExtension::SendChatData(const std::string& message) {
    SendString(message);
}

void CPeerExtension::WakeChatSend(bool sendNow) {
    CPeerLink* link = m_peer.GetLink();
    if (!link) return;
    // The link is marked before either path, so the pump or the scheduled write finds it pending.
    // With sendNow the sending is started within this call.
    link->MarkPending();
    if (sendNow)
        link->PumpSend(false);
    else
        link->ScheduleWrite();
}

void CPeerExtension::RelayChatMessage(uint32_t messageIndex) {
    m_peer.RelayChatMessage(messageIndex);
}

// Serious errors take the same path as malformed extension messages; the others are only counted.
void CPeerExtension::CountChatError(const char* text, bool serious) {
    if (serious)
        m_peer.OnFatalError(text);
    else
        m_peer.CountError(text);
}

bool CPeerExtension::DropForChatError(const char* text) {
    return m_peer.DropForProtocolError(text, true);
}
