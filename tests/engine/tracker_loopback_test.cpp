// A tracker manager with the real client factory against a scripted HTTP
// tracker on 127.0.0.1: the announce goes through the engine's HTTP client and
// connection manager, the replies drive the tier. Fake clock, bounded pumps.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <string>

#include "core/bencode_map.h"
#include "core/encoding.h"
#include "core/engine_log.h"
#include "core/language.h"
#include "engine/tracker_client_factory.h"
#include "engine/tracker_manager.h"
#include "engine/tracker_scheduler.h"
#include "engine/udp_tracker_client.h"
#include "net/connection_manager.h"
#include "net/net_config.h"
#include "tests/engine/tracker_fakes.h"
#include "tests/net/loopback_http_server.h"
#include "tests/net/net_test_util.h"

namespace {

using testsupport::CLoopbackHttpServer;
using testsupport::SeenRequest;
using After = CLoopbackHttpServer::After;

struct NoEngine : INetEngineServices {
    CStreamLink* NewPeerLink() override { return nullptr; }
    bool HasTasks() override { return false; }
    int GetUploadSlotsKept() override { return 0; }
};

struct ClockGuard {
    platform::CFakeClock clock{100000, 1700000000};
    ClockGuard() { platform::SetClock(&clock); }
    ~ClockGuard() { platform::SetClock(nullptr); }
};

const std::string kOwnId = std::string("-HV0001-") + std::string(12, 'a');
const std::string kOtherId = std::string(20, '\x7e');

std::string DictPeers() {
    // Two good entries, a host name, a port out of range, and ourselves.
    return "d8:intervali900e5:peersl"
           "d2:ip9:127.0.0.24:porti6881e7:peer id20:" +
           kOtherId +
           "e"
           "d2:ip11:example.org4:porti6881ee"
           "d2:ip9:127.0.0.34:porti0ee"
           "d2:ip9:127.0.0.44:porti70000ee"
           "d2:ip9:127.0.0.54:porti7000e7:peer id20:" +
           kOwnId +
           "e"
           "d2:ip9:127.0.0.64:porti51413ee"
           "ee";
}

class TrackerLoopbackTest : public ::testing::Test {
protected:
    TrackerLoopbackTest() : factory([] { return nullptr; }) {
        task.services = {nullptr, &scheduler, &env, &factory};
        env.ownId = kOwnId;
        env.listenPort = 0;
    }
    ~TrackerLoopbackTest() override { manager.DeleteTiers(); }

    // Runs the loop and the connection manager until done (bounded); the fake
    // clock moves 100 ms a round.
    bool Pump(const std::function<bool()>& done, int rounds = 300) {
        for (int i = 0; i < rounds && !done(); ++i) {
            // No fake time passes while a server still reads or answers.
            CLoopbackHttpServer::WhileAnyAtWork([&] { loop.loop.ProcessEvents(5); });
            guard.clock.Advance(100);
            cm.OnTimer();
            loop.loop.ProcessEvents(5);
        }
        return done();
    }
    bool PumpUntilStatus(const std::string& prefix) {
        return Pump([&] { return tier().status.rfind(prefix, 0) == 0; });
    }
    void AdvanceSeconds(int seconds) { guard.clock.Advance(uint32_t(seconds) * 1000); }
    CTrackerTier& tier() { return *manager.GetTiers().at(0); }

