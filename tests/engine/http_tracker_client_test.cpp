/*
 * Checks the three stages of an HTTP tracker announce: building the request URL, parsing the reply
 * body and applying the outcome to a tracker tier. The first two are free functions tested on
 * plain values. The client tests use a sender that only records URLs, and they play the network's
 * part by calling OnResponse, OnRedirect or OnError themselves. The tier carries the state between
 * calls, namely the event to report, the failure count, the timers and the status text. Deleting a
 * client matters too, as a stop still unanswered is then passed to the scheduler.
 */
#include "engine/http_tracker_client.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/bencode_map.h"
#include "core/crypto_helpers.h"
#include "core/encoding.h"
#include "core/engine_log.h"
#include "net/http_request.h"
#include "tests/engine/tracker_fakes.h"

namespace {

// Lays the four bytes out in memory in the order they are written, which is network order,
// whatever the host's byte order. Ip(10, 0, 0, 2) is stored as 0a 00 00 02.
uint32_t Ip(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    const uint8_t bytes[4] = {a, b, c, d};
    uint32_t ip;
    std::memcpy(&ip, bytes, 4);
    return ip;
}

// A complete request with no report address, LAN address or partner set; tests change the fields
// they are about.
AnnounceParams Params() {
    AnnounceParams p;
    p.headUrl = "http://t.example/announce";
    p.infoHash = std::string(20, 'A');
    p.peerId = std::string(20, '-');
    p.listenPort = 7000;
    p.uploaded = 5;
    p.downloaded = 6;
    p.left = 7;
    p.numWant = 200;
    p.key = 321;
    p.event = kEventStarted;
    return p;
}

TEST(HttpAnnounceUrl, QueryLayout) {
    const std::string hash = UrlEncode(std::string(20, 'A'));
    const std::string id = UrlEncode(std::string(20, '-'));
    // Compared as a whole, so this pins the order of the parameters as well as their values.
    EXPECT_EQ(BuildAnnounceUrl(Params()),
              "http://t.example/announce?info_hash=" + hash + "&peer_id=" + id +
                  "&port=7000&uploaded=5&downloaded=6&left=7&numwant=200&compact=1&no_peer_id=1"
                  "&key=321&event=started");

    AnnounceParams p = Params();
    // The address already has a query, so the parameters are joined with '&' instead of '?'. Only
    // the first {hash} is replaced, by the hash in hex; the second stays as it is.
    p.headUrl = "http://t.example/a?passkey=x&h={hash}&again={hash}";
    p.listenPort = 0;
    p.reportAddress = Ip(8, 8, 8, 8);
    p.numWant = 0;
    p.event = kEventNone;
    const std::string url = BuildAnnounceUrl(p);
    EXPECT_EQ(url.find("http://t.example/a?passkey=x&h=" + HexEncode(p.infoHash) +
                       "&again={hash}&info_hash="),
              0u);
    // A listen port of 0 is announced as 6881 with hide=1. A want count of 0 and an empty event
    // leave their parameters out altogether.
    EXPECT_NE(url.find("&port=6881&hide=1&uploaded"), std::string::npos);
    EXPECT_EQ(url.find("natmapped"), std::string::npos);
    EXPECT_EQ(url.find("numwant"), std::string::npos);
    EXPECT_EQ(url.find("event"), std::string::npos);
}

TEST(HttpAnnounceUrl, NatReportAndPartnerProof) {
    struct Row {
        uint32_t address;
        bool reported;
    };
    // The NAT parameters appear only for the public report address. The two private ranges and 0,
    // meaning no address, leave them out even though a LAN address is set.
    const Row rows[] = {{Ip(192, 168, 0, 5), false},
                        {Ip(172, 16, 0, 1), false},
                        {Ip(8, 8, 4, 4), true},
                        {0, false}};
    for (const Row& row : rows) {
        AnnounceParams p = Params();
        p.reportAddress = row.address;
        p.lanIp = Ip(10, 0, 0, 2);
        // The surrounding '&' signs fix the place right after the port and make sure the LAN
        // address ends where expected.
        EXPECT_EQ(BuildAnnounceUrl(p).find("&port=7000&natmapped=1&localip=10.0.0.2&") !=
                      std::string::npos,
                  row.reported);
    }
    AnnounceParams p = Params();
    p.partnerHost = "partner.example";
    // Naming a partner host is not enough while the announce goes to another host and no proof is
    // set.
    EXPECT_EQ(BuildAnnounceUrl(p).find("vn_key"), std::string::npos);
    p.headUrl = "http://partner.example/announce";
    p.partnerProof = "0123456789abc";
    const std::string digest = Md5Digest(p.infoHash + p.partnerProof + p.peerId);
    // The key is ten bytes of the digest starting at offset 3, URL-encoded. The digest covers info
    // hash, proof and peer id in that order, so swapping them changes the key.
    EXPECT_NE(BuildAnnounceUrl(p).find("&vn_key=" + UrlEncode(digest.substr(3, 10))),
              std::string::npos);
}

TEST(HttpAnnounceReply, Kinds) {
    // Passes no own-id test and a zero own address, so nothing in these replies is filtered out as
    // ourselves.
    auto parse = [](const std::string& body) { return ParseAnnounceReply(body, {}, 0, 0); };
    // An empty body is a kind of its own, apart from one that does not decode, because the client
    // gives it a different status text.
    EXPECT_EQ(parse("").kind, AnnounceReply::kEmpty);
    EXPECT_EQ(parse("x").kind, AnnounceReply::kUndecodable);
    const AnnounceReply failure = parse("d14:failure reason6:bannede");
    EXPECT_EQ(failure.kind, AnnounceReply::kFailure);
    EXPECT_EQ(failure.failureReason, "banned");
    const AnnounceReply good = parse("d8:intervali900e12:min intervali600e5:peers0:e");
    EXPECT_EQ(good.kind, AnnounceReply::kGood);
    EXPECT_TRUE(good.hasInterval);
    EXPECT_EQ(good.interval, 900);
    EXPECT_EQ(good.minInterval, 600);
    // A missing interval is flagged instead of being passed off as a number.
    EXPECT_FALSE(parse("d5:peers0:e").hasInterval);
    EXPECT_TRUE(parse("d20:peer_exchange_enablei0ee").peerExchangeDisabled);
}

TEST(HttpAnnounceReply, CompactPeersIgnoreTrailingBytesAndOwnAddress) {
    // Each compact peer is four address bytes and a big-endian port: 1a e1 is 6881 and 00 50 is
    // 80. The explicit length of 6 is needed because a zero byte would end the string early. The
    // final "Z" makes 13 bytes, and the odd byte is ignored.
    const std::string peers = std::string("\x01\x02\x03\x04\x1a\xe1", 6) +
                              std::string("\x05\x06\x07\x08\x00\x50", 6) + "Z";
    const std::string body = "d5:peers13:" + peers + "e";
    AnnounceReply reply = ParseAnnounceReply(body, {}, 0, 0);
    EXPECT_EQ(reply.peerUrls,
              (std::vector<std::string>{"btp://1.2.3.4:6881/", "btp://5.6.7.8:80/"}));
    reply = ParseAnnounceReply(body, {}, Ip(5, 6, 7, 8), 80);
    EXPECT_EQ(reply.peerUrls, std::vector<std::string>{"btp://1.2.3.4:6881/"});
}

TEST(HttpAnnounceReply, DictionaryPeers) {
    const std::string own = std::string(20, 'o');
    const std::string body =
        "d5:peersl"
        "d2:ip7:1.1.1.17:peer id20:" +
        std::string(20, 'p') +
        "4:porti10ee"
        "d2:ip7:2.2.2.24:porti0ee"   // port out of range
        "d2:ip8:evil/x/y4:porti1ee"  // no dotted address
        "d2:ip7:3.3.3.37:peer id20:" +
        own +
        "4:porti30ee"                // ours by id
        "d2:ip7:4.4.4.44:porti40ee"  // ours by address
        "d2:ip7:5.5.5.5e"            // no port: the walk ends
        "d2:ip7:6.6.6.64:porti60ee"
        "ee";
    const AnnounceReply reply = ParseAnnounceReply(
        body, [&](const std::string& id) { return id == own; }, Ip(4, 4, 4, 4), 40);
    EXPECT_EQ(reply.peerUrls,
              std::vector<std::string>{"btp://1.1.1.1:10/" + HexEncode(std::string(20, 'p'))});
}

TEST(HttpAnnounceReply, AliasHostFilledFromTracker) {
    // The alias has a port but no host: the host comes from the tracker's URL, while the alias
    // keeps its own port 8080 and path.
    EXPECT_EQ(FillAliasHost("http://:8080/announce", "http://H.example:80/a"),
              "http://H.example:8080/announce");
    EXPECT_EQ(FillAliasHost("udp://x:1/", "http://H/"), "udp://x:1/");
}

// Never busy and never answering, so an announce goes out at once and the test decides what comes
// back. It holds a reference to the caller's list, which must outlive it.
class FakeSender : public IHttpAnnounceSender {
public:
    explicit FakeSender(std::vector<std::string>& sent) : m_sent(sent) {}
    void Start(const std::string& url, const std::string&, int) override { m_sent.push_back(url); }
    bool IsBusy() const override { return false; }
    void CloseConnections() override {}

private:
    std::vector<std::string>& m_sent;
};

// Builds a started manager with a single tier that is about to report "started". The client works
// on that tier by reference.
class HttpTrackerClientTest : public CTrackerFixture {
protected:
    HttpTrackerClientTest() {
        manager.AddUrl("http://t.example/announce", "", false, false);
        manager.ResetTiers();
        manager.started = true;
        tier().event = kEventStarted;
        client = std::make_unique<CHttpTrackerClient>(tier(), std::make_unique<FakeSender>(sent));
    }
    CTrackerTier& tier() { return *manager.GetTiers()[0]; }

