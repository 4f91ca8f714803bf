#pragma once
// A non-blocking IPv4 socket whose readiness arrives as notices through a CEventLoop,
// with the notification rules stated in event_loop.h. The socket calls below are the
// ones the layer above must use (not the raw fd), because they keep those rules: Recv
// re-enables read notices, a Send that would block enables one write notice, Accept
// re-enables accept notices, Close drops what is still queued.
//
// Calls return false or -1 with errno set on failure (EWOULDBLOCK when the operation is
// under way or would block). Sends never raise SIGPIPE. Everything here belongs to the
// loop's thread.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <cstdint>
#include <string>

#include "platform/event_loop.h"

namespace platform {

// Event bits; the values are those of the asynchronous-select masks the socket layer
// above was designed with, so masks pass through unchanged.
inline constexpr uint32_t kSocketRead = 1;
inline constexpr uint32_t kSocketWrite = 2;
inline constexpr uint32_t kSocketOob = 4;  // accepted in masks, never notified
inline constexpr uint32_t kSocketAccept = 8;
inline constexpr uint32_t kSocketConnect = 16;
inline constexpr uint32_t kSocketClose = 32;
inline constexpr uint32_t kSocketAllEvents = 63;

// How long a listen socket rests after Accept ran out of descriptors.
inline constexpr uint32_t kAcceptBackoffMs = 1000;

struct SocketNotice {
    uint32_t event = 0;   // one kSocket* bit
    int error = 0;        // errno value, 0 for none
    bool posted = false;  // from PostEvent rather than from the socket itself
    uint32_t tag = 0;     // PostEvent's tag; 0 for the socket's own notices
};

class ISocketHandler {
public:
    virtual void OnSocketNotice(const SocketNotice& notice) = 0;
    // End of StartLookup: error 0 and the first IPv4 address of the host with the
    // requested port, or a getaddrinfo code (EAI_*, see ResolveIpv4).
    virtual void OnLookupDone(int error, const sockaddr_in& address) = 0;

protected:
    ~ISocketHandler() = default;
};

class CAsyncSocketCore final : private CEventLoop::ISocketRegistration {
public:
    // The loop must outlive the socket; the handler must outlive it or Close it first.
    CAsyncSocketCore(CEventLoop& loop, ISocketHandler& handler);
    ~CAsyncSocketCore();  // Close
    CAsyncSocketCore(const CAsyncSocketCore&) = delete;
    CAsyncSocketCore& operator=(const CAsyncSocketCore&) = delete;

    // SOCK_STREAM or SOCK_DGRAM. EALREADY when the socket exists.
    bool Create(int type = SOCK_STREAM);
    bool IsOpen() const { return m_fd >= 0; }
    int Fd() const { return m_fd; }  // for getsockname, setsockopt and the like
    // This registration's id: new for every Create and Accept, 0 while closed.
    uint64_t Id() const { return m_id; }

    // Stores the mask of wanted notices and re-enables read, accept and (with
    // kSocketWrite, once connected) write notices. Without a socket it only stores.
    bool Select(uint32_t mask);
    uint32_t Mask() const { return m_mask; }

    bool Bind(const sockaddr_in& address);
    bool Listen(int backlog);
    // True when connected at once; else false with EWOULDBLOCK while under way, or the
    // error of a failed attempt. Either way one connect notice follows.
    bool Connect(const sockaddr_in& address);
    // Accepts one connection into target (closed, of the same loop), which takes this
    // socket's mask and gets one write notice when writable. False with EWOULDBLOCK
    // when none is waiting.
    bool Accept(CAsyncSocketCore& target, sockaddr_in* peer = nullptr);
    ssize_t Recv(void* buffer, size_t length, int flags = 0);
    ssize_t Send(const void* data, size_t length, int flags = 0);
    ssize_t RecvFrom(void* buffer, size_t length, int flags, sockaddr_in* from);
    ssize_t SendTo(const void* data, size_t length, int flags, const sockaddr_in& to);
    bool ShutDown(int how);
    // Closes the fd; the socket's queued notices and its running lookup are dropped.
    void Close() override;

    // Queues a notice of the caller's own for this socket (a layer's event), in the same
    // FIFO as the socket's notices, delivered whatever the mask (the caller gates it);
    // dropped if the socket is closed before dispatch.
    // False (ENOTSOCK) when the socket does not exist.
    bool PostEvent(uint32_t event, int error, uint32_t tag = 0);

    // Looks host up on a worker thread; OnLookupDone follows through the loop unless
    // the socket is closed or another lookup is started first. Needs an open socket.
    bool StartLookup(const std::string& host, uint16_t port);
    void CancelLookup();
    bool LookupRunning() const { return m_lookupRunning; }

private:
    friend class CEventLoop;
    enum class State : uint8_t { kNone, kCreated, kConnecting, kConnected, kListening, kDatagram };

    void Open(int fd, int type, State state);
    void OnEpoll(uint32_t events) override;
    void Dispatch(const CEventLoop::Item& item) override;
    void Notify(uint32_t event, int error);
    void NoteClosed(int error);
    void UpdateInterest(bool repoll = false);
    uint32_t WantedEvents() const;
    void RearmRead();
    void StartAcceptBackoff();

    CEventLoop& m_loop;
    ISocketHandler& m_handler;
    int m_fd = -1;
    int m_type = SOCK_STREAM;
    uint64_t m_id = 0;
    State m_state = State::kNone;
    uint32_t m_mask = 0;
    uint32_t m_interest = 0;  // events registered with epoll; 0: not registered
    bool m_readArmed = false;
    bool m_writeArmed = false;
    bool m_acceptArmed = false;
    bool m_closeNoted = false;
    TimerId m_backoffTimer = 0;
    uint64_t m_lookupSeq = 0;
    bool m_lookupRunning = false;
};

// Blocking IPv4 lookup of a dotted address or host name: 0 and *out filled (address and
// port), or a getaddrinfo code (EAI_NONAME, EAI_AGAIN ...; with EAI_SYSTEM errno tells).
int ResolveIpv4(const std::string& host, uint16_t port, sockaddr_in* out);

// Raises the soft limit of open descriptors to the hard limit; the program calls it
// once at start. False when the limit could not be raised.
bool RaiseOpenFileLimit();

}  // namespace platform
