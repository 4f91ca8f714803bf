#pragma once
// Shared pieces of the transport tests: a main loop installed for the test,
// and a socket that records what it hears.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "net/async_socket_ex.h"
#include "net/connection_manager.h"
#include "platform/event_loop.h"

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
    bool RunUntil(const std::function<bool()>& done, int ms = 5000) {
        return loop.RunUntil(done, ms);
    }
};

// Records its notices ("connect 0", "receive 0" ...) and what it reads.
class CRecordingSocket : public CAsyncSocketEx {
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
    using CAsyncSocketEx::PostCall;
    using CAsyncSocketEx::PostEvent;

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
        server.AsyncSelect(SE_ALL);
    }
    CRecordingSocket server;
};

inline unsigned LocalPort(CAsyncSocketEx& s) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    s.GetSockName(reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

// A free TCP port on 127.0.0.1 (bound and released; good enough for tests).
inline unsigned FreePort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}