    ClockGuard guard;
    LoopEnv loop;
    NoEngine engine;
    CConnectionManager cm{&engine};
    FakeEnvironment env;
    CTrackerClientFactory factory;
    CTrackerScheduler scheduler;
    FakeTaskHost task;
    CTrackerManager manager{task};
};

TEST_F(TrackerLoopbackTest, DictionaryPeersAndTheQuery) {
    CLoopbackHttpServer server([](const SeenRequest&, int fd) {
        CLoopbackHttpServer::Send(fd, CLoopbackHttpServer::Response("200 OK", DictPeers()));
        return After::Close;
    });
    manager.AddUrl(server.Url("/announce?passkey=abc"), "", false, false);
    manager.ResetTiers();
    manager.Announce(kEventStarted);
    ASSERT_TRUE(PumpUntilStatus("Tracker returned"));

    EXPECT_EQ(tier().status, "Tracker returned 2 peers");
    ASSERT_EQ(task.added.size(), 2u);
    EXPECT_EQ(Ipv4ToString(task.added[0].ip), "127.0.0.2");
    EXPECT_EQ(task.added[0].port, 6881);
    EXPECT_EQ(Ipv4ToString(task.added[1].ip), "127.0.0.6");
    EXPECT_EQ(task.added[1].port, 51413);
    EXPECT_TRUE(tier().hadOk);
    EXPECT_EQ(tier().event, kEventNone);
    EXPECT_EQ(manager.status.rfind("Tracker Response OK, reannounce in ", 0), 0u);

    const std::string target = server.Requests().at(0).target;
    // The URL's own query is kept; ours follows after "&".
    EXPECT_EQ(target.rfind("/announce?passkey=abc&info_hash=%11%11", 0), 0u) << target;
    EXPECT_NE(target.find("&port=6881&hide=1"), std::string::npos);
    EXPECT_NE(target.find("&event=started"), std::string::npos);
    EXPECT_NE(target.find("&key=" + std::to_string(scheduler.GetAnnounceKey())), std::string::npos);
}

TEST_F(TrackerLoopbackTest, FailureReasonFailsTheUrl) {
    CLoopbackHttpServer server([](const SeenRequest&, int fd) {
        CLoopbackHttpServer::Send(
            fd, CLoopbackHttpServer::Response("200 OK", "d14:failure reason14:not\x01registerede"));
        return After::Close;
    });
    const std::string url = server.Url("/announce");
    manager.AddUrl(url, "", false, false);
    manager.ResetTiers();
    manager.Announce(kEventStarted);
    ASSERT_TRUE(PumpUntilStatus("Tracker Response Error:"));
    // Control characters of the tracker's text are not shown.
    EXPECT_EQ(tier().status, "Tracker Response Error:not registered");
    EXPECT_EQ(manager.status, "Error: Tracker Response Error:not registered in Tracker: " + url);
    EXPECT_FALSE(tier().urls[0].usable);
    EXPECT_FALSE(tier().active);
}

TEST_F(TrackerLoopbackTest, SilentTrackerTimesOutAndTheTierMovesOn) {
    CLoopbackHttpServer silent([](const SeenRequest&, int) { return After::KeepOpen; });
    CLoopbackHttpServer good([](const SeenRequest&, int fd) {
        CLoopbackHttpServer::Send(fd, CLoopbackHttpServer::Response("200 OK", DictPeers()));
        return After::Close;
    });
    manager.AddUrl(silent.Url("/a"), "", false, false);
    manager.AddUrl(good.Url("/b"), silent.Url("/a"), false, false);
    manager.ResetTiers();
    manager.Announce(kEventNone);  // no shuffle: the silent one is asked first
    ASSERT_TRUE(Pump([&] { return silent.RequestCount() == 1; }));
    // Due again after 10 s, but the answer is still awaited.
    AdvanceSeconds(11);
    manager.Check();
    EXPECT_EQ(silent.RequestCount(), 1u);
    EXPECT_EQ(good.RequestCount(), 0u);
    AdvanceSeconds(5);
    manager.Check();
    EXPECT_EQ(tier().failures, 1);
    EXPECT_EQ(tier().urls[1].message, "Tracker did not answer in time, trying again...");
    ASSERT_TRUE(PumpUntilStatus("Tracker returned"));
    EXPECT_EQ(tier().failures, 0);
    EXPECT_EQ(tier().GetUrl(0), good.Url("/b"));
    EXPECT_TRUE(tier().urls[1].usable);  // a time-out does not fail the URL for good
}

TEST_F(TrackerLoopbackTest, StoppedSupersedesAnAnnounceStillWaiting) {
    CLoopbackHttpServer silent([](const SeenRequest&, int) { return After::KeepOpen; });
    manager.AddUrl(silent.Url("/a"), "", false, false);
    manager.ResetTiers();
    manager.Announce(kEventStarted);
    ASSERT_TRUE(Pump([&] { return silent.RequestCount() == 1; }));
    tier().hadOk = true;  // the tracker knows us from an earlier start
    EXPECT_TRUE(manager.Announce(kEventStopped));
    ASSERT_TRUE(Pump([&] { return silent.RequestCount() == 2; }));
    EXPECT_NE(silent.Requests()[1].target.find("&event=stopped"), std::string::npos);
    // Still unanswered when the task goes: handed over to outlive it.
    const size_t before = CTrackerScheduler::PendingStopUrlCount();
    manager.DeleteTiers();
    EXPECT_EQ(CTrackerScheduler::PendingStopUrlCount(), before + 1);
    CTrackerScheduler::DropStopRequests();
}

// The engine's HTTP client has no TLS: an https tracker's status says so,
// the log says it once, and the task's other trackers are asked.
TEST_F(TrackerLoopbackTest, HttpsTrackerSaysItIsNotSupported) {
    CLoopbackHttpServer good([](const SeenRequest&, int fd) {
        CLoopbackHttpServer::Send(fd, CLoopbackHttpServer::Response("200 OK", DictPeers()));
        return After::Close;
    });
    EngineLog().Open();
    EngineLog().Take();
    const std::string https = "https://127.0.0.1:1/announce/SECRET";
    manager.AddUrl(https, "", false, false);
    manager.ResetTiers();
    manager.Announce(kEventStarted);
    const std::string text = LanguageText(TextKey::Message_HttpsTrackerNotSupported);
    EXPECT_EQ(tier().urls[0].message, text);
    EXPECT_EQ(manager.status, "Error: " + text + " in Tracker: " + https);
    EXPECT_FALSE(tier().active);
    // Started again: the same status, and no second log line.
    manager.ResetTiers();
    manager.Announce(kEventStarted);
    EXPECT_EQ(tier().urls[0].message, text);
    EXPECT_EQ(CopyEngineLog(), std::vector<std::string>{text + ": https://127.0.0.1:1"});
    EngineLog().Close();
    // A plain tracker in a tier of its own is asked as ever.
    manager.AddUrl(good.Url("/a"), "", false, false);
    manager.ResetTiers();
    manager.Announce(kEventStarted);
    ASSERT_TRUE(Pump([&] { return good.RequestCount() == 1; }));
    ASSERT_TRUE(Pump([&] { return manager.GetTiers().at(1)->status.rfind("Tracker returned", 0) == 0; }));
    EXPECT_EQ(tier().urls[0].message, text);
}

TEST_F(TrackerLoopbackTest, RedirectIsFollowed) {
    CLoopbackHttpServer server([](const SeenRequest& r, int fd) {
        if (r.target.rfind("/old", 0) == 0) {
            CLoopbackHttpServer::Send(fd, "HTTP/1.0 302 Found\r\nLocation: /new\r\n\r\n");
        } else {
            CLoopbackHttpServer::Send(fd, CLoopbackHttpServer::Response("200 OK", DictPeers()));
        }
        return After::Close;
    });
    manager.AddUrl(server.Url("/old?x=1"), "", false, false);
    manager.ResetTiers();
    manager.Announce(kEventStarted);
    ASSERT_TRUE(PumpUntilStatus("Tracker returned"));
    EXPECT_EQ(tier().status, "Tracker returned 2 peers");
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    // The redirect keeps the announce's query.
    EXPECT_EQ(requests[1].target.rfind("/new?x=1&info_hash=", 0), 0u) << requests[1].target;
}

TEST_F(TrackerLoopbackTest, TierOfThreeMovesPastTwoFailures) {
    CLoopbackHttpServer gone([](const SeenRequest&, int fd) {
        CLoopbackHttpServer::Send(fd, CLoopbackHttpServer::Response("404 Not Found", "no"));
        return After::Close;
    });
    CLoopbackHttpServer good([](const SeenRequest&, int fd) {
        CLoopbackHttpServer::Send(fd, CLoopbackHttpServer::Response("200 OK", DictPeers()));
        return After::Close;
    });
    const std::string refused = "http://127.0.0.1:" + std::to_string(FreePort()) + "/announce";
    const std::string missing = gone.Url("/announce");
    manager.AddUrl(refused, "", false, false);
    manager.AddUrl(missing, refused, false, false);
    manager.AddUrl(good.Url("/announce"), missing, false, false);
    manager.ResetTiers();
    manager.Announce(kEventNone);

    // 1: nothing listens. A transient failure: the URL stays usable.
    ASSERT_TRUE(PumpUntilStatus("Can't Connect Tracker("));
    const std::string& text = tier().status;
    EXPECT_EQ(text.substr(text.size() - 25), ", waiting 10s to retry...") << text;
    EXPECT_EQ(tier().failures, 1);
    EXPECT_TRUE(tier().rotatePending);
    EXPECT_TRUE(tier().urls[0].usable);

    // 2: the next URL, once the retry is due, answers 404: failed for good.
    AdvanceSeconds(11);
    manager.Check();
    ASSERT_TRUE(PumpUntilStatus("Tracker Return Code:"));
    EXPECT_EQ(tier().status, "Tracker Return Code: 404, Stop!");
    EXPECT_EQ(tier().GetUrl(0), missing);
    EXPECT_FALSE(tier().urls[0].usable);
    EXPECT_EQ(manager.status, "Error: Tracker Return Code: 404, Stop! in Tracker: " + missing);

    // 3: the third answers.
    AdvanceSeconds(11);
    manager.Check();
    ASSERT_TRUE(PumpUntilStatus("Tracker returned"));
    EXPECT_EQ(tier().GetUrl(0), good.Url("/announce"));
    EXPECT_EQ(tier().failures, 0);
    EXPECT_EQ(task.added.size(), 2u);
    // Each URL kept its own last text.
    ASSERT_EQ(tier().urls.size(), 3u);
    EXPECT_EQ(tier().urls[1].url, refused);
    EXPECT_EQ(tier().urls[1].message.rfind("Can't Connect Tracker(", 0), 0u);
    EXPECT_EQ(tier().urls[2].message, "Tracker Return Code: 404, Stop!");
}

// A UDP tracker on a plain socket: answers a connect with connection id
// 0x1122334455667788 and records every datagram.
class CScriptedUdpTracker {
public:
    CScriptedUdpTracker() {
        m_fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~CScriptedUdpTracker() { close(m_fd); }
    // Answers what has arrived; ignores the first `silent` datagrams.
    void Serve() {
        pollfd p{m_fd, POLLIN, 0};
        while (poll(&p, 1, 0) > 0) {
            uint8_t buffer[2048];
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n =
                recvfrom(m_fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n < 16) continue;
            seen.emplace_back(reinterpret_cast<char*>(buffer), size_t(n));
            if (silent > 0) {
                --silent;
                continue;
            }
            const uint32_t action = ReadUInt32BE(buffer + 8);
            std::string reply = UInt32ToBEString(
                ReadUInt64BE(buffer) == 0x41727101980ULL ? 0u : (action == 1 ? 1u : 3u));
            reply += std::string(reinterpret_cast<char*>(buffer + 12), 4);
            if (ReadUInt64BE(buffer) == 0x41727101980ULL) {
                reply += std::string("\x11\x22\x33\x44\x55\x66\x77\x88", 8);
            } else {
                reply += std::string(12, '\0');  // interval, leechers, seeders
                if (reply.size() < announceReplySize) reply.resize(announceReplySize, '\0');
            }
            sendto(m_fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
        }
    }

    uint16_t port = 0;
    int silent = 0;
    size_t announceReplySize = 0;  // an announce reply padded with empty peers to this
    std::vector<std::string> seen;

private:
    int m_fd = -1;
};

TEST_F(TrackerLoopbackTest, UdpStopOutlivesItsTaskAndConnectsAfresh) {
    CScriptedUdpTracker tracker;
    tracker.silent = 1;  // the first connect is lost: the request tries again
    UdpAnnounceFields f;
    f.connectionId = 0x0102030405060708ULL;  // stale: replaced by the fresh one
    f.infoHash = std::string(20, '\x11');
    f.peerId = kOwnId;
    f.event = kEventStopped;
    auto request = CTrackerClientFactory::NewUdpStopRequest(BuildUdpAnnounce(f));
    ASSERT_TRUE(request->Send("udp://127.0.0.1:" + std::to_string(tracker.port) + "/announce"));
    Pump(
        [&] {
            tracker.Serve();
            return request->IsFinished();
        },
        2000);  // the retry timer of the loop runs on real time (3 s)
    ASSERT_TRUE(request->IsFinished());
    ASSERT_EQ(tracker.seen.size(), 3u);
    EXPECT_EQ(ReadUInt64BE(tracker.seen[0].data()), 0x41727101980ULL);
    EXPECT_EQ(ReadUInt64BE(tracker.seen[1].data()), 0x41727101980ULL);
    const std::string& announce = tracker.seen[2];
    ASSERT_EQ(announce.size(), 100u);
    EXPECT_EQ(ReadUInt64BE(announce.data()), 0x1122334455667788ULL);
    EXPECT_EQ(ReadUInt32BE(announce.data() + 80), uint32_t(kEventStopped));
    EXPECT_EQ(announce.substr(36, 20), kOwnId);

    // A URL that does not split sends nothing and keeps no exit waiting.
    auto bad = CTrackerClientFactory::NewUdpStopRequest(BuildUdpAnnounce(f));
    EXPECT_FALSE(bad->Send("udp://:6969/announce"));
    EXPECT_TRUE(bad->IsFinished());
}

TEST_F(TrackerLoopbackTest, UdpReplyOverTheDatagramLimitIsDroppedWithAStatus) {
    struct Case {
        size_t size;
        const char* status;
    };
    const Case cases[] = {
        {8186, "Tracker returned"},  // 20 bytes and 1361 whole (empty) peers: taken
        {8192, "Tracker returned"},  // fills the buffer exactly: whole, taken
        {8193, "tracker reply too big"},
        {65507, "tracker reply too big"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        CScriptedUdpTracker tracker;
        tracker.announceReplySize = c.size;
        manager.DeleteTiers();
        manager.AddUrl("udp://127.0.0.1:" + std::to_string(tracker.port) + "/announce", "", false,
                       false);
        manager.ResetTiers();
        manager.Announce(kEventStarted);
        ASSERT_TRUE(Pump(
            [&] {
                tracker.Serve();
                return tier().status.rfind(c.status, 0) == 0;
            },
            1000))
            << tier().status;
    }
}

}  // namespace
