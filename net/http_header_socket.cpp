#include "net/http_header_socket.h"

#include <cerrno>
#include <cstring>

#include "core/settings.h"
#include "net/connection_manager.h"
#include "net/local_address.h"
#include "net/net_config.h"
#include "net/proxy_handshake.h"
#include "platform/clock.h"

namespace {

// Every HTTP socket reads into this one buffer (engine thread only).
constexpr int kReadSize = 30000;
char g_readBuffer[kReadSize];

}  // namespace

CHttpHeaderSocket* CConnectionManager::CreateHttpSocket() {
    auto* socket = new CHttpHeaderSocket;
    AdoptHttpSocket(socket);
    return socket;
}

CHttpHeaderSocket* AllocPooledHttpSocket() {
    return new CHttpHeaderSocket;
}

CHttpHeaderSocket::CHttpHeaderSocket() {
    if (SettingInt<Setting::ProxyForHttpOnly>() && SettingInt<Setting::ProxyType>() == kProxyHttp11)
        SetUseProxy(false);
}

CHttpHeaderSocket::~CHttpHeaderSocket() {
    m_owner = nullptr;
    CloseSocket();
}

void CHttpHeaderSocket::Fail(const std::string& text) {
    if (m_failure.empty()) m_failure = text;
}

void CHttpHeaderSocket::OnConnectFailed(int error) {
    if (!m_owner) return;
    m_reported = true;
    m_owner->OnConnectFailed(error);
}

void CHttpHeaderSocket::OnConnected() {
    m_wasConnected = true;
    if (CLocalAddress* local = GetLocalAddress()) local->UpdateLocalIp(GetLocalAddressText());
}

void CHttpHeaderSocket::OnSend(int error) {
    if (error) {
        Fail(std::string("connection error: ") + std::strerror(error));
        Disconnect(0);
        return;
    }
    if (!m_connected || !m_owner || m_requestText.empty()) return;
    int n = Send(m_requestText.data(), int(m_requestText.size()));
    if (n > 0) {
        m_requestText.erase(0, size_t(n));
        m_lastSendTick = platform::GetTickCount();
    } else if (errno != EWOULDBLOCK) {
        Fail(std::string("send failed: ") + std::strerror(errno));
        Disconnect(0);
    }
}

void CHttpHeaderSocket::OnClose(int error) {
    m_peerClosed = true;
    m_closeError = error;
    CEngineSocket::OnClose(error);
}

void CHttpHeaderSocket::OnReceive(int error) {
    if (error) {
        Fail(std::string("connection error: ") + std::strerror(error));
        Disconnect(0);
        return;
    }
    if (!m_connected || !m_owner) return;
    int n = Receive(g_readBuffer, kReadSize);
    if (n == 0) return;  // the close notice follows
    if (n < 0) {
        if (errno != EWOULDBLOCK) {
            Fail(std::string("receive failed: ") + std::strerror(errno));
            Disconnect(0);
        }
        return;
    }
    m_lastReceiveTick = platform::GetTickCount();
    if (CConnectionManager* cm = GetConnectionManager()) cm->CountDownload(n);
    m_receive.append(g_readBuffer, size_t(n));
    if (!FindHeader()) Disconnect(0);
}

bool CHttpHeaderSocket::FindHeader() {
    if (!m_headerComplete) {
        if (m_receive.size() >= 5 && m_receive.compare(0, 4, "HTTP") != 0) {
            Fail("not an HTTP response");
            return false;
        }
        size_t headerLength = 0, consumed = 0;
        if (!FindHttpHeaderEnd(m_receive, headerLength, consumed)) {
            if (m_receive.size() > kHttpHeaderNoticeBytes) m_owner->OnHeaderTooLarge(m_receive);
            if (!m_owner) return false;  // the request let go meanwhile
            if (m_receive.size() > kHttpMaxHeaderBytes) {
                Fail("response header too large");
                return false;
            }
            return true;
        }
        const std::string header = m_receive.substr(0, headerLength);
        m_receive.erase(0, consumed);
        m_headerComplete = true;
        IHttpSocketOwner* owner = m_owner;
        HttpResponseHeader parsed;
        bool redirected = false;
        const bool ok = owner->ParseHeader(header, redirected, &parsed);
        m_redirected = redirected;
        if (!m_owner) return false;
        if (!ok) {
            m_reported = true;  // OnBadHeader told it
            return false;
        }
        // A redirect's body is of no interest; its socket ends here.
        if (m_redirected) return false;
        m_encoding = parsed.encoding;
        m_bodyLimit = owner->GetBodyLimit();
        m_body.Start(parsed.contentLength, parsed.chunked, m_bodyLimit);
    }
    const CHttpBodyReader::Status status = m_body.Feed(m_receive);
    m_receive.clear();
    switch (status) {
        case CHttpBodyReader::Status::kMore:
            return true;
        case CHttpBodyReader::Status::kComplete:
            m_complete = true;
            return false;
        case CHttpBodyReader::Status::kTooLarge:
            Fail(kHttpTooLarge);
            return false;
        case CHttpBodyReader::Status::kBadFraming:
            Fail("bad chunked body");
            return false;
    }
    return false;
}

void CHttpHeaderSocket::Deliver(IHttpSocketOwner* owner) {
    // The callback may let go of this socket (CloseConnections), which
    // empties the buffers: it gets a body of its own.
    const std::string raw = m_body.TakeBody();
    std::string body;
    bool tooLarge = false;
    if (DecodeHttpBody(m_encoding, raw, m_bodyLimit, body, &tooLarge))
        owner->OnResponse(body);
    else
        // Our own cap is no fault of the encoding.
        owner->OnError(tooLarge ? kHttpDecodedTooLarge : kHttpGzipError);
}

void CHttpHeaderSocket::Disconnect(int reason) {
    (void)reason;
    CloseSocket();
    IHttpSocketOwner* owner = m_owner;
    if (owner && !m_reported) {
        m_reported = true;
        if (!m_failure.empty()) {
            owner->OnError(m_failure);
        } else if (m_headerComplete && !m_redirected) {
            // Without Content-Length or chunks, only a clean close ends the
            // body; a reset, or the idle sweep cutting in, leaves it short.
            if (m_complete || (m_peerClosed && m_closeError == 0 && m_body.CompleteAtClose()))
                Deliver(owner);
            else
                owner->OnError(m_peerClosed ? "response incomplete"
                                            : "no complete response in time");
        } else if (!m_headerComplete && m_wasConnected) {
            owner->OnError(m_peerClosed ? "connection closed without a response"
                                        : "no response in time");
        }
    }
    m_requestText.clear();
    m_receive.clear();
    m_body.Start(-1, false, 0);
    // A callback above may have let go of this socket already.
    if (m_owner == owner && owner) {
        m_owner = nullptr;
        owner->OnConnectionClosed(this);
    }
}
