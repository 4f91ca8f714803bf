#pragma once
// The connection state the connection manager paces, counts and sweeps:
// queued (in a connect queue) -> connecting (counted) -> connected, or back
// through OnConnectFailed and Disconnect. CloseSocket undoes whichever of
// these is set, so a socket can be ended in any state without leaving a
// stale count or queue entry.
#include <cstdint>
#include <string>

#include "net/proxy_socket.h"

class CEngineSocket;

// What a socket needs of the connection manager that paces its connects:
// the connect queues and the count of connects under way.
class IEngineSocketOwner {
public:
    virtual void QueueConnect(CEngineSocket* socket, const std::string& host, unsigned port,
                              int priority) = 0;
    virtual void RemoveFromConnectQueues(CEngineSocket* socket) = 0;
    // One more (delta 1) or one fewer (-1) connect under way.
    virtual void CountConnecting(int delta) = 0;

protected:
    ~IEngineSocketOwner() = default;
};

// The connection manager as its sockets see it while it exists; null otherwise.
IEngineSocketOwner* GetEngineSocketOwner();

class CEngineSocket : public CProxySocket {
public:
    CEngineSocket();
    ~CEngineSocket() override;

    void OnClose(int error) override;
    void OnConnect(int error) override;

    virtual void OnConnected() {}
    virtual void OnConnectFailed(int error) { (void)error; }
    virtual void Disconnect(int reason) { (void)reason; }

    // Queues the connect with the connection manager (priority above 0 high,
    // 0 normal, below 0 low), or connects at once when there is none.
    void ConnectTo(const std::string& host, unsigned port, int priority);
    // Starts the connect now. A connect that fails at once is still reported
    // through OnConnect with its error, from the loop.
    void ConnectNow(const std::string& host, unsigned port);
    void CloseSocket();
    // Marks a connection made without a TCP connect (accepted, reliable UDP).
    void SetConnected();
    // Stamps the moment a connection came up (any way it did).
    void MarkConnected();

    uint32_t m_lastReceiveTick;
    uint32_t m_lastSendTick;
    // When the connection came up, and what it has sent since.
    uint32_t m_connectedTick = 0;
    uint64_t m_sentSinceConnect = 0;
    bool m_incoming = true;
    bool m_connected = false;
    bool m_connecting = false;
    bool m_queued = false;

protected:
    void OnHandlerFailure() override;

private:
    // One connect notice per attempt reaches OnConnect's work.
    bool m_connectNoticeTaken = true;
};
