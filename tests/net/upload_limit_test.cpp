// ctest-labels: nosan
// ctest-serial
// Upload scheduling over a real loopback transfer. The global upload limit: a
// link that always has data, scheduled by the connection manager's 100 ms
// runs, must keep the total within GlobalMaxUploadRate, including the first
// seconds while the rate meter is still filling. Refills: a link that came up
// a moment ago and sends fast gets more than one block per run, though its
// minute-long meter still reads nearly nothing; for the same reason its
// send chunk grows within seconds, not at the next choking pass. A tuned
// link sends small writes at once (TCP_NODELAY) and leaves its socket
// buffers to the kernel's autotuning.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>

#include "net/connection_manager.h"
#include "net/stream_link.h"
#include "net_test_util.h"
#include "platform/clock.h"
#include "tests/support/test_settings.h"

namespace {

struct Services : INetEngineServices {
    CStreamLink* NewPeerLink() override { return nullptr; }
    bool HasTasks() override { return true; }
    int GetUploadSlotsKept() override { return 4; }
};

// Always has more to send; obeys the global budget the way a peer link does.
class CBulkSender : public CStreamLink {
public:
    void OnConnected() override {
        MarkPending();
        ScheduleWrite();
    }
    bool PumpBulkData() override {
        static const std::string kBulk(65536, 'x');  // more than a run's budget
        QueueBytes(kBulk.data(), kBulk.size());
        return true;
    }
    bool CanSend() override {
        if (GetQueuedSize() <= 1024) return true;
        CConnectionManager* cm = GetConnectionManager();
        if (cm->UploadBudgetAllows()) return true;
        ScheduleWrite();  // come back next run
        return false;
    }
    bool IsBusy() override { return true; }
};

// Sends one 16 KiB block per refill, like a peer link with requests queued;
// its upload meter reads 0, as a new link's does.
class CBlockSender : public CStreamLink {
public:
    void OnConnected() override {
        MarkPending();
        ScheduleWrite();
    }
    bool PumpBulkData() override {
        static const std::string kBlock(16384, 'x');
        QueueBytes(kBlock.data(), kBlock.size());
        ++pumps;
        return true;
    }
    int32_t GetUploadRate() override { return 0; }
    bool IsBusy() override { return true; }
    int pumps = 0;
};

class CSink : public CRecordingSocket {
public:
    void OnAccept(int) override {
        Accept(server);
        server.AsyncSelect(platform::kSocketRead | platform::kSocketClose);
    }
    class CCounting : public CLayeredSocket {
    public:
        void OnReceive(int) override {
            char buf[65536];
            int n = Receive(buf, sizeof buf);
            if (n > 0) bytes += size_t(n);
        }
        size_t bytes = 0;
    } server;
};

// A connection manager and a sink that reads everything, on loopback.
struct Rig {
    testsupport::CTestSettings settings;
    LoopEnv env;
    Services services;
    CConnectionManager cm{&services};
    CSink sink;
    bool Connect(CStreamLink& sender) {
        if (!sink.Create(0, SOCK_STREAM, platform::kSocketAccept, "127.0.0.1") || !sink.Listen())
            return false;
        sender.ConnectNow("127.0.0.1", LocalPort(sink));
        return env.RunUntil([&] { return sender.m_connected; });
    }
};

// A new link that sends blocks as fast as the socket takes them, ranked
// inside the kept upload slots.
class UploadLimitNewLink : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(rig.Connect(sender));
        sender.SetUploadRank(0);
    }
    void TearDown() override { sender.Disconnect(0); }

    Rig rig;
    LoopEnv& env = rig.env;
    CConnectionManager& cm = rig.cm;
    CBlockSender sender;
};

TEST(UploadLimit, TotalStaysWithinTheGlobalLimitOverTenSeconds) {
    Rig rig;
    LoopEnv& env = rig.env;
    CConnectionManager& cm = rig.cm;
    const int limit = 200 * 1024;
    rig.settings.Set(Setting::GlobalMaxUploadRate, limit);
    CBulkSender sender;
    ASSERT_TRUE(rig.Connect(sender));

    platform::TimerId timer = env.loop.StartTimer(100, [&] { cm.OnTimer(); });
    uint32_t start = platform::GetTickCount();
    env.RunUntil([] { return false; }, 10000);
    uint32_t elapsed = platform::GetTickCount() - start;
    env.loop.StopTimer(timer);
    size_t sent = size_t(cm.m_uploadMeter.GetTotal());

    // Tolerance: the quarter-second budget bucket and one send chunk above
    // the limit.
    double allowed = double(limit) * elapsed / 1000.0 + limit / 4.0 + 16384;
    EXPECT_LE(double(sent), allowed) << "sent " << sent << " in " << elapsed << " ms";
    // The limit is not met by starving the link: it was scheduled again after
    // the first burst was spent. How close it comes to the limit depends on
    // how busy the machine is, so that is measured, not tested.
    EXPECT_GT(double(sent), limit / 4.0 + 16384) << "sent " << sent << " in " << elapsed << " ms";
    sender.Disconnect(0);
}

TEST_F(UploadLimitNewLink, AFastNewLinkIsRefilledWithinOneRun) {
    // Each run is counted on its own; what socket events add between runs
    // does not count.
    int most = 0;
    platform::TimerId timer = env.loop.StartTimer(100, [&] {
        const int before = sender.pumps;
        cm.Schedule();
        most = std::max(most, sender.pumps - before);
    });
    env.RunUntil([&] { return most > 1; }, 20000);
    env.loop.StopTimer(timer);
    EXPECT_GT(most, 1) << "hang guard: 20 s of one block per run, " << sender.pumps << " blocks";
}

int SocketOption(int socket, int level, int name) {
    int value = 0;
    socklen_t length = sizeof value;
    EXPECT_EQ(getsockopt(socket, level, name, &value, &length), 0);
    return value;
}

TEST_F(UploadLimitNewLink, AFastNewLinkGrowsItsSendChunkBeforeTheNextChokingPass) {
    // What the connected socket had from the kernel; nothing has moved yet.
    const int handle = sender.GetSocketHandle();
    const int kernelSend = SocketOption(handle, SOL_SOCKET, SO_SNDBUF);
    const int kernelReceive = SocketOption(handle, SOL_SOCKET, SO_RCVBUF);
    // Tuned as a peer link is when it connects: nothing sent yet.
    sender.TuneBuffers();
    cm.AddConnectedLink(&sender);
    EXPECT_EQ(sender.GetSendChunk(), 2048u);
    // Small writes (requests, short answers) go out without waiting for the
    // acknowledgement of the one before.
    EXPECT_NE(SocketOption(handle, IPPROTO_TCP, TCP_NODELAY), 0);
    // Sizes set here would end the kernel's autotuning for good and hold a
    // long fast path to rmem_max / wmem_max: both are left as they came.
    EXPECT_EQ(SocketOption(handle, SOL_SOCKET, SO_SNDBUF), kernelSend);
    EXPECT_EQ(SocketOption(handle, SOL_SOCKET, SO_RCVBUF), kernelReceive);

    platform::TimerId timer = env.loop.StartTimer(100, [&] { cm.OnTimer(); });
    env.RunUntil([&] { return sender.GetSendChunk() == 65536u; }, 20000);
    env.loop.StopTimer(timer);
    EXPECT_EQ(sender.GetSendChunk(), 65536u)
        << "hang guard: not grown within 20 s, after " << sender.pumps << " blocks";
}

}  // namespace
