/*
 * Turns a target into proxy requests and proxy replies into a verdict, as a state machine working
 * on byte strings. Begin checks the target, gives out the first request and sets m_step to 1. From
 * then on the caller reads at most BytesWanted bytes and passes them to OnData, which asks for
 * more, gives out the next request or ends. m_reply gathers the current reply; m_expected is its
 * length for SOCKS, while an HTTP reply ends at its blank line. Both endings put m_step back to 0.
 * SetProxy must come before Begin, because the stored type picks the protocol.
 */
#include "net/proxy_handshake.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstdio>

#include "core/encoding.h"

namespace {

constexpr size_t kMaxField = 255;  // one length byte in SOCKS

// A name that goes into a request verbatim: no line breaks or other control
// characters, which would let a name change an HTTP request.
bool IsValidHostName(const std::string& s) {
    if (s.empty() || s.size() > kMaxField) return false;
    // Read as unsigned: where char is signed, a byte of 0x80 or above would be negative, count as
    // below 0x20 and get a UTF-8 name refused.
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7F) return false;
    return true;
}

// Takes the port in host order and writes the high byte first: 443 is 0x01BB and goes out as 01
// BB.
void PutPort(std::string& out, uint16_t port) {
    out += char(port >> 8);
    out += char(port & 0xFF);
}

// The value is already in network order, so its bytes are copied as they lie in memory; shifting
// them as PutPort does would reverse them on a little-endian machine.
void PutAddr(std::string& out, uint32_t addrNetworkOrder) {
    const auto* b = reinterpret_cast<const unsigned char*>(&addrNetworkOrder);
    out.append(reinterpret_cast<const char*>(b), 4);
}

}  // namespace

std::string ProxyStatusText(int code) {
    switch (code) {
        case 0:
            return "No error";
        case 1:
            return "Can't connect to proxy server";
        case 2:
            return "Request failed, can't send data";
        case 3:
            return "Authentication required";
        case 4:
            return "Authtype unknown or not supported";
        case 5:
            return "Authentication failed";
        case 6:
            return "AuthNoLogon";
        case 7:
            return "Can't resolve host";
        case 8:
            return "Listen socket created";
    }
    // Reached by codes outside 0 to 8. A negative code prints as a large unsigned number, at most
    // ten digits, which fits the buffer.
    char buf[32];
    std::snprintf(buf, sizeof buf, "Error: %u", unsigned(code));
    return buf;
}

std::string ProxyStatusLogLine(int code, const std::string& detail) {
    switch (code) {
        case 1:
            return "Can't connect to proxy";
        case 2:
            return detail.empty() ? "Proxy request failed" : "Proxy request failed - " + detail;
        case 4:
            return "Required authtype reported by proxy server is unknown or unsupported";
        case 5:
            return "Authentification failed";
        case 6:
            return "Proxy requires authentification";
        case 7:
            return "Can't resolve host of proxy";
    }
    // Codes 0, 3, 8 and unknown ones end here; 3 gives "Proxy error - Authentication required".
    return "Proxy error - " + ProxyStatusText(code);
}

void CProxyHandshake::SetProxy(int type, bool useAuth, const std::string& user,
                               const std::string& password) {
    m_type = type;
    m_useAuth = useAuth;
    // Without useAuth the strings are emptied, so a login from an earlier call does not linger.
    m_user = useAuth ? user : std::string();
    m_password = useAuth ? password : std::string();
}

// Leaves the handshake idle, so BytesWanted gives 0 afterwards, and returns Failed so that OnData
// can pass it straight on.
CProxyHandshake::Step CProxyHandshake::Fail(int code, int error, std::string detail) {
    m_failCode = code;
    m_failError = error;
    m_failDetail = std::move(detail);
    m_step = 0;
    m_reply.clear();
    m_expected = 0;
    return Step::Failed;
}

