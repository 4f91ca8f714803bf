#pragma once
// Helpers for tests that run sockets on a CEventLoop over 127.0.0.1.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/async_socket_core.h"
#include "platform/event_loop.h"
#include "tests/support/hang_guard.h"

namespace looptest {

using platform::CAsyncSocketCore;
using platform::CEventLoop;
using platform::SocketNotice;

// Handlers running at once; a handler called from inside another one (or from inside a
// socket call made by one) shows as a depth above 1.
inline int g_handlerDepth = 0;
inline int g_maxHandlerDepth = 0;

struct HandlerScope {
    HandlerScope() {
        ++g_handlerDepth;
        if (g_handlerDepth > g_maxHandlerDepth) g_maxHandlerDepth = g_handlerDepth;
    }
    ~HandlerScope() { --g_handlerDepth; }
};

// Records every notice; an optional reaction runs inside the handler.
struct Recorder : platform::ISocketHandler {
    std::vector<SocketNotice> notices;
    std::vector<std::pair<int, sockaddr_in>> lookups;
    std::function<void(const SocketNotice&)> react;
    std::vector<std::string>* order = nullptr;  // shared log of dispatch order
    std::string name;

    void OnSocketNotice(const SocketNotice& n) override {
        HandlerScope scope;
        notices.push_back(n);
        if (order) order->push_back(name + ":" + std::to_string(n.event) + (n.posted ? "p" : ""));
        if (react) react(n);
    }
    void OnLookupDone(int error, const sockaddr_in& address) override {
        HandlerScope scope;
        lookups.emplace_back(error, address);
    }
    int Count(uint32_t event) const {
        int n = 0;
        for (const auto& x : notices) n += x.event == event;
        return n;
    }
    int ErrorOf(uint32_t event) const {
        for (const auto& x : notices)
            if (x.event == event) return x.error;
        return -1;
    }
};

// A socket of the loop with its own recorder.
struct TestSocket {
    Recorder rec;
    CAsyncSocketCore core;
    explicit TestSocket(CEventLoop& loop, std::string name = "s") : core(loop, rec) {
        rec.name = std::move(name);
    }
};

inline sockaddr_in Loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

inline uint16_t PortOf(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

// A plain blocking listen socket on 127.0.0.1 and an ephemeral port.
inline int RawListener() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Loopback(0);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(listen(fd, 16), 0);
    return fd;
}

inline int RawConnect(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Loopback(port);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    return fd;
}

// Dispatches until two rounds in a row find nothing to do: everything the kernel has
// ready now has been noticed.
inline void Drain(CEventLoop& loop) {
    int idle = 0;
    for (int i = 0; i < 1000 && idle < 2; ++i) idle = loop.ProcessEvents(0) ? 0 : idle + 1;
}

inline ::testing::AssertionResult RunUntil(CEventLoop& loop, const std::function<bool()>& done,
                                           int ms = 20000) {
    return testsupport::Awaited(loop.RunUntil(done, ms), ms);
}

// Waits (bounded) until fd's poll state has one of the bits, without consuming anything.
inline bool WaitPoll(int fd, short bits, int ms = 3000) {
    pollfd p{fd, bits, 0};
    return poll(&p, 1, ms) == 1 && (p.revents & bits);
}

inline int BytesWaiting(int fd) {
    int n = 0;
    ioctl(fd, FIONREAD, &n);
    return n;
}

inline void SendAll(int fd, const std::string& data) {
    ASSERT_EQ(send(fd, data.data(), data.size(), MSG_NOSIGNAL), ssize_t(data.size()));
}

// Waits until fd has at least n bytes buffered.
inline bool WaitBytes(int fd, int n, int ms = 3000) {
    for (int waited = 0; waited < ms; waited += 1) {
        if (BytesWaiting(fd) >= n) return true;
        usleep(1000);
    }
    return false;
}

}  // namespace looptest
