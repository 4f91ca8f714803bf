#pragma once
// A socket that puts the configured proxy in front of its outgoing
// connection (settings ProxyType, ProxyServer, ProxyPort, ProxyAuth,
// ProxyUsername, ProxyPassword) and logs the proxy layer's status reports.
#include <string>

#include "net/layered_socket.h"

class CProxySocketLayer;

class CProxySocket : public CLayeredSocket {
public:
    CProxySocket() = default;
    ~CProxySocket() override;

    using CLayeredSocket::Connect;
    // Closes what was there, adds a proxy layer when the settings ask for
    // one, creates the socket and connects (through the proxy when used).
    bool Connect(const std::string& host, unsigned port) override;
    void RemoveAllLayers() override;
    int OnLayerReport(CSocketLayer* layer, int kind, intptr_t value1, intptr_t value2) override;

    // Remote address (through a proxy: the target's) as dotted text and
    // host-order port; false when the socket does not exist.
    bool GetPeerAddress(std::string& address, unsigned& port);
    // Dotted address the socket is bound to; empty when that fails.
    std::string GetLocalAddressText();

    void SetUseProxy(bool use) { m_useProxy = use; }

private:
    bool m_useProxy = true;
    CProxySocketLayer* m_proxyLayer = nullptr;  // owned
};
