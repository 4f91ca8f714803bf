// ctest-labels: tsan
#include "platform/event_loop.h"

#include <sys/resource.h>

#include <chrono>
#include <memory>
#include <thread>

#include "tests/platform/loop_test_support.h"

using namespace looptest;
using platform::kSocketAccept;
using platform::kSocketAllEvents;
using platform::kSocketClose;
using platform::kSocketConnect;
using platform::kSocketRead;
using platform::kSocketWrite;

namespace {

// A loop socket connected to a plain blocking peer socket, with the connect and the
// first write notice already taken.
struct Link {
    // Held by pointer so that a test can destroy the socket while the peer descriptor stays open.
    std::unique_ptr<TestSocket> sock;
    // Goes back to -1 once a test has closed it. Otherwise the destructor would close the number
    // again, which may by then belong to another descriptor.
    int peer = -1;

    explicit Link(CEventLoop& loop, std::string name = "s")
        : sock(std::make_unique<TestSocket>(loop, std::move(name))) {
        int listener = RawListener();
        EXPECT_TRUE(sock->core.Create());
        sock->core.Select(kSocketAllEvents);
        EXPECT_FALSE(sock->core.Connect(Loopback(PortOf(listener))));
        EXPECT_EQ(errno, EWOULDBLOCK);
        // The kernel completes the handshake through the listener's backlog, so this blocking
        // accept returns although the loop has not run yet.
        peer = accept(listener, nullptr, nullptr);
        close(listener);
        // The write notice is the last one that connecting brings. After it the record is emptied,
        // so the counts in each test start from 0.
        EXPECT_TRUE(RunUntil(loop, [&] { return sock->rec.Count(kSocketWrite) == 1; }));
        Drain(loop);
        sock->rec.notices.clear();
    }
    ~Link() {
        if (peer >= 0) close(peer);
    }
    CAsyncSocketCore& core() { return sock->core; }
    Recorder& rec() { return sock->rec; }
    void ResetPeer() {
        // Lingering switched on with a time of 0 makes close() send a reset instead of an orderly
        // end of stream.
        linger l{1, 0};
        setsockopt(peer, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        close(peer);
        peer = -1;
    }
};

struct Listener {
    TestSocket sock;
    uint16_t port = 0;
    explicit Listener(CEventLoop& loop) : sock(loop, "listener") {
        EXPECT_TRUE(sock.core.Create());
        sock.core.Select(kSocketAllEvents);
        // Port 0 lets the kernel pick a free port, which is read back below for the clients to
        // connect to.
        EXPECT_TRUE(sock.core.Bind(Loopback(0)));
        EXPECT_TRUE(sock.core.Listen(16));
        port = PortOf(sock.core.Fd());
    }
};

// --- read ---

void ReadNoticeWaitsForRecv(CEventLoop& loop) {
    Link l(loop);
    SendAll(l.peer, "0123456789");
    ASSERT_TRUE(RunUntil(loop, [&] { return l.rec().Count(kSocketRead) == 1; }));
    SendAll(l.peer, "abcdefghij");
    // Waits until all 20 bytes are in the socket. Without this the drain could run before the
    // second batch arrived, and the missing second notice would prove nothing.
    ASSERT_TRUE(WaitBytes(l.core().Fd(), 20));
    Drain(loop);
    EXPECT_EQ(l.rec().Count(kSocketRead), 1);
}

// Twenty bytes are taken in steps of 0, 5 and 15. The first two leave data behind and each brings
// another notice, so the count goes from 1 to 3; the last one empties the socket and brings none.
void LeftoverDataYieldsNextNotice(CEventLoop& loop) {
    Link l(loop);
    SendAll(l.peer, "01234567890123456789");
    ASSERT_TRUE(WaitBytes(l.core().Fd(), 20));
    ASSERT_TRUE(RunUntil(loop, [&] { return l.rec().Count(kSocketRead) == 1; }));
    char buf[64];
    EXPECT_EQ(l.core().Recv(buf, 0), 0);  // a Recv that takes nothing re-enables too
    ASSERT_TRUE(RunUntil(loop, [&] { return l.rec().Count(kSocketRead) == 2; }));
    EXPECT_EQ(l.core().Recv(buf, 5), 5);
    ASSERT_TRUE(RunUntil(loop, [&] { return l.rec().Count(kSocketRead) == 3; }));
    EXPECT_EQ(l.core().Recv(buf, sizeof buf), 15);
    Drain(loop);
    EXPECT_EQ(l.rec().Count(kSocketRead), 3);
    // A Recv that finds nothing still re-arms the notice: it brings none by itself, but the "x"
    // sent below does.
    EXPECT_EQ(l.core().Recv(buf, sizeof buf), -1);
    EXPECT_EQ(errno, EWOULDBLOCK);
    Drain(loop);
    EXPECT_EQ(l.rec().Count(kSocketRead), 3);
    SendAll(l.peer, "x");
    EXPECT_TRUE(RunUntil(loop, [&] { return l.rec().Count(kSocketRead) == 4; }));
}

void ReadNoticeWithBytesAlreadyTakenIsDropped(CEventLoop& loop) {
    Link l(loop);
    SendAll(l.peer, "hello");
    ASSERT_TRUE(WaitBytes(l.core().Fd(), 5));
    // Queued ahead of the read notice: takes its bytes before it is dispatched.
    loop.Post([&] {
        char buf[16];
        EXPECT_EQ(l.core().Recv(buf, sizeof buf), 5);
    });
    Drain(loop);
    EXPECT_EQ(l.rec().Count(kSocketRead), 0);
    // The bytes of the dropped notice were never announced, yet reading must still be armed, so
    // new data has to bring a notice.
    SendAll(l.peer, "again");
    EXPECT_TRUE(RunUntil(loop, [&] { return l.rec().Count(kSocketRead) == 1; }));
}

// --- write ---

void WriteOnceAfterConnect(CEventLoop& loop) {
    // Link would swallow the connect and first write notices, which are the very ones under test,
    // so the connection is built by hand here.
    TestSocket s(loop);
    int listener = RawListener();
    ASSERT_TRUE(s.core.Create());
    s.core.Select(kSocketAllEvents);
    EXPECT_FALSE(s.core.Connect(Loopback(PortOf(listener))));
    EXPECT_EQ(errno, EWOULDBLOCK);
    int peer = accept(listener, nullptr, nullptr);
    ASSERT_TRUE(RunUntil(loop, [&] { return s.rec.Count(kSocketWrite) == 1; }));
    Drain(loop);
    ASSERT_EQ(s.rec.notices.size(), 2u);
    EXPECT_EQ(s.rec.notices[0].event, kSocketConnect);
    EXPECT_EQ(s.rec.notices[0].error, 0);
    EXPECT_EQ(s.rec.notices[1].event, kSocketWrite);
    EXPECT_EQ(s.core.Send("abc", 3), 3);  // a send that did not block asks for nothing
    Drain(loop);
    EXPECT_EQ(s.rec.notices.size(), 2u);
    close(peer);
    close(listener);
}

void WriteOnlyAfterSendWouldBlock(CEventLoop& loop) {
    Link l(loop);
    int small = 4096;
    // A small send buffer makes Send block after less data. What the peer's side can hold has to
    // fill up as well, since nobody reads there yet.
    setsockopt(l.core().Fd(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    std::string chunk(16384, 'x');
    size_t sent = 0;
    for (;;) {
        ssize_t r = l.core().Send(chunk.data(), chunk.size());
        if (r < 0) {
            EXPECT_EQ(errno, EWOULDBLOCK);
            break;
        }
        sent += size_t(r);
        // Ends the test at 64 MiB should Send never report that it would block.
        ASSERT_LT(sent, size_t(64) << 20);
        Drain(loop);  // sends that went through, fully or in part, bring no write notice
        ASSERT_EQ(l.rec().Count(kSocketWrite), 0);
    }
    Drain(loop);
    EXPECT_EQ(l.rec().Count(kSocketWrite), 0);
    std::vector<char> buf(65536);
    // The peer's recv blocks, so the loop asks for no more than was sent. Emptying the connection
    // makes room again, and that brings the one write notice owed for the refused send.
    for (size_t got = 0; got < sent;) {
        ssize_t r = recv(l.peer, buf.data(), buf.size(), 0);
        ASSERT_GT(r, 0);
        got += size_t(r);
    }
    ASSERT_TRUE(RunUntil(loop, [&] { return l.rec().Count(kSocketWrite) == 1; }));
    Drain(loop);
    EXPECT_EQ(l.rec().Count(kSocketWrite), 1);
}

// Each Select that includes write on a writable socket brings one new notice, even if the mask has
// not changed. Link has cleared the record, so the counts run 1, then still 1 with write masked
// out, then 2.
void SelectWhileWritableGivesOneWrite(CEventLoop& loop) {
    Link l(loop);
    l.core().Select(kSocketAllEvents);
    Drain(loop);
    EXPECT_EQ(l.rec().Count(kSocketWrite), 1);
    l.core().Select(kSocketAllEvents & ~kSocketWrite);
    Drain(loop);
    EXPECT_EQ(l.rec().Count(kSocketWrite), 1);
    l.core().Select(kSocketAllEvents);
    Drain(loop);
    EXPECT_EQ(l.rec().Count(kSocketWrite), 2);
}

// --- connect ---

void RefusedConnectNotifiesOnce(CEventLoop& loop) {
    int probe = RawListener();
    uint16_t port = PortOf(probe);
    close(probe);  // nobody listens there now
    TestSocket s(loop);
    ASSERT_TRUE(s.core.Create());
    s.core.Select(kSocketAllEvents);
    bool ok = s.core.Connect(Loopback(port));
    // Saved at once, because the checks that follow may change errno. Both outcomes are accepted
    // here, a connect still in progress and a refusal on the spot, and either must end in a single
    // notice with ECONNREFUSED.
    int err = errno;
    EXPECT_FALSE(ok);
    if (err == EWOULDBLOCK) {  // a second call is no new attempt
        EXPECT_FALSE(s.core.Connect(Loopback(port)));
        EXPECT_EQ(errno, EALREADY);
    }
    ASSERT_TRUE(RunUntil(loop, [&] { return s.rec.Count(kSocketConnect) == 1; }));
    Drain(loop);
    ASSERT_EQ(s.rec.notices.size(), 1u);
    EXPECT_EQ(s.rec.notices[0].error, ECONNREFUSED);
}

void ConnectFailingAtOnceStillNotifies(CEventLoop& loop) {
    TestSocket s(loop);
    ASSERT_TRUE(s.core.Create());
    s.core.Select(kSocketAllEvents);
    sockaddr_in broadcast = Loopback(80);
    broadcast.sin_addr.s_addr = INADDR_BROADCAST;  // refused by the stack at once
    EXPECT_FALSE(s.core.Connect(broadcast));
    int err = errno;
    EXPECT_NE(err, EWOULDBLOCK);
    EXPECT_TRUE(s.rec.notices.empty());  // queued, not called from inside Connect
    Drain(loop);
    ASSERT_EQ(s.rec.notices.size(), 1u);
    EXPECT_EQ(s.rec.notices[0].event, kSocketConnect);
    // The notice has to carry the same error that the call itself reported.
    EXPECT_EQ(s.rec.notices[0].error, err);
}

// --- close ---

void CloseComesAfterBufferedData(CEventLoop& loop) {
    Link l(loop);
    SendAll(l.peer, std::string(100, 'd'));
    close(l.peer);
    l.peer = -1;
    // Makes sure the end of the stream has arrived before the loop first looks, so the close
    // really competes with the 100 unread bytes.
    ASSERT_TRUE(WaitPoll(l.core().Fd(), POLLRDHUP));
    ASSERT_TRUE(RunUntil(loop, [&] { return l.rec().Count(kSocketRead) == 1; }));
    Drain(loop);
    EXPECT_EQ(l.rec().Count(kSocketClose), 0);
    char buf[128];
    // Takes half. The other 50 bytes bring a second read notice and still hold the close back;
    // only after the Recv that takes them does the close notice come.
    EXPECT_EQ(l.core().Recv(buf, 50), 50);
    ASSERT_TRUE(RunUntil(loop, [&] { return l.rec().Count(kSocketRead) == 2; }));
    Drain(loop);
    EXPECT_EQ(l.rec().Count(kSocketClose), 0);
    EXPECT_EQ(l.core().Recv(buf, sizeof buf), 50);
    ASSERT_TRUE(RunUntil(loop, [&] { return l.rec().Count(kSocketClose) == 1; }));
    EXPECT_EQ(l.rec().ErrorOf(kSocketClose), 0);
    // The end of the stream can still be read after its notice, and reading it must not bring a
    // second close notice.
    EXPECT_EQ(l.core().Recv(buf, sizeof buf), 0);
    Drain(loop);
    EXPECT_EQ(l.rec().Count(kSocketClose), 1);
    EXPECT_EQ(l.rec().Count(kSocketRead), 2);
}

void ResetCarriesItsError(CEventLoop& loop) {
    Link l(loop);
    l.ResetPeer();
    ASSERT_TRUE(RunUntil(loop, [&] { return l.rec().Count(kSocketClose) == 1; }));
    // An orderly close carries error 0; the reset is told apart by its error alone, as both arrive
    // as a close notice.
    EXPECT_EQ(l.rec().ErrorOf(kSocketClose), ECONNRESET);
    Drain(loop);
    EXPECT_EQ(l.rec().Count(kSocketClose), 1);
}

void ResetIsNoticedWhileReadsAreHeldBack(CEventLoop& loop) {
    Link l(loop);
    SendAll(l.peer, "unread");
    ASSERT_TRUE(RunUntil(loop, [&] { return l.rec().Count(kSocketRead) == 1; }));
    l.ResetPeer();  // the program has not called Recv since the read notice
    // With a read notice unanswered the loop holds further read notices back, but it must go on
    // watching for errors. Unlike an orderly close, the reset is announced while "unread" is still
    // waiting.
    ASSERT_TRUE(RunUntil(loop, [&] { return l.rec().Count(kSocketClose) == 1; }));
    EXPECT_EQ(l.rec().ErrorOf(kSocketClose), ECONNRESET);
}

void NothingAfterLocalClose(CEventLoop& loop) {
    Link l(loop);
    close(l.peer);
    l.peer = -1;
    ASSERT_TRUE(WaitPoll(l.core().Fd(), POLLRDHUP));
    // Queued in this order: the close, a posted event, then the peer's close notice.
    loop.Post([&] { l.core().Close(); });
    // Accepted because the socket is still open at this moment. The posted Close runs first when
    // the loop drains, so this event and the peer's close are both dropped.
    EXPECT_TRUE(l.core().PostEvent(kSocketRead, 0, 1));
    Drain(loop);
    EXPECT_TRUE(l.rec().notices.empty());
    EXPECT_FALSE(l.core().PostEvent(kSocketRead, 0, 1));
    EXPECT_EQ(errno, ENOTSOCK);
}

// --- staleness ---

void StaleNoticesSkipSocketThatReusesTheFd(CEventLoop& loop) {
    // Both sockets become readable before the loop runs, so both read notices are queued in the
    // same round. Which comes first does not matter, as each handler destroys the other socket.
    Link a(loop, "a"), b(loop, "b");
    std::vector<std::string> order;
    a.rec().order = &order;
    b.rec().order = &order;
    SendAll(a.peer, "x");
    SendAll(b.peer, "y");
    ASSERT_TRUE(WaitBytes(a.core().Fd(), 1));
    ASSERT_TRUE(WaitBytes(b.core().Fd(), 1));
    std::unique_ptr<TestSocket> reuser;
    int freed = -1;
    // Whichever read notice comes first destroys the other socket and opens a new one,
    // which gets the freed fd number while the victim's notice is still queued.
    auto destroyOther = [&](Link& other) {
        // The returned handler refers to a Link and to locals of this function, so it is valid
        // only while those live.
        return [&](const SocketNotice&) {
            // Only the first notice swaps the sockets. A second call would destroy the socket
            // whose handler had just run.
            if (reuser) return;
            freed = other.core().Fd();
            // Plug the holes below it, so the freed number is the lowest free one.
            std::vector<int> plugs;
            for (;;) {
                // Yields the lowest free number while "freed" itself is still open. If freed is 9
                // and 6 is the one hole below it, the first call returns 6, which is kept, and the
                // next lands above 9 and ends the loop.
                int fd = fcntl(freed, F_DUPFD_CLOEXEC, 0);
                if (fd > freed) {
                    close(fd);
                    break;
                }
                plugs.push_back(fd);
            }
            // The order matters: the holes are plugged before the old socket goes, and the plugs
            // are closed only after the new socket has taken its number.
            other.sock.reset();
            reuser = std::make_unique<TestSocket>(loop, "c");
            reuser->rec.order = &order;
            ASSERT_TRUE(reuser->core.Create());
            EXPECT_EQ(reuser->core.Fd(), freed);
            reuser->core.Select(kSocketAllEvents);
            for (int fd : plugs) close(fd);
        };
    };
    a.rec().react = destroyOther(b);
    b.rec().react = destroyOther(a);
    Drain(loop);
    ASSERT_TRUE(reuser);
    // One entry means that the first read notice was delivered and the victim's was not, neither
    // to the old socket nor to the new one with the same number.
    EXPECT_EQ(order.size(), 1u) << (order.size() > 1 ? order[1] : "");
    EXPECT_TRUE(reuser->rec.notices.empty());
}

// --- no reentrancy ---

void NoHandlerFromInsideSocketCalls(CEventLoop& loop) {
    Link l(loop);
    TestSocket f(loop, "f");
    ASSERT_TRUE(f.core.Create());
    f.core.Select(kSocketAllEvents);
    sockaddr_in broadcast = Loopback(80);
    broadcast.sin_addr.s_addr = INADDR_BROADCAST;
    // Outside the loop: calls that lead to notices run no handler.
    l.core().Select(kSocketAllEvents);
    l.core().PostEvent(kSocketWrite, 0, 5);
    f.core.Connect(broadcast);
    EXPECT_TRUE(l.rec().notices.empty());
    EXPECT_TRUE(f.rec.notices.empty());
    // Inside a handler: the same and more, on this socket and another one.
    bool done = false;
    l.rec().react = [&](const SocketNotice& n) {
        // Lets the body run for the kernel's read notice alone. The read event posted below would
        // otherwise enter it again, find nothing to receive and post yet another.
        if (n.event != kSocketRead || n.posted) return;
        char buf[16];
        EXPECT_EQ(l.core().Recv(buf, sizeof buf), 4);
        EXPECT_EQ(l.core().Send("pong", 4), 4);
        l.core().Select(kSocketAllEvents);
        l.core().PostEvent(kSocketRead, 0, 9);
        f.core.Close();
        done = true;
    };
    SendAll(l.peer, "ping");
    ASSERT_TRUE(RunUntil(loop, [&] { return done; }));
    Drain(loop);
    // Exactly 1: a handler did run, and none ran inside another.
    EXPECT_EQ(g_maxHandlerDepth, 1);
    EXPECT_TRUE(f.rec.notices.empty() || f.rec.notices.size() == 1);  // its connect, if first
}

// --- accept ---

void AcceptIsReenabledByAccept(CEventLoop& loop) {
    Listener lst(loop);
    // Two clients wait in the backlog, but the listener gives one notice until Accept is called.
    int c1 = RawConnect(lst.port), c2 = RawConnect(lst.port);
    ASSERT_TRUE(RunUntil(loop, [&] { return lst.sock.rec.Count(kSocketAccept) == 1; }));
    Drain(loop);
    EXPECT_EQ(lst.sock.rec.Count(kSocketAccept), 1);
    TestSocket t1(loop, "t1"), t2(loop, "t2"), t3(loop, "t3");
    sockaddr_in from{};
    // Takes one client and leaves one, which brings the second notice. The second Accept empties
    // the backlog and brings none.
    ASSERT_TRUE(lst.sock.core.Accept(t1.core, &from));
    EXPECT_EQ(from.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    ASSERT_TRUE(RunUntil(loop, [&] { return lst.sock.rec.Count(kSocketAccept) == 2; }));
    ASSERT_TRUE(lst.sock.core.Accept(t2.core));
    Drain(loop);
    EXPECT_EQ(lst.sock.rec.Count(kSocketAccept), 2);
    // Failing on an empty backlog must still re-arm the notice, as the third client shows below.
    EXPECT_FALSE(lst.sock.core.Accept(t3.core));
    EXPECT_EQ(errno, EWOULDBLOCK);
    Drain(loop);
    EXPECT_EQ(lst.sock.rec.Count(kSocketAccept), 2);
    // The accepted socket took the listener's mask and gets its one write notice.
    EXPECT_EQ(t1.rec.Count(kSocketWrite), 1);
    // An accepted socket is already connected, so it gets no connect notice beside the write
    // notice.
    EXPECT_EQ(t1.rec.notices.size(), 1u);
    int c3 = RawConnect(lst.port);
    EXPECT_TRUE(RunUntil(loop, [&] { return lst.sock.rec.Count(kSocketAccept) == 3; }));
    close(c1);
    close(c2);
    close(c3);
}

void AcceptBacksOffWhenOutOfDescriptors(CEventLoop& loop) {
    Listener lst(loop);
    int c1 = RawConnect(lst.port);
    ASSERT_TRUE(RunUntil(loop, [&] { return lst.sock.rec.Count(kSocketAccept) == 1; }));
    // The lowest free descriptor number becomes the limit, so the next one fails.
    rlimit old{};
    getrlimit(RLIMIT_NOFILE, &old);
    // Duplicating a descriptor shows which number is free next. The limit is one more than the
    // highest number allowed, so with a lowest free number of 12 a limit of 12 makes the next
    // descriptor fail with EMFILE.
    int lowest = fcntl(c1, F_DUPFD_CLOEXEC, 0);
    close(lowest);
    rlimit tight = old;
    tight.rlim_cur = rlim_t(lowest);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    TestSocket t(loop, "t");
    bool ok = lst.sock.core.Accept(t.core);
    int err = errno;
    // The limit covers the whole process, so it is put back before the first check that could
    // leave this function.
    setrlimit(RLIMIT_NOFILE, &old);
    ASSERT_FALSE(ok);
    EXPECT_EQ(err, EMFILE);
    auto start = std::chrono::steady_clock::now();
    // Rested, did not spin: nothing is ready now, and the next notice comes
    // no sooner than the back-off (timed from below, so a busy machine only
    // makes it later).
    Drain(loop);
    EXPECT_EQ(lst.sock.rec.Count(kSocketAccept), 1);
    ASSERT_TRUE(RunUntil(loop, [&] { return lst.sock.rec.Count(kSocketAccept) == 2; }));
    auto rested = std::chrono::steady_clock::now() - start;
    // The rest began inside Accept, shortly before "start" was read, so the measured time can come
    // out shorter than the back-off. The 100 ms allow for that.
    EXPECT_GE(rested, std::chrono::milliseconds(platform::kAcceptBackoffMs - 100));
    EXPECT_TRUE(lst.sock.core.Accept(t.core));
    close(c1);
}

// --- one queue ---

// The notice type of these tests: the program has its own.
struct TestNotice {
    std::string text;
    // The sending thread's number and its own running count, from which the receiver checks the
    // order.
    int thread = 0;
    int index = 0;
};

void PostsAndNoticesShareOneFifo(CEventLoop& loop) {
    Link l(loop);
    std::vector<std::string> order;
    l.rec().order = &order;
    loop.SetNoticeSink<TestNotice>(
        [&](const TestNotice& n) { order.push_back("notice" + n.text); });
    SendAll(l.peer, "data");
    ASSERT_TRUE(WaitBytes(l.core().Fd(), 4));
    // f1 is queued before the loop asks the kernel; what f1 queues comes after the
    // socket's read notice, in the order f1 queued it.
    loop.Post([&] {
        order.push_back("f1");
        l.core().PostEvent(kSocketRead, 0, 7);
        loop.Post([&] { order.push_back("f3"); });
        loop.PostNotice(TestNotice{"4"});
        loop.PostNotice(5);  // not the sink's type: dropped
        l.core().PostEvent(kSocketWrite, 0, 8);
    });
    Drain(loop);
    // "s:1" is the kernel's read notice; the "p" marks events sent with PostEvent. It stands
    // before everything f1 queued, because it joined the queue in the same round as f1. The notice
    // with 5 leaves no entry.
    std::vector<std::string> want = {"f1", "s:1", "s:1p", "f3", "notice4", "s:2p"};
    EXPECT_EQ(order, want);
    // The sink refers to "order", and the loop outlives this function, so the sink has to be
    // removed first.
    loop.SetNoticeSink<TestNotice>(nullptr);
}

struct RuleCase {
    const char* name;
    void (*run)(CEventLoop&);
};

// A new rule runs only once it is listed here. The name becomes part of the test's name, so it
// must be unique and made of letters, digits or underscores.
const RuleCase kRules[] = {
    {"ReadNoticeWaitsForRecv", ReadNoticeWaitsForRecv},
    {"LeftoverDataYieldsNextNotice", LeftoverDataYieldsNextNotice},
    {"ReadNoticeWithBytesAlreadyTakenIsDropped", ReadNoticeWithBytesAlreadyTakenIsDropped},
    {"WriteOnceAfterConnect", WriteOnceAfterConnect},
    {"WriteOnlyAfterSendWouldBlock", WriteOnlyAfterSendWouldBlock},
    {"SelectWhileWritableGivesOneWrite", SelectWhileWritableGivesOneWrite},
    {"RefusedConnectNotifiesOnce", RefusedConnectNotifiesOnce},
    {"ConnectFailingAtOnceStillNotifies", ConnectFailingAtOnceStillNotifies},
    {"CloseComesAfterBufferedData", CloseComesAfterBufferedData},
    {"ResetCarriesItsError", ResetCarriesItsError},
    {"ResetIsNoticedWhileReadsAreHeldBack", ResetIsNoticedWhileReadsAreHeldBack},
    {"NothingAfterLocalClose", NothingAfterLocalClose},
    {"StaleNoticesSkipSocketThatReusesTheFd", StaleNoticesSkipSocketThatReusesTheFd},
    {"NoHandlerFromInsideSocketCalls", NoHandlerFromInsideSocketCalls},
    {"AcceptIsReenabledByAccept", AcceptIsReenabledByAccept},
    {"AcceptBacksOffWhenOutOfDescriptors", AcceptBacksOffWhenOutOfDescriptors},
    {"PostsAndNoticesShareOneFifo", PostsAndNoticesShareOneFifo},
};

// Found by GoogleTest through its name. Without it a failing case would be printed as the raw
// bytes of the struct, which are mostly pointers.
void PrintTo(const RuleCase& rule, std::ostream* os) {
    *os << rule.name;
}

class NotificationRule : public ::testing::TestWithParam<RuleCase> {};

TEST_P(NotificationRule, HoldsOnLoopback) {
    // The depth is a global that outlives each case, so a high mark left by one rule would fail
    // the next.
    g_maxHandlerDepth = 0;
    CEventLoop loop;
    ASSERT_TRUE(loop.IsValid());
    GetParam().run(loop);
    EXPECT_LE(g_maxHandlerDepth, 1);
}

INSTANTIATE_TEST_SUITE_P(Sockets, NotificationRule, ::testing::ValuesIn(kRules),
                         [](const auto& info) { return std::string(info.param.name); });

// --- timers ---

TEST(EventLoopTimer, PeriodicRepeatsUntilKilledFromItsOwnCallback) {
    CEventLoop loop;
    int ticks = 0;
    // Declared ahead of the timer because the callback needs the id, which is known only when
    // StartTimer returns. The callback runs from the loop, so the id is set by then.
    platform::TimerId id = 0;
    id = loop.StartTimer(2, [&] {
        if (++ticks == 3) {
            EXPECT_TRUE(loop.StopTimer(id));
        }
    });
    ASSERT_TRUE(loop.RunUntil([&] { return ticks == 3; }, 2000));
    // Thirty milliseconds are fifteen periods of this timer, time enough for a timer that was not
    // stopped to show itself.
    EXPECT_FALSE(loop.RunUntil([&] { return ticks > 3; }, 30));
    EXPECT_FALSE(loop.StopTimer(id));
}

TEST(EventLoopTimer, SingleShotFiresOnceAndKilledOneNever) {
    CEventLoop loop;
    int first = 0, second = 0;
    loop.SetSingleShot(1, [&] { ++first; });
    platform::TimerId killed = loop.SetSingleShot(1, [&] { ++second; });
    EXPECT_TRUE(loop.StopTimer(killed));
    ASSERT_TRUE(loop.RunUntil([&] { return first == 1; }, 2000));
    EXPECT_FALSE(loop.RunUntil([&] { return first > 1 || second > 0; }, 30));
}

TEST(EventLoopTimer, ExpiryAlreadyQueuedIsDroppedWhenKilled) {
    CEventLoop loop;
    int a = 0, b = 0;
    // Captured by reference because the first callback is made before the timer it stops exists.
    platform::TimerId tb = 0;
    // Both due at once, so both expiries are queued in the same round.
    loop.SetSingleShot(0, [&] {
        ++a;
        loop.StopTimer(tb);
    });
    tb = loop.StartTimer(1, [&] { ++b; });
    // Lets both due times, 0 and 1 ms, pass before the loop first runs. Stopping tb then has to
    // withdraw an expiry that is already queued, not just a timer that is still waiting.
    usleep(3000);
    Drain(loop);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 0);
}

// --- posting and running ---

TEST(EventLoop, PostsFromManyThreadsArriveInEachThreadsOrder) {
    CEventLoop loop;
    constexpr int kThreads = 4, kEach = 2000;
    // This record and the counters are touched only by callbacks on the thread that runs the loop,
    // so they need no lock. Starting at -1 makes index 0 the expected first one.
    std::vector<int> last(kThreads, -1);
    int received = 0, outOfOrder = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                // Odd numbers go as functions and even ones as notices, so each step from i - 1 to
                // i crosses between the two kinds and shows that they share one order.
                if (i % 2)
                    loop.Post([&, t, i] {
                        outOfOrder += last[t] != i - 1;
                        last[t] = i;
                        ++received;
                    });
                else
                    loop.PostNotice(TestNotice{"", t, i});
            }
        });
    }
    // The threads may post before this is set. Nothing is dispatched until RunUntil below, and the
    // test counts on those early notices reaching the sink, as all 8000 must arrive.
    loop.SetNoticeSink<TestNotice>([&](const TestNotice& n) {
        outOfOrder += last[n.thread] != n.index - 1;
        last[n.thread] = n.index;
        ++received;
    });
    EXPECT_TRUE(loop.RunUntil([&] { return received == kThreads * kEach; }, 10000));
    // Reached even if the wait above failed, since that is an EXPECT. Destroying a thread that was
    // not joined would end the whole program.
    for (auto& th : threads) th.join();
    EXPECT_EQ(outOfOrder, 0);
}

