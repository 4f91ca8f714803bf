/*
 * Builds and sends the big-endian datagrams of a UDP tracker tier and reads the replies. StartUdp
 * announces at once while the connection id is fresh; otherwise it sends a connect, whose reply in
 * OnDatagram stores the id and triggers the announce. OnAnnounceReply then turns the peer records
 * into URLs for the manager and resets the tier's failure count. The client shares the tier's
 * event, hadOk, failures and time fields with the rest of the tier, so their order of change
 * matters. Replies are matched by transactionId, relay notices by the announce key and info hash.
 */
#include "engine/udp_tracker_client.h"

#include <cstring>

#include "core/encoding.h"
#include "core/language.h"
#include "core/settings.h"
#include "core/string_utils.h"
#include "engine/tracker_host.h"
#include "engine/tracker_rules.h"
#include "engine/tracker_scheduler.h"
#include "platform/clock.h"
#include "platform/random.h"

namespace {

// Fills the first eight bytes of a connect request, where the other requests carry the connection
// id.
constexpr uint64_t kProtocolId = 0x41727101980ULL;
// Both in seconds: how long after the last good reply keep-alives go on, and the silence that must
// pass before one is sent.
constexpr int64_t kKeepAliveWindow = 1800;
constexpr int64_t kKeepAliveEvery = 60;

std::string U64(uint64_t value) {
    std::string out(8, '\0');
    WriteUInt64BE(out.data(), value);
    return out;
}
std::string U32(uint32_t value) {
    return UInt32ToBEString(value);
}
// Copies the bytes as they lie in memory. The address is already in network order, so passing it
// through U32 would reverse it on a little-endian machine.
std::string Raw32(uint32_t networkOrder) {
    return std::string(reinterpret_cast<const char*>(&networkOrder), 4);
}
// Cuts or zero-pads to exactly 20 bytes, so that a short or empty value, such as the peer id
// without an environment, cannot shift the fields after it.
std::string Fixed20(const std::string& bytes) {
    std::string out = bytes.substr(0, 20);
    out.resize(20, '\0');
    return out;
}

}  // namespace

std::string BuildUdpConnect(uint32_t transactionId) {
    return U64(kProtocolId) + U32(kUdpConnect) + U32(transactionId);
}

// The fields have fixed offsets, so their order must not change: head 16 bytes, hash and peer id
// to 56, the three counters to 80, event, address, key and wanted peers to 96, port to 98, and two
// closing bytes make 100. Negative numbers go out as two's complement: a numWant of -1 becomes FF
// FF FF FF.
std::string BuildUdpAnnounce(const UdpAnnounceFields& f) {
    std::string d = U64(f.connectionId) + U32(kUdpAnnounce) + U32(f.transactionId);
    d += Fixed20(f.infoHash) + Fixed20(f.peerId);
    d += U64(static_cast<uint64_t>(f.downloaded)) + U64(static_cast<uint64_t>(f.left)) +
         U64(static_cast<uint64_t>(f.uploaded));
    d += U32(static_cast<uint32_t>(f.event)) + Raw32(f.lanIp) + U32(static_cast<uint32_t>(f.key)) +
         U32(static_cast<uint32_t>(f.numWant));
    d += UInt16ToBEString(f.listenPort);
    d += static_cast<char>(f.traversal ? 0x50 : 0);
    d += '\0';
    return d;
}

std::string BuildUdpKeepAlive(uint64_t connectionId, uint32_t transactionId) {
    return U64(connectionId) + U32(kUdpKeepAlive) + U32(transactionId);
}

// Has no transaction id: the peer id follows the hash directly and the announce key closes the
// datagram, 62 bytes in all.
std::string BuildUdpRelayRequest(uint64_t connectionId, const std::string& infoHash,
                                 const std::string& peerId, uint32_t peerIp, uint16_t peerPort,
                                 int key) {
    return U64(connectionId) + U32(kUdpRelay) + Fixed20(infoHash) + Fixed20(peerId) +
           Raw32(peerIp) + UInt16ToBEString(peerPort) + U32(static_cast<uint32_t>(key));
}

CUdpTrackerClient::CUdpTrackerClient(CTrackerTier& owner,
                                     std::unique_ptr<IUdpTrackerTransport> transport)
    : m_tier(owner), m_transport(std::move(transport)) {}

// The tier, its manager and the task must still exist here, because the stop announce is built
// from them. An answered stop has already cleared event and hadOk in OnAnnounceReply, so it is not
// queued again.
CUdpTrackerClient::~CUdpTrackerClient() {
    Leave();
    // A "stopped" not yet answered still reaches the tracker after the task
    // is gone, on a request of its own that connects afresh.
    if (m_tier.event == kEventStopped && m_tier.hadOk && IsUdpUrl(m_tier.GetUrl(0))) {
        CTrackerScheduler::QueueStopDatagram(m_tier.GetUrl(0), BuildUdpAnnounce(AnnounceFields()));
    }
}

