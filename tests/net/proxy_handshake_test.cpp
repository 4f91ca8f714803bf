#include "net/proxy_handshake.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cerrno>

namespace {

using Step = CProxyHandshake::Step;
std::string B(const char* s, size_t n) {
    return std::string(s, n);
}

// Feeds a reply the way the layer reads it: never more than BytesWanted().
Step Feed(CProxyHandshake& h, const std::string& reply, std::string& send, size_t* used = nullptr) {
    size_t at = 0;
    Step st = Step::NeedMore;
    while (at < reply.size() && h.BytesWanted() > 0) {
        size_t n = std::min(h.BytesWanted(), reply.size() - at);
        st = h.OnData(reply.data() + at, n, send);
        at += n;
        if (st != Step::NeedMore) break;
    }
    if (used) *used = at;
    return st;
}

TEST(ProxyHandshake, Socks4RequestsAndReplies) {
    CProxyHandshake h;
    std::string req, send;
    h.SetProxy(kProxySocks4);
    ASSERT_TRUE(h.Begin("", inet_addr("10.1.2.3"), 6881, req));
    EXPECT_EQ(req, B("\x04\x01\x1a\xe1\x0a\x01\x02\x03\x00", 9));
    EXPECT_EQ(Feed(h, B("\x00\x5a\x00\x00\x00\x00\x00\x00", 8), send), Step::Done);

    ASSERT_TRUE(h.Begin("", inet_addr("10.1.2.3"), 80, req));
    EXPECT_EQ(Feed(h, B("\x00\x5b\x00\x00\x00\x00\x00\x00", 8), send), Step::Failed);
    EXPECT_EQ(h.FailureCode(), kProxyRequestFailed);
    EXPECT_EQ(h.FailureError(), ECONNABORTED);

    // A name that did not resolve: plain SOCKS4 cannot carry it.
    EXPECT_FALSE(h.Begin("tracker.example", 0, 80, req));
    EXPECT_EQ(h.FailureCode(), kProxyCannotResolveHost);

    h.SetProxy(kProxySocks4a);
    ASSERT_TRUE(h.Begin("ab.c", 0, 80, req));
    EXPECT_EQ(req, B("\x04\x01\x00\x50\x00\x00\x00\x01\x00"
                     "ab.c\x00",
                     14));
}

TEST(ProxyHandshake, Socks5MethodsLoginAndConnectReplies) {
    CProxyHandshake h;
    std::string req, send;
    h.SetProxy(kProxySocks5);
    ASSERT_TRUE(h.Begin("host.example", 0, 443, req));
    EXPECT_EQ(req, B("\x05\x01\x00", 3));
    ASSERT_EQ(Feed(h, B("\x05\x00", 2), send), Step::Send);
    EXPECT_EQ(send, B("\x05\x01\x00\x03\x0c"
                      "host.example\x01\xbb",
                      19));
    // Address type 3 with a 200-byte name: the reply is 207 bytes long.
    std::string reply = B("\x05\x00\x00\x03\xc8", 5) + std::string(200, 'n') + B("\x00\x50", 2);
    size_t used = 0;
    EXPECT_EQ(Feed(h, reply + "owner data", send, &used), Step::Done);
    EXPECT_EQ(used, 207u);

    h.SetProxy(kProxySocks5, true, "user", "pw");
    ASSERT_TRUE(h.Begin("", inet_addr("1.2.3.4"), 80, req));
    EXPECT_EQ(req, B("\x05\x02\x02\x00", 4));
    ASSERT_EQ(Feed(h, B("\x05\x02", 2), send), Step::Send);
    EXPECT_EQ(send, B("\x01\x04user\x02pw", 9));
    ASSERT_EQ(Feed(h, B("\x01\x00", 2), send), Step::Send);
    EXPECT_EQ(send, B("\x05\x01\x00\x01\x01\x02\x03\x04\x00\x50", 10));
    reply = B("\x05\x00\x00\x04", 4) + std::string(16, 'a') + B("\x00\x50", 2);
    EXPECT_EQ(Feed(h, reply + "x", send, &used), Step::Done);
    EXPECT_EQ(used, 22u);
}

TEST(ProxyHandshake, Socks5Failures) {
    struct Case {
        bool auth;
        std::string reply;
        int code;
    } cases[] = {
        {false, B("\x04\x00", 2), kProxyRequestFailed},      // wrong version
        {false, B("\x05\x02", 2), kProxyAuthNoLogon},        // wants a login we lack
        {true, B("\x05\xff", 2), kProxyAuthTypeUnknown},     // no acceptable method
        {true, B("\x05\x02\x01\x01", 4), kProxyAuthFailed},  // wrong password
        {false, B("\x05\x00\x05\x05\x00\x01\x00", 7), kProxyRequestFailed},  // refused
    };
    for (const auto& c : cases) {
        CProxyHandshake h;
        std::string req, send;
        h.SetProxy(kProxySocks5, c.auth, "u", "p");
        ASSERT_TRUE(h.Begin("", inet_addr("1.2.3.4"), 80, req));
        // Walk the reply through every step the handshake takes.
        size_t at = 0;
        Step st = Step::NeedMore;
        while (at < c.reply.size()) {
            size_t used = 0;
            st = Feed(h, c.reply.substr(at), send, &used);
            at += used;
            if (st != Step::Send) break;
        }
        EXPECT_EQ(st, Step::Failed) << c.code;
        EXPECT_EQ(h.FailureCode(), c.code);
        EXPECT_EQ(h.GetStep(), 0);
    }
}

TEST(ProxyHandshake, HttpConnectRequestAndReplies) {
    CProxyHandshake h;
    std::string req, send;
    h.SetProxy(kProxyHttp11, true, "Aladdin", "open sesame");
    ASSERT_TRUE(h.Begin("peer.example", 0, 6881, req));
    EXPECT_EQ(req,
              "CONNECT peer.example:6881 HTTP/1.1\r\nHost: peer.example:6881\r\n"
              "Proxy-Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n\r\n");

    h.SetProxy(kProxyHttp11);
    ASSERT_TRUE(h.Begin("", inet_addr("127.0.0.1"), 80, req));
    EXPECT_EQ(req, "CONNECT 127.0.0.1:80 HTTP/1.1\r\nHost: 127.0.0.1:80\r\n\r\n");
    size_t used = 0;
    std::string ok = "HTTP/1.0 200 Connection established\r\nProxy-agent: x\r\n\r\n";
    EXPECT_EQ(Feed(h, ok + "payload", send, &used), Step::Done);
    EXPECT_EQ(used, ok.size());  // what follows the reply stays for the owner

    struct Case {
        std::string reply;
        std::string detail;
    } bad[] = {
        {"HTTP/1.1 407 Proxy Authentication Required\r\n\r\n",
         "HTTP/1.1 407 Proxy Authentication Required"},
        {"SSH-2.0-OpenSSH\r\n", "No valid HTTP reponse"},
        {"HTTP/1.1\r\n\r\n", "HTTP/1.1"},
        {"HTTP/1.1 200 OK\r\n" + std::string(9000, 'h'), "Proxy reply too long"},
    };
    for (const auto& c : bad) {
        ASSERT_TRUE(h.Begin("", inet_addr("127.0.0.1"), 80, req));
        EXPECT_EQ(Feed(h, c.reply, send), Step::Failed);
        EXPECT_EQ(h.FailureCode(), kProxyRequestFailed);
        EXPECT_EQ(h.FailureDetail(), c.detail);
    }
    EXPECT_EQ(ProxyStatusLogLine(2, "HTTP/1.1 407 X"), "Proxy request failed - HTTP/1.1 407 X");
}

TEST(ProxyHandshake, RefusesTargetsAndFieldsTheProtocolCannotCarry) {
    struct Case {
        int type;
        std::string name;
        std::string user;
    } cases[] = {
        {kProxyHttp11, "evil\r\nX-Injected: 1", ""},         {kProxyHttp11, "tab\there", ""},
        {kProxySocks5, std::string(256, 'a'), ""},           {kProxySocks4a, "nul\x01", ""},
        {kProxySocks5, "ok.example", std::string(256, 'u')},
    };
    for (const auto& c : cases) {
        CProxyHandshake h;
        std::string req;
        h.SetProxy(c.type, !c.user.empty(), c.user, "p");
        EXPECT_FALSE(h.Begin(c.name, 0, 80, req)) << c.name.substr(0, 20);
        EXPECT_EQ(h.FailureCode(), kProxyRequestFailed);
        EXPECT_TRUE(req.empty());
    }
}

}  // namespace
