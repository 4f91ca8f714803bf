/*
 * Pairs a non-blocking IPv4 datagram socket with an eventfd, so that a thread blocked in poll can
 * be released without any network traffic. Open creates both descriptors or neither, and Close
 * drops both. WaitReadable polls the two together; Wake makes the eventfd readable, and the wait
 * that sees it clears it again.
 */
#include "platform/udp_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

CUdpSocket::~CUdpSocket() {
    Close();
}

bool CUdpSocket::Open(uint32_t address, uint16_t port) {
    Close();
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    // Already in network order, unlike the port, which is converted above.
    local.sin_addr.s_addr = address;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        // close may overwrite errno, so the cause of the failure is kept across it.
        int error = errno;
        ::close(fd);
        errno = error;
        return false;
    }
    int wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake < 0) {
        int error = errno;
        ::close(fd);
        errno = error;
        return false;
    }
    // Stored only once both descriptors exist, so an open socket also has its wake descriptor.
    m_fd = fd;
    m_wakeFd = wake;
    return true;
}

void CUdpSocket::Close() {
    if (m_fd >= 0) ::close(m_fd);
    if (m_wakeFd >= 0) ::close(m_wakeFd);
    // Resetting to -1 makes a second Close, such as the destructor's, do nothing.
    m_fd = -1;
    m_wakeFd = -1;
}

bool CUdpSocket::SetReceiveBufferSize(int bytes) {
    if (m_fd < 0) {
        errno = EBADF;
        return false;
    }
    return ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) == 0;
}

uint16_t CUdpSocket::GetLocalPort() const {
    if (m_fd < 0) return 0;
    sockaddr_in local{};
    socklen_t size = sizeof local;
    // Asks the kernel, so the real port is found even when Open was given port 0.
    if (::getsockname(m_fd, reinterpret_cast<sockaddr*>(&local), &size) != 0) return 0;
    return ntohs(local.sin_port);
}

ssize_t CUdpSocket::SendTo(const void* data, size_t length, const sockaddr_in& to) {
    if (m_fd < 0) {
        errno = EBADF;
        return -1;
    }
    return ::sendto(m_fd, data, length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to),
                    sizeof to);
}

ssize_t CUdpSocket::ReceiveFrom(void* buffer, size_t capacity, sockaddr_in* from,
                                size_t* fullLength) {
    if (m_fd < 0) {
        errno = EBADF;
        return -1;
    }
    sockaddr_in sender{};
    socklen_t size = sizeof sender;
    // MSG_TRUNC makes the result the datagram's real length, so a cut one is recognised.
    ssize_t n =
        ::recvfrom(m_fd, buffer, capacity, MSG_TRUNC, reinterpret_cast<sockaddr*>(&sender), &size);
    if (n < 0) return -1;
    if (from) *from = sender;
    if (fullLength) *fullLength = size_t(n);
    // A 2000-byte datagram read with a capacity of 1500 stores 2000 in fullLength and returns
    // 1500. A result of 0 is an empty datagram, not an end of stream.
    return n > ssize_t(capacity) ? ssize_t(capacity) : n;
}

int CUdpSocket::WaitReadable(int timeoutMs) {
    if (m_fd < 0) {
        errno = EBADF;
        return -1;
    }
    pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
    int rc = ::poll(fds, 2, timeoutMs < 0 ? -1 : timeoutMs);
    // A signal counts as an early time-out, so 0 does not prove that the whole time has passed.
    if (rc < 0) return errno == EINTR ? 0 : -1;
    // The wake is looked at first and wins over a waiting datagram, which stays queued for the
    // next call.
    if (fds[1].revents & POLLIN) {
        uint64_t count = 0;
        // Reading sets the eventfd's counter back to zero, so several Wakes before this point
        // release just one wait.
        ssize_t ignored = ::read(m_wakeFd, &count, sizeof count);
        (void)ignored;
        return 0;
    }
    // An error on the socket (a bounced datagram) also wakes the reader; its receive call
    // collects the error.
    return fds[0].revents ? 1 : 0;
}

void CUdpSocket::Wake() {
    if (m_wakeFd < 0) return;
    uint64_t one = 1;
    // The counter keeps a Wake that comes before the wait. The write can find no room only when
    // the counter is full, and then the descriptor is readable anyway.
    ssize_t ignored = ::write(m_wakeFd, &one, sizeof one);
    (void)ignored;
}

bool CUdpSocket::HasDatagramWaiting() const {
    if (m_fd < 0) return false;
    pollfd fd = {m_fd, POLLIN, 0};
    return ::poll(&fd, 1, 0) > 0 && (fd.revents & POLLIN);
}

}  // namespace platform