void CUdpTrackerClient::Leave() {
    if (m_transport) m_transport->Leave();
}

// Takes the tier's current URL, at index 0. A missing host or a port outside 1 to 65535 sets the
// status and returns false, and the callers then send nothing.
bool CUdpTrackerClient::SplitHead(std::string& host, uint16_t& port) {
    std::string scheme, path;
    int p = 0;
    SplitUrl(m_tier.GetUrl(0), scheme, host, p, path);
    if (host.empty() || p <= 0 || p > 65535) {
        m_tier.SetStatus("URL error!");
        return false;
    }
    port = static_cast<uint16_t>(p);
    return true;
}

// Zero means that no id is set, and the transport registers the client only for a non-zero one,
// hence the loop. An id already set is kept, so a repeated request goes out under the same id and
// a late reply to the earlier one still matches.
void CUdpTrackerClient::EnsureTransactionId() {
    while (transactionId == 0) {
        transactionId = (static_cast<uint32_t>(platform::Rand()) << 16) |
                        static_cast<uint32_t>(platform::Rand());
    }
}

bool CUdpTrackerClient::PrepareSend(std::string& host, uint16_t& port) {
    if (!SplitHead(host, port)) return false;
    EnsureTransactionId();
    return true;
}

void CUdpTrackerClient::Transmit(const std::string& host, uint16_t port,
                                 const std::string& datagram, bool isRequest) {
    if (m_transport) m_transport->Send(host, port, transactionId, datagram);
    lastSend = platform::MonotonicSeconds();
    // A keep-alive stops here: counting it as a request would move lastRequest, which StartUdp
    // compares with lastOk, and would restart the retry timer.
    if (!isRequest) return;
    m_tier.lastRequest = lastSend;
    m_tier.ScheduleRetry(0);
}

void CUdpTrackerClient::SendConnect() {
    std::string host;
    uint16_t port = 0;
    if (PrepareSend(host, port)) Transmit(host, port, BuildUdpConnect(transactionId), true);
}

void CUdpTrackerClient::SendKeepAlive() {
    std::string host;
    uint16_t port = 0;
    if (PrepareSend(host, port)) {
        Transmit(host, port, BuildUdpKeepAlive(connectionId, transactionId), false);
    }
}

void CUdpTrackerClient::SendAnnounce() {
    std::string host;
    uint16_t port = 0;
    if (PrepareSend(host, port)) Transmit(host, port, BuildUdpAnnounce(AnnounceFields()), true);
}

// Reads everything at the time of the call, so each announce carries current totals; the reported
// download and upload also depend on the tier's event. Without an environment the peer id is
// empty, the port 0 and traversal off. The LAN address stays 0 unless its setting is on.
UdpAnnounceFields CUdpTrackerClient::AnnounceFields() const {
    CTrackerManager& manager = m_tier.GetOwner();
    ITrackerTaskHost& task = manager.GetTask();
    const TrackerServices services = manager.GetServices();
    const ITrackerEnvironment* env = services.environment;
    UdpAnnounceFields f;
    f.connectionId = connectionId;
    f.transactionId = transactionId;
    f.infoHash = task.GetInfoHash();
    f.peerId = env ? env->GetOwnPeerId() : std::string();
    f.downloaded = manager.GetReportedDownload(m_tier.event);
    f.left = task.GetLeftSize();
    f.uploaded = manager.GetReportedUpload(m_tier.event);
    f.event = m_tier.event;
    if (env && SettingFlag<Setting::EnableReportLanIp>()) {
        f.lanIp = env->GetLocalIp();
    }
    f.key = AnnounceKey();
    f.numWant = manager.GetNumWant();
    f.listenPort = env ? env->GetListenPort() : 0;
    f.traversal = env && env->NeedsUdpTraversal();
    return f;
}

int CUdpTrackerClient::AnnounceKey() const {
    const CTrackerScheduler* scheduler = m_tier.GetOwner().GetServices().scheduler;
    return scheduler ? scheduler->GetAnnounceKey() : 0;
}

bool CUdpTrackerClient::NeedsTraversal() const {
    const ITrackerEnvironment* env = m_tier.GetOwner().GetServices().environment;
    return env && env->NeedsUdpTraversal();
}

