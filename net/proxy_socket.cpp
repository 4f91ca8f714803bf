/*
 * Chooses at connect time, from the settings, between a direct connection and one through a proxy
 * layer, which this class owns. Connect closes the old connection, adds the layer if wanted, and
 * only then creates the socket and connects. The layer's reports come back through OnLayerReport
 * and end as log lines.
 */
#include "net/proxy_socket.h"

#include <netinet/in.h>

#include <cerrno>
#include <exception>

#include "core/settings.h"
#include "net/net_config.h"
#include "net/proxy_socket_layer.h"

CProxySocket::~CProxySocket() {
    // Close here, while RemoveAllLayers is still this class's.
    Close();
    delete m_proxyLayer;
    m_proxyLayer = nullptr;
}

bool CProxySocket::Connect(const std::string& host, unsigned port) {
    Close();
    int type = SettingInt<Setting::ProxyType>();
    std::string server = SettingString<Setting::ProxyServer>();
    int proxyPort = SettingInt<Setting::ProxyPort>();
    try {
        // If one of these conditions fails, the connection is made directly, without an error.
        if (m_useProxy && type != kProxyNone && !server.empty() && proxyPort >= 1 &&
            proxyPort <= 65534) {
            m_proxyLayer = new CProxySocketLayer;
            if ((type == kProxySocks5 || type == kProxyHttp11) &&
                SettingInt<Setting::ProxyAuth>()) {
                m_proxyLayer->SetProxy(type, server, proxyPort,
                                       SettingString<Setting::ProxyUsername>(),
                                       SettingString<Setting::ProxyPassword>());
            } else {
                m_proxyLayer->SetProxy(type, server, proxyPort);
            }
            AddLayer(m_proxyLayer);
        }
        if (!Create(0, SOCK_STREAM, platform::kSocketAllEvents, nullptr)) return false;
    } catch (const std::exception&) {
        Close();
        // Set after Close, which may change errno itself.
        errno = ENOMEM;
        return false;
    }
    AsyncSelect(platform::kSocketAllEvents);
    return CLayeredSocket::Connect(host, port);
}

void CProxySocket::RemoveAllLayers() {
    // The base class lets go of its layers first, so that it does not handle one already deleted.
    CLayeredSocket::RemoveAllLayers();
    delete m_proxyLayer;
    m_proxyLayer = nullptr;
}

int CProxySocket::OnLayerReport(CSocketLayer* layer, int kind, intptr_t value1, intptr_t value2) {
    if (kind == 1 && layer && layer == m_proxyLayer) {
        std::string detail;
        // value2 is a text pointer only with this code; with kProxyNoConnection it is an error
        // number and must not be read as an address. The text is copied, as it need not outlive
        // the call.
        if (value1 == kProxyRequestFailed && value2) detail = reinterpret_cast<const char*>(value2);
        netcfg::Log(ProxyStatusLogLine(int(value1), detail));
    }
    return 1;
}

bool CProxySocket::GetPeerAddress(std::string& address, unsigned& port) {
    if (!HasHandle()) return false;
    return GetPeerName(address, port);
}

std::string CProxySocket::GetLocalAddressText() {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    std::string address;
    unsigned port = 0;
    if (!GetSockName(reinterpret_cast<sockaddr*>(&ss), &len) ||
        !SockaddrToText(reinterpret_cast<sockaddr*>(&ss), address, port))
        return {};
    return address;
}
