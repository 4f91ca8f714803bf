/*
 * Runs a non-blocking IPv4 socket on the platform event loop, with an optional chain of layers in
 * between. A public call such as Connect or Send goes to the top layer if there is one, otherwise
 * to the matching Raw function, which checks for an open handle and uses the core in Impl. Notices
 * come back through Impl and Guarded to Dispatch, which picks a layer or the socket's own handler.
 * Layers must be added before Create, and Close empties the chain. An object id and a generation
 * counter let queued calls notice that their socket is gone or reused.
 */
#include "net/layered_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <unordered_map>

#include "net/net_config.h"
#include "platform/async_socket_core.h"

namespace {

// Live socket objects by object id. Everything here runs on the engine
// thread, so the registry needs no lock.
std::unordered_map<uint64_t, CLayeredSocket*>& Registry() {
    static std::unordered_map<uint64_t, CLayeredSocket*> registry;
    return registry;
}
// Ids are not reused, unlike addresses: a queued call that outlives its socket finds no entry,
// even if a new socket object sits at the same address.
uint64_t g_nextObjectId = 1;

}  // namespace

bool SockaddrToText(const sockaddr* addr, std::string& address, unsigned& port) {
    if (!addr || addr->sa_family != AF_INET) {
        errno = EAFNOSUPPORT;
        return false;
    }
    const auto* in = reinterpret_cast<const sockaddr_in*>(addr);
    char buf[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &in->sin_addr, buf, sizeof buf);
    address = buf;
    port = ntohs(in->sin_port);
    return true;
}