TEST(EventLoop, StopFromAnotherThreadEndsRun) {
    CEventLoop loop;
    bool ran = false;
    loop.Post([&] { ran = true; });
    // Stop may come before Run has been entered; Run must return in that case too. Whether the
    // posted function ran by then is left open, so the later RunUntil waits for it.
    std::thread stopper([&] { loop.Stop(); });
    loop.Run();
    stopper.join();
    // Stop is spent: the loop runs again afterwards (an exit pump after the main run).
    EXPECT_TRUE(loop.RunUntil([&] { return ran; }, 2000));
}

TEST(EventLoop, NestedRunInsideHandlerKeepsDispatchingAndStopEndsAllLevels) {
    CEventLoop loop;
    int inner = 0;
    bool nestedDone = false, afterStop = false;
    loop.Post([&] {
        loop.Post([&] { ++inner; });
        nestedDone = loop.RunUntil([&] { return inner == 1; }, 2000);
        // Posted rather than called, so that Stop runs from within the nested loop below, two
        // levels deep.
        loop.Post([&] { loop.Stop(); });
        loop.RunUntil([] { return false; }, 5000);  // left by Stop, as is the outer Run
        afterStop = true;
    });
    auto start = std::chrono::steady_clock::now();
    loop.Run();
    EXPECT_TRUE(nestedDone);
    EXPECT_TRUE(afterStop);
    // Had Stop not left the nested loop, its 5 s bound would have.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5))
        << "the nested loop ran to its bound: Stop did not end it";
}

