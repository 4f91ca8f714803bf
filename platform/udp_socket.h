#pragma once
// A bound, non-blocking IPv4 datagram socket for worker threads that block on it: one
// thread may wait in WaitReadable while another calls Wake to let it go (the engine's UDP
// receive thread and its stop request). Failures are false or -1 with errno set.
#include <netinet/in.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace platform {

class CUdpSocket {
public:
    CUdpSocket() = default;
    ~CUdpSocket();  // Close
    CUdpSocket(const CUdpSocket&) = delete;
    CUdpSocket& operator=(const CUdpSocket&) = delete;

    // Binds to the address (network order; INADDR_ANY for every local address) and port.
    // An open socket is closed first.
    bool Open(uint32_t address, uint16_t port);
    // Nothing may wait on the socket or use it any more.
    void Close();
    bool IsOpen() const { return m_fd >= 0; }
    // SO_RCVBUF; the kernel may cap it. False with errno on failure.
    bool SetReceiveBufferSize(int bytes);
    // The bound port in host order, 0 when closed.
    uint16_t GetLocalPort() const;

    // Bytes sent, or -1 with errno (EAGAIN, ENOBUFS when the kernel has no room now).
    ssize_t SendTo(const void* data, size_t length, const sockaddr_in& to);
    // Takes one datagram: copies at most capacity bytes into the buffer and stores the
    // datagram's full length (larger than capacity when it was cut; the rest is lost) and
    // its sender. -1 with errno, EAGAIN when none is waiting.
    ssize_t ReceiveFrom(void* buffer, size_t capacity, sockaddr_in* from, size_t* fullLength);
    // Waits up to timeoutMs (negative: no limit) until a datagram is waiting or Wake is
    // called. 1 readable, 0 woken or timed out, -1 error.
    int WaitReadable(int timeoutMs);
    // Any thread: makes the current or next WaitReadable return 0.
    void Wake();
    // Whether a datagram is waiting right now (any thread; for quiescence checks).
    bool HasDatagramWaiting() const;

private:
    int m_fd = -1;
    int m_wakeFd = -1;
};

}  // namespace platform