bool CProxyHandshake::Begin(const std::string& name, uint32_t addr, uint16_t port,
                            std::string& request) {
    m_name = name;
    m_addr = addr;
    m_port = port;
    m_reply.clear();
    m_failCode = 0;
    m_failError = 0;
    m_failDetail.clear();
    request.clear();
    // A name is checked even when the address is known, because BuildHttpConnect prefers the name.
    // Only an empty name with a known address skips the check.
    if ((m_addr == 0 || !m_name.empty()) && !IsValidHostName(m_name)) {
        Fail(kProxyRequestFailed, EINVAL, "invalid target host name");
        return false;
    }
    bool ok = false;
    switch (m_type) {
        case kProxySocks4:
        case kProxySocks4a:
            ok = BuildSocks4(request);
            m_expected = 8;
            break;
        case kProxySocks5:
            // Each length travels in one byte, so 256 would go out as 0. OnData relies on this
            // check when it builds the login.
            if (m_useAuth && (m_user.size() > kMaxField || m_password.size() > kMaxField)) {
                Fail(kProxyRequestFailed, EINVAL, "user name or password too long");
                return false;
            }
            // The lengths are given because the strings hold zero bytes, where a plain C string
            // would end. With a login two methods are offered, 2 (user name and password) and 0
            // (none); without one, only 0.
            request =
                m_useAuth ? std::string("\x05\x02\x02\x00", 4) : std::string("\x05\x01\x00", 3);
            m_expected = 2;
            ok = true;
            break;
        case kProxyHttp11:
            ok = BuildHttpConnect(request);
            m_expected = 0;
            break;
        default:
            Fail(kProxyRequestFailed, EINVAL, "no proxy type");
            return false;
    }
    // The builder has already recorded the reason through Fail.
    if (!ok) return false;
    m_step = 1;
    return true;
}

bool CProxyHandshake::BuildSocks4(std::string& out) {
    out = std::string("\x04\x01", 2);
    PutPort(out, m_port);
    // A known address is used even for SOCKS4a; the name is sent only when there is none.
    if (m_addr != 0) {
        PutAddr(out, m_addr);
        out += '\0';
        return true;
    }
    // A plain SOCKS4 request has no place for a name, so the target must have been resolved
    // before.
    if (m_type != kProxySocks4a) {
        Fail(kProxyCannotResolveHost, EINVAL);
        return false;
    }
    out += std::string("\x00\x00\x00\x01", 4);
    out += '\0';
    out += m_name;
    out += '\0';
    return true;
}

bool CProxyHandshake::BuildSocks5Connect(std::string& out) {
    out = std::string("\x05\x01\x00", 3);
    if (m_addr != 0) {
        out += '\x01';
        PutAddr(out, m_addr);
    } else {
        out += '\x03';
        // Begin has limited the name to 255 bytes, so the length fits: "example.com" is sent as 0B
        // and its 11 characters.
        out += char(m_name.size());
        out += m_name;
    }
    PutPort(out, m_port);
    return true;
}

bool CProxyHandshake::BuildHttpConnect(std::string& out) {
    // Here the name wins over the address, the reverse of the SOCKS builders.
    std::string host = m_name.empty() ? Ipv4ToString(m_addr) : m_name;
    std::string target = host + ":" + std::to_string(m_port);
    out = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n";
    if (m_useAuth)
        out += "Proxy-Authorization: Basic " + CBase64Encoder().Encode(m_user + ":" + m_password) +
               "\r\n";
    out += "\r\n";
    return true;
}

size_t CProxyHandshake::BytesWanted() const {
    if (m_step == 0) return 0;
    // The length of an HTTP reply is not known ahead, and bytes after its blank line belong to the
    // target. The first read may take 8, the size of "HTTP/1.1"; after that it goes byte by byte.
    if (m_type == kProxyHttp11) return m_reply.empty() ? 8 : 1;
    return m_expected > m_reply.size() ? m_expected - m_reply.size() : 0;
}

