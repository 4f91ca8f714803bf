/*
 * Drives sockets that report through an event loop, using loopback connections and a name that
 * cannot resolve. Calls return at once, and their outcome shows up in the fields of the recording
 * sockets while RunUntil turns the loop. The tests also check what happens to notices still queued
 * when a socket closes, and to an exception thrown by a handler. Each test creates its LoopEnv
 * before its sockets, so the loop outlives them.
 */
#include "net/layered_socket.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>

#include "net/net_config.h"
#include "net_test_util.h"
#include "tests/support/test_settings.h"

namespace {

TEST(LayeredSocket, ConnectsByNameThroughTheLoopAndExchangesData) {
    LoopEnv env;
    CAcceptor listener;
    ASSERT_TRUE(listener.Create(0, SOCK_STREAM, platform::kSocketAccept, "127.0.0.1"));
    ASSERT_TRUE(listener.Listen());
    // The listener was created with port 0, which lets the system choose one, so the real port has
    // to be read back.
    unsigned port = LocalPort(listener);

    CRecordingSocket client;
    ASSERT_TRUE(client.Create());
    EXPECT_FALSE(client.Connect("localhost", port));
    EXPECT_EQ(errno, EWOULDBLOCK);
    EXPECT_TRUE(client.events.empty());  // nothing from inside the call
    ASSERT_TRUE(env.RunUntil([&] { return client.connected; }));
    EXPECT_EQ(client.connectError, 0);

    ASSERT_EQ(client.Send("hello", 5), 5);
    ASSERT_TRUE(env.RunUntil([&] { return listener.server.data == "hello"; }));
    std::string addr;
    unsigned peerPort = 0;
    ASSERT_TRUE(listener.server.GetPeerName(addr, peerPort));
    EXPECT_EQ(addr, "127.0.0.1");
    // The server sees the client's own local port as the peer port, which shows that the two ends
    // belong together.
    EXPECT_EQ(peerPort, LocalPort(client));

    client.Close();
    ASSERT_TRUE(env.RunUntil([&] { return listener.server.Heard("close"); }));
}

TEST(LayeredSocket, UnknownNameGivesAConnectNoticeWithAnError) {
    LoopEnv env;
    CRecordingSocket client;
    ASSERT_TRUE(client.Create());
    // The .invalid domain is reserved and has no hosts, so the lookup fails on any normal network.
    // The longer wait below leaves room for a slow resolver.
    EXPECT_FALSE(client.Connect("no-such-host.invalid", 80));
    EXPECT_EQ(errno, EWOULDBLOCK);
    ASSERT_TRUE(env.RunUntil([&] { return client.connected; }, 20000));
    EXPECT_NE(client.connectError, 0);
}

TEST(LayeredSocket, UnresolvedNameAtTheBottomOfAChainFailsWithEinval) {
    LoopEnv env;
    CRecordingSocket client;
    CSocketLayer passThrough;
    ASSERT_TRUE(client.AddLayer(&passThrough));
    ASSERT_TRUE(client.Create());
    EXPECT_FALSE(client.AddLayer(&passThrough));  // only before the socket exists
    EXPECT_FALSE(client.Connect("no-such-host.invalid", 80));
    EXPECT_EQ(errno, EWOULDBLOCK);
    // The layer's state follows the connect: connecting during the lookup, aborted once it fails,
    // and back to none after Close.
    EXPECT_EQ(passThrough.GetLayerState(), CSocketLayer::kConnecting);
    ASSERT_TRUE(env.RunUntil([&] { return client.connected; }, 20000));
    EXPECT_EQ(client.connectError, EINVAL);
    EXPECT_EQ(passThrough.GetLayerState(), CSocketLayer::kAborted);
    // A layer that took an error refuses data with it.
    char c;
    EXPECT_EQ(client.Receive(&c, 1), -1);
    EXPECT_EQ(errno, EINVAL);
    client.Close();
    EXPECT_EQ(passThrough.GetLayerState(), CSocketLayer::kNone);
}

TEST(LayeredSocket, PostedNoticesOfAClosedSocketAreDropped) {
    LoopEnv env;
    CRecordingSocket s;
    ASSERT_TRUE(s.Create());
    // Both this event and the call below are queued while the socket is open; Close comes before
    // the loop can deliver them.
    s.PostEvent(nullptr, platform::kSocketRead, 0);
    bool called = false;
    s.PostCall([&] { called = true; });
    s.Close();
    bool ran = false;
    // This marker is queued last. Once it has run, the earlier entries have had their turn, so a
    // missing event was dropped and is not just late.
    env.loop.Post([&] { ran = true; });
    ASSERT_TRUE(env.RunUntil([&] { return ran; }));
    EXPECT_TRUE(s.events.empty());
    EXPECT_FALSE(called);

    // A destroyed socket's queued call is dropped too.
    auto* t = new CRecordingSocket;
    ASSERT_TRUE(t->Create());
    t->PostCall([&] { called = true; });
    delete t;
    ran = false;
    env.loop.Post([&] { ran = true; });
    ASSERT_TRUE(env.RunUntil([&] { return ran; }));
    EXPECT_FALSE(called);
}

TEST(LayeredSocket, AHandlerThatThrowsIsLoggedAndItsSocketClosed) {
    testsupport::CTestSettings settings;  // keeps the engine log open
    LoopEnv env;
    class CThrower : public CRecordingSocket {
    public:
        // The exception starts inside the loop's dispatch, and the test would fail if it came out
        // of RunUntil.
        void OnReceive(int) override { throw std::runtime_error("bad frame"); }
    };
    CAcceptor listener;
    ASSERT_TRUE(listener.Create(0, SOCK_STREAM, platform::kSocketAccept, "127.0.0.1"));
    ASSERT_TRUE(listener.Listen());
    CThrower client;
    ASSERT_TRUE(client.Create());
    // The result is not checked, since the connect may still be pending; the wait below covers
    // both ends.
    client.Connect("127.0.0.1", LocalPort(listener));
    ASSERT_TRUE(env.RunUntil([&] { return client.connected && listener.server.HasHandle(); }));
    // Discards what was logged so far, so that the single line expected below can only come from
    // the handler.
    netcfg::TakeLogLines();
    ASSERT_EQ(listener.server.Send("x", 1), 1);
    ASSERT_TRUE(env.RunUntil([&] { return !client.HasHandle(); }));
    auto lines = netcfg::TakeLogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("bad frame"), std::string::npos);
}

}  // namespace