// An id that came at second 1000 still serves an announce at 1060; at 1061 a connect goes first. A
// keep-alive without any id also falls through to the connect.
void CUdpTrackerClient::StartUdp(bool keepAlive) {
    const int64_t now = platform::MonotonicSeconds();
    // A keep-alive only holds the NAT mapping open, so an aged id will do for it
    // (the tracker decides); announces get a fresh id after the lifetime.
    if (connectionId != 0 && (keepAlive || now - connectionTime <= kConnectionIdLifetime)) {
        if (keepAlive) {
            SendKeepAlive();
        } else {
            SendAnnounce();
        }
        return;
    }
    // Each connect counts as a failure in advance, and a good announce reply sets the count back
    // to 0. With 8 failures before, the count becomes 9, passes the test below and ends at 10,
    // with rotatePending set unless the last good reply is newer than the last request.
    m_tier.failures += 1;
    if (m_tier.failures > 8 && (m_tier.lastOk == 0 || m_tier.lastOk <= m_tier.lastRequest)) {
        m_tier.failures += 1;
        m_tier.rotatePending = true;
    }
    SendConnect();
}

// Only a tracker whose last peer list had the 8-byte records gets keep-alives. After a good reply
// at second 1000 they may go on until 2800; with the last send at 1000 the first is due at 1061.
// Connects and announces postpone it too, as they also set lastSend.
bool CUdpTrackerClient::IsKeepAliveDue() const {
    const int64_t now = platform::MonotonicSeconds();
    return wideRecords && NeedsTraversal() && m_tier.lastOk != 0 &&
           now - m_tier.lastOk <= kKeepAliveWindow &&
           (lastSend == 0 || now - lastSend > kKeepAliveEvery);
}

void CUdpTrackerClient::SendRelayRequest(uint32_t ipv4, uint16_t udpPort) {
    if (!NeedsTraversal()) return;
    // Not null here: NeedsTraversal is true only with an environment.
    const ITrackerEnvironment* env = m_tier.GetOwner().GetServices().environment;
    std::string host;
    uint16_t port = 0;
    if (!SplitHead(host, port)) return;
    const std::string datagram =
        BuildUdpRelayRequest(connectionId, m_tier.GetOwner().GetTask().GetInfoHash(),
                             env->GetOwnPeerId(), ipv4, udpPort, AnnounceKey());
    // Transaction id 0 registers nothing for a reply. lastSend stays as it was, so a relay request
    // does not postpone the next keep-alive.
    if (m_transport) m_transport->Send(host, port, 0, datagram);
}

// Offsets: action 0, key 4, info hash 8, peer address 28, port 32, which makes the 34 bytes asked
// for.
void CUdpTrackerClient::OnRelayNotice(const uint8_t* data, size_t length) {
    if (length < 34) {
        m_tier.SetStatus("UDP tracker got a message with size < 34, ignoring");
        return;
    }
    // Only a notice for this task under our key: anyone can send datagrams.
    ITrackerTaskHost& owner = m_tier.GetOwner().GetTask();
    const int key = AnnounceKey();
    const std::string hash = owner.GetInfoHash();
    // The size test must come before memcmp, which would otherwise read past a shorter hash.
    if (ReadUInt32BE(data + 4) != static_cast<uint32_t>(key) || hash.size() != 20 ||
        std::memcmp(data + 8, hash.data(), 20) != 0) {
        return;
    }
    uint32_t ip;
    std::memcpy(&ip, data + 28, 4);
    // The port is big-endian: bytes 1A E1 give 6881. The address above keeps its network order.
    const uint16_t port = static_cast<uint16_t>((data[32] << 8) | data[33]);
    ITrackerTaskHost& task = m_tier.GetOwner().GetTask();
    if (m_transport)
        m_transport->SendConnectRequest(ip, port, task.GetInfoHash(), task.GetTotalSize());
}

void CUdpTrackerClient::OnReplyTooBig() {
    m_tier.SetStatus("tracker reply too big");
}

