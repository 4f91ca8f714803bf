/*
 * Turns epoll readiness on one IPv4 socket into queued notices and makes the socket calls that
 * switch those notices back on. An epoll event enters at OnEpoll, which clears the matching armed
 * flag and queues an item under the socket's id; the item comes back through Dispatch, which calls
 * the handler. State, mask and armed flags together decide what WantedEvents asks of epoll, and a
 * change to them takes effect only at the next UpdateInterest. Queued items, the backoff timer and
 * lookup threads carry the id, which is new for each opened fd, so late results cannot reach a
 * socket opened afterwards in the same object.
 */
#include "platform/async_socket_core.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <thread>

namespace platform {
namespace {

// Reading SO_ERROR also clears it in the kernel, so a caller must keep the value: a second call
// for the same failure returns 0. If getsockopt fails, its own errno is returned instead of a
// false "no error".
int PendingError(int fd) {
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
    return err;
}

// A failed ioctl counts as nothing waiting.
int BytesWaiting(int fd) {
    int n = 0;
    if (ioctl(fd, FIONREAD, &n) != 0) return 0;
    return n;
}

// After these errors the connection stays in the backlog, so an immediate retry would most likely
// fail the same way; Accept rests instead.
bool IsOutOfDescriptors(int err) {
    return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM;
}

// Keeps errno across bookkeeping that follows a socket call.
class CErrnoKeeper {
public:
    CErrnoKeeper() : m_errno(errno) {}
    // Runs after the return value has been computed, so the caller sees the errno of the socket
    // call and not that of an epoll_ctl or close made since.
    ~CErrnoKeeper() { errno = m_errno; }

private:
    int m_errno;
};

}  // namespace

CAsyncSocketCore::CAsyncSocketCore(CEventLoop& loop, ISocketHandler& handler)
    : m_loop(loop), m_handler(handler) {}

CAsyncSocketCore::~CAsyncSocketCore() {
    Close();
}

// Leaves the fd unregistered with epoll: callers set the remaining armed flags and then call
// UpdateInterest. m_mask is not reset, so a mask selected before Create applies to the new socket.
void CAsyncSocketCore::Open(int fd, int type, State state) {
    m_fd = fd;
    m_type = type;
    m_state = state;
    m_id = m_loop.NewId();
    m_loop.m_sockets[m_id] = this;
    m_interest = 0;
    m_readArmed = true;
    m_writeArmed = false;
    m_acceptArmed = false;
    m_closeNoted = false;
}

bool CAsyncSocketCore::Create(int type) {
    if (m_fd >= 0) {
        errno = EALREADY;
        return false;
    }
    if (type != SOCK_STREAM && type != SOCK_DGRAM) {
        errno = EINVAL;
        return false;
    }
    int fd = socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    Open(fd, type, type == SOCK_DGRAM ? State::kDatagram : State::kCreated);
    m_writeArmed = type == SOCK_DGRAM;  // a datagram socket is writable from the start
    // A stream socket in kCreated wants no events, so only a datagram socket is registered here.
    UpdateInterest();
    return true;
}

bool CAsyncSocketCore::Select(uint32_t mask) {
    m_mask = mask;
    if (m_fd < 0) return true;
    m_readArmed = true;
    // A resting listen socket is left alone; its timer arms it when the rest is over.
    if (m_backoffTimer == 0) m_acceptArmed = true;
    // Before the connection stands there is nothing to arm: a completed connect sets the write
    // flag itself.
    if ((mask & kSocketWrite) && (m_state == State::kConnected || m_state == State::kDatagram))
        m_writeArmed = true;
    UpdateInterest(true);  // asks the kernel afresh: what is ready now is notified now
    return true;
}

bool CAsyncSocketCore::Bind(const sockaddr_in& address) {
    if (m_fd < 0) {
        errno = ENOTSOCK;
        return false;
    }
    return bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

bool CAsyncSocketCore::Listen(int backlog) {
    if (m_fd < 0) {
        errno = ENOTSOCK;
        return false;
    }
    if (m_type != SOCK_STREAM) {
        errno = EOPNOTSUPP;
        return false;
    }
    if (listen(m_fd, backlog) != 0) return false;
    m_state = State::kListening;
    if (m_backoffTimer == 0) m_acceptArmed = true;
    UpdateInterest(true);
    return true;
}

bool CAsyncSocketCore::Connect(const sockaddr_in& address) {
    if (m_fd < 0) {
        errno = ENOTSOCK;
        return false;
    }
    // Not new attempts: no notice.
    if (m_state == State::kConnecting) {
        errno = EALREADY;
        return false;
    }
    if (m_state == State::kConnected) {
        errno = EISCONN;
        return false;
    }
    if (m_state == State::kListening) {
        errno = EINVAL;
        return false;
    }
    if (connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        // A datagram socket stays kDatagram: connect only gives it a default peer.
        if (m_state == State::kCreated) {
            m_state = State::kConnected;
            m_readArmed = true;
            m_writeArmed = true;
        }
        Notify(kSocketConnect, 0);
        UpdateInterest(true);
        return true;
    }
    // Saved because the calls below may change errno.
    int err = errno;
    if (err == EINPROGRESS) {
        m_state = State::kConnecting;
        UpdateInterest();
        errno = EWOULDBLOCK;
        return false;
    }
    // A stream socket out of local ports says EAGAIN, which must not read as "under way".
    if (err == EAGAIN) err = EADDRNOTAVAIL;
    // The state is unchanged, so a stream socket is still kCreated and Connect may be called
    // again.
    Notify(kSocketConnect, err);
    errno = err;
    return false;
}

bool CAsyncSocketCore::Accept(CAsyncSocketCore& target, sockaddr_in* peer) {
    if (m_fd < 0) {
        errno = ENOTSOCK;
        return false;
    }
    // An open target would lose its fd when Open overwrites it.
    if (m_state != State::kListening || target.m_fd >= 0 || &target.m_loop != &m_loop) {
        errno = EINVAL;
        return false;
    }
    sockaddr_in address{};
    socklen_t length = sizeof address;
    int fd =
        accept4(m_fd, reinterpret_cast<sockaddr*>(&address), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
        CErrnoKeeper keep;
        if (IsOutOfDescriptors(errno)) {
            StartAcceptBackoff();
        } else if (!m_acceptArmed && m_backoffTimer == 0) {
            // The accept notice was used up, and this call found no connection to take, so the
            // next arrival has to raise a new one.
            m_acceptArmed = true;
            UpdateInterest();
        }
        return false;
    }
    // Disarming took the fd out of epoll, so UpdateInterest adds it again, and adding reports a
    // connection still in the backlog. One Accept per notice is therefore enough to work through
    // several waiting connections.
    if (!m_acceptArmed && m_backoffTimer == 0) {
        m_acceptArmed = true;
        UpdateInterest();
    }
    target.Open(fd, SOCK_STREAM, State::kConnected);
    // Must precede UpdateInterest, since WantedEvents leaves out EPOLLOUT when the mask lacks
    // kSocketWrite.
    target.m_mask = m_mask;
    target.m_writeArmed = true;
    target.UpdateInterest();
    if (peer) *peer = address;
    return true;
}

// Without the rest, a connection that cannot be accepted would raise notice after notice while
// descriptors are short.
void CAsyncSocketCore::StartAcceptBackoff() {
    m_acceptArmed = false;
    UpdateInterest();
    // A timer already running keeps its deadline.
    if (m_backoffTimer != 0) return;
    CEventLoop* loop = &m_loop;
    uint64_t id = m_id;
    m_backoffTimer = m_loop.SetSingleShot(kAcceptBackoffMs, [loop, id] {
        auto it = loop->m_sockets.find(id);
        if (it == loop->m_sockets.end()) return;
        auto& socket = static_cast<CAsyncSocketCore&>(*it->second);
        socket.m_backoffTimer = 0;
        socket.m_acceptArmed = true;
        socket.UpdateInterest(true);
    });
}

ssize_t CAsyncSocketCore::RecvFrom(void* buffer, size_t length, int flags, sockaddr_in* from) {
    if (m_fd < 0) {
        errno = ENOTSOCK;
        return -1;
    }
    if (m_state != State::kConnected && m_state != State::kDatagram) {
        errno = ENOTCONN;
        return -1;
    }
    socklen_t fromLength = sizeof(sockaddr_in);
    ssize_t r = recvfrom(m_fd, buffer, length, flags, reinterpret_cast<sockaddr*>(from),
                         from ? &fromLength : nullptr);
    CErrnoKeeper keep;
    // Re-arms whatever the result. With 3000 bytes waiting and 1000 taken, the changed
    // registration makes epoll report the remaining 2000, and a second read notice follows.
    RearmRead();
    return r;
}

ssize_t CAsyncSocketCore::SendTo(const void* data, size_t length, int flags,
                                 const sockaddr_in& to) {
    if (m_fd < 0) {
        errno = ENOTSOCK;
        return -1;
    }
    if (m_state != State::kConnected && m_state != State::kDatagram) {
        errno = ENOTCONN;
        return -1;
    }
    const sockaddr* address =
        to.sin_family == AF_INET ? reinterpret_cast<const sockaddr*>(&to) : nullptr;
    ssize_t r = sendto(m_fd, data, length, flags | MSG_NOSIGNAL, address, address ? sizeof to : 0);
    // Only a send that would block arms the write notice. After a short count the caller has to
    // send on until EWOULDBLOCK, or no write notice will come.
    if (r < 0 && errno == EWOULDBLOCK && !m_writeArmed) {
        CErrnoKeeper keep;
        m_writeArmed = true;
        UpdateInterest();
    }
    return r;
}

ssize_t CAsyncSocketCore::Recv(void* buffer, size_t length, int flags) {
    return RecvFrom(buffer, length, flags, nullptr);
}

ssize_t CAsyncSocketCore::Send(const void* data, size_t length, int flags) {
    return SendTo(data, length, flags, sockaddr_in{});  // no address: the connected peer
}

bool CAsyncSocketCore::ShutDown(int how) {
    if (m_fd < 0) {
        errno = ENOTSOCK;
        return false;
    }
    return shutdown(m_fd, how) == 0;
}

void CAsyncSocketCore::Close() {
    if (m_fd < 0) return;
    CErrnoKeeper keep;
    // Done before close because epoll drops an fd by itself only when its last duplicate is
    // closed.
    if (m_interest != 0) epoll_ctl(m_loop.m_epollFd, EPOLL_CTL_DEL, m_fd, nullptr);
    close(m_fd);
    m_loop.m_sockets.erase(m_id);  // what is still queued for this id is dropped
    if (m_backoffTimer != 0) m_loop.StopTimer(m_backoffTimer);
    m_backoffTimer = 0;
    m_fd = -1;
    m_id = 0;
    m_state = State::kNone;
    m_interest = 0;
    m_readArmed = m_writeArmed = m_acceptArmed = m_closeNoted = false;
    CancelLookup();
}

bool CAsyncSocketCore::PostEvent(uint32_t event, int error, uint32_t tag) {
    if (m_fd < 0) {
        errno = ENOTSOCK;
        return false;
    }
    CEventLoop::Item item;
    item.kind = CEventLoop::Item::Kind::kSocket;
    item.target = m_id;
    item.event = event;
    item.error = error;
    // Also exempts the item from the test for already-read bytes in Dispatch.
    item.posted = true;
    item.tag = tag;
    m_loop.Push(std::move(item));
    return true;
}

bool CAsyncSocketCore::StartLookup(const std::string& host, uint16_t port) {
    if (m_fd < 0) {
        errno = ENOTSOCK;
        return false;
    }
    // Comes before m_lookupSeq is read, so the new lookup carries the raised number.
    CancelLookup();
    uint64_t seq = m_lookupSeq;
    uint64_t id = m_id;
    // The thread shares ownership of the queue and captures nothing of this object, so it can
    // finish after the socket is gone.
    std::shared_ptr<CEventLoop::Queue> queue = m_loop.m_queue;
    if (!queue) {
        errno = EINVAL;
        return false;
    }
    try {
        std::thread([queue, id, seq, host, port] {
            sockaddr_in address{};
            CEventLoop::Item item;
            item.kind = CEventLoop::Item::Kind::kLookup;
            item.target = id;
            item.seq = seq;
            item.error = ResolveIpv4(host, port, &address);
            // Address and port stay in network byte order; Dispatch copies them back unchanged.
            item.address = address.sin_addr.s_addr;
            item.port = address.sin_port;
            CEventLoop::PushTo(*queue, std::move(item));
        }).detach();
    } catch (const std::system_error&) {
        errno = EAGAIN;
        return false;
    }
    m_lookupRunning = true;
    return true;
}

// The thread is not stopped: it runs to its end and Dispatch discards its result.
void CAsyncSocketCore::CancelLookup() {
    m_lookupRunning = false;
    ++m_lookupSeq;  // a result still on its way no longer matches
}

// --- Notices ---

void CAsyncSocketCore::Notify(uint32_t event, int error) {
    // The mask is tested when a notice arises, and Dispatch does not test it again. OnEpoll has
    // already cleared the armed flag, so an unwanted read notice is dropped until Select or a Recv
    // re-arms it.
    if (!(m_mask & event)) return;
    CEventLoop::Item item;
    item.kind = CEventLoop::Item::Kind::kSocket;
    item.target = m_id;
    item.event = event;
    item.error = error;
    m_loop.Push(std::move(item));
}

// The flag is set even if the mask hides the notice. It makes WantedEvents return 0, so the fd
// leaves epoll at the next UpdateInterest and no second close notice arises.
void CAsyncSocketCore::NoteClosed(int error) {
    m_closeNoted = true;
    Notify(kSocketClose, error);
}

void CAsyncSocketCore::RearmRead() {
    if (m_readArmed) return;
    m_readArmed = true;
    UpdateInterest();
}

// Edge-triggered throughout: a notice that is not wanted yet (read before the next Recv,
// write before a Send would block) is simply not asked for, and asking again (MOD)
// reports what is ready at that moment. Connected stream sockets always watch for the
// peer's close and for errors, so a reset is noticed even while reads are held back.
uint32_t CAsyncSocketCore::WantedEvents() const {
    uint32_t events = 0;
    switch (m_state) {
        case State::kConnecting:
            // Failure needs no bit of its own, as epoll reports EPOLLERR and EPOLLHUP unasked.
            return EPOLLOUT | EPOLLET;
        case State::kListening:
            return m_acceptArmed ? EPOLLIN | EPOLLET : 0;
        case State::kConnected:
            if (m_closeNoted) return 0;
            events = EPOLLRDHUP;
            break;
        case State::kDatagram:
            break;
        default:
            return 0;
    }
    if (m_readArmed) events |= EPOLLIN;
    if (m_writeArmed && (m_mask & kSocketWrite)) events |= EPOLLOUT;
    // EPOLLET alone must not count as interest: a datagram socket with nothing armed yields 0 and
    // is taken out of epoll.
    return events ? events | EPOLLET : 0;
}

void CAsyncSocketCore::UpdateInterest(bool repoll) {
    uint32_t want = WantedEvents();
    // With repoll an unchanged set still goes through as MOD, which makes epoll report readiness
    // whose edge has already passed.
    if (want == m_interest && !(repoll && want != 0)) return;
    CErrnoKeeper keep;
    epoll_event ev{};
    ev.events = want;
    ev.data.u64 = m_id;
    // Zero to non-zero adds, non-zero to non-zero modifies, non-zero to zero deletes. Zero to zero
    // has returned above, so an unregistered fd is never deleted.
    int op = want == 0 ? EPOLL_CTL_DEL : m_interest == 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD;
    epoll_ctl(m_loop.m_epollFd, op, m_fd, &ev);
    m_interest = want;
}

void CAsyncSocketCore::OnEpoll(uint32_t events) {
    switch (m_state) {
        case State::kConnecting: {
            // The event looks alike for success and failure; SO_ERROR tells them apart.
            int err = PendingError(m_fd);
            if (err != 0) {
                // Back to kCreated, which wants no events and lets Connect try again.
                m_state = State::kCreated;
            } else {
                m_state = State::kConnected;
                m_readArmed = true;
                m_writeArmed = true;  // the first write notice follows the connect notice
            }
            Notify(kSocketConnect, err);
            UpdateInterest(true);
            return;
        }
        case State::kListening:
            if (m_acceptArmed) {
                m_acceptArmed = false;
                Notify(kSocketAccept, 0);
                UpdateInterest();
            }
            return;
        case State::kConnected:
            if (m_closeNoted) return;
            if (events & (EPOLLERR | EPOLLHUP)) {
                // A hang-up without a pending error is no failure and is judged below as a
                // possible end of stream.
                if (int err = PendingError(m_fd); err != 0) {
                    NoteClosed(err);
                    UpdateInterest();
                    return;
                }
            }
            if (m_readArmed && (events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP))) {
                // Bytes go before the close. If 500 bytes and the peer's end arrive together, a
                // read notice is queued first; once Recv has taken the 500 and re-armed, epoll
                // reports the end again, nothing is waiting, and the close notice follows.
                if (BytesWaiting(m_fd) > 0) {
                    m_readArmed = false;
                    Notify(kSocketRead, 0);
                } else if (events & (EPOLLRDHUP | EPOLLHUP)) {
                    NoteClosed(0);  // end of stream with nothing left to read
                }
            }
            break;
        case State::kDatagram:
            if (m_readArmed && (events & (EPOLLIN | EPOLLERR))) {
                m_readArmed = false;
                Notify(kSocketRead, 0);  // an ICMP error surfaces on the next RecvFrom
            }
            break;
        default:
            return;
    }
    if (!m_closeNoted && m_writeArmed && (m_mask & kSocketWrite) && (events & EPOLLOUT)) {
        m_writeArmed = false;
        Notify(kSocketWrite, 0);
    }
    UpdateInterest();
}

void CAsyncSocketCore::Dispatch(const CEventLoop::Item& item) {
    if (item.kind == CEventLoop::Item::Kind::kLookup) {
        // The first lookup has number 1 and a second raises it to 2, so a late result numbered 1
        // is ignored.
        if (!m_lookupRunning || item.seq != m_lookupSeq) return;
        // Cleared before the call so that the handler can start another lookup from OnLookupDone.
        m_lookupRunning = false;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = item.address;
        address.sin_port = item.port;
        m_handler.OnLookupDone(item.error, address);
        return;
    }
    // Bytes that an earlier Recv already took leave nothing to notify.
    if (!item.posted && item.event == kSocketRead && item.error == 0 && m_type == SOCK_STREAM &&
        BytesWaiting(m_fd) == 0)
        return;
    m_handler.OnSocketNotice(SocketNotice{item.event, item.error, item.posted, item.tag});
}

// --- Free functions ---

int ResolveIpv4(const std::string& host, uint16_t port, sockaddr_in* out) {
    *out = sockaddr_in{};
    // Family and port are filled in before the lookup, so they are set even when it fails.
    out->sin_family = AF_INET;
    out->sin_port = htons(port);
    if (host.empty()) return EAI_NONAME;
    if (inet_pton(AF_INET, host.c_str(), &out->sin_addr) == 1) return 0;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // One socket type keeps getaddrinfo from listing each address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    int rc = getaddrinfo(host.c_str(), nullptr, &hints, &result);
    if (rc != 0) return rc;
    if (!result) return EAI_NONAME;
    // Only the address is copied: no service was passed, so the result holds no port.
    out->sin_addr = reinterpret_cast<const sockaddr_in*>(result->ai_addr)->sin_addr;
    freeaddrinfo(result);
    return 0;
}

bool RaiseOpenFileLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    if (limit.rlim_cur == limit.rlim_max) return true;
    rlimit wanted = limit;
    wanted.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &wanted) == 0) return true;
    // An unlimited hard limit is more than the kernel takes as a soft one; its ceiling is.
    unsigned long ceiling = 0;
    if (FILE* f = fopen("/proc/sys/fs/nr_open", "r")) {
        if (fscanf(f, "%lu", &ceiling) != 1) ceiling = 0;
        fclose(f);
    }
    // Ends here too when the file could not be read, since ceiling is then 0.
    if (ceiling <= limit.rlim_cur) return false;
    wanted.rlim_cur = ceiling < limit.rlim_max ? ceiling : limit.rlim_max;
    return setrlimit(RLIMIT_NOFILE, &wanted) == 0;
}

}  // namespace platform
