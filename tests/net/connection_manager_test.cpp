#include "net/connection_manager.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "net/stream_link.h"
#include "net_test_util.h"
#include "platform/clock.h"
#include "platform/random.h"
#include "tests/support/test_settings.h"
#include "udp_test_support.h"

namespace {

struct FakeServices : INetEngineServices {
    CStreamLink* NewPeerLink() override { return new CStreamLink; }
    bool HasTasks() override { return true; }
    int GetUploadSlotsKept() override { return 4; }
};

// Records connect starts instead of touching the network.
class CCountingSocket : public CStreamLink {
public:
    explicit CCountingSocket(std::vector<std::string>* log) : m_log(log) {}
    bool Connect(const std::string& host, unsigned) override {
        m_log->push_back(host);
        errno = failWith;
        return false;
    }
    void OnConnectFailed(int error) override { failedWith = error; }
    int failWith = EWOULDBLOCK;
    int failedWith = 0;
    std::vector<std::string>* m_log;
};

class ConnectionManagerTest : public ::testing::Test {
protected:
    void SetUp() override { platform::SetClock(&m_clock); }
    void TearDown() override { platform::SetClock(nullptr); }
    testsupport::CTestSettings m_settings;
    platform::CFakeClock m_clock{100000};
    FakeServices m_services;
};

TEST_F(ConnectionManagerTest, PacesQueuedConnectsHighPriorityFirst) {
    CConnectionManager cm(&m_services);
    cm.SeedRandom(7);
    std::vector<std::string> started;
    std::vector<std::unique_ptr<CCountingSocket>> sockets;
    auto queue = [&](const char* host, int priority) {
        sockets.push_back(std::make_unique<CCountingSocket>(&started));
        sockets.back()->ConnectTo(host, 1, priority);
    };
    for (int i = 0; i < 5; ++i) queue("normal", 0);
    queue("low", -1);
    queue("high", 3);
    EXPECT_EQ(cm.GetQueuedConnectCount(), 7u);

    cm.Schedule();  // a new manager's first run starts one at once
    cm.Schedule();  // at most one per run and per interval
    ASSERT_EQ(started, std::vector<std::string>{"high"});
    m_clock.Advance(300);
    cm.Schedule();  // exactly the interval: still one
    EXPECT_EQ(started.size(), 1u);
    m_clock.Advance(1);
    cm.Schedule();
    EXPECT_EQ(started.size(), 2u);
    for (int i = 0; i < 5; ++i) {
        m_clock.Advance(301);
        cm.Schedule();
    }
    ASSERT_EQ(started.size(), 7u);
    EXPECT_EQ(started.back(), "low");
    EXPECT_EQ(cm.m_connectingCount, 7);
    for (auto& s : sockets) s->CloseSocket();
    EXPECT_EQ(cm.m_connectingCount, 0);
}

TEST_F(ConnectionManagerTest, CapsConnectsUnderWayAndForgetsClosedQueuedSockets) {
    CConnectionManager cm(&m_services);
    m_settings.Set(Setting::MaxTcpConnectionAttempts, 1);
    std::vector<std::string> started;
    CCountingSocket a(&started), b(&started), c(&started);
    a.ConnectTo("a", 1, 0);
    b.ConnectTo("b", 1, 0);
    c.ConnectTo("c", 1, 0);
    c.CloseSocket();  // closed while queued: leaves the queue
    for (int i = 0; i < 5; ++i) {
        m_clock.Advance(400);
        cm.Schedule();
    }
    EXPECT_EQ(started.size(), 1u);
    a.CloseSocket();
    b.CloseSocket();
    m_clock.Advance(400);
    cm.Schedule();
    EXPECT_EQ(started.size(), 1u);
    EXPECT_EQ(cm.GetQueuedConnectCount(), 0u);
    EXPECT_EQ(cm.m_connectingCount, 0);
}

TEST_F(ConnectionManagerTest, AConnectThatFailsAtOnceIsReportedNotLeftCounted) {
    LoopEnv env;
    CConnectionManager cm(&m_services);
    std::vector<std::string> started;
    CCountingSocket s(&started);
    s.failWith = EMFILE;
    s.ConnectNow("peer", 1);
    EXPECT_EQ(cm.m_connectingCount, 1);
    EXPECT_EQ(s.failedWith, 0);  // not from inside the call
    ASSERT_TRUE(env.RunUntil([&] { return s.failedWith != 0; }));
    EXPECT_EQ(s.failedWith, EMFILE);
    EXPECT_EQ(cm.m_connectingCount, 0);
}

TEST(ConnectionManager, SendWeightsFavourBetterRanksAndFasterDownloads) {
    using E = CConnectionManager::SendEntry;
    std::vector<E> entries{
        {nullptr, 1000, 1000, 0}, {nullptr, 0, 0, 10240}, {nullptr, 2, 2, 51200}};
    CConnectionManager::ComputeSendWeights(entries, 0);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].rank, 0);
    EXPECT_EQ(entries[1].rank, 2);
    EXPECT_EQ(entries[2].rank, 1000);
    EXPECT_EQ(entries[0].value, 10240);
    EXPECT_EQ(entries[1].value, 10240);
    EXPECT_EQ(entries[2].value, 0);
    // No download: A = 1, every h is 0, the rank bonuses decide.
    EXPECT_EQ(entries[0].weight, 90);
    EXPECT_EQ(entries[1].weight, 30);
    EXPECT_EQ(entries[2].weight, 30);
    // With download the faster (earlier) links gain.
    CConnectionManager::ComputeSendWeights(entries, 1024 * 100);
    EXPECT_EQ(entries[0].weight, 90 + 10 * 501 / 11);
    EXPECT_EQ(entries[2].weight, 30);
}

