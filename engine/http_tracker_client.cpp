/*
 * Carries one tracker tier's announces over HTTP. StartAnnounce gathers the task's state into an
 * AnnounceParams, turns it into a URL and gives it to the sender; the outcome comes back through
 * the On... methods, which set the tier's status and report either OnFailure or OnUrlFailed. A
 * good reply goes through ParseAnnounceReply to OnGoodReply, which passes peers, interval and
 * aliases to the tier and its manager. m_outstanding is true from the start of a request until an
 * outcome clears it, which lets OnRequestEnded recognise a request that ended without one.
 */
#include "engine/http_tracker_client.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/bencode_map.h"
#include "core/crypto_helpers.h"
#include "core/encoding.h"
#include "core/engine_log.h"
#include "core/language.h"
#include "core/settings.h"
#include "core/string_utils.h"
#include "engine/tracker_host.h"
#include "engine/tracker_rules.h"
#include "engine/tracker_scheduler.h"
#include "engine/tracker_status_log.h"
#include "net/http_request.h"
#include "peer/peer_address.h"
#include "platform/clock.h"

namespace {

// Used when a good reply names no interval; ReannounceInterval caps it.
constexpr int kDefaultInterval = 1800;

// Compact peers come without an id; their URL then ends in the slash.
std::string PeerUrl(const std::string& ip, int64_t port, const std::string& idHex) {
    return "btp://" + ip + ":" + Int64ToString(port) + "/" + idHex;
}

// snprintf cuts the text at 127 bytes. A format without %s leaves b unused.
std::string Format(const char* format, int a, const std::string& b = std::string()) {
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, format, a, b.c_str());
    return buffer;
}

}  // namespace

std::string BuildAnnounceUrl(const AnnounceParams& p) {
    std::string url = p.headUrl;
    // Only the first placeholder is replaced, by the hash in hex; 6 is the length of "{hash}".
    const size_t hash = url.find("{hash}");
    if (hash != std::string::npos) url.replace(hash, 6, HexEncode(p.infoHash));
    // A URL that already holds a query gets ours appended to it.
    url += url.find('?') == std::string::npos ? "?" : "&";
    // The hash and the peer id are raw bytes, so they go in percent-encoded; a byte equal to "&"
    // would otherwise end the value early.
    url += "info_hash=" + UrlEncode(p.infoHash);
    url += "&peer_id=" + UrlEncode(p.peerId);
    if (p.listenPort != 0) {
        url += "&port=" + IntToString(p.listenPort);
        // The LAN address goes along only when the dotted text of reportAddress begins with
        // neither "192." nor "172."; a reportAddress of 0 leaves it out as well.
        if (p.reportAddress != 0) {
            const std::string dotted = Ipv4ToString(p.reportAddress);
            if (dotted.size() > 4 && dotted.compare(0, 4, "192.") != 0 &&
                dotted.compare(0, 4, "172.") != 0) {
                url += "&natmapped=1&localip=" + Ipv4ToString(p.lanIp);
            }
        }
    } else {
        // Without a listening port the query still names one, with hide=1 beside it.
        url += "&port=6881&hide=1";
    }
    url += "&uploaded=" + Int64ToString(p.uploaded);
    url += "&downloaded=" + Int64ToString(p.downloaded);
    url += "&left=" + Int64ToString(p.left);
    // Zero expresses no wish: the parameter is left out and the number of peers is up to the
    // tracker.
    if (p.numWant != 0) url += "&numwant=" + IntToString(p.numWant);
    // Asks for the 6-byte peer records; ParseAnnounceReply reads the list form too, for trackers
    // that ignore this.
    url += "&compact=1&no_peer_id=1";
    url += "&key=" + IntToString(p.key);
    // At most one event is written; a regular announce (kEventNone) carries none.
    if (p.event == kEventCompleted) url += "&event=completed";
    if (p.event == kEventStarted) url += "&event=started";
    if (p.event == kEventStopped) url += "&event=stopped";
    if (!p.partnerHost.empty() && p.headUrl.find(p.partnerHost) != std::string::npos) {
        // The proof covers the info hash, the fixed text and the peer id, so it differs per
        // torrent. Ten bytes of the digest from offset 3 are sent.
        const std::string digest = Md5Digest(p.infoHash + p.partnerProof + p.peerId);
        url += "&vn_key=" + UrlEncode(digest.substr(3, 10));
    }
    return url;
}

