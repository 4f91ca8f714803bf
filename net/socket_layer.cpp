/*
 * Gives a socket layer its pass-through behaviour in a chain between the owning socket and the raw
 * socket calls. Calls go down: each plain method hands over to its Next counterpart, which calls
 * the layer below or, at the bottom, the owner's Raw function. Notices go up through CallEvent and
 * the On methods until the top layer hands them to the owner. Each layer keeps its own state and
 * pending error, which decide what notices it accepts and whether data calls may proceed. Failures
 * are told by the return value plus errno, so reports to the owner must leave errno as it was.
 */
#include <cerrno>

#include "net/layered_socket.h"

namespace {

// Keeps errno across a call that may change it (reports to the owner).
struct ErrnoKeeper {
    int saved = errno;
    ~ErrnoKeeper() { errno = saved; }
};

}  // namespace

// --- notices travel up -------------------------------------------------------

void CSocketLayer::OnAccept(int error) {
    // The owner's event mask is consulted only at the top of the chain; layers in between pass the
    // notice on whatever the mask says.
    if (m_prev)
        m_prev->OnAccept(error);
    else if (m_owner->m_eventMask & platform::kSocketAccept)
        m_owner->OnAccept(error);
}

void CSocketLayer::OnClose(int error) {
    if (m_prev)
        m_prev->OnClose(error);
    else if (m_owner->m_eventMask & platform::kSocketClose)
        m_owner->OnClose(error);
}

void CSocketLayer::OnConnect(int error) {
    if (m_prev)
        m_prev->OnConnect(error);
    else if (m_owner->m_eventMask & platform::kSocketConnect)
        m_owner->OnConnect(error);
}

void CSocketLayer::OnReceive(int error) {
    if (m_prev)
        m_prev->OnReceive(error);
    else if (m_owner->m_eventMask & platform::kSocketRead)
        m_owner->OnReceive(error);
}

void CSocketLayer::OnSend(int error) {
    if (m_prev)
        m_prev->OnSend(error);
    else if (m_owner->m_eventMask & platform::kSocketWrite)
        m_owner->OnSend(error);
}

void CSocketLayer::CallEvent(long event, int error) {
    // A layer that has taken an error hears nothing more.
    if (m_pendingError) return;
    // Kept for later data calls as well: after a read notice with ECONNRESET on a connected layer,
    // the state is kAborted, OnReceive gets the error, and a later ReceiveNext returns -1 with
    // errno ECONNRESET.
    if (error) m_pendingError = error;
    // Each notice counts only in the state it belongs to, so a second close, or a read after a
    // close, is dropped. The state changes before the handler runs, so a handler that sends or
    // receives at once is checked against the new state.
    switch (event) {
        case platform::kSocketConnect:
            if (m_state != kConnecting) return;
            SetLayerState(error ? kAborted : kConnected);
            OnConnect(error);
            break;
        case platform::kSocketAccept:
            if (m_state != kListening) return;
            if (error) SetLayerState(kAborted);
            OnAccept(error);
            break;
        case platform::kSocketRead:
        case kSocketForceRead:
            if (m_state != kConnected) return;
            if (error) SetLayerState(kAborted);
            OnReceive(error);
            break;
        case platform::kSocketWrite:
            if (m_state != kConnected) return;
            if (error) SetLayerState(kAborted);
            OnSend(error);
            break;
        case platform::kSocketClose:
            if (m_state != kConnected) return;
            SetLayerState(error ? kAborted : kClosed);
            OnClose(error);
            break;
        default:
            break;
    }
}

// --- calls travel down -------------------------------------------------------

bool CSocketLayer::Accept(CLayeredSocket& s, sockaddr* a, socklen_t* l) {
    return AcceptNext(s, a, l);
}
void CSocketLayer::Close() {
    CloseNext();
}
bool CSocketLayer::Connect(const sockaddr* a, socklen_t l) {
    return ConnectNext(a, l);
}
bool CSocketLayer::Connect(const std::string& h, unsigned p) {
    return ConnectNext(h, p);
}
bool CSocketLayer::Create(unsigned port, int type, long events, const char* address) {
    return CreateNext(port, type, events, address);
}
bool CSocketLayer::GetPeerName(sockaddr* a, socklen_t* l) {
    return GetPeerNameNext(a, l);
}
bool CSocketLayer::Listen(int backlog) {
    return ListenNext(backlog);
}
int CSocketLayer::Receive(void* b, int n, int f) {
    return ReceiveNext(b, n, f);
}
int CSocketLayer::Send(const void* b, int n, int f) {
    return SendNext(b, n, f);
}
bool CSocketLayer::ShutDown(int how) {
    return ShutDownNext(how);
}

bool CSocketLayer::GetPeerName(std::string& address, unsigned& port) {
    // sockaddr_storage is large enough for either an IPv4 or an IPv6 address.
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (!GetPeerName(reinterpret_cast<sockaddr*>(&ss), &len)) return false;
    return SockaddrToText(reinterpret_cast<sockaddr*>(&ss), address, port);
}