TEST_F(ConnectionManagerTest, PruneIdleUsesEachKindOfLinksLimit) {
    struct Handshaken : CStreamLink {
        bool IsHandshakeReceived() const override { return true; }
    };
    struct Services : FakeServices {
        bool handshaken = false;
        CStreamLink* NewPeerLink() override {
            return handshaken ? new Handshaken : new CStreamLink;
        }
    } services;
    CConnectionManager cm(&services);
    services.handshaken = true;
    CStreamLink* talking = cm.CreatePeerLink();
    services.handshaken = false;
    CStreamLink* other = cm.CreatePeerLink();
    std::vector<std::string> started;
    talking->m_lastReceiveTick = other->m_lastReceiveTick = platform::GetTickCount();
    m_clock.Advance(240900);
    cm.PruneIdle();
    EXPECT_EQ(cm.GetPeerLinks().size(), 2u);  // 240.9 s counts as 240
    m_clock.Advance(100);
    cm.PruneIdle();
    EXPECT_EQ(cm.GetPeerLinks().size(), 1u);  // 241 s: the handshaken one goes
    m_clock.Advance(300000 - 241000);
    cm.PruneIdle();
    EXPECT_EQ(cm.GetPeerLinks().size(), 1u);
    m_clock.Advance(1);
    cm.PruneIdle();
    EXPECT_TRUE(cm.GetPeerLinks().empty());
}

TEST_F(ConnectionManagerTest, UploadPeakSettlesAndExpires) {
    CConnectionManager cm(&m_services);
    cm.m_recentUploadPeak = 5000;
    cm.m_peakTime = int32_t(platform::MonotonicSeconds()) - 7200;
    cm.OnSecond();
    EXPECT_TRUE(cm.m_peakSettled);
    EXPECT_EQ(cm.m_recentUploadPeak, 5000);
    cm.m_peakTime = int32_t(platform::MonotonicSeconds()) - 18001;
    cm.OnSecond();
    EXPECT_FALSE(cm.m_peakSettled);
    EXPECT_EQ(cm.m_recentUploadPeak, 0);
}

TEST_F(ConnectionManagerTest, StartListeningChoosesAndKeepsARandomPort) {
    LoopEnv env;
    m_settings.Set(Setting::EnableListeningUDP, -1);
    CConnectionManager cm(&m_services);
    ASSERT_EQ(m_settings.GetInt(Setting::ListenPort), 0);  // the default: choose one
    ASSERT_TRUE(cm.StartListening());
    int port = m_settings.GetInt(Setting::ListenPort);
    EXPECT_GE(port, 7000);
    EXPECT_LT(port, 7000 + 20767);
    EXPECT_EQ(cm.GetListenPort(), port);
    // The choice is kept in the settings file at once.
    CSettings saved(std::shared_ptr<IPasswordProtector>{});
    ASSERT_TRUE(saved.Load(m_settings.Store().GetString(Setting::VarnowenSettingsFile)));
    EXPECT_EQ(saved.GetInt(Setting::ListenPort), port);
    cm.StopListening();
    ASSERT_TRUE(cm.StartListening());
    EXPECT_EQ(m_settings.GetInt(Setting::ListenPort), port);
    m_settings.Set(Setting::EnableListeningTCP, 0);
    EXPECT_TRUE(cm.StartListening());
    EXPECT_EQ(cm.GetListenPort(), 0);
}

TEST_F(ConnectionManagerTest, AChosenPortThatIsTakenIsChosenAgain) {
    LoopEnv env;
    m_settings.Set(Setting::EnableListeningUDP, -1);
    platform::SeedRand(42);
    const unsigned first = 7000 + unsigned(platform::Rand()) % 20767;
    platform::SeedRand(42);
    // Whoever holds the first choice (this socket, or another program when it
    // cannot be bound here), it is not ours to listen on.
    CRecordingSocket holder;
    if (holder.Create(first, SOCK_STREAM, platform::kSocketAccept)) {
        ASSERT_TRUE(holder.Listen());
    }
    CConnectionManager cm(&m_services);
    ASSERT_TRUE(cm.StartListening());
    EXPECT_NE(cm.GetListenPort(), first);
    EXPECT_EQ(m_settings.GetInt(Setting::ListenPort), cm.GetListenPort());
}

