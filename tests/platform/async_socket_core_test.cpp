// ctest-labels: tsan
#include "platform/async_socket_core.h"

#include <netdb.h>
#include <sys/resource.h>

#include <memory>

#include "tests/platform/loop_test_support.h"

using namespace looptest;
using platform::kSocketAllEvents;
using platform::kSocketConnect;
using platform::kSocketRead;
using platform::kSocketWrite;

namespace {

// Checks that a socket core reports lookup results and socket events through its event loop and
// not from inside the call that caused them. Each test ties a TestSocket to a loop, starts an
// operation, runs the loop, and then reads what the recorder collected. A core must be created
// before it can look up a name, and each Create gives it a new registration, so results meant for
// an earlier one are dropped. Closing the core or destroying the loop ends the registration.
TEST(AsyncSocketCoreLookup, ResultArrivesThroughTheLoop) {
    CEventLoop loop;
    TestSocket s(loop);
    ASSERT_TRUE(s.core.Create());
    ASSERT_TRUE(s.core.StartLookup("localhost", 6881));
    EXPECT_TRUE(s.rec.lookups.empty());
    ASSERT_TRUE(loop.RunUntil([&] { return !s.rec.lookups.empty(); }, 5000));
    EXPECT_FALSE(s.core.LookupRunning());
    EXPECT_EQ(s.rec.lookups[0].first, 0);
    const sockaddr_in& a = s.rec.lookups[0].second;
    EXPECT_EQ(a.sin_family, AF_INET);
    EXPECT_EQ(ntohl(a.sin_addr.s_addr) >> 24, 127u);
    EXPECT_EQ(ntohs(a.sin_port), 6881);
}

// Starting the lookup still succeeds; the failure arrives later in the recorded result, as an EAI_
// code and not as an errno.
TEST(AsyncSocketCoreLookup, FailureCarriesTheLookupCode) {
    CEventLoop loop;
    TestSocket s(loop);
    ASSERT_TRUE(s.core.Create());
    ASSERT_TRUE(s.core.StartLookup("", 80));
    ASSERT_TRUE(loop.RunUntil([&] { return !s.rec.lookups.empty(); }, 5000));
    EXPECT_EQ(s.rec.lookups[0].first, EAI_NONAME);
}

// Each lookup has its own port, which shows where a result came from: 1 belongs to the closed
// registration, 2 was replaced by the later call, and only 3 may arrive.
TEST(AsyncSocketCoreLookup, ResultForAClosedOrNewerSocketIsDropped) {
    CEventLoop loop;
    TestSocket s(loop);
    EXPECT_FALSE(s.core.StartLookup("localhost", 1));  // needs a socket
    ASSERT_TRUE(s.core.Create());
    ASSERT_TRUE(s.core.StartLookup("localhost", 1));
    s.core.Close();
    // Same object, new registration, and a second lookup that supersedes a third.
    ASSERT_TRUE(s.core.Create());
    ASSERT_TRUE(s.core.StartLookup("127.0.0.1", 2));
    ASSERT_TRUE(s.core.StartLookup("127.0.0.1", 3));
    ASSERT_TRUE(loop.RunUntil([&] { return !s.rec.lookups.empty(); }, 5000));
    loop.RunUntil([] { return false; }, 100);  // the stale results, had they come
    ASSERT_EQ(s.rec.lookups.size(), 1u);
    EXPECT_EQ(ntohs(s.rec.lookups[0].second.sin_port), 3);
}

TEST(AsyncSocketCoreLookup, ResolveTakesDottedAddressesAsTheyAre) {
    sockaddr_in a{};
    EXPECT_EQ(platform::ResolveIpv4("10.1.2.3", 80, &a), 0);
    // The bytes 10, 1, 2 and 3 are 0A 01 02 03 in hex, compared in host order after ntohl.
    EXPECT_EQ(ntohl(a.sin_addr.s_addr), 0x0A010203u);
    EXPECT_EQ(ntohs(a.sin_port), 80);
}

TEST(AsyncSocketCore, DatagramReadNoticeWaitsForRecvFrom) {
    CEventLoop loop;
    TestSocket a(loop, "a"), b(loop, "b");
    ASSERT_TRUE(a.core.Create(SOCK_DGRAM));
    ASSERT_TRUE(b.core.Create(SOCK_DGRAM));
    a.core.Select(kSocketAllEvents);
    b.core.Select(kSocketRead);
    ASSERT_TRUE(a.core.Bind(Loopback(0)));
    ASSERT_TRUE(b.core.Bind(Loopback(0)));
    sockaddr_in to = Loopback(PortOf(b.core.Fd()));
    EXPECT_EQ(a.core.SendTo("one", 3, 0, to), 3);
    EXPECT_EQ(a.core.SendTo("two", 3, 0, to), 3);
    // Waits until the kernel reports data, so that Drain does not run too early and miss the read
    // notice.
    ASSERT_TRUE(WaitPoll(b.core.Fd(), POLLIN));
    Drain(loop);
    EXPECT_EQ(a.rec.Count(kSocketWrite), 1);  // selected while writable
    // Two datagrams are waiting but only one notice came; the next is held back until RecvFrom is
    // called.
    EXPECT_EQ(b.rec.Count(kSocketRead), 1);
    char buf[16];
    sockaddr_in from{};
    EXPECT_EQ(b.core.RecvFrom(buf, sizeof buf, 0, &from), 3);
    EXPECT_EQ(from.sin_port, htons(PortOf(a.core.Fd())));
    // The first RecvFrom armed the notice again, and the second datagram is still queued, so
    // another one follows.
    ASSERT_TRUE(loop.RunUntil([&] { return b.rec.Count(kSocketRead) == 2; }, 2000));
    EXPECT_EQ(b.core.RecvFrom(buf, sizeof buf, 0, nullptr), 3);
    Drain(loop);
    EXPECT_EQ(b.rec.Count(kSocketRead), 2);
}

TEST(AsyncSocketCore, CallsOnTheWrongStateFailWithErrno) {
    CEventLoop loop;
    TestSocket s(loop);
    char buf[4];
    EXPECT_EQ(s.core.Recv(buf, sizeof buf), -1);
    EXPECT_EQ(errno, ENOTSOCK);
    EXPECT_TRUE(s.core.Select(kSocketAllEvents));  // only stored while there is no socket
    EXPECT_EQ(s.core.Mask(), kSocketAllEvents);
    ASSERT_TRUE(s.core.Create());
    EXPECT_NE(s.core.Id(), 0u);
    EXPECT_FALSE(s.core.Create());
    EXPECT_EQ(errno, EALREADY);
    EXPECT_EQ(s.core.Send("x", 1), -1);
    EXPECT_EQ(errno, ENOTCONN);
    EXPECT_EQ(s.core.Recv(buf, sizeof buf), -1);
    EXPECT_EQ(errno, ENOTCONN);
    TestSocket t(loop);
    EXPECT_FALSE(s.core.Accept(t.core));
    EXPECT_EQ(errno, EINVAL);
    uint64_t first = s.core.Id();
    s.core.Close();
    EXPECT_EQ(s.core.Id(), 0u);
    ASSERT_TRUE(s.core.Create());
    EXPECT_NE(s.core.Id(), first);  // every registration is new
    Drain(loop);
    // All events were selected, yet neither the failed calls nor the new socket left a notice.
    EXPECT_TRUE(s.rec.notices.empty());
}

TEST(AsyncSocketCore, ConnectedAtOnceStillNotifiesThroughTheQueue) {
    // A datagram connect completes inside the call; the notice still waits its turn.
    CEventLoop loop;
    TestSocket s(loop);
    ASSERT_TRUE(s.core.Create(SOCK_DGRAM));
    s.core.Select(platform::kSocketConnect);
    // Connecting a datagram socket only sets its peer address and sends nothing, so port 9 needs
    // no listener.
    EXPECT_TRUE(s.core.Connect(Loopback(9)));
    EXPECT_TRUE(s.rec.notices.empty());
    Drain(loop);
    ASSERT_EQ(s.rec.notices.size(), 1u);
    EXPECT_EQ(s.rec.notices[0].event, kSocketConnect);
    EXPECT_EQ(s.rec.notices[0].error, 0);
}

TEST(AsyncSocketCore, LoopDestroyedFirstLeavesSocketsClosed) {
    // Held by pointer so that the loop can be destroyed while the socket, declared after it, is
    // still alive.
    auto loop = std::make_unique<CEventLoop>();
    TestSocket s(*loop);
    ASSERT_TRUE(s.core.Create());
    ASSERT_TRUE(s.core.StartLookup("localhost", 1));
    loop.reset();  // the lookup's result has no loop to go to any more
    EXPECT_FALSE(s.core.IsOpen());
}

TEST(AsyncSocketCore, OpenFileLimitIsRaisedToTheHardLimit) {
    rlimit before{};
    getrlimit(RLIMIT_NOFILE, &before);
    ASSERT_TRUE(platform::RaiseOpenFileLimit());
    rlimit after{};
    getrlimit(RLIMIT_NOFILE, &after);
    EXPECT_GE(after.rlim_cur, before.rlim_cur);
    EXPECT_EQ(after.rlim_max, before.rlim_max);
    // With an unlimited hard limit the system may cap the soft one lower, so equality is not
    // demanded then.
    if (before.rlim_max != RLIM_INFINITY) {
        EXPECT_EQ(after.rlim_cur, after.rlim_max);
    }
    // The limit belongs to the whole process, so it is put back for the tests that follow.
    setrlimit(RLIMIT_NOFILE, &before);
}

}  // namespace
