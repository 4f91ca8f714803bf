/*
 * Keeps the owner waiting until the proxy has accepted the target. Connect settles the target's
 * address, at once or through a lookup ending in OnTargetResolved, and ConnectToProxy opens the
 * link to the proxy. OnConnect then sends the first request, and OnReceive passes replies to
 * m_handshake until Succeed or Fail. m_operation is 1 throughout, and the reading, writing and
 * closing methods check it to hide the exchange from the owner. With kProxyNone, connects and
 * their notices pass straight through.
 */
#include "net/proxy_socket_layer.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

CProxySocketLayer::~CProxySocketLayer() = default;

void CProxySocketLayer::SetProxy(int type, const std::string& host, int port) {
    m_type = type;
    m_proxyHost = host;
    m_proxyPort = port;
    m_useAuth = false;
    m_user.clear();
    m_password.clear();
    m_handshake.SetProxy(type);
}

void CProxySocketLayer::SetProxy(int type, const std::string& host, int port,
                                 const std::string& user, const std::string& password) {
    // Must come first, since the shorter form clears the login.
    SetProxy(type, host, port);
    m_useAuth = true;
    m_user = user;
    m_password = password;
    m_handshake.SetProxy(type, true, user, password);
}

// The target is left in place: after a successful handshake GetPeerName still answers from it.
void CProxySocketLayer::Reset() {
    m_operation = 0;
}

bool CProxySocketLayer::Connect(const std::string& host, unsigned port) {
    if (m_type == kProxyNone) return ConnectNext(host, port);
    m_targetName = host;
    m_targetPort = uint16_t(port);
    m_targetAddr = 0;
    m_operation = 1;
    uint32_t addr = 0;
    // A dotted address needs no lookup. The text also stays in m_targetName, and HTTP CONNECT
    // sends it from there.
    if (ParseDottedIpv4(host, addr)) {
        m_targetAddr = addr;
        return ConnectToProxy();
    }
    // Resolve the target locally first (its name is sent when that fails);
    // on a worker, since a lookup on the engine thread would stall it.
    if (!StartLookup(host, [this](int e, uint32_t a) { OnTargetResolved(e, a); })) {
        int e = errno;
        Reset();
        errno = e;
        return false;
    }
    // False with EWOULDBLOCK means the connect is under way, as with a non-blocking socket; the
    // result comes as a connect notice.
    SetLayerState(kConnecting);
    errno = EWOULDBLOCK;
    return false;
}

bool CProxySocketLayer::Connect(const sockaddr* addr, socklen_t len) {
    if (m_type == kProxyNone) return ConnectNext(addr, len);
    if (addr->sa_family != AF_INET || len < socklen_t(sizeof(sockaddr_in))) {
        errno = EAFNOSUPPORT;
        return false;
    }
    const auto* in = reinterpret_cast<const sockaddr_in*>(addr);
    // A name left from an earlier connect would otherwise be checked and, with HTTP, sent in place
    // of this address.
    m_targetName.clear();
    m_targetAddr = in->sin_addr.s_addr;
    m_targetPort = ntohs(in->sin_port);
    m_operation = 1;
    return ConnectToProxy();
}

void CProxySocketLayer::OnTargetResolved(int error, uint32_t addr) {
    // A result that comes in after Close or a failure finds m_operation at 0 and is dropped.
    if (m_operation != 1) return;
    if (error == 0) {
        m_targetAddr = addr;
    } else if (m_type == kProxySocks4) {
        Fail(kProxyCannotResolveHost, EINVAL);
        return;
    }
    // ConnectToProxy returns false on every path, so errno alone tells a pending connect from a
    // failed one.
    if (!ConnectToProxy() && errno != EWOULDBLOCK) {
        // Connect has long returned: the owner hears of it as a connect notice.
        Reset();
        TriggerEvent(platform::kSocketConnect, errno);
    }
}

bool CProxySocketLayer::ConnectToProxy() {
    if (ConnectNext(m_proxyHost, unsigned(m_proxyPort))) {
        // Connected to the proxy at once; the owner is not connected until
        // the handshake is done (the connect notice still comes).
        errno = EWOULDBLOCK;
        return false;
    }
    if (errno != EWOULDBLOCK) {
        // Kept aside because the callback may change errno, which the caller of Connect reads.
        int e = errno;
        DoLayerCallback(1, kProxyNoConnection, e);
        Reset();
        errno = e;
    }
    return false;
}

void CProxySocketLayer::OnConnect(int error) {
    if (m_type == kProxyNone) {
        TriggerEvent(platform::kSocketConnect, error);
        return;
    }
    if (m_operation != 1) return;
    if (error) {
        Fail(kProxyNoConnection, error);
        return;
    }
    std::string request;
    // The handshake starts only once the proxy is reached. A target it cannot express fails here,
    // before a byte is sent.
    if (!m_handshake.Begin(m_targetName, m_targetAddr, m_targetPort, request)) {
        Fail(m_handshake.FailureCode(), m_handshake.FailureError(), m_handshake.FailureDetail());
        return;
    }
    SendWhole(request);
}

// False means Fail has already told the owner, so the caller must simply return.
bool CProxySocketLayer::SendWhole(const std::string& request) {
    // SendNext is called directly because this class's own Send refuses while m_operation is set.
    int n = SendNext(request.data(), int(request.size()), 0);
    if (n == int(request.size())) return true;
    // A request is sent in one call; a short or refused send ends the try.
    int e = n < 0 && errno != EWOULDBLOCK ? errno : ECONNABORTED;
    Fail(kProxyRequestFailed, e);
    return false;
}

