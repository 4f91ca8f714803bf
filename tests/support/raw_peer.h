#pragma once
// A scripted remote peer over a plain blocking loopback socket, for tests
// that run it on a thread of their own beside the engine's loop: it sends
// exactly the bytes it is given and reads what comes back with time limits.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "core/encoding.h"

namespace peertest {

class CRawPeer {
public:
    CRawPeer() = default;
    ~CRawPeer() { Close(); }
    CRawPeer(const CRawPeer&) = delete;
    CRawPeer& operator=(const CRawPeer&) = delete;

    bool Connect(unsigned port, const char* ip = "127.0.0.1") {
        Close();
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        if (m_fd < 0) return false;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        inet_pton(AF_INET, ip, &a.sin_addr);
        return connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    void Close() {
        if (m_fd >= 0) close(m_fd);
        m_fd = -1;
        m_closed = false;
        m_buffer.clear();
    }
    bool Send(const std::string& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += size_t(n);
        }
        return true;
    }
    // Exactly n bytes within ms; false when the connection ends or time runs out.
    bool Read(size_t n, std::string& out, int ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (m_buffer.size() < n) {
            if (Fill(end) <= 0) return false;
        }
        out = m_buffer.substr(0, n);
        m_buffer.erase(0, n);
        return true;
    }
    // One framed message's body (empty for a keep-alive). Nothing is taken
    // from the stream unless the whole message is there in time.
    bool ReadMessage(std::string& body, int ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            if (m_buffer.size() >= 4) {
                const size_t n = ReadUInt32BE(m_buffer.data());
                if (m_buffer.size() >= 4 + n) {
                    body = m_buffer.substr(4, n);
                    m_buffer.erase(0, 4 + n);
                    return true;
                }
            }
            if (Fill(end) <= 0) return false;
        }
    }
    // The other side ended the connection (seen by a read).
    bool IsClosed() const { return m_closed; }
    // The other side closed (end of stream or reset) within ms; data that
    // still arrives is read and dropped.
    bool WaitClosed(int ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            const int r = Fill(end);
            if (r < 0) return true;
            if (r == 0) return false;  // time is up, still open
            m_buffer.clear();
        }
    }

private:
    // 1: read something; 0: time is up; -1: closed or failed.
    int Fill(std::chrono::steady_clock::time_point end) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              end - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) return 0;
        pollfd p{m_fd, POLLIN, 0};
        const int r = poll(&p, 1, int(left));
        if (r == 0) return 0;
        if (r < 0) return -1;
        char chunk[65536];
        const ssize_t n = recv(m_fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
            m_closed = true;
            return -1;
        }
        m_buffer.append(chunk, size_t(n));
        return 1;
    }

    int m_fd = -1;
    bool m_closed = false;
    std::string m_buffer;
};

}  // namespace peertest