// A link whose socket always holds more than any budget: each read notice
// reads once, and what is left yields the next notice at once (the loop's
// rule), so it reads until the budget says no and then waits to be woken.
class CGreedyReader : public CStreamLink {
public:
    explicit CGreedyReader(CConnectionManager& cm) : m_cm(cm) {}
    bool CanReceive() override {
        if (m_cm.DownloadBudgetAllows()) return true;
        m_cm.AddReadBlocked(this);
        ++parks;
        return false;
    }
    void OnReceive(int) override {
        ++wakes;
        while (CanReceive()) {
            const uint32_t n = m_cm.LimitReadSize(65536);
            m_cm.CountDownload(int32_t(n));
            received += n;
        }
    }
    CConnectionManager& m_cm;
    uint64_t received = 0;
    int wakes = 0;
    int parks = 0;
};

class ConnectionManagerBudget : public ConnectionManagerTest {
protected:
    // Runs the engine's 100 ms tick for ms milliseconds.
    void RunFor(CConnectionManager& cm, uint32_t ms) {
        for (uint32_t t = 0; t < ms; t += 100) {
            m_clock.Advance(100);
            cm.OnTimer();
        }
    }
};

TEST_F(ConnectionManagerBudget, DownloadLimitHoldsWithOneAndManyLinks) {
    const int limit = 500 * 1024;
    m_settings.Set(Setting::GlobalMaxDownloadRate, limit);
    for (int links : {1, 5, 30}) {
        CConnectionManager cm(&m_services);
        std::vector<std::unique_ptr<CGreedyReader>> readers;
        for (int i = 0; i < links; ++i) {
            readers.push_back(std::make_unique<CGreedyReader>(cm));
            readers.back()->OnReceive(0);
        }
        RunFor(cm, 10000);  // warm-up
        uint64_t before = 0;
        for (auto& r : readers) before += r->received;
        RunFor(cm, 30000);
        uint64_t total = 0;
        for (auto& r : readers) total += r->received;
        const double rate = double(total - before) / 30.0;
        EXPECT_NEAR(rate, limit, 0.05 * limit) << links << " links";
        // Each link has its turn: none gets less than half its share.
        for (auto& r : readers)
            EXPECT_GT(double(r->received), 0.5 * double(total) / links) << links << " links";
    }
}

TEST_F(ConnectionManagerBudget, AParkedReaderGoesOnOnceTheBudgetHasRoom) {
    const int limit = 100000;
    m_settings.Set(Setting::GlobalMaxDownloadRate, limit);
    CConnectionManager cm(&m_services);
    CGreedyReader reader(cm);
    cm.CountDownload(20000);  // 200 ms of the limit spent before the link reads
    reader.OnReceive(0);
    EXPECT_EQ(reader.received, 0u);
    EXPECT_EQ(reader.parks, 1);
    RunFor(cm, 100);
    EXPECT_EQ(reader.received, 0u) << "woken while the budget is still in debt";
    RunFor(cm, 200);
    EXPECT_GT(reader.received, 0u) << "not woken within a run of the budget's return";
    // One read of a parked link takes about what the budget holds, not a
    // whole receive window.
    EXPECT_LE(reader.received, 20000u);
}

// Under a download limit a reliable-UDP link's segments count as they come, not
// only once acknowledged: a segment never acknowledged afresh (its link ends first)
// was given back and never charged. First acknowledgements wait while either the
// budget or their own pace (the limit) is spent.
TEST_F(ConnectionManagerBudget, ReliableUdpSegmentsCountAsTheyComeAndAcknowledgementsArePaced) {
    const int limit = 100 * 1024;
    m_settings.Set(Setting::GlobalMaxDownloadRate, limit);
    CConnectionManager cm(&m_services);
    CStreamLink link;
    link.SetUdpMode(nullptr);
    link.SetConnected();
    RunFor(cm, 1000);
    ASSERT_TRUE(cm.DownloadBudgetAllows());
    // Half a second of the limit comes in one round, as the endpoint hands it on.
    for (uint64_t position = 0; position < 50 * 1024; position += 1024) {
        udptest::Package p;
        p.position = position;
        p.data = udptest::Pattern(1, position, 1024);
        const std::string bytes = udptest::Encode(p);
        link.OnDatagram(udptest::Bytes(bytes), bytes.size());
        cm.CountDownload(int32_t(bytes.size()));
    }
    ASSERT_EQ(link.GetReceivedSize(), 50u * 1024);
    EXPECT_FALSE(cm.DownloadBudgetAllows()) << "segments held unacknowledged were not charged";
    EXPECT_EQ(cm.AcknowledgementRoom(), 0);
    RunFor(cm, 500);
    EXPECT_GT(cm.AcknowledgementRoom(), 0);
    // Acknowledged faster than the limit: the pace holds them though the budget has room.
    cm.SpendAcknowledged(60 * 1024);
    EXPECT_TRUE(cm.DownloadBudgetAllows());
    EXPECT_EQ(cm.AcknowledgementRoom(), 0);
    RunFor(cm, 500);
    EXPECT_GT(cm.AcknowledgementRoom(), 0);
}

}  // namespace