    std::vector<std::string> sent;
    CTrackerManager manager{task};
    // Declared last so that it is destroyed first: its destructor looks at the tier, which the
    // manager owns, and its sender refers to the sent list.
    std::unique_ptr<CHttpTrackerClient> client;
};

TEST_F(HttpTrackerClientTest, GoodReplyHonoursMinInterval) {
    client->StartAnnounce();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find("&event=started"), std::string::npos);
    // The next announce is counted from this time, so it is set by hand before the reply comes in.
    tier().lastRequest = platform::MonotonicSeconds();
    tier().failures = 3;
    client->OnResponse(200, "d8:intervali60e12:min intervali900e5:peers6:" +
                                std::string("\x01\x02\x03\x04\x00\x50", 6) + "e");
    EXPECT_EQ(tier().failures, 0);
    EXPECT_TRUE(tier().hadOk);
    EXPECT_EQ(tier().event, kEventNone);
    // The tracker asks for 60 seconds but a minimum of 900, and the larger value wins.
    EXPECT_EQ(tier().nextAnnounce - tier().lastRequest, 900);
    EXPECT_EQ(task.added.size(), 1u);
    EXPECT_EQ(tier().GetStatus(), "Tracker returned 1 peer");
    EXPECT_FALSE(tier().rotatePending);
}

