#pragma once
// The byte-level side of talking to a proxy server: the requests of SOCKS4,
// SOCKS4a, SOCKS5 (RFC 1928, with RFC 1929 user name and password) and HTTP
// CONNECT (with Basic authorisation), and the reading of their replies. No
// sockets here: the proxy layer feeds received bytes in and sends what comes
// out, which keeps the protocols testable on their own.
#include <cstddef>
#include <cstdint>
#include <string>

// Proxy types, the values of the ProxyType setting.
enum ProxyType { kProxyNone = 0, kProxySocks4, kProxySocks4a, kProxySocks5, kProxyHttp11 };

// Proxy status codes, reported by the proxy layer to its owner.
enum ProxyStatus {
    kProxyNoError = 0,
    kProxyNoConnection = 1,
    kProxyRequestFailed = 2,
    kProxyAuthRequired = 3,
    kProxyAuthTypeUnknown = 4,
    kProxyAuthFailed = 5,
    kProxyAuthNoLogon = 6,
    kProxyCannotResolveHost = 7,
    kProxyListenSocketCreated = 8,
};

// The layer's own text for a status code.
std::string ProxyStatusText(int code);
// The engine log line the owning socket writes for a status report; detail
// is the text that may come with code 2 (empty: none).
std::string ProxyStatusLogLine(int code, const std::string& detail);

class CProxyHandshake {
public:
    enum class Step {
        NeedMore,  // read more (BytesWanted() tells how much at most)
        Send,      // send the bytes given out, then read again
        Done,      // the proxy connected us to the target
        Failed,    // see FailureCode(), FailureDetail(), FailureError()
    };

    // user and password are used only with useAuth (SOCKS5 and HTTP).
    void SetProxy(int type, bool useAuth = false, const std::string& user = {},
                  const std::string& password = {});

    // Starts a handshake for the target: a name (may be empty when the address
    // is known), the IPv4 address in network order (0 when only the name is
    // known) and the port in host order. Gives the first request out; false
    // when no request can be made (FailureCode() says why).
    bool Begin(const std::string& name, uint32_t addr, uint16_t port, std::string& request);

    // At most how many bytes the next read may take, so that nothing after
    // the proxy's reply is consumed. 0 when no reply is awaited.
    size_t BytesWanted() const;
    // Takes n bytes (n <= BytesWanted()).
    Step OnData(const char* data, size_t n, std::string& send);

    int GetStep() const { return m_step; }
    int FailureCode() const { return m_failCode; }
    const std::string& FailureDetail() const { return m_failDetail; }
    // The socket error the owner sees in its connect notice.
    int FailureError() const { return m_failError; }

    static constexpr size_t kMaxHttpReply = 8192;

private:
    Step Fail(int code, int error, std::string detail = {});
    bool BuildSocks4(std::string& out);
    bool BuildSocks5Connect(std::string& out);
    bool BuildHttpConnect(std::string& out);
    Step OnHttpData();

    int m_type = kProxyNone;
    bool m_useAuth = false;
    std::string m_user, m_password;

    std::string m_name;
    uint32_t m_addr = 0;
    uint16_t m_port = 0;

    int m_step = 0;         // 0 idle, 1 first reply, 2 SOCKS5 login reply, 3 SOCKS5 connect reply
    std::string m_reply;    // the reply read so far
    size_t m_expected = 0;  // SOCKS: bytes the current reply needs

    int m_failCode = 0;
    int m_failError = 0;
    std::string m_failDetail;
};
