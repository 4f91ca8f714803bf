/*
 * Turns a URL into a GET on a plain HTTP socket and keeps the request's state until its sockets
 * are gone. Start and StartDirect reset the result fields, let Prepare work out address and
 * request text, and Attach the socket before connecting it. ParseHeader stores what the response
 * header says and passes a redirect through OnRedirect back into Start. m_sockets only points at
 * the sockets in use; m_ownSockets owns those made by StartDirect.
 */
#include "net/http_request.h"

#include <algorithm>
#include <climits>

#include "core/encoding.h"
#include "core/settings.h"
#include "core/string_utils.h"
#include "net/connection_manager.h"
#include "net/http_header_socket.h"
#include "net/net_config.h"
#include "net/proxy_handshake.h"

namespace {

// Requests go to an HTTP proxy as plain proxy requests (no CONNECT tunnel).
bool ViaPlainHttpProxy() {
    return SettingInt<Setting::ProxyForHttpOnly>() &&
           SettingInt<Setting::ProxyType>() == kProxyHttp11;
}

}  // namespace

bool IsHttpsUrl(std::string_view url) {
    return url.size() >= 6 && ToLowerAscii(url.substr(0, 6)) == "https:";
}

CHttpRequest::CHttpRequest() = default;

CHttpRequest::~CHttpRequest() {
    // Runs while m_ownSockets is still alive, so its sockets can be disconnected before the
    // members are destroyed. A derived override is not reached from here.
    CloseConnections();
}

bool CHttpRequest::Prepare(const std::string& url, std::string& host, unsigned& port,
                           bool& viaProxy, std::string& requestText) {
    std::string prepared;
    if (!PrepareHttpUrl(url, prepared)) {
        OnUrlError(url);
        return false;
    }
    std::string scheme, path;
    int urlPort = 0;
    SplitUrl(prepared, scheme, host, urlPort, path);
    // Our own sockets speak plain HTTP only; an https URL sent here would
    // travel (with any key in its query) in the clear.
    if (ToLowerAscii(scheme) != "http" || host.empty() || urlPort <= 0) {
        OnUrlError(url);
        return false;
    }
    // Keeps the prepared form, without fragment and with a path, as the base for resolving a later
    // relative redirect.
    m_url = prepared;
    viaProxy = ViaPlainHttpProxy();
    std::string credentials;
    if (viaProxy && SettingInt<Setting::ProxyAuth>())
        credentials =
            SettingString<Setting::ProxyUsername>() + ":" + SettingString<Setting::ProxyPassword>();
    requestText = BuildHttpRequestText(prepared, viaProxy, credentials);
    port = unsigned(urlPort);
    // Only the connection goes to the proxy; the request text already names the origin host. A
    // negative port setting becomes 0 instead of wrapping to a huge unsigned value.
    if (viaProxy) {
        host = SettingString<Setting::ProxyServer>();
        port = unsigned(std::max(0, SettingInt<Setting::ProxyPort>()));
    }
    return true;
}

void CHttpRequest::Attach(CHttpHeaderSocket* socket, const std::string& tag,
                          std::string requestText) {
    socket->m_requestText = std::move(requestText);
    socket->m_tag = tag;
    socket->m_owner = this;
    m_sockets.push_back(socket);
}

void CHttpRequest::Start(const std::string& url, const std::string& tag, int priority) {
    m_status = 0;
    m_contentLength = -1;
    m_contentEncoding = kHttpEncodingNone;
    m_url = url;
    // A Start made by OnRedirect must keep the count, or a redirect loop would never reach the
    // limit.
    if (!m_inRedirect) m_redirects = 0;
    CConnectionManager* cm = GetConnectionManager();
    if (!cm) return;
    std::string host, text;
    unsigned port = 0;
    bool viaProxy = false;
    if (!Prepare(url, host, port, viaProxy, text)) return;
    CHttpHeaderSocket* socket = cm->CreateHttpSocket();
    Attach(socket, tag, std::move(text));
    if (viaProxy)
        socket->ConnectNow(host, port);
    else
        socket->ConnectTo(host, port, priority);
}

CHttpHeaderSocket* CHttpRequest::StartDirect(const std::string& url, const std::string& tag) {
    m_status = 0;
    m_contentLength = -1;
    m_contentEncoding = kHttpEncodingNone;
    m_url = url;
    m_redirects = 0;
    std::string host, text;
    unsigned port = 0;
    bool viaProxy = false;
    if (!Prepare(url, host, port, viaProxy, text)) return nullptr;
    // The vector may move its unique_ptrs as it grows, but the sockets stay put, so the raw
    // pointers in m_sockets remain valid.
    m_ownSockets.emplace_back(AllocPooledHttpSocket());
    CHttpHeaderSocket* socket = m_ownSockets.back().get();
    Attach(socket, tag, std::move(text));
    socket->ConnectNow(host, port);
    return socket;
}

void CHttpRequest::CloseConnections() {
    std::vector<CHttpHeaderSocket*> sockets;
    // Emptying m_sockets first keeps this loop independent of changes to the list, and clearing
    // m_owner before Disconnect leaves the socket no request to call back.
    sockets.swap(m_sockets);
    for (CHttpHeaderSocket* s : sockets) {
        s->m_owner = nullptr;
        s->Disconnect(0);
    }
}

void CHttpRequest::OnConnectionClosed(CHttpHeaderSocket* socket) {
    m_sockets.erase(std::remove(m_sockets.begin(), m_sockets.end(), socket), m_sockets.end());
}

void CHttpRequest::OnRedirect(const std::string& location) {
    // With a limit of 5, counts 0 to 4 are followed and the sixth redirect in a row is an error.
    if (m_redirects >= kHttpMaxRedirects) {
        OnError(kTooManyRedirects);
        return;
    }
    std::string target;
    if (!ResolveHttpRedirect(m_url, location, target)) {
        OnUrlError(location);
        return;
    }
    ++m_redirects;
    m_inRedirect = true;
    Start(target, "", 0);
    m_inRedirect = false;
}

bool CHttpRequest::IsBusy() const {
    return std::any_of(m_sockets.begin(), m_sockets.end(),
                       [](const CHttpHeaderSocket* s) { return s->m_connecting || s->m_queued; });
}

bool CHttpRequest::ParseHeader(const std::string& header, bool& redirected,
                               HttpResponseHeader* parsed) {
    HttpResponseHeader h;
    const bool ok = ParseHttpResponseHeader(header, h);
    // Filled even for a bad header, and before OnRedirect, whose Start resets the members below.
    if (parsed) *parsed = h;
    if (!ok) {
        OnBadHeader(h.statusLine);
        return false;
    }
    m_status = h.status;
    // The member saturates: a length of 3000000000 is stored as 2147483647, while parsed keeps the
    // full value. -1 passes through unchanged.
    m_contentLength = int32_t(std::min<int64_t>(h.contentLength, INT32_MAX));
    m_contentEncoding = h.encoding;
    if (h.IsRedirect()) {
        // Set even when OnRedirect then refuses the target, so it means a redirect was seen, not
        // that one was started.
        redirected = true;
        OnRedirect(h.location);
    }
    return true;
}