bool ParseDottedIpv4(const std::string& text, uint32_t& addr) {
    in_addr a{};
    if (inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
    addr = a.s_addr;
    return true;
}

struct CLayeredSocket::Impl final : platform::ISocketHandler {
    explicit Impl(CLayeredSocket& s) : self(s) {}

    // The core is made at first use and kept across Close, so one object can be created anew.
    // Without a main loop the caller gets null with ENETDOWN.
    platform::CAsyncSocketCore* Core() {
        if (!core) {
            platform::CEventLoop* loop = platform::MainLoop();
            if (!loop) {
                errno = ENETDOWN;
                return nullptr;
            }
            core = std::make_unique<platform::CAsyncSocketCore>(*loop, *this);
        }
        return core.get();
    }
    bool IsOpen() const { return core && core->IsOpen(); }

    void OnSocketNotice(const platform::SocketNotice& n) override {
        self.Guarded([&] { self.Dispatch(long(n.event), n.error, n.posted ? n.tag : kOwnNotice); });
    }

    void OnLookupDone(int error, const sockaddr_in& a) override {
        // The callback is moved out before it runs: it may close the socket, and RawClose clears
        // lookupDone, which would destroy the function while it executes. An empty callback means
        // the result is no longer wanted.
        auto done = std::move(lookupDone);
        lookupDone = nullptr;
        if (!done) return;
        // The loop reports getaddrinfo codes; the layers above speak errno.
        int e = error == 0 ? 0 : EHOSTUNREACH;
        self.Guarded([&] { done(e, a.sin_addr.s_addr); });
    }

    static constexpr uint32_t kOwnNotice = UINT32_MAX;

    CLayeredSocket& self;
    std::unique_ptr<platform::CAsyncSocketCore> core;
    std::function<void(int, uint32_t)> lookupDone;
};

CLayeredSocket::CLayeredSocket() : m_objectId(g_nextObjectId++), m_impl(new Impl(*this)) {
    Registry().emplace(m_objectId, this);
}

// During destruction this calls the class's own Close, not an override. Close still calls the
// first layer, so a derived class that holds its layers as members must empty the chain in its own
// destructor.
CLayeredSocket::~CLayeredSocket() {
    Close();
    Registry().erase(m_objectId);
    delete m_impl;
}

bool CLayeredSocket::HasHandle() const {
    return m_impl->IsOpen();
}

int CLayeredSocket::GetSocketHandle() const {
    return m_impl->IsOpen() ? m_impl->core->Fd() : -1;
}

// A throw leads to OnHandlerFailure, which a derived class may override; if that throws too, Close
// is the last resort.
template <class F>
void CLayeredSocket::Guarded(F&& call) {
    try {
        call();
        return;
    } catch (const std::exception& e) {
        netcfg::Log(std::string("Socket handler failed: ") + e.what());
    } catch (...) {
        netcfg::Log("Socket handler failed: unknown exception");
    }
    try {
        OnHandlerFailure();
    } catch (...) {
        netcfg::Log("Socket handler failed while closing its socket");
        Close();
    }
}

void CLayeredSocket::OnHandlerFailure() {
    Close();
}

// --- creation and selection --------------------------------------------------

bool CLayeredSocket::Create(unsigned port, int type, long events, const char* address) {
    if (HasHandle()) {
        errno = EALREADY;
        return false;
    }
    if (m_firstLayer) {
        m_eventMask = events;
        return m_firstLayer->Create(port, type, events, address);
    }
    if (!RawCreate(port, type, address)) return false;
    return AsyncSelect(events);
}

// A null or empty address means any interface. Port 0 without an address stays unbound, port 0
// with an address binds to a port the system picks, and a given port is bound in either case.
bool CLayeredSocket::RawCreate(unsigned port, int type, const char* address) {
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(uint16_t(port));
    sin.sin_addr.s_addr = htonl(INADDR_ANY);
    bool haveAddress = address && *address;
    if (haveAddress && inet_pton(AF_INET, address, &sin.sin_addr) != 1) {
        errno = EINVAL;
        return false;
    }
    platform::CAsyncSocketCore* core = m_impl->Core();
    if (!core || !core->Create(type)) return false;
    ++m_generation;
    // An unbound socket binds at connect: binding to any address and port 0
    // first would take an ephemeral port before the destination is known.
    if (port == 0 && !haveAddress) return true;
    if (port != 0 && type == SOCK_STREAM) {
        // A restarted program must get its listen port back while old
        // connections linger in TIME_WAIT; Linux still refuses a second listener.
        int one = 1;
        setsockopt(core->Fd(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    }
    if (!core->Bind(sin)) {
        // RawClose can change errno, so the reason Bind failed is kept across it.
        int e = errno;
        RawClose();
        errno = e;
        return false;
    }
    return true;
}

// With layers the mask only filters what reaches the owner's handlers; narrowing the system's
// selection here could cut off notices the layers need.
bool CLayeredSocket::AsyncSelect(long events) {
    m_eventMask = events;
    if (m_firstLayer || !HasHandle()) return true;
    return RawSelect(events);
}

bool CLayeredSocket::RawSelect(long events) {
    if (!HasHandle()) return true;
    return m_impl->core->Select(uint32_t(events) & platform::kSocketAllEvents);
}

// The new layer goes next to the system: adding A and then B gives owner, A, B, system, so calls
// enter at A and system notices at B. The chain keeps bare pointers, so a layer must stay alive
// while it is linked.
bool CLayeredSocket::AddLayer(CSocketLayer* layer) {
    if (HasHandle() || !layer) return false;
    layer->m_owner = this;
    layer->m_next = nullptr;
    layer->m_prev = m_lastLayer;
    if (m_lastLayer)
        m_lastLayer->m_next = layer;
    else
        m_firstLayer = layer;
    m_lastLayer = layer;
    return true;
}

void CLayeredSocket::RemoveAllLayers() {
    m_firstLayer = m_lastLayer = nullptr;
}

int CLayeredSocket::OnLayerReport(CSocketLayer*, int, intptr_t, intptr_t) {
    return 1;
}

// --- calls -------------------------------------------------------------------

bool CLayeredSocket::Accept(CLayeredSocket& newSocket, sockaddr* addr, socklen_t* len) {
    if (m_firstLayer) return m_firstLayer->Accept(newSocket, addr, len);
    return RawAccept(newSocket, addr, len);
}

// The new socket's event mask is not touched. On a fresh object it is 0, so its handlers stay
// silent until the caller runs AsyncSelect on it.
bool CLayeredSocket::RawAccept(CLayeredSocket& newSocket, sockaddr* addr, socklen_t* len) {
    if (!HasHandle()) {
        errno = ENOTSOCK;
        return false;
    }
    if (newSocket.HasHandle()) {
        errno = EALREADY;
        return false;
    }
    platform::CAsyncSocketCore* target = newSocket.m_impl->Core();
    if (!target) return false;
    sockaddr_in peer{};
    if (!m_impl->core->Accept(*target, &peer)) return false;
    ++newSocket.m_generation;
    if (addr && len) {
        // A short buffer gets a cut address while *len reports the full size: with *len 8, 8 of 16
        // bytes are copied and *len becomes 16.
        socklen_t n = std::min<socklen_t>(*len, sizeof peer);
        std::memcpy(addr, &peer, n);
        *len = sizeof peer;
    }
    return true;
}

// The layers close first, while the handle still exists. RawClose then runs regardless, so it has
// to bear a repeated call. To use layers again after this, add them anew before Create.
void CLayeredSocket::Close() {
    if (m_firstLayer) m_firstLayer->Close();
    RawClose();
    RemoveAllLayers();
}

// Clearing the callback drops the result of a running lookup, and the new generation drops calls
// queued by PostCall, even when no socket was open.
void CLayeredSocket::RawClose() {
    m_impl->lookupDone = nullptr;
    if (m_impl->core) m_impl->core->Close();
    ++m_generation;
}

bool CLayeredSocket::Connect(const sockaddr* addr, socklen_t len) {
    if (m_firstLayer) return m_firstLayer->Connect(addr, len);
    return RawConnect(addr, len);
}

bool CLayeredSocket::RawConnect(const sockaddr* addr, socklen_t len) {
    if (!HasHandle()) {
        errno = ENOTSOCK;
        return false;
    }
    if (!addr || addr->sa_family != AF_INET || len < socklen_t(sizeof(sockaddr_in))) {
        errno = EAFNOSUPPORT;
        return false;
    }
    return m_impl->core->Connect(*reinterpret_cast<const sockaddr_in*>(addr));
}

bool CLayeredSocket::Connect(const std::string& host, unsigned port) {
    if (m_firstLayer) return m_firstLayer->Connect(host, port);
    return RawConnectHost(host, port, nullptr);
}

// A dotted address returns what RawConnect returns; for a name, false with EWOULDBLOCK means the
// lookup has started. The callback can hold this because RawClose, which the destructor reaches
// too, clears it.
bool CLayeredSocket::RawConnectHost(const std::string& host, unsigned port, CSocketLayer* bottom) {
    uint32_t a = 0;
    if (ParseDottedIpv4(host, a)) {
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_addr.s_addr = a;
        sin.sin_port = htons(uint16_t(port));
        return RawConnect(reinterpret_cast<const sockaddr*>(&sin), sizeof sin);
    }
    bool ok = StartLookup(host, [this, port, bottom](int error, uint32_t addr) {
        if (error) {
            // The bottom of a chain reports a name that does not resolve as
            // an invalid argument, the bare socket with the lookup's error.
            if (bottom)
                bottom->CallEvent(platform::kSocketConnect, EINVAL);
            else
                DispatchToHandler(platform::kSocketConnect, error);
            return;
        }
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_addr.s_addr = addr;
        sin.sin_port = htons(uint16_t(port));
        // Success or failure, the loop delivers the attempt's connect notice.
        RawConnect(reinterpret_cast<const sockaddr*>(&sin), sizeof sin);
    });
    if (!ok) return false;
    errno = EWOULDBLOCK;
    return false;
}

bool CLayeredSocket::StartLookup(const std::string& host, std::function<void(int, uint32_t)> done) {
    if (!HasHandle()) {
        errno = ENOTSOCK;
        return false;
    }
    // Port 0 is enough, since done gets the address alone and the caller adds its port. The
    // callback is stored only after a successful start; there is one slot, so a later callback
    // replaces an earlier one.
    if (!m_impl->core->StartLookup(host, 0)) return false;
    m_impl->lookupDone = std::move(done);
    return true;
}

int CLayeredSocket::Receive(void* buf, int len, int flags) {
    if (m_firstLayer) return m_firstLayer->Receive(buf, len, flags);
    return RawReceive(buf, len, flags);
}

// len is cast to size_t here and in RawSend, so it must not be negative.
int CLayeredSocket::RawReceive(void* buf, int len, int flags) {
    if (!HasHandle()) {
        errno = ENOTSOCK;
        return -1;
    }
    return int(m_impl->core->Recv(buf, size_t(len), flags));
}

int CLayeredSocket::Send(const void* buf, int len, int flags) {
    if (m_firstLayer) return m_firstLayer->Send(buf, len, flags);
    return RawSend(buf, len, flags);
}

int CLayeredSocket::RawSend(const void* buf, int len, int flags) {
    if (!HasHandle()) {
        errno = ENOTSOCK;
        return -1;
    }
    return int(m_impl->core->Send(buf, size_t(len), flags));
}

bool CLayeredSocket::Listen(int backlog) {
    if (m_firstLayer) return m_firstLayer->Listen(backlog);
    return RawListen(backlog);
}

bool CLayeredSocket::RawListen(int backlog) {
    if (!HasHandle()) {
        errno = ENOTSOCK;
        return false;
    }
    return m_impl->core->Listen(backlog);
}

bool CLayeredSocket::ShutDown(int how) {
    if (m_firstLayer) return m_firstLayer->ShutDown(how);
    return RawShutDown(how);
}

bool CLayeredSocket::RawShutDown(int how) {
    if (!HasHandle()) {
        errno = ENOTSOCK;
        return false;
    }
    return m_impl->core->ShutDown(how);
}

bool CLayeredSocket::GetPeerName(std::string& address, unsigned& port) {
    if (m_firstLayer) return m_firstLayer->GetPeerName(address, port);
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (!RawGetPeerName(reinterpret_cast<sockaddr*>(&ss), &len)) return false;
    return SockaddrToText(reinterpret_cast<sockaddr*>(&ss), address, port);
}

bool CLayeredSocket::GetPeerName(sockaddr* addr, socklen_t* len) {
    if (m_firstLayer) return m_firstLayer->GetPeerName(addr, len);
    return RawGetPeerName(addr, len);
}

bool CLayeredSocket::RawGetPeerName(sockaddr* addr, socklen_t* len) {
    if (!HasHandle()) {
        errno = ENOTSOCK;
        return false;
    }
    return getpeername(m_impl->core->Fd(), addr, len) == 0;
}

// Asks the system directly, past the layers: through a proxy this is still the local end of the
// real connection.
bool CLayeredSocket::GetSockName(sockaddr* addr, socklen_t* len) {
    if (!HasHandle()) {
        errno = ENOTSOCK;
        return false;
    }
    return getsockname(m_impl->core->Fd(), addr, len) == 0;
}

bool CLayeredSocket::SetSockOpt(int level, int name, const void* value, socklen_t len) {
    if (!HasHandle()) {
        errno = ENOTSOCK;
        return false;
    }
    return setsockopt(m_impl->core->Fd(), level, name, value, len) == 0;
}

// --- notices -----------------------------------------------------------------

void CLayeredSocket::PostEvent(CSocketLayer* target, long event, int error) {
    // The target travels as its position from the top, not as a pointer: 0 is the handler, the
    // second layer is 2. Dispatch walks the chain again on delivery.
    uint32_t tag = 0;
    if (target) {
        for (CSocketLayer* l = m_firstLayer; l; l = l->m_next) {
            ++tag;
            if (l == target) break;
        }
    }
    if (HasHandle()) m_impl->core->PostEvent(uint32_t(event), error, tag);
}

void CLayeredSocket::PostCall(std::function<void()> fn) {
    platform::CEventLoop* loop = platform::MainLoop();
    if (!loop) return;
    // The queued function keeps these two values instead of this, because the object may be gone
    // when it runs. Posted at generation 3, it is skipped once a Close has moved the counter to 4.
    uint64_t id = m_objectId;
    uint32_t generation = m_generation;
    loop->Post([id, generation, fn = std::move(fn)] {
        auto it = Registry().find(id);
        if (it == Registry().end() || it->second->m_generation != generation) return;
        it->second->Guarded(fn);
    });
}

void CLayeredSocket::Dispatch(long event, int error, uint32_t tag) {
    if (tag == Impl::kOwnNotice) {
        // The system's notice: to the bottom of the chain, or the handler.
        if (m_lastLayer)
            m_lastLayer->CallEvent(event, error);
        else
            DispatchToHandler(event, error);
        return;
    }
    if (tag == 0) {
        DispatchToHandler(event, error);
        return;
    }
    CSocketLayer* l = m_firstLayer;
    // Tag 2 makes one step, from the first layer to the second. If the chain has become too short
    // meanwhile, the walk ends in null and the event is dropped.
    for (uint32_t i = 1; l && i < tag; ++i) l = l->m_next;
    if (l) l->CallEvent(event, error);
}

void CLayeredSocket::DispatchToHandler(long event, int error) {
    // A forced read is judged by the read bit, so an owner that turned reading off gets neither
    // kind. With the initial mask of 0 no handler is called.
    if (!(m_eventMask & (event == kSocketForceRead ? platform::kSocketRead : event))) return;
    switch (event) {
        case platform::kSocketRead:
        case kSocketForceRead:
            OnReceive(error);
            break;
        case platform::kSocketWrite:
            OnSend(error);
            break;
        case platform::kSocketAccept:
            OnAccept(error);
            break;
        case platform::kSocketConnect:
            OnConnect(error);
            break;
        case platform::kSocketClose:
            OnClose(error);
            break;
        default:
            break;
    }
}
