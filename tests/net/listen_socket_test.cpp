// ctest-timeout: 120
#include "net/listen_socket.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "net/connection_manager.h"
#include "net/ip_filter.h"
#include "net/stream_link.h"
#include "net_test_util.h"
#include "platform/clock.h"
#include "tests/support/required_tool.h"
#include "tests/support/test_settings.h"

namespace {

class CCountingLink : public CStreamLink {
public:
    // The counter belongs to the caller, so the count remains readable after the link is gone.
    explicit CCountingLink(int* connected) : m_count(connected) {}
    void OnConnected() override { ++*m_count; }
    int* m_count;
};

struct Services : INetEngineServices {
    // Ownership of the new link passes to the caller; nothing in the test deletes it.
    CStreamLink* NewPeerLink() override { return new CCountingLink(&connected); }
    bool HasTasks() override { return tasks; }
    int GetUploadSlotsKept() override { return 4; }
    int connected = 0;
    bool tasks = true;
};

class CMultiAcceptor : public CRecordingSocket {
public:
    void OnAccept(int) override {
        CLayeredSocket* s = new CRecordingSocket;
        // Accept fills the still unopened socket. On success the vector keeps it open; on failure
        // nothing else holds it, so it is deleted here.
        if (Accept(*s))
            accepted.emplace_back(s);
        else
            delete s;
    }
    std::vector<std::unique_ptr<CLayeredSocket>> accepted;
};

class CClient : public CEngineSocket {
public:
    void OnConnected() override { up = true; }
    void OnConnectFailed(int) override { failed = true; }
    void Disconnect(int) override { CloseSocket(); }
    bool up = false, failed = false;
};

// A blocking client bound to a chosen loopback address.
int ConnectFrom(const char* from, unsigned port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, from, &a.sin_addr);
    // The port is still 0 here, so only the source address is fixed and the system picks the port.
    // The same structure is then filled again with the target.
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    a.sin_port = htons(uint16_t(port));
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    // The kernel completes a loopback connect once it is in the listener's queue. Success
    // therefore does not show that the server accepted the connection or kept it.
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The count includes the "." and ".." entries and the descriptor of the listing itself. These are
// the same in each call, so only the difference between two counts has a meaning.
size_t OpenDescriptors() {
    size_t n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d)) ++n;
        closedir(d);
    }
    return n;
}

// True when the listening socket has no connection waiting to be accepted.
bool BacklogEmpty(CLayeredSocket& listener) {
    pollfd p{listener.GetSocketHandle(), POLLIN, 0};
    // A listening socket polls as readable while a connection waits in its queue, and the zero
    // timeout makes this a plain query.
    return poll(&p, 1, 0) == 0;
}

class ListenTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_settings.Set(Setting::EnableListeningUDP, -1);
        m_settings.Set(Setting::SocketStartIntervalMs, 0);
        m_cm = std::make_unique<CConnectionManager>(&m_services);
        m_cm->SetIpFilter(&m_filter);
        // The callback tries to listen on the port it is offered; a result of 0 means that no port
        // could be used.
        m_port = BindOnReservedPort([&](unsigned p) { return m_cm->GetListenSocket()->Listen(p); });
        ASSERT_NE(m_port, 0u);
    }
    // The manager was given plain pointers to the services and the filter, so it goes while they
    // still exist.
    void TearDown() override { m_cm.reset(); }
    // Runs the loop until the client's connection is ended by the server.
    bool SeesEnd(int fd) {
        return m_env.RunUntil([fd] {
            char c;
            // The read must not block, because the server runs in the loop on this same thread. A
            // result of 0 is an orderly end, and an error other than EAGAIN, such as a reset,
            // counts as an end too.
            ssize_t r = recv(fd, &c, 1, MSG_DONTWAIT);
            return r == 0 || (r < 0 && errno != EAGAIN);
        });
    }
    testsupport::CTestSettings m_settings;
    LoopEnv m_env;
    Services m_services;
    CIpFilter m_filter;
    std::unique_ptr<CConnectionManager> m_cm;
    unsigned m_port = 0;
};