// Decodes one reply body; the kind tells which fields are filled. An empty body stays kEmpty, one
// that does not parse is kUndecodable, a "failure reason" ends the decoding with kFailure, and
// only kGood goes on to the interval, peers and aliases.
AnnounceReply ParseAnnounceReply(const std::string& body,
                                 const std::function<bool(const std::string&)>& isOwnPeerId,
                                 uint32_t ownIp, uint16_t ownPort) {
    AnnounceReply reply;
    if (body.empty()) return reply;
    CBencodeMap map;
    if (!map.Parse(body)) {
        reply.kind = AnnounceReply::kUndecodable;
        return reply;
    }
    if (map.GetString("failure reason", reply.failureReason)) {
        reply.kind = AnnounceReply::kFailure;
        return reply;
    }
    reply.kind = AnnounceReply::kGood;
    map.GetString("warning message", reply.warning);
    int64_t value = 0;
    // A negative interval becomes 0 and an oversized one the largest int, so the cast cannot
    // change it. hasInterval keeps a real 0 apart from a missing key.
    if (map.GetInt64("interval", value)) {
        reply.hasInterval = true;
        reply.interval = static_cast<int>(std::clamp<int64_t>(value, 0, 0x7FFFFFFF));
    }
    // Held between 0 and 86400 seconds, one day; it stays 0 when the key is missing.
    if (map.GetInt64("min interval", value)) {
        reply.minInterval = static_cast<int>(std::clamp<int64_t>(value, 0, 86400));
    }
    // An unknown own address (0) matches no peer. Address and port must both match: another port
    // on our address is another client and is kept.
    auto isOwnAddress = [&](uint32_t ip, int64_t port) {
        return ownIp != 0 && ip == ownIp && port == ownPort;
    };
    std::string compact;
    // The compact form is one string of 6-byte records, 4 bytes of address and 2 of port. A tail
    // shorter than a record is ignored: 20 bytes give 3 peers.
    if (map.GetString("peers", compact)) {
        for (size_t at = 0; at + 6 <= compact.size(); at += 6) {
            const auto* record = reinterpret_cast<const uint8_t*>(compact.data() + at);
            uint32_t ip;
            // memcpy keeps the address in network order, the order ownIp has, and asks for no
            // alignment of the string's bytes.
            std::memcpy(&ip, record, 4);
            // The port's high byte comes first: 0x1A 0xE1 gives 26 * 256 + 225 = 6881.
            const int port = (record[4] << 8) | record[5];
            if (isOwnAddress(ip, port)) continue;
            reply.peerUrls.push_back(PeerUrl(Ipv4ToString(ip), port, ""));
        }
    } else {
        // The list form, read through flattened keys: "peers-0-ip", "peers-0-port", "peers-0-peer
        // id", then index 1. The first index without an ip or a port ends the list.
        char key[64];
        for (int i = 0;; ++i) {
            std::string ipText, id;
            int64_t port = 0;
            std::snprintf(key, sizeof key, "peers-%d-ip", i);
            if (!map.GetString(key, ipText)) break;
            std::snprintf(key, sizeof key, "peers-%d-port", i);
            if (!map.GetInt64(key, port)) break;
            std::snprintf(key, sizeof key, "peers-%d-peer id", i);
            // The result is not tested: a missing id does not end the list, as a missing ip or
            // port does.
            map.GetString(key, id);
            if (isOwnPeerId && isOwnPeerId(id)) continue;
            // Only a dotted IPv4 address and a real port: the text goes into a URL.
            uint32_t ip = 0;
            if (!ParseIpv4(ipText, ip) || port < 1 || port > 65535) continue;
            if (isOwnAddress(ip, port)) continue;
            // The address is written anew from the parsed number, so the tracker's own text does
            // not reach the URL.
            reply.peerUrls.push_back(PeerUrl(Ipv4ToString(ip), port, HexEncode(id)));
        }
    }
    char key[64];
    // Aliases are numbered from 0 without gaps; the first missing number ends them.
    for (int i = 0;; ++i) {
        std::snprintf(key, sizeof key, "tracker_alias_url-%d", i);
        std::string alias;
        if (!map.GetText(key, alias, 0)) break;
        reply.aliases.push_back(alias);
    }
    // Only an explicit 0 sets the flag; a missing key or another value leaves it false.
    if (map.GetInt64("peer_exchange_enable", value) && value == 0) {
        reply.peerExchangeDisabled = true;
    }
    return reply;
}