CProxyHandshake::Step CProxyHandshake::OnData(const char* data, size_t n, std::string& send) {
    send.clear();
    if (m_step == 0) return Step::NeedMore;
    m_reply.append(data, n);
    if (m_type == kProxyHttp11) return OnHttpData();
    if (m_reply.size() < m_expected) return Step::NeedMore;
    const auto* r = reinterpret_cast<const unsigned char*>(m_reply.data());

    if (m_type == kProxySocks4 || m_type == kProxySocks4a) {
        if (r[0] != 0 || r[1] != 90) return Fail(kProxyRequestFailed, ECONNABORTED);
        m_step = 0;
        m_reply.clear();
        return Step::Done;
    }

    // SOCKS5
    if (m_step == 1) {
        if (r[0] != 5) return Fail(kProxyRequestFailed, ECONNABORTED);
        // r points into m_reply, so the method is copied out before the clear.
        unsigned method = r[1];
        m_reply.clear();
        if (method == 0) {
            BuildSocks5Connect(send);
            m_step = 3;
            // Five bytes reach just past the address type, to the first address byte, which is the
            // length when the address is a name.
            m_expected = 5;
            return Step::Send;
        }
        if (method == 2 && m_useAuth) {
            send = '\x01';
            send += char(m_user.size());
            send += m_user;
            send += char(m_password.size());
            send += m_password;
            m_step = 2;
            m_expected = 2;
            return Step::Send;
        }
        // The proxy picked a login although none was offered. Other methods, 0xFF (none
        // acceptable) among them, count as unknown.
        if (method == 2) return Fail(kProxyAuthNoLogon, ECONNABORTED);
        return Fail(kProxyAuthTypeUnknown, ECONNABORTED);
    }
    if (m_step == 2) {
        if (r[1] != 0) return Fail(kProxyAuthFailed, ECONNABORTED);
        m_reply.clear();
        BuildSocks5Connect(send);
        m_step = 3;
        m_expected = 5;
        return Step::Send;
    }
    // Step 3: the connect reply, its length known after five bytes.
    if (m_expected == 5) {
        if (r[0] != 5 || r[1] != 0) return Fail(kProxyRequestFailed, ECONNABORTED);
        // The whole reply is 4 bytes, the address and a 2-byte port: 4 + 4 + 2 = 10 for IPv4, 4 +
        // 16 + 2 = 22 for IPv6, and 4 + 1 + length + 2 for a name. None of these is 5, so this
        // block is not entered again once the length is set.
        switch (r[3]) {
            case 1:
                m_expected = 10;
                break;
            case 3:
                m_expected = 7 + size_t(r[4]);
                break;
            case 4:
                m_expected = 22;
                break;
            default:
                return Fail(kProxyRequestFailed, ECONNABORTED);
        }
        if (m_reply.size() < m_expected) return Step::NeedMore;
    }
    m_step = 0;
    m_reply.clear();
    return Step::Done;
}

CProxyHandshake::Step CProxyHandshake::OnHttpData() {
    static const std::string kPrefix = "HTTP/";
    // Only what has arrived is compared, so "HT" may still go on, while a server of another
    // protocol fails on its first bytes.
    size_t cmp = std::min(m_reply.size(), kPrefix.size());
    if (m_reply.compare(0, cmp, kPrefix, 0, cmp) != 0)
        return Fail(kProxyRequestFailed, ECONNABORTED, "No valid HTTP reponse");
    size_t eol = m_reply.find("\r\n");
    if (eol != std::string::npos) {
        // The digit after the first space decides: "HTTP/1.1 200 OK" goes on, "HTTP/1.1 407 ..."
        // fails with that line as the detail.
        size_t blank = m_reply.find(' ');
        if (blank == std::string::npos || blank > eol || blank + 1 >= m_reply.size() ||
            m_reply[blank + 1] != '2')
            return Fail(kProxyRequestFailed, ECONNABORTED, m_reply.substr(0, eol));
        // Looking at the very end is enough because BytesWanted lets nothing past the blank line
        // be read.
        if (m_reply.size() >= 4 && m_reply.compare(m_reply.size() - 4, 4, "\r\n\r\n") == 0) {
            m_step = 0;
            m_reply.clear();
            return Step::Done;
        }
    }
    // A proxy that never ends its reply must not grow it without bound.
    if (m_reply.size() >= kMaxHttpReply)
        return Fail(kProxyRequestFailed, ECONNABORTED, "Proxy reply too long");
    return Step::NeedMore;
}