bool CSocketLayer::AcceptNext(CLayeredSocket& s, sockaddr* a, socklen_t* l) {
    return m_next ? m_next->Accept(s, a, l) : m_owner->RawAccept(s, a, l);
}

void CSocketLayer::CloseNext() {
    // Clearing the pending error along with the state lets CallEvent accept notices again if the
    // layer is created anew. The bottom layer only resets itself here and leaves the raw handle
    // alone.
    SetLayerState(kNone);
    m_pendingError = 0;
    if (m_next) m_next->Close();
}

bool CSocketLayer::ConnectNext(const sockaddr* a, socklen_t l) {
    bool ok = m_next ? m_next->Connect(a, l) : m_owner->RawConnect(a, l);
    // EWOULDBLOCK means the connect is under way: the caller still gets false, but the state must
    // be kConnecting or CallEvent would drop the connect notice when it comes.
    if (ok || errno == EWOULDBLOCK) SetLayerState(kConnecting);
    return ok;
}

bool CSocketLayer::ConnectNext(const std::string& host, unsigned port) {
    bool ok = m_next ? m_next->Connect(host, port) : m_owner->RawConnectHost(host, port, this);
    if (ok || errno == EWOULDBLOCK) {
        ErrnoKeeper keep;
        SetLayerState(kConnecting);
    }
    return ok;
}

bool CSocketLayer::CreateNext(unsigned port, int type, long events, const char* address) {
    bool ok;
    if (m_next) {
        ok = m_next->Create(port, type, events, address);
    } else {
        // The bottom selects everything; the owner's mask gates what it hears.
        ok = m_owner->RawCreate(port, type, address) &&
             m_owner->RawSelect(platform::kSocketAllEvents);
        if (!ok) {
            // RawClose may change errno, and the caller needs the reason the create or select
            // failed.
            ErrnoKeeper keep;
            m_owner->RawClose();
        }
    }
    // Set on the way back up, so a lower layer reports its new state before the one above it.
    if (ok) SetLayerState(kUnconnected);
    return ok;
}

bool CSocketLayer::GetPeerNameNext(sockaddr* a, socklen_t* l) {
    return m_next ? m_next->GetPeerName(a, l) : m_owner->RawGetPeerName(a, l);
}

bool CSocketLayer::ListenNext(int backlog) {
    bool ok = m_next ? m_next->Listen(backlog) : m_owner->RawListen(backlog);
    if (ok) SetLayerState(kListening);
    return ok;
}

bool CSocketLayer::CheckDataState() const {
    // The pending error comes first, so an aborted layer gives the original cause rather than a
    // general state error.
    if (m_pendingError) {
        errno = m_pendingError;
        return false;
    }
    if (m_state == kNone) {
        errno = ENOTSOCK;
        return false;
    }
    // This range test depends on the numeric order of the state constants; a new state placed
    // between these two would be refused as well.
    if (m_state >= kUnconnected && m_state <= kListening) {
        errno = ENOTCONN;
        return false;
    }
    return true;
}

int CSocketLayer::ReceiveNext(void* b, int n, int f) {
    if (!CheckDataState()) return -1;
    return m_next ? m_next->Receive(b, n, f) : m_owner->RawReceive(b, n, f);
}

int CSocketLayer::SendNext(const void* b, int n, int f) {
    if (!CheckDataState()) return -1;
    return m_next ? m_next->Send(b, n, f) : m_owner->RawSend(b, n, f);
}

bool CSocketLayer::ShutDownNext(int how) {
    if (!CheckDataState()) return false;
    return m_next ? m_next->ShutDown(how) : m_owner->RawShutDown(how);
}

bool CSocketLayer::StartLookup(const std::string& host, std::function<void(int, uint32_t)> done) {
    return m_owner->StartLookup(host, std::move(done));
}

// --- reports and posted events -----------------------------------------------

void CSocketLayer::SetLayerState(int state) {
    int old = m_state;
    // Stored before the report, so an owner that looks at the layer from the callback sees the new
    // state. Setting the same state again reports nothing.
    m_state = state;
    if (old != state) DoLayerCallback(0, state, old);
}

int CSocketLayer::DoLayerCallback(int kind, intptr_t value1, intptr_t value2) {
    if (!m_owner) return 0;
    // Callers such as ConnectNext return to code that reads errno, which the owner's handler could
    // otherwise overwrite.
    ErrnoKeeper keep;
    return m_owner->OnLayerReport(this, kind, value1, value2);
}

void CSocketLayer::TriggerEvent(long event, int error, bool toSelf) {
    if (!m_owner || !m_owner->HasHandle()) return;
    ErrnoKeeper keep;
    // A failed connect or a close changes this layer at once, before the posted event is
    // delivered. A successful connect changes no state here.
    if (event == platform::kSocketConnect && error) {
        m_pendingError = error;
        SetLayerState(kAborted);
    } else if (event == platform::kSocketClose) {
        if (error) m_pendingError = error;
        SetLayerState(error ? kAborted : kClosed);
    }
    // Without toSelf the event is meant for the layer above, and the top layer passes null as the
    // target.
    m_owner->PostEvent(toSelf ? this : m_prev, event, error);
}
