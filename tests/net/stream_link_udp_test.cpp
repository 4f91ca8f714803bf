// ctest-labels: tsan
// The stream link in reliable-UDP mode: links made by the endpoint through the connection
// manager carry bytes both ways, pumped by the manager's send scheduler, and leave the
// endpoint when they end.
#include <gtest/gtest.h>

#include "net/connection_manager.h"
#include "net/stream_link.h"
#include "net/udp_transport_adapter.h"
#include "platform/clock.h"
#include "tests/support/test_settings.h"
#include "udp_endpoint_test_support.h"

namespace {

using udptest::Node;

const PeerId kHash = udptest::MakeId('h');
constexpr uint64_t kSize = 1 << 20;

// What a peer link does with its buffers, reduced to writing one pattern and checking
// another.
class PatternLink : public CStreamLink {
public:
    uint64_t seed = 0;
    uint64_t peerSeed = 0;
    uint64_t toWrite = 0;
    uint64_t written = 0;
    uint64_t read = 0;
    uint64_t acknowledged = 0;
    bool corrupt = false;
    // Whether the bytes count as a peer that has shown its handshake.
    bool handshake = true;

    bool IsHandshakeReceived() const override { return handshake; }
    void Start(uint64_t bytes) {
        toWrite = bytes;
        MarkPending();
        ScheduleWrite();
    }
    // As the peer link does: over reliable UDP the tuning sets the window
    // and the send chunk.
    void OnConnected() override { TuneBuffers(); }
    bool PumpBulkData() override {
        if (written >= toWrite) return false;
        const size_t n = size_t(std::min<uint64_t>(16384, toWrite - written));
        const std::string bytes = udptest::Pattern(seed, written, n);
        QueueBytes(bytes.data(), bytes.size());
        written += n;
        return true;
    }
    bool IsBusy() override { return written < toWrite; }
    void OnSent(uint32_t bytes) override { acknowledged += bytes; }
    void OnReceived(uint32_t) override {
        const uint32_t n = GetReceivedSize();
        if (std::string(GetReceivedData(), n) != udptest::Pattern(peerSeed, read, n))
            corrupt = true;
        read += n;
        ConsumeReceived(n);
    }
};

class Services : public INetEngineServices {
public:
    std::vector<PatternLink*> made;
    bool handshakes = true;
    CStreamLink* NewPeerLink() override {
        made.push_back(new PatternLink);
        made.back()->handshake = handshakes;
        return made.back();
    }
    bool HasTasks() override { return true; }
    int GetUploadSlotsKept() override { return 4; }
};

// The manager's single-shot timers, fired by the test once its clock has reached them.
class FakeTimers : public INetTimers {
public:
    struct Timer {
        uint64_t id;
        uint32_t due;
        std::function<void()> fire;
    };
    std::vector<Timer> pending;

    uint64_t StartSingleShot(uint32_t delayMs, std::function<void()> fire) override {
        pending.push_back({++m_lastId, platform::GetTickCount() + delayMs, std::move(fire)});
        return m_lastId;
    }
    void Cancel(uint64_t id) override {
        std::erase_if(pending, [id](const Timer& t) { return t.id == id; });
    }
    // Fires the timers due by the clock's now; how many.
    int FireDue() {
        const uint32_t now = platform::GetTickCount();
        std::vector<Timer> due;
        for (auto it = pending.begin(); it != pending.end();) {
            if (int32_t(now - it->due) >= 0) {
                due.push_back(std::move(*it));
                it = pending.erase(it);
            } else {
                ++it;
            }
        }
        for (Timer& t : due) t.fire();
        return int(due.size());
    }

private:
    uint64_t m_lastId = 0;
};

class StreamLinkUdpTest : public ::testing::Test {
protected:
    platform::CFakeClock clock{3000000};
    udptest::ClockScope clockScope{clock};
    Services services;
    FakeTimers timers;
    // Links end before the endpoints, as at engine shutdown (TearDown).
    std::unique_ptr<CConnectionManager> managerOwner =
        std::make_unique<CConnectionManager>(&services, &timers);
    CConnectionManager& manager = *managerOwner;
    CUdpTransportAdapter transport{manager};
    udptest::FakeEngine engineA, engineB;
    CUdpEndpoint a{engineA, transport};
    CUdpEndpoint b{engineB, transport};