void CProxySocketLayer::OnReceive(int error) {
    if (m_type == kProxyNone || m_operation == 0) {
        TriggerEvent(platform::kSocketRead, error);
        return;
    }
    if (error) {
        Fail(kProxyRequestFailed, error);
        return;
    }
    char buf[512];
    for (;;) {
        // Reading no more than the handshake wants leaves the target's first bytes in the socket
        // for the owner.
        size_t want = std::min(m_handshake.BytesWanted(), sizeof buf);
        if (want == 0) return;
        int n = ReceiveNext(buf, int(want), 0);
        if (n < 0) {
            // EWOULDBLOCK is no failure: the partial reply stays in m_handshake until the next
            // read notice.
            if (errno != EWOULDBLOCK) Fail(kProxyRequestFailed, errno);
            return;
        }
        if (n == 0) return;  // the close notice follows
        std::string send;
        switch (m_handshake.OnData(buf, size_t(n), send)) {
            case CProxyHandshake::Step::NeedMore:
                break;
            case CProxyHandshake::Step::Send:
                if (!SendWhole(send)) return;
                break;
            case CProxyHandshake::Step::Done:
                Succeed();
                return;
            case CProxyHandshake::Step::Failed:
                Fail(m_handshake.FailureCode(), m_handshake.FailureError(),
                     m_handshake.FailureDetail());
                return;
        }
    }
}

void CProxySocketLayer::OnSend(int error) {
    // Requests go out whole; the owner may write only after the handshake.
    if (m_operation != 0) return;
    CSocketLayer::OnSend(error);
}

void CProxySocketLayer::OnClose(int error) {
    if (m_operation != 0) {
        // A proxy that hangs up mid-handshake is a failed connect to the owner.
        Fail(kProxyRequestFailed, error ? error : ECONNABORTED, "connection closed by proxy");
        return;
    }
    CSocketLayer::OnClose(error);
}

void CProxySocketLayer::Succeed() {
    // Comes before the notices, because the owner may read or write from inside them, and Receive
    // and Send refuse while m_operation is set.
    Reset();
    TriggerEvent(platform::kSocketConnect, 0);
    // Read and write notices during the handshake did not reach the owner, so both are raised
    // again here; data from the target may already be waiting.
    TriggerEvent(platform::kSocketRead, 0);
    TriggerEvent(platform::kSocketWrite, 0);
}

void CProxySocketLayer::Fail(int code, int error, const std::string& detail) {
    // The meaning of value2 depends on the code: an error number for kProxyNoConnection, a text
    // pointer for kProxyRequestFailed with a detail, otherwise 0. The pointer is good only during
    // the callback.
    intptr_t value2 = 0;
    if (code == kProxyNoConnection)
        value2 = error;
    else if (code == kProxyRequestFailed && !detail.empty())
        value2 = reinterpret_cast<intptr_t>(detail.c_str());
    DoLayerCallback(1, code, value2);
    // Done before the notice, so an owner that connects again from inside it does not have its new
    // attempt reset.
    Reset();
    // An error of 0 would read as a successful connect, so it is replaced.
    TriggerEvent(platform::kSocketConnect, error ? error : ECONNABORTED);
}

int CProxySocketLayer::Receive(void* buf, int len, int flags) {
    // To the owner this looks like a non-blocking socket with nothing to read yet.
    if (m_operation != 0) {
        errno = EWOULDBLOCK;
        return -1;
    }
    return ReceiveNext(buf, len, flags);
}

int CProxySocketLayer::Send(const void* buf, int len, int flags) {
    if (m_operation != 0) {
        errno = EWOULDBLOCK;
        return -1;
    }
    return SendNext(buf, len, flags);
}

bool CProxySocketLayer::GetPeerName(sockaddr* addr, socklen_t* len) {
    if (m_type == kProxyNone) return GetPeerNameNext(addr, len);
    if (GetLayerState() == kNone) {
        errno = ENOTSOCK;
        return false;
    }
    // The socket's real peer is the proxy, so the target's address is given instead. When only the
    // proxy resolved the name, m_targetAddr is 0 and the call fails with ENOTCONN.
    if (GetLayerState() != kConnected || m_operation != 0 || m_targetAddr == 0 ||
        *len < socklen_t(sizeof(sockaddr_in))) {
        errno = ENOTCONN;
        return false;
    }
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = m_targetAddr;
    in.sin_port = htons(m_targetPort);
    std::memcpy(addr, &in, sizeof in);
    *len = sizeof in;
    return true;
}

bool CProxySocketLayer::GetPeerName(std::string& address, unsigned& port) {
    return CSocketLayer::GetPeerName(address, port);
}

bool CProxySocketLayer::Listen(int backlog) {
    return ListenNext(backlog);
}

bool CProxySocketLayer::Accept(CLayeredSocket& s, sockaddr* a, socklen_t* l) {
    return AcceptNext(s, a, l);
}

void CProxySocketLayer::Close() {
    // Ends a handshake in progress, so a lookup still running has no effect when it finishes.
    Reset();
    m_targetName.clear();
    m_targetAddr = 0;
    m_targetPort = 0;
    CloseNext();
}
