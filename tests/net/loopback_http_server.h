#pragma once
// A scripted HTTP server on a loopback address for the transport tests. It
// runs on a thread of its own, accepts one connection at a time, reads one
// request (head and Content-Length body) and hands it to the test's script,
// which writes whatever it wants to the connection: a proper response, a
// truncated one, or nothing at all.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/string_utils.h"

namespace testsupport {

struct SeenRequest {
    std::string head;  // request line and header lines, without the blank line
    std::string method, target;
    std::map<std::string, std::string> headers;  // lower-case names
    std::string body;

    std::string Header(const std::string& lowerName) const {
        auto it = headers.find(lowerName);
        return it == headers.end() ? std::string() : it->second;
    }
};

class CLoopbackHttpServer {
public:
    // What the script tells the server to do with the connection afterwards.
    enum class After { Close, KeepOpen };
    using Script = std::function<After(const SeenRequest&, int fd)>;

    explicit CLoopbackHttpServer(Script script, const char* address = "127.0.0.1")
        : m_script(std::move(script)) {
        m_listen = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, address, &a.sin_addr);
        socklen_t len = sizeof a;
        if (bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            listen(m_listen, 16) != 0)
            std::abort();
        getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
        m_address = address;
        {
            std::lock_guard g(Registry().lock);
            Registry().servers.push_back(this);
        }
        m_thread = std::thread([this] { Serve(); });
    }

    ~CLoopbackHttpServer() {
        {
            std::lock_guard g(Registry().lock);
            std::erase(Registry().servers, this);
        }
        m_stop = true;
        m_thread.join();
        close(m_listen);
        for (int fd : m_held) close(fd);
    }

    unsigned Port() const { return m_port; }
    std::string Url(const std::string& path) const {
        return "http://" + m_address + ":" + std::to_string(m_port) + path;
    }
    std::vector<SeenRequest> Requests() const {
        std::lock_guard g(m_lock);
        return m_requests;
    }
    size_t RequestCount() const {
        std::lock_guard g(m_lock);
        return m_requests.size();
    }
    // A connection waits to be taken, or one is being read or answered.
    bool AtWork() const {
        pollfd p{m_listen, POLLIN, 0};
        return m_working || poll(&p, 1, 0) > 0;
    }
    // Any live server at work: a test that moves a fake clock holds it while
    // one is, so that no fake time-out overtakes a thread the machine is
    // slow to run.
    static bool AnyAtWork() {
        std::lock_guard g(Registry().lock);
        for (const CLoopbackHttpServer* s : Registry().servers)
            if (s->AtWork()) return true;
        return false;
    }

    static void Send(int fd, std::string_view bytes) {
        while (!bytes.empty()) {
            ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return;
            bytes.remove_prefix(size_t(n));
        }
    }
    // A complete response with Content-Length.
    static std::string Response(const std::string& status, const std::string& body,
                                const std::string& extraHeaders = "") {
        return "HTTP/1.0 " + status + "\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\n" + extraHeaders + "\r\n" + body;
    }

    // Runs `round` (one turn of the test's loop, the clock held) while any
    // server is at work; 20 s at most, a hang guard.
    template <class Round>
    static void WhileAnyAtWork(Round&& round) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (AnyAtWork() && std::chrono::steady_clock::now() < end) round();
    }

private:
    bool WaitReadable(int fd, int ms) {
        pollfd p{fd, POLLIN, 0};
        return poll(&p, 1, ms) > 0;
    }

    void Serve() {
        while (!m_stop) {
            if (!WaitReadable(m_listen, 20)) continue;
            m_working = true;
            int fd = accept(m_listen, nullptr, nullptr);
            if (fd < 0) {
                m_working = false;
                continue;
            }
            SeenRequest r;
            if (!ReadRequest(fd, r)) {
                close(fd);
                m_working = false;
                continue;
            }
            {
                std::lock_guard g(m_lock);
                m_requests.push_back(r);
            }
            if (m_script(r, fd) == After::KeepOpen)
                m_held.push_back(fd);
            else
                close(fd);
            m_working = false;
        }
    }

    bool ReadRequest(int fd, SeenRequest& r) {
        std::string data;
        size_t end;
        // A busy machine may be slow to send it: up to 20 s, a stop ends it.
        int waited = 0;
        while ((end = data.find("\r\n\r\n")) == std::string::npos) {
            if (m_stop) return false;
            if (!WaitReadable(fd, 20)) {
                if ((waited += 20) >= 20000) return false;
                continue;
            }
            char buf[4096];
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0) return false;
            data.append(buf, size_t(n));
        }
        r.head = data.substr(0, end);
        r.body = data.substr(end + 4);
        size_t lineEnd = r.head.find("\r\n");
        std::string first = r.head.substr(0, lineEnd);
        size_t s1 = first.find(' '), s2 = first.find(' ', s1 + 1);
        r.method = first.substr(0, s1);
        r.target = first.substr(s1 + 1, s2 - s1 - 1);
        size_t pos = lineEnd;
        while (pos != std::string::npos && pos < r.head.size()) {
            size_t next = r.head.find("\r\n", pos + 2);
            std::string line = r.head.substr(
                pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
            size_t colon = line.find(':');
            if (colon != std::string::npos) {
                size_t v = line.find_first_not_of(' ', colon + 1);
                r.headers[ToLowerAscii(line.substr(0, colon))] =
                    v == std::string::npos ? "" : line.substr(v);
            }
            pos = next;
        }
        size_t want = size_t(StringToInt64(r.Header("content-length")));
        while (r.body.size() < want) {
            if (m_stop || !WaitReadable(fd, 2000)) return false;
            char buf[65536];
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0) return false;
            r.body.append(buf, size_t(n));
        }
        return true;
    }

    Script m_script;
    int m_listen = -1;
    unsigned m_port = 0;
    std::string m_address;
    struct ServerRegistry {
        std::mutex lock;
        std::vector<const CLoopbackHttpServer*> servers;
    };
    static ServerRegistry& Registry() {
        static ServerRegistry registry;
        return registry;
    }

    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_working{false};
    std::thread m_thread;
    mutable std::mutex m_lock;
    std::vector<SeenRequest> m_requests;
    std::vector<int> m_held;
};

}  // namespace testsupport