TEST_F(HttpTrackerClientTest, OutcomesAndTexts) {
    client->OnResponse(200, "");
    EXPECT_EQ(tier().GetStatus(), "Tracker Reture Zero Length Response.");
    EXPECT_EQ(tier().failures, 1);
    // Control characters in the tracker's text become spaces, one for one: "\r\n" turns into the
    // two spaces at the end of the expected status.
    client->OnResponse(500, "oops\r\n");
    EXPECT_EQ(tier().GetStatus(), "Tracker Return ErrorCode: 500: oops  ");
    // The literal is split because a hex escape takes in every hex digit after it; "\x07e" would
    // be read as one character and the closing 'e' lost. The bell character counts as the third
    // byte of the reason.
    client->OnResponse(200,
                       "d14:failure reason3:no\x07"
                       "e");
    EXPECT_EQ(tier().GetStatus(), "Tracker Response Error:no ");
    // A refusal from the tracker itself also takes this URL out of use and reaches the manager's
    // status with the URL added.
    EXPECT_FALSE(tier().urls[0].usable);
    EXPECT_EQ(manager.status,
              "Error: Tracker Response Error:no  in Tracker: http://t.example/announce");
}

// Once the stop is sent, any answer will do: even a body that does not decode ends the tier's
// activity and clears the event, so the stop is not repeated.
TEST_F(HttpTrackerClientTest, ReplyToStoppedStopsTheTier) {
    tier().event = kEventStopped;
    tier().active = true;
    client->OnResponse(200, "garbage");
    EXPECT_FALSE(tier().active);
    EXPECT_FALSE(tier().hadOk);
    EXPECT_EQ(tier().event, kEventNone);
}

TEST_F(HttpTrackerClientTest, RedirectRestartsTheRetryTimer) {
    // Moves the time on first, so that the checks below can tell a timer restarted now from one
    // left at its old value.
    clock.Advance(50000);
    client->OnRedirect("http://x/");
    EXPECT_EQ(tier().status, "Tracker Redirected:http://x/");
    EXPECT_EQ(tier().lastRequest, platform::MonotonicSeconds());
    EXPECT_EQ(tier().nextAnnounce, platform::MonotonicSeconds() + 10);
}

TEST_F(HttpTrackerClientTest, UnansweredStoppedIsQueuedOnDeletion) {
    tier().event = kEventStopped;
    // The tracker has answered before, so it knows this session and deserves the stop.
    tier().hadOk = true;
    // The queue is shared by all clients, so the count is compared with its value before the
    // deletion.
    const size_t before = CTrackerScheduler::PendingStopUrlCount();
    client.reset();
    EXPECT_EQ(CTrackerScheduler::PendingStopUrlCount(), before + 1);
    CTrackerScheduler::FlushStopUrls();  // no factory: dropped
    EXPECT_EQ(CTrackerScheduler::PendingStopUrlCount(), 0u);
}

