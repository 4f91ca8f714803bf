#include "net/engine_socket.h"

#include <cerrno>

#include "platform/clock.h"

CEngineSocket::CEngineSocket() {
    m_lastReceiveTick = m_lastSendTick = platform::GetTickCount();
}

CEngineSocket::~CEngineSocket() {
    // Leave no count or queue entry behind in the manager.
    if (m_connecting || m_queued) CloseSocket();
}

void CEngineSocket::ConnectTo(const std::string& host, unsigned port, int priority) {
    m_queued = true;
    if (IEngineSocketOwner* cm = GetEngineSocketOwner())
        cm->QueueConnect(this, host, port, priority);
    else
        ConnectNow(host, port);
}

void CEngineSocket::ConnectNow(const std::string& host, unsigned port) {
    m_lastReceiveTick = platform::GetTickCount();
    bool ok = Connect(host, port);
    int error = ok ? 0 : errno;
    if (HasHandle())
        AsyncSelect(platform::kSocketRead | platform::kSocketWrite | platform::kSocketConnect |
                    platform::kSocketClose);
    m_incoming = false;
    m_queued = false;
    m_connecting = true;
    m_connectNoticeTaken = false;
    if (IEngineSocketOwner* cm = GetEngineSocketOwner()) cm->CountConnecting(1);
    if (!ok && error != EWOULDBLOCK) {
        // Failed at once (no descriptor, proxy unreachable ...): report it as
        // the attempt's connect notice instead of leaving it counted.
        PostCall([this, error] { OnConnect(error); });
    }
}

void CEngineSocket::OnConnect(int error) {
    if (m_connectNoticeTaken) return;
    m_connectNoticeTaken = true;
    if (m_connecting) {
        if (IEngineSocketOwner* cm = GetEngineSocketOwner()) cm->CountConnecting(-1);
        m_connecting = false;
    }
    if (m_connected) return;
    if (error) {
        OnConnectFailed(error);
        Disconnect(0);
        return;
    }
    m_connected = true;
    MarkConnected();
    OnConnected();
}

void CEngineSocket::OnClose(int error) {
    (void)error;
    OnReceive(0);  // what is still buffered
    Disconnect(0);
}

void CEngineSocket::CloseSocket() {
    if (m_connected) {
        ShutDown(SHUT_WR);
        Close();
        m_connected = false;
    }
    if (m_connecting) {
        if (IEngineSocketOwner* cm = GetEngineSocketOwner()) cm->CountConnecting(-1);
        m_connecting = false;
    }
    m_connectNoticeTaken = true;
    if (m_queued) {
        if (IEngineSocketOwner* cm = GetEngineSocketOwner()) cm->RemoveFromConnectQueues(this);
        m_queued = false;
    }
    if (HasHandle()) Close();
}

void CEngineSocket::SetConnected() {
    m_connected = true;
    MarkConnected();
    OnConnected();
}

void CEngineSocket::MarkConnected() {
    m_lastReceiveTick = m_lastSendTick = m_connectedTick = platform::GetTickCount();
    m_sentSinceConnect = 0;
}

void CEngineSocket::OnHandlerFailure() {
    Disconnect(0);
    // A Disconnect that did not close (the base one) still must not leave
    // the socket running after a failed handler.
    if (HasHandle() || m_connecting || m_queued) CloseSocket();
}