std::string FillAliasHost(const std::string& alias, const std::string& trackerUrl) {
    // "//:" means that the port follows the slashes at once. For "//:80/a" and a tracker on host
    // "t", at + 2 is the colon's position, and the insert gives "//t:80/a". Other aliases are
    // returned unchanged.
    const size_t at = alias.find("//:");
    if (at == std::string::npos) return alias;
    std::string scheme, host, path;
    int port = 0;
    SplitUrl(trackerUrl, scheme, host, port, path);
    std::string filled = alias;
    filled.insert(at + 2, host);
    return filled;
}

CHttpTrackerClient::CHttpTrackerClient(CTrackerTier& owner,
                                       std::unique_ptr<IHttpAnnounceSender> sender)
    : m_tier(owner), m_sender(std::move(sender)) {}

// Reads the tier and, through BuildAnnounceUrl, its manager and task, so all of them must still be
// alive here. hadOk limits the stop to a tracker that gave a good reply, and OnResponse clears it
// with the event once a stop was answered, so that stop is not queued again.
CHttpTrackerClient::~CHttpTrackerClient() {
    CloseConnections();
    // A "stopped" not yet answered still reaches the tracker, after the task is gone.
    if (m_tier.event == kEventStopped && m_tier.hadOk) {
        CTrackerScheduler::QueueStopUrl(BuildAnnounceUrl());
    }
}

bool CHttpTrackerClient::IsBusy() const {
    return m_sender && m_sender->IsBusy();
}

void CHttpTrackerClient::CloseConnections() {
    // Cleared before the closing, so that an OnRequestEnded caused by it is not counted as a
    // failure.
    m_outstanding = false;
    if (m_sender) m_sender->CloseConnections();
}

void CHttpTrackerClient::StartAnnounce() {
    if (!m_sender) return;
    // Raised before Start, so that an outcome reported from inside Start can clear it again.
    m_outstanding = true;
    m_sender->Start(BuildAnnounceUrl(), std::string(), 1);
}

void CHttpTrackerClient::OnTimedOut() {
    // Closed first: the end of the old connections then adds no second failure to the one reported
    // here.
    CloseConnections();
    m_tier.SetStatus("Tracker did not answer in time, trying again...");
    m_tier.OnFailure();
}

void CHttpTrackerClient::OnTransportError(const std::string& message) {
    m_outstanding = false;
    m_tier.SetStatus("Tracker connection failed: " + message + ", trying again...");
    m_tier.OnFailure();
}

void CHttpTrackerClient::OnRequestEnded() {
    // The other outcomes, except OnRedirect, have cleared the flag by now. If it is still up, the
    // connections ended without an answer and this is the only report of it.
    if (m_outstanding) OnTransportError("closed without a response");
}

// Reads the current state on each call, so a URL carries the event and counters of the moment it
// is built. Without an environment the peer id stays empty and the port 0.
std::string CHttpTrackerClient::BuildAnnounceUrl() const {
    CTrackerManager& manager = m_tier.GetOwner();
    ITrackerTaskHost& task = manager.GetTask();
    const TrackerServices services = manager.GetServices();
    const ITrackerEnvironment* env = services.environment;
    AnnounceParams p;
    p.headUrl = m_tier.GetUrl(0);
    p.infoHash = task.GetInfoHash();
    if (env) {
        // The peer id depends on the tracker: a URL the rules count as old gets the alternative
        // one.
        const bool old = services.rules && services.rules->IsOldTracker(p.headUrl);
        p.peerId = old ? env->GetAltPeerId() : env->GetOwnPeerId();
        p.listenPort = env->GetListenPort();
        if (SettingFlag<Setting::EnableReportLanIp>()) {
            p.reportAddress = env->GetReportedIp();
            if (p.reportAddress == 0) p.reportAddress = env->GetGatewayIp();
            if (p.reportAddress == 0) p.reportAddress = env->GetLocalIp();
        }
        // Filled even when reporting is off; it is sent only beside a non-zero reportAddress.
        p.lanIp = env->GetLocalIp();
    }
    p.uploaded = manager.GetReportedUpload(m_tier.event);
    p.downloaded = manager.GetReportedDownload(m_tier.event);
    p.left = task.GetLeftSize();
    p.numWant = manager.GetNumWant();
    p.key = services.scheduler ? services.scheduler->GetAnnounceKey() : 0;
    p.event = m_tier.event;
    p.partnerHost = SettingString<Setting::PartnerTrackerHost>();
    p.partnerProof = SettingString<Setting::PartnerTrackerProof>();
    // The "::" picks the free function; without it the name would find this method, which takes no
    // arguments.
    return ::BuildAnnounceUrl(p);
}

