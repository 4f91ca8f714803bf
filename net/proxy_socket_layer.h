#pragma once
// The layer that puts a proxy server between an outgoing connection and its
// target: it connects to the proxy, runs the SOCKS4, SOCKS4a, SOCKS5 or HTTP
// CONNECT handshake and only then lets the owner see its connection as made.
// A proxy failure reaches the owner as OnConnect with an error, after a
// kind-1 report with the status code (ProxyStatus).
#include <string>

#include "net/layered_socket.h"
#include "net/proxy_handshake.h"

class CProxySocketLayer : public CSocketLayer {
public:
    CProxySocketLayer() = default;
    ~CProxySocketLayer() override;

    void SetProxy(int type, const std::string& host, int port);
    void SetProxy(int type, const std::string& host, int port, const std::string& user,
                  const std::string& password);

    void OnConnect(int error) override;
    void OnReceive(int error) override;
    void OnSend(int error) override;
    void OnClose(int error) override;
    bool Accept(CLayeredSocket& newSocket, sockaddr* addr, socklen_t* len) override;
    void Close() override;
    bool Connect(const sockaddr* addr, socklen_t len) override;
    bool Connect(const std::string& host, unsigned port) override;
    bool GetPeerName(std::string& address, unsigned& port) override;
    bool GetPeerName(sockaddr* addr, socklen_t* len) override;
    bool Listen(int backlog) override;
    int Receive(void* buf, int len, int flags) override;
    int Send(const void* buf, int len, int flags) override;

private:
    // Second half of Connect, once the target is known (address or name).
    bool ConnectToProxy();
    // Target lookup finished (asynchronous form of Connect).
    void OnTargetResolved(int error, uint32_t addr);
    bool SendWhole(const std::string& request);
    void Succeed();
    // Reports the code and lets the owner hear a failed connect.
    void Fail(int code, int error, const std::string& detail = {});
    void Reset();

    CProxyHandshake m_handshake;
    int m_operation = 0;  // 0 none, 1 connect
    int m_type = kProxyNone;
    std::string m_proxyHost;
    int m_proxyPort = 0;
    bool m_useAuth = false;
    std::string m_user, m_password;
    std::string m_targetName;
    uint32_t m_targetAddr = 0;  // network order; 0 when only the name is known
    uint16_t m_targetPort = 0;  // host order
};
