#pragma once
// Shared pieces of the transport tests: a main loop installed for the test,
// and a socket that records what it hears.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "net/connection_manager.h"
#include "net/layered_socket.h"
#include "platform/event_loop.h"
#include "tests/support/hang_guard.h"
#include "tests/support/test_settings.h"

// A connection manager's engine with no tasks and no peers.
struct NoEngine : INetEngineServices {
    CStreamLink* NewPeerLink() override { return nullptr; }
    bool HasTasks() override { return false; }
    int GetUploadSlotsKept() override { return 0; }
};

struct LoopEnv {
    platform::CEventLoop loop;
    LoopEnv() { platform::SetMainLoop(&loop); }
    ~LoopEnv() { platform::SetMainLoop(nullptr); }
    ::testing::AssertionResult RunUntil(const std::function<bool()>& done, int ms = 20000) {
        return testsupport::Awaited(loop.RunUntil(done, ms), ms);
    }
};

// Records its notices ("connect 0", "receive 0" ...) and what it reads.
class CRecordingSocket : public CLayeredSocket {
public:
    void OnAccept(int e) override { Note("accept", e); }
    void OnClose(int e) override { Note("close", e); }
    void OnConnect(int e) override {
        Note("connect", e);
        connectError = e;
        connected = true;
    }
    void OnReceive(int e) override {
        Note("receive", e);
        char buf[65536];
        int n = Receive(buf, sizeof buf);
        if (n > 0) data.append(buf, size_t(n));
    }
    void OnSend(int e) override { Note("send", e); }
    using CLayeredSocket::PostCall;
    using CLayeredSocket::PostEvent;

    void Note(const char* what, int e) {
        events.push_back(std::string(what) + " " + std::to_string(e));
    }
    bool Heard(const std::string& what) const {
        for (const auto& e : events)
            if (e.rfind(what, 0) == 0) return true;
        return false;
    }

    std::vector<std::string> events;
    std::string data;
    bool connected = false;
    int connectError = -1;
};

// A listening socket that accepts into one server-side socket.
class CAcceptor : public CRecordingSocket {
public:
    void OnAccept(int e) override {
        Note("accept", e);
        Accept(server);
        server.AsyncSelect(platform::kSocketAllEvents);
    }
    CRecordingSocket server;
};

inline unsigned LocalPort(CLayeredSocket& s) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    s.GetSockName(reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

// A TCP port held for one test: bound on 127.0.0.1 with SO_REUSEADDR but not
// listening. While it is held the kernel hands the port to no other socket
// (neither to a bind of port 0 nor to a connect), yet the code under test
// can bind it too (our listen socket, like most servers, binds with
// SO_REUSEADDR) and take it over with listen(). Release it once the real
// listener is up; a port still held refuses connections.
class CReservedPort {
public:
    CReservedPort() {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            m_port = ntohs(a.sin_port);
    }
    ~CReservedPort() { Release(); }
    CReservedPort(const CReservedPort&) = delete;
    CReservedPort& operator=(const CReservedPort&) = delete;

    // 0 when no port could be had.
    unsigned Port() const { return m_port; }
    void Release() {
        if (m_fd >= 0) close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
    unsigned m_port = 0;
};

// Binds through `bind` (the code under test) on a held port and returns the
// port, or 0. A program that binds ports it chose earlier, outside our
// reservations, can still take a held one (SO_REUSEADDR lets it in while
// nothing listens): the next held port is tried then.
template <class Bind>
unsigned BindOnReservedPort(Bind&& bind) {
    for (int attempt = 0; attempt < 10; ++attempt) {
        CReservedPort reserved;
        if (reserved.Port() != 0 && bind(reserved.Port())) return reserved.Port();
    }
    return 0;
}

// The connection manager listening on a held port (ListenPort set to it).
inline unsigned ListenOnReservedPort(testsupport::CTestSettings& settings, CConnectionManager& cm) {
    return BindOnReservedPort([&](unsigned port) {
        settings.Set(Setting::ListenPort, int(port));
        return cm.StartListening();
    });
}

// A TCP port that was free a moment ago: bound and released, so another
// socket may take it before the caller does. Only for callers that try again
// when the port turns out taken; others hold a CReservedPort.
inline unsigned FreePort() {
    return CReservedPort().Port();
}