void CHttpTrackerClient::OnResponse(int statusCode, const std::string& body) {
    m_outstanding = false;
    if (statusCode == 200) {
        // A 200 is enough to answer a stop, so the body is not read. The event and hadOk are
        // cleared first, which keeps the destructor from queueing the same stop again.
        if (m_tier.event == kEventStopped) {
            m_tier.event = kEventNone;
            m_tier.hadOk = false;
            m_tier.Stop();
            return;
        }
        const ITrackerEnvironment* env = m_tier.GetOwner().GetServices().environment;
        // Without an environment the id test answers false and the own address is 0, so no peer is
        // taken for ours.
        const AnnounceReply reply = ParseAnnounceReply(
            body, [env](const std::string& id) { return env && env->IsOwnPeerId(id); },
            env ? env->GetLocalIp() : 0, env ? env->GetListenPort() : 0);
        switch (reply.kind) {
            case AnnounceReply::kEmpty:
                m_tier.SetStatus("Tracker Reture Zero Length Response.");
                m_tier.OnFailure();
                return;
            case AnnounceReply::kUndecodable:
                m_tier.SetStatus("Tracker Response Decoding Failed: " + body);
                m_tier.OnFailure();
                // Counted before the test: the first ten undecodable replies are plain failures,
                // and from the eleventh on the URL is reported as failed too.
                if (++m_tier.badReplies > 10) m_tier.OnUrlFailed();
                return;
            case AnnounceReply::kFailure:
                m_tier.SetStatus("Tracker Response Error:" + reply.failureReason);
                m_tier.OnUrlFailed();
                return;
            case AnnounceReply::kGood:
                OnGoodReply(reply);
                return;
        }
    }
    // A redirect is not a failure of the tracker, so nothing is counted; OnRedirect sets the
    // status.
    if (statusCode == 301 || statusCode == 302) return;
    // These codes count against the URL itself; the remaining ones, 500 for instance, go to
    // OnFailure below.
    if (statusCode == 400 || statusCode == 403 || statusCode == 404) {
        m_tier.SetStatus(Format("Tracker Return Code: %d, Stop!", statusCode));
        m_tier.OnUrlFailed();
        return;
    }
    // Cut to 60 bytes, the body fits into Format's buffer together with the text before it.
    m_tier.SetStatus(Format("Tracker Return ErrorCode: %d: %s", statusCode, body.substr(0, 60)));
    m_tier.OnFailure();
}

void CHttpTrackerClient::OnGoodReply(const AnnounceReply& reply) {
    CTrackerManager& manager = m_tier.GetOwner();
    if (!reply.hasInterval) m_tier.SetStatus("Can't find 'Interval' in tracker Response");
    // Monotonic time, so a change of the system clock does not disturb the reckoning from lastOk.
    const int64_t now = platform::MonotonicSeconds();
    m_tier.lastOk = now;
    manager.lastOkReply = now;
    m_tier.failures = 0;
    m_tier.hadOk = true;
    m_tier.minInterval = reply.minInterval;
    m_tier.ScheduleRetry(
        manager.ReannounceInterval(reply.hasInterval ? reply.interval : kDefaultInterval));
    // The event has been delivered, so the next announce is a regular one. The failure paths here
    // leave it set, and the next URL carries it again.
    m_tier.event = kEventNone;
    manager.AddPeers(reply.peerUrls);
    std::string status = TrackerPeersStatus(reply.peerUrls.size());
    if (!reply.warning.empty()) status += ", Tracker Warning: " + reply.warning;
    m_tier.SetStatus(status);
    // Ends for this URL the faults that OnError begins with BeginReplyFault.
    manager.EndReplyFaults(m_tier.GetUrl(0));
    // A copy of its own, so that adding URLs in the loop cannot change the host the aliases are
    // filled from.
    const std::string head = m_tier.GetUrl(0);
    for (const std::string& alias : reply.aliases) {
        const std::string url = FillAliasHost(alias, head);
        // An alias asks for a rotation only if AddUrl returned true and it is a UDP address; an
        // empty peer list asks for one as well.
        if (m_tier.AddUrl(url) && IsUdpUrl(url)) m_tier.rotatePending = true;
    }
    if (reply.peerUrls.empty()) m_tier.rotatePending = true;
    if (reply.peerExchangeDisabled) manager.GetTask().BanPeerExchange();
}