TEST_F(ListenTest, FilteredAddressesAndConnectionsWithoutATaskAreRefused) {
    m_filter.ParseLine("127.0.0.2 - 127.0.0.2 , 0 , test");
    int blocked = ConnectFrom("127.0.0.2", m_port);
    // Even the filtered client connects at first; the refusal comes when the server takes the
    // connection from the queue.
    ASSERT_GE(blocked, 0);
    int allowed = ConnectFrom("127.0.0.1", m_port);
    ASSERT_GE(allowed, 0);
    ASSERT_TRUE(m_env.RunUntil([&] { return m_services.connected == 1; }));
    // The refused link is gone at once; the refused client sees its end.
    EXPECT_TRUE(SeesEnd(blocked));
    EXPECT_EQ(m_cm->GetPeerLinks().size(), 1u);
    close(blocked);
    close(allowed);

    m_services.tasks = false;
    int noTask = ConnectFrom("127.0.0.1", m_port);
    EXPECT_TRUE(SeesEnd(noTask));
    close(noTask);
    // The count stays at 1 from the first part, so the link without a task never got as far as
    // OnConnected.
    EXPECT_EQ(m_services.connected, 1);
}

TEST_F(ListenTest, AFloodOfIdleConnectionsIsCappedTimedOutAndDoesNotStallConnects) {
    rlimit lim{};
    getrlimit(RLIMIT_NOFILE, &lim);
    // The child needs one descriptor for each of its 2000 connections, plus some spare.
    if (lim.rlim_max < 2200) HALVERN_SKIP_OR_FAIL("descriptor limit too low for the flood");
    // With a fake clock, time moves only when the test advances it, so the handshake timeout
    // cannot strike during the flood by chance.
    platform::CFakeClock clock(500000);
    platform::SetClock(&clock);
    size_t baseline = OpenDescriptors();

    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    // A separate process holds the client ends, so they do not add to the descriptors counted
    // here. It also raises only its own limit.
    pid_t child = fork();
    if (child == 0) {
        lim.rlim_cur = lim.rlim_max;
        setrlimit(RLIMIT_NOFILE, &lim);
        std::vector<int> fds;
        for (int i = 0; i < 2000; ++i) fds.push_back(ConnectFrom("127.0.0.3", m_port));
        char one = 1;
        (void)!write(ready[1], &one, 1);
        pause();  // held idle until the test ends us
        _exit(0);
    }
    ASSERT_GT(child, 0);
    close(ready[1]);

    // An outgoing connect made during the flood still completes.
    CMultiAcceptor other;
    ASSERT_TRUE(other.Create(0, SOCK_STREAM, platform::kSocketAccept, "127.0.0.1"));
    ASSERT_TRUE(other.Listen());
    CClient client;
    client.ConnectTo("127.0.0.1", LocalPort(other), 0);
    // The timer moves the fake clock a little and calls Schedule, so that the manager keeps
    // working while the flood comes in.
    platform::TimerId t = m_env.loop.StartTimer(100, [&] {
        clock.Advance(101);
        m_cm->Schedule();
    });
    bool flooded = false;
    platform::WatchId w = m_env.loop.WatchReadable(ready[0], [&] { flooded = true; });
    EXPECT_TRUE(m_env.RunUntil([&] { return flooded && client.up; }, 60000));
    // The child's byte is never read, so the pipe would stay readable and keep firing the watch.
    m_env.loop.Unwatch(w);
    m_env.loop.StopTimer(t);
    // The last connections of the flood are taken off the kernel's queue.
    EXPECT_TRUE(m_env.RunUntil([&] { return BacklogEmpty(*m_cm->GetListenSocket()); }));

    EXPECT_TRUE(client.up);
    EXPECT_LE(m_cm->GetPendingIncomingCount(), CConnectionManager::kMaxPendingIncoming);
    // Of 2000 connections only the capped number may hold descriptors. The extra 16 leave room for
    // the pipe and the sockets of the outgoing connect.
    EXPECT_LE(OpenDescriptors(), baseline + CConnectionManager::kMaxPendingIncoming + 16);

    // Without a handshake they are timed out and their links returned.
    clock.Advance(CConnectionManager::kIncomingHandshakeTimeoutMs);
    // The clock has just moved on by a full handshake timeout, so this one call finds all pending
    // connections expired.
    m_cm->OnSecond();
    EXPECT_EQ(m_cm->GetPendingIncomingCount(), 0u);
    EXPECT_TRUE(m_cm->GetPeerLinks().empty());
    EXPECT_LE(OpenDescriptors(), baseline + 16);

    // The child sleeps in pause() and does not end by itself; waitpid then collects it so that no
    // zombie remains.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    close(ready[0]);
    client.CloseSocket();
    // The fake clock is a local variable, so it must be uninstalled before the test returns.
    platform::SetClock(nullptr);
}

}  // namespace