TEST(EventLoop, RunUntilGivesUpAtItsTimeout) {
    CEventLoop loop;
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(loop.RunUntil([] { return false; }, 20));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
}

TEST(EventLoop, ThrowingHandlerDoesNotStopTheLoop) {
    CEventLoop loop;
    bool after = false;
    // The exception must be caught around this one handler, so that the function queued behind it
    // still runs.
    loop.Post([] { throw std::runtime_error("handler failed"); });
    loop.Post([&] { after = true; });
    EXPECT_TRUE(loop.RunUntil([&] { return after; }, 2000));
}

TEST(EventLoop, WatchedFdCallsOncePerReadinessUntilUnwatched) {
    CEventLoop loop;
    int fds[2];
    // The pipe must not block: the callback reads until read() fails on the empty pipe, and a
    // blocking read would hang the loop there.
    ASSERT_EQ(pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
    int calls = 0;
    platform::WatchId id = loop.WatchReadable(fds[0], [&] {
        char c;
        while (read(fds[0], &c, 1) == 1) {
        }
        ++calls;
    });
    ASSERT_NE(id, 0u);
    // Two bytes are one readiness: the callback takes both, so one call is expected and the drain
    // adds none.
    ASSERT_EQ(write(fds[1], "ab", 2), 2);
    ASSERT_TRUE(loop.RunUntil([&] { return calls == 1; }, 2000));
    Drain(loop);
    EXPECT_EQ(calls, 1);
    ASSERT_EQ(write(fds[1], "c", 1), 1);
    ASSERT_TRUE(loop.RunUntil([&] { return calls == 2; }, 2000));
    EXPECT_TRUE(loop.Unwatch(id));
    // This byte stays unread and keeps the pipe readable, so a watch still in place would call
    // back during the drain.
    ASSERT_EQ(write(fds[1], "d", 1), 1);
    Drain(loop);
    EXPECT_EQ(calls, 2);
    close(fds[0]);
    close(fds[1]);
}

TEST(EventLoop, MainLoopIsWhatTheProgramInstalled) {
    // Relies on no earlier test in the same process having left a loop installed.
    EXPECT_EQ(platform::MainLoop(), nullptr);
    {
        CEventLoop loop;
        platform::SetMainLoop(&loop);
        EXPECT_EQ(platform::MainLoop(), &loop);
    }
    EXPECT_EQ(platform::MainLoop(), nullptr);  // a destroyed loop uninstalls itself
}

}  // namespace