void CHttpTrackerClient::OnConnectFailed(int error) {
    m_outstanding = false;
    char text[96];
    // The wait shown is worked out from the tier's times before OnFailure is called.
    std::snprintf(text, sizeof text, "Can't Connect Tracker(%d), waiting %ds to retry...", error,
                  static_cast<int>(m_tier.nextAnnounce - m_tier.lastRequest));
    m_tier.SetStatus(text);
    m_tier.OnFailure();
}

// Not an outcome yet: m_outstanding is left as it is while the client follows the new location,
// and the request time starts again at this hop.
void CHttpTrackerClient::OnRedirect(const std::string& location) {
    m_tier.SetStatus("Tracker Redirected:" + location);
    m_tier.lastRequest = platform::MonotonicSeconds();
    m_tier.ScheduleRetry(0);
}

void CHttpTrackerClient::OnUrlError(const std::string& url) {
    m_outstanding = false;
    if (IsHttpsUrl(url)) {
        // Our HTTP client speaks no TLS: say so, and in the log once per address.
        const std::string& text = LanguageText(TextKey::Message_HttpsTrackerNotSupported);
        m_tier.SetStatus(text);
        // insert's second value is true only for a URL not yet in the set, which lives as long as
        // this client.
        if (m_httpsLogged.insert(url).second) {
            AppendEngineLog(text + ": " + TrackerShownName(url));
        }
    } else {
        m_tier.SetStatus("Tracker URL Paser Failed, Stopped. Tracker URL:" + url);
    }
    m_tier.OnUrlFailed();
}

void CHttpTrackerClient::OnHeaderTooLarge(const std::string& header) {
    m_outstanding = false;
    m_tier.SetStatus("Header too large:" + header);
    m_tier.OnUrlFailed();
}

void CHttpTrackerClient::OnBadHeader(const std::string& text) {
    m_outstanding = false;
    m_tier.SetStatus("Bad Tracker Response Header: " + text + "...");
    m_tier.OnUrlFailed();
}

// Three errors are told apart by the HTTP client's own texts. The two size errors set their own
// status and return; a redirect loop only records its fault and goes on to the general status. All
// of them end in OnUrlFailed.
void CHttpTrackerClient::OnError(const std::string& body, const std::string& message) {
    m_outstanding = false;
    CTrackerManager& manager = m_tier.GetOwner();
    if (message == CHttpRequest::kTooManyRedirects) {
        manager.BeginReplyFault(CTrackerManager::kRedirectLoop, m_tier.GetUrl(0));
    } else if (message == CHttpRequest::kTooLarge) {
        m_tier.SetStatus("Tracker reply over the size cap, dropped");
        manager.BeginReplyFault(CTrackerManager::kReplyTooLarge, m_tier.GetUrl(0));
        m_tier.OnUrlFailed();
        return;
    } else if (message == CHttpRequest::kDecodedTooLarge) {
        m_tier.SetStatus("Tracker reply unpacks past the size cap (a compression bomb), dropped");
        manager.BeginReplyFault(CTrackerManager::kReplyUnpacksTooLarge, m_tier.GetUrl(0));
        m_tier.OnUrlFailed();
        return;
    }
    m_tier.SetStatus("Tracker Error Response: " + message + " Content:" + body);
    m_tier.OnUrlFailed();
}