// The task announces its stop and folds its session counts right after; the
// stopped request, sent again later or handed over when the tier goes (the
// program's exit), still tells what the session moved.
TEST_F(HttpTrackerClientTest, StoppedReportsTheSessionAsItWasAtTheStop) {
    // Accepts each URL and reports itself finished at once, so a flush has no request left to wait
    // for.
    struct CapturedStop : IStopAnnounceRequest {
        explicit CapturedStop(std::vector<std::string>& urls) : sent(urls) {}
        bool Send(const std::string& url) override {
            sent.push_back(url);
            return true;
        }
        bool IsFinished() const override { return true; }
        std::vector<std::string>& sent;
    };
    std::vector<std::string> handedOver;
    CTrackerScheduler::SetStopRequestFactory(
        [&] { return std::make_unique<CapturedStop>(handedOver); });
    task.upload = 86556672;
    task.download = 4096;
    tier().hadOk = true;
    // The figures are fixed by this call, while the counters still hold the session. Both requests
    // below must carry them although the counters are zeroed next.
    manager.Announce(kEventStopped);
    task.upload = 0;
    task.download = 0;
    client->StartAnnounce();
    ASSERT_EQ(sent.size(), 1u);
    const std::string figures = "&uploaded=86556672&downloaded=4096&";
    EXPECT_NE(sent[0].find("&event=stopped"), std::string::npos);
    EXPECT_NE(sent[0].find(figures), std::string::npos) << sent[0];
    // No reply came to the stop, so deleting the client queues it again, and the flush hands it to
    // the factory's request.
    client.reset();
    CTrackerScheduler::FlushStopUrls();
    // The factory and its requests refer to the local handedOver list, so both are removed before
    // the test ends.
    CTrackerScheduler::SetStopRequestFactory(nullptr);
    CTrackerScheduler::DropStopRequests();
    ASSERT_EQ(handedOver.size(), 1u);
    EXPECT_NE(handedOver[0].find(figures), std::string::npos) << handedOver[0];
    // The next run's announces report the session again.
    tier().event = kEventStarted;
    task.upload = 7;
    // With an event other than the stop, the URL is built from the live counters again. A null
    // sender will do, since nothing is sent.
    EXPECT_NE(CHttpTrackerClient(tier(), nullptr).BuildAnnounceUrl().find("&uploaded=7&"),
              std::string::npos);
}

// Replies refused whole: the tracker status says why, and the log tells each
// cause once when it starts and once when a good reply follows.
TEST_F(HttpTrackerClientTest, RefusedRepliesAreToldWhenTheyStartAndWhenTheyEnd) {
    EngineLog().Open();
    // Empties the log, so that the comparisons below see only lines written by this test.
    EngineLog().Take();
    const std::string who =
        "Tracker http://t.example/announce of task " + HexEncode(task.GetInfoHash()) + ": ";
    const struct {
        const char* error;
        const char* status;
        const char* begins;
        const char* ends;
    } cases[] = {
        {CHttpRequest::kTooManyRedirects, "Tracker Error Response: too many redirects Content:",
         "its redirects go round in a loop; the announce is not followed.",
         "a good reply came, the redirect loop is over."},
        {CHttpRequest::kTooLarge, "Tracker reply over the size cap, dropped",
         "its reply is over the size cap and was dropped.",
         "a good reply came, within the size cap again."},
        {CHttpRequest::kDecodedTooLarge,
         "Tracker reply unpacks past the size cap (a compression bomb), dropped",
         "its reply unpacks past the size cap (a compression bomb) and was dropped.",
         "a good reply came, no longer unpacking past the size cap."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        // Starts each round with the URL in use, whatever the round before did to it.
        tier().urls[0].usable = true;
        client->OnError("", c.error);
        EXPECT_EQ(tier().GetStatus(), c.status);
        // The same error again must keep the status but add no second line; Take then returns
        // exactly one.
        client->OnError("", c.error);
        EXPECT_EQ(EngineLog().Take(), std::vector<std::string>{who + c.begins});
        client->OnResponse(200, "d8:intervali900e5:peers0:e");
        // The first good reply closes the complaint and the second has nothing left to report. It
        // also leaves the next cause a clean start.
        client->OnResponse(200, "d8:intervali900e5:peers0:e");
        EXPECT_EQ(EngineLog().Take(), std::vector<std::string>{who + c.ends});
    }
    EngineLog().Close();
}

}  // namespace