    void SetUp() override {
        engineA.endpoint = &a;
        engineB.endpoint = &b;
        for (auto* e : {&engineA, &engineB}) e->tasks[kHash] = kSize;
        for (auto* e : {&a, &b}) e->SetSendPause([](uint32_t) {});
        ASSERT_NE(udptest::OpenOnFreePort(a, udptest::Loopback(2)), 0);
        ASSERT_NE(udptest::OpenOnFreePort(b, udptest::Loopback(3)), 0);
    }
    void TearDown() override { managerOwner.reset(); }
    // Moves every datagram of the step before the clock moves on.
    void Settle() {
        ASSERT_TRUE(udptest::WaitFor([&] { return a.IsQuiet() && b.IsQuiet(); }, [&] {
            a.ProcessQueues();
            b.ProcessQueues();
        }));
    }
    // One engine tick of 101 ms for both sides and the manager.
    void Tick() {
        clock.Advance(101);
        a.OnTimer();
        b.OnTimer();
        manager.OnTimer();
        Settle();
    }
};

TEST_F(StreamLinkUdpTest, LinksFromTheExchangeCarryBothWaysAndLeaveTheEndpointWhenTheyEnd) {
    // The requesting side writes first, as its handshake would.
    engineB.onAttach = [](const udptest::FakeEngine::Attach& attach) {
        static_cast<PatternLink*>(static_cast<CStreamLink*>(attach.link))->Start(1 << 20);
    };
    b.SendConnectRequest("127.0.0.2", a.GetPort(), kHash, kSize);
    ASSERT_TRUE(udptest::WaitFor([&] { return services.made.size() == 2; },
                                 [&] {
                                     a.ProcessQueues();
                                     b.ProcessQueues();
                                 }));
    ASSERT_EQ(a.GetLinkEntries().size(), 1u);
    PatternLink* la =
        static_cast<PatternLink*>(static_cast<CStreamLink*>(a.GetLinkEntries()[0].sink));
    PatternLink* lb =
        static_cast<PatternLink*>(static_cast<CStreamLink*>(b.GetLinkEntries()[0].sink));
    ASSERT_TRUE(la && lb);
    EXPECT_FALSE(la->IsTcpMode());
    EXPECT_TRUE(la->m_connected);
    EXPECT_EQ(la->GetSendChunk(), 262144u);  // the link's own OnConnected ran
    la->seed = lb->peerSeed = 5;
    lb->seed = la->peerSeed = 6;
    la->Start(512 * 1024);

    std::string address;
    unsigned port = 0;
    la->GetPeerAddress(address, port);
    EXPECT_EQ(address, "127.0.0.3");
    EXPECT_EQ(port, b.GetPort());

    for (int step = 0; step < 3000 && (la->read < lb->toWrite || lb->read < la->toWrite); ++step)
        Tick();
    EXPECT_EQ(la->read, lb->toWrite);
    EXPECT_EQ(lb->read, la->toWrite);
    EXPECT_FALSE(la->corrupt);
    EXPECT_FALSE(lb->corrupt);
    // The last acknowledgements travel in keep-alives, oldest unconfirmed first, so the
    // tail waits until the confirmations have caught up.
    for (int i = 0; i < 300 && (lb->acknowledged < lb->toWrite || la->acknowledged < la->toWrite);
         ++i)
        Tick();
    EXPECT_EQ(lb->acknowledged, lb->toWrite);
    EXPECT_EQ(la->acknowledged, la->toWrite);
    ASSERT_NE(la->GetUdpStream(), nullptr);
    EXPECT_TRUE(la->GetUdpStream()->IsConsistent());
    // Every package counted in the manager's meters.
    EXPECT_GT(manager.m_uploadMeter.GetTotal(), (1u << 20) + 512u * 1024);
    EXPECT_GT(manager.m_downloadMeter.GetTotal(), (1u << 20) + 512u * 1024);

    // Ending the link removes its entry; its packages find nothing any more.
    la->Disconnect(0);
    EXPECT_FALSE(la->m_connected);
    EXPECT_TRUE(a.GetLinkEntries().empty());
    lb->Start(lb->toWrite + 1000);
    for (int i = 0; i < 20; ++i) Tick();
    EXPECT_EQ(la->read, lb->toWrite - 1000);

    // A reliable-UDP link that hears nothing for 30 s is swept by the manager.
    clock.Advance(30001);
    manager.PruneIdle();
    EXPECT_TRUE(manager.GetPeerLinks().empty());
    EXPECT_TRUE(b.GetLinkEntries().empty());
}

// Under a download limit first acknowledgements wait while the budgets are spent, and go
// out at the moment the budgets have room again: no datagram has to arrive and no
// engine run has to come first (waiting for either lost what the budgets would have
// gained beyond their cap meanwhile).
TEST_F(StreamLinkUdpTest, HeldAcknowledgementsGoOutTheMomentTheBudgetsHaveRoom) {
    testsupport::CTestSettings settings;
    settings.Set(Setting::GlobalMaxDownloadRate, 100 * 1024);
    engineB.onAttach = [](const udptest::FakeEngine::Attach& attach) {
        auto* link = static_cast<PatternLink*>(static_cast<CStreamLink*>(attach.link));
        link->seed = 7;
        link->Start(1 << 20);
    };
    b.SendConnectRequest("127.0.0.2", a.GetPort(), kHash, kSize);
    ASSERT_TRUE(udptest::WaitFor([&] { return services.made.size() == 2; },
                                 [&] {
                                     a.ProcessQueues();
                                     b.ProcessQueues();
                                 }));
    ASSERT_EQ(a.GetLinkEntries().size(), 1u);
    auto* la = static_cast<PatternLink*>(static_cast<CStreamLink*>(a.GetLinkEntries()[0].sink));
    la->peerSeed = 7;
    const CReliableUdpStream* stream = la->GetUdpStream();
    ASSERT_NE(stream, nullptr);
    const auto held = [&] {
        return std::count_if(stream->GetReceived().begin(), stream->GetReceived().end(),
                             [](const ReceivedPackage& p) { return !p.acked; });
    };
    for (int step = 0; step < 100 && timers.pending.empty(); ++step) Tick();
    ASSERT_EQ(timers.pending.size(), 1u) << "held acknowledgements asked for no timer";
    const auto heldBefore = held();
    ASSERT_GT(heldBefore, 0);
    // From here on only the clock moves: no datagram is handed on, no run comes. A timer
    // that finds the room taken by segments counted after it was set is set again.
    for (int round = 0; round < 10 && held() == heldBefore; ++round) {
        ASSERT_EQ(timers.pending.size(), 1u);
        const uint32_t due = timers.pending[0].due;
        ASSERT_GT(int32_t(due - platform::GetTickCount()), 0);
        clock.SetTick(due - 1);
        EXPECT_EQ(timers.FireDue(), 0);
        EXPECT_EQ(manager.AcknowledgementRoom(), 0) << "the timer comes later than the room";
        clock.SetTick(due);
        EXPECT_EQ(timers.FireDue(), 1);
    }
    EXPECT_LT(held(), heldBefore) << "the acknowledgements still wait for a datagram or a run";
    EXPECT_TRUE(stream->IsConsistent());
}

// A stream is outside input like an accepted connection: one that shows no handshake is
// ended after the same 30 s, and no stream opens while the half-open cap is reached.
TEST_F(StreamLinkUdpTest, StreamsWithoutAHandshakeAreHalfOpenLinks) {
    services.handshakes = false;
    b.SendConnectRequest("127.0.0.2", a.GetPort(), kHash, kSize);
    ASSERT_TRUE(udptest::WaitFor([&] { return services.made.size() == 2; },
                                 [&] {
                                     a.ProcessQueues();
                                     b.ProcessQueues();
                                 }));
    EXPECT_EQ(manager.GetPendingIncomingCount(), 2u);
    for (int i = 0; i < 280; ++i) Tick();
    EXPECT_EQ(a.GetLinkEntries().size(), 1u);
    for (int i = 0; i < 20; ++i) Tick();
    EXPECT_TRUE(manager.GetPeerLinks().empty());
    EXPECT_EQ(manager.GetPendingIncomingCount(), 0u);
    EXPECT_TRUE(a.GetLinkEntries().empty());
    EXPECT_TRUE(b.GetLinkEntries().empty());

    // With the cap reached by accepted links that wait for their handshake, a finished
    // exchange makes no link.
    std::vector<PatternLink> held(CConnectionManager::kMaxPendingIncoming);
    for (PatternLink& l : held) {
        l.m_connected = true;
        manager.AddIncomingLink(&l);
    }
    const size_t made = services.made.size();
    b.SendConnectRequest("127.0.0.2", a.GetPort(), kHash, kSize);
    for (int i = 0; i < 5; ++i) Tick();
    EXPECT_EQ(services.made.size(), made);
    for (PatternLink& l : held) l.m_connected = false;
    Tick();
}

}  // namespace