// The eight bytes checked first hold the action and the id that every branch relies on. Unknown
// actions are dropped without a status.
void CUdpTrackerClient::OnDatagram(const uint8_t* data, size_t length) {
    if (length < 8) {
        m_tier.SetStatus("UDP tracker got a message with size < 8, ignoring");
        return;
    }
    const uint32_t action = ReadUInt32BE(data);
    if (action == kUdpRelay) {
        // Relay notices carry the announce key where replies carry the transaction id.
        OnRelayNotice(data, length);
        return;
    }
    if (ReadUInt32BE(data + 4) != transactionId) {
        m_tier.SetStatus("incorrect transaction_id, ignoring");
        return;
    }
    switch (action) {
        case kUdpConnect: {
            if (length < 16) {
                m_tier.SetStatus("UDP tracker got a message with size < 16, ignoring");
                return;
            }
            connectionId = ReadUInt64BE(data + 8);
            connectionTime = platform::MonotonicSeconds();
            ITrackerEnvironment* env = m_tier.GetOwner().GetServices().environment;
            // A plain connect reply has 16 bytes; a longer one, from 22 bytes on, carries an IPv4
            // address at offset 16, which is handed on in network order.
            if (length >= 22 && env) {
                uint32_t ip;
                std::memcpy(&ip, data + 16, 4);
                env->SetReportedIp(ip);
            }
            // Makes SendAnnounce draw a new id, so that a repeated connect reply no longer matches
            // and cannot set off another announce.
            transactionId = 0;
            m_tier.SetStatus("Tracker Connected!");
            SendAnnounce();
            return;
        }
        case kUdpAnnounce:
            // The last argument is the record size: 4 address bytes and 2 port bytes, with 2 more
            // for a UDP port in the wide form.
            OnAnnounceReply(data, length, 6);
            return;
        case kUdpAnnounceWide:
            OnAnnounceReply(data, length, 8);
            if (CTrackerRules* rules = m_tier.GetOwner().GetServices().rules) {
                rules->NotifyHelperConnected();
            }
            return;
        case kUdpError: {
            // The text is whatever follows the 8-byte head, and is empty when the datagram ends
            // there.
            m_tier.SetStatus(std::string(reinterpret_cast<const char*>(data + 8), length - 8));
            // A stale connection id draws an error from many trackers: connect anew once
            // before giving the URL up.
            if (!m_retriedAfterError) {
                m_retriedAfterError = true;
                // Zero forces StartUdp into its connect branch, which adds the failure taken off
                // below: a count of 1 goes to 0 and back to 1.
                connectionId = 0;
                m_tier.failures -= 1;  // the reconnect is no failure of its own
                StartUdp(false);
                return;
            }
            // Cleared so that a later error gets its own reconnect again.
            m_retriedAfterError = false;
            m_tier.OnUrlFailed();
            return;
        }
        default:
            return;
    }
}

// A reply to a stop is settled before its length is looked at, as its peers are of no use.
// Clearing hadOk as well keeps the destructor from queuing a second stop.
void CUdpTrackerClient::OnAnnounceReply(const uint8_t* data, size_t length, size_t recordSize) {
    if (m_tier.event == kEventStopped) {
        m_tier.event = kEventNone;
        m_tier.hadOk = false;
        m_tier.Stop();
        return;
    }
    // The fixed part is 20 bytes; anything shorter has no place for the peer list.
    if (length < 20) {
        m_tier.SetStatus("UDP tracker got a message with size < 20, ignoring");
        return;
    }
    // A reply cut inside a record still carries the whole records before the cut: take
    // those, leave the stray bytes, and say so in the status.
    const bool cut = (length - 20) % recordSize != 0;
    // The interval is unsigned on the wire; capping it keeps FF FF FF FF from turning into a
    // negative int.
    const int interval = static_cast<int>(std::min<uint32_t>(ReadUInt32BE(data + 8), 0x7FFFFFFF));
    std::vector<std::string> urls;
    // With 33 bytes and 6-byte records, those at 20 and 26 are read; one at 32 would end at 38, so
    // the last byte is left and cut is true.
    for (size_t at = 20; at + recordSize <= length; at += recordSize) {
        uint32_t ip;
        std::memcpy(&ip, data + at, 4);
        const int port = (data[at + 4] << 8) | data[at + 5];
        std::string url = "btp://" + Ipv4ToString(ip) + ":" + IntToString(port) + "/";
        if (recordSize == 8) url += "?udp_port=" + IntToString((data[at + 6] << 8) | data[at + 7]);
        urls.push_back(std::move(url));
    }
    CTrackerManager& manager = m_tier.GetOwner();
    manager.AddPeers(urls);
    std::string status = TrackerPeersStatus(urls.size());
    if (cut) status += " " + LanguageText(TextKey::TorrentStatus_TrackerReplyCut);
    m_tier.SetStatus(status);
    const int64_t now = platform::MonotonicSeconds();
    m_tier.lastOk = now;
    manager.lastOkReply = now;
    m_tier.failures = 0;
    m_tier.hadOk = true;
    m_retriedAfterError = false;
    m_tier.ScheduleRetry(manager.ReannounceInterval(interval));
    m_tier.event = kEventNone;
    // An empty list is still a good reply, with failures reset and the next announce scheduled,
    // but it also marks the tier for rotation.
    if (urls.empty()) m_tier.rotatePending = true;
    wideRecords = recordSize == 8;
}

// Fails the URL at once, without the reconnect that a first error reply gets.
void CUdpTrackerClient::OnSendFailed() {
    m_tier.SetStatus("Can not resolve host address.");
    m_tier.OnUrlFailed();
}
