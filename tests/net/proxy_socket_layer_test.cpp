// ctest-timeout: 120
// Outgoing connects through real proxy servers on 127.0.0.1 (dante for
// SOCKS4 and SOCKS5, tinyproxy for HTTP CONNECT) and through a small
// scripted server for what those do not offer (SOCKS5 login, SOCKS4a).
#include "net/proxy_socket_layer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>

#include "net/net_config.h"
#include "net/proxy_socket.h"
#include "net_test_util.h"
#include "tests/support/required_tool.h"
#include "tests/support/test_settings.h"

namespace {

class CProxyClient : public CProxySocket {
public:
    void OnConnect(int e) override {
        done = true;
        error = e;
    }
    void OnReceive(int) override {
        char buf[4096];
        int n = Receive(buf, sizeof buf);
        if (n > 0) data.append(buf, size_t(n));
    }
    bool done = false;
    int error = -1;
    std::string data;
};

// A daemon run in the foreground as a child, in its own process group so
// its own children go with it.
class CDaemon {
public:
    bool Start(std::vector<std::string> argv, unsigned port) {
        m_pid = fork();
        if (m_pid == 0) {
            setpgid(0, 0);
            std::vector<char*> args;
            for (auto& a : argv) args.push_back(a.data());
            args.push_back(nullptr);
            int devnull = open("/dev/null", O_WRONLY);
            dup2(devnull, 1);
            dup2(devnull, 2);
            execv(args[0], args.data());
            _exit(127);
        }
        if (m_pid < 0) return false;
        setpgid(m_pid, m_pid);           // also here, so a kill right after fork finds the group
        for (int i = 0; i < 100; ++i) {  // up to 10 s for the port to open
            if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {  // it gave up (bad config)
                m_pid = -1;
                return false;
            }
            int fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(uint16_t(port));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            bool up = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
            close(fd);
            if (up) return m_up = true;
            usleep(100000);
        }
        return false;
    }
    ~CDaemon() {
        if (m_pid <= 0) return;
        kill(-m_pid, SIGTERM);
        kill(m_pid, SIGTERM);
        // A daemon that ignores SIGTERM must not hang the test.
        for (int i = 0; i < 30; ++i) {
            if (waitpid(m_pid, nullptr, WNOHANG) != 0) return;
            usleep(100000);
        }
        kill(-m_pid, SIGKILL);
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }

    // Still running though its port never opened: no use starting another.
    bool Running() const { return m_pid > 0 && !m_up; }
    bool Failed() const { return !m_up; }

private:
    pid_t m_pid = -1;
    bool m_up = false;
};

class ProxyTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/proxy_testXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_dir = tmpl;
        ASSERT_TRUE(m_target.Create(0, SOCK_STREAM, platform::kSocketAccept, "127.0.0.1"));
        ASSERT_TRUE(m_target.Listen());
        m_targetPort = LocalPort(m_target);
    }
    void TearDown() override { std::system(("rm -rf '" + m_dir + "'").c_str()); }
    void UseProxy(int type, unsigned port, const char* user = nullptr, const char* pw = nullptr) {
        m_settings.Set(Setting::ProxyType, type);
        m_settings.Set(Setting::ProxyServer, "127.0.0.1");
        m_settings.Set(Setting::ProxyPort, int(port));
        m_settings.Set(Setting::ProxyAuth, user ? 1 : 0);
        m_settings.Set(Setting::ProxyUsername, user ? user : "");
        m_settings.Set(Setting::ProxyPassword, pw ? pw : "");
    }
    std::string WriteConfig(const std::string& name, const std::string& text) {
        std::string p = m_dir + "/" + name;
        std::ofstream(p) << text;
        return p;
    }
    // The daemons get a port held for them until they listen on it; one that
    // gave up (its port was taken after all) is started again on another.
    bool StartOnReservedPort(CDaemon& d, unsigned& port,
                             const std::function<std::vector<std::string>(unsigned)>& argv) {
        return BindOnReservedPort([&](unsigned p) {
                   port = p;
                   return d.Start(argv(p), p) || d.Running();
               }) != 0 &&
               !d.Failed();
    }
    bool StartDante(const std::string& danted, CDaemon& d, unsigned& port) {
        return StartOnReservedPort(d, port, [&](unsigned p) -> std::vector<std::string> {
            std::string conf =
                WriteConfig("danted.conf",
                            "logoutput: stderr\ninternal: 127.0.0.1 port = " + std::to_string(p) +
                                "\nexternal: 127.0.0.1\n"
                                "socksmethod: none\nclientmethod: none\n"
                                "user.privileged: root\nuser.unprivileged: nobody\n"
                                "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
                                "socks pass { from: 127.0.0.0/8 to: 0.0.0.0/0 protocol: tcp }\n");
            return {danted, "-f", conf, "-p", m_dir + "/danted.pid"};
        });
    }
    bool StartTinyproxy(const std::string& tinyproxy, CDaemon& d, unsigned& port,
                        const char* basicAuth) {
        return StartOnReservedPort(d, port, [&](unsigned p) -> std::vector<std::string> {
            std::string text = "Port " + std::to_string(p) +
                               "\nListen 127.0.0.1\nTimeout 60\nMaxClients 20\nLogLevel Error\n"
                               "Allow 127.0.0.1\n";
            if (basicAuth) text += std::string("BasicAuth ") + basicAuth + "\n";
            return {tinyproxy, "-d", "-c", WriteConfig("tinyproxy.conf", text)};
        });
    }
    // Connects to the target through the proxy and checks that bytes pass
    // both ways and that the peer name is the target's.
    void ExpectTunnel(const std::string& host) {
        m_target.server.data.clear();
        CProxyClient c;
        c.Connect(host, m_targetPort);
        ASSERT_TRUE(m_env.RunUntil([&] { return c.done; }, 10000)) << "no connect notice";
        ASSERT_EQ(c.error, 0) << (netcfg::TakeLogLines().empty() ? "" : "logged");
        ASSERT_EQ(c.Send("ping", 4), 4);
        ASSERT_TRUE(m_env.RunUntil([&] { return m_target.server.data == "ping"; }));
        ASSERT_EQ(m_target.server.Send("pong", 4), 4);
        ASSERT_TRUE(m_env.RunUntil([&] { return c.data == "pong"; }));
        std::string addr;
        unsigned port = 0;
        if (host == "127.0.0.1" || host == "localhost") {
            ASSERT_TRUE(c.GetPeerAddress(addr, port));
            EXPECT_EQ(addr, "127.0.0.1");
            EXPECT_EQ(port, m_targetPort);
        }
        m_target.server.Close();
    }
    // Connects and expects a failed connect notice and the given log text.
    void ExpectFailure(const std::string& host, const std::string& logPart) {
        CProxyClient c;
        c.Connect(host, m_targetPort);
        ASSERT_TRUE(m_env.RunUntil([&] { return c.done; }, 10000)) << "hang";
        EXPECT_NE(c.error, 0);
        auto lines = netcfg::TakeLogLines();
        bool found = false;
        for (const auto& l : lines) found = found || l.find(logPart) != std::string::npos;
        std::string all;
        for (const auto& l : lines) all += l + " | ";
        EXPECT_TRUE(found) << "expected log line with: " << logPart << "; got: " << all;
    }

    testsupport::CTestSettings m_settings;
    LoopEnv m_env;
    CAcceptor m_target;
    unsigned m_targetPort = 0;
    std::string m_dir;
};

TEST_F(ProxyTest, DanteSocks4AndSocks5) {
    HALVERN_REQUIRE_TOOL(danted, "danted");
    CDaemon dante;
    unsigned port = 0;
    ASSERT_TRUE(StartDante(danted, dante, port));
    UseProxy(kProxySocks4, port);
    ExpectTunnel("127.0.0.1");
    // Plain SOCKS4 cannot carry a name that does not resolve here.
    ExpectFailure("no-such-host.invalid", "Can't resolve host of proxy");
    UseProxy(kProxySocks5, port);
    ExpectTunnel("localhost");
    ExpectTunnel("127.0.0.1");
}

TEST_F(ProxyTest, TinyproxyHttpConnectWithAndWithoutBasicAuth) {
    HALVERN_REQUIRE_TOOL(tinyproxy, "tinyproxy");
    {
        CDaemon open;
        unsigned port = 0;
        ASSERT_TRUE(StartTinyproxy(tinyproxy, open, port, nullptr));
        UseProxy(kProxyHttp11, port);
        ExpectTunnel("127.0.0.1");
    }
    CDaemon guarded;
    unsigned port = 0;
    ASSERT_TRUE(StartTinyproxy(tinyproxy, guarded, port, "halvern s3cret"));
    UseProxy(kProxyHttp11, port, "halvern", "s3cret");
    ExpectTunnel("127.0.0.1");
    UseProxy(kProxyHttp11, port, "halvern", "wrong");
    ExpectFailure("127.0.0.1",
                  "Proxy request failed - HTTP/1.0 401");  // tinyproxy: 401 for a wrong password
    UseProxy(kProxyHttp11, port);
    ExpectFailure("127.0.0.1", "407");
}

// One-connection SOCKS server on a thread: checks the request it gets and
// then echoes, standing in for the target.
class CScriptedSocks {
public:
    CScriptedSocks(std::string expectUser, std::string expectPassword)
        : m_user(std::move(expectUser)), m_password(std::move(expectPassword)) {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(m_fd, 4);
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        m_thread = std::thread([this] { Serve(); });
    }
    ~CScriptedSocks() {
        shutdown(m_fd, SHUT_RDWR);
        close(m_fd);
        m_thread.join();
    }
    unsigned port = 0;
    std::string request;  // what the SOCKS4a client sent

private:
    static bool ReadN(int fd, char* buf, size_t n) {
        for (size_t got = 0; got < n;) {
            ssize_t r = recv(fd, buf + got, n - got, 0);
            if (r <= 0) return false;
            got += size_t(r);
        }
        return true;
    }
    void Serve() {
        int c = accept(m_fd, nullptr, nullptr);
        if (c < 0) return;
        timeval tv{5, 0};
        setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        char b[600];
        if (!ReadN(c, b, 1)) return close(c), void();
        if (b[0] == 4) {  // SOCKS4a: header, user id, name
            ReadN(c, b + 1, 8);
            std::string name;
            char ch;
            while (ReadN(c, &ch, 1) && ch) name += ch;
            request = name;
            send(c, "\x00\x5a\x00\x00\x00\x00\x00\x00", 8, MSG_NOSIGNAL);
        } else {
            ReadN(c, b + 1, 1);
            ReadN(c, b + 2, size_t(uint8_t(b[1])));
            send(c, "\x05\x02", 2, MSG_NOSIGNAL);
            ReadN(c, b, 2);
            std::string user(size_t(uint8_t(b[1])), '\0');
            ReadN(c, user.data(), user.size());
            ReadN(c, b, 1);
            std::string pw(size_t(uint8_t(b[0])), '\0');
            ReadN(c, pw.data(), pw.size());
            bool ok = user == m_user && pw == m_password;
            send(c, ok ? "\x01\x00" : "\x01\x01", 2, MSG_NOSIGNAL);
            if (!ok) return close(c), void();
            ReadN(c, b, 10);  // connect request with an IPv4 address
            send(c, "\x05\x00\x00\x01\x7f\x00\x00\x01\x00\x50", 10, MSG_NOSIGNAL);
        }
        for (;;) {  // echo
            ssize_t r = recv(c, b, sizeof b, 0);
            if (r <= 0) break;
            send(c, b, size_t(r), MSG_NOSIGNAL);
        }
        close(c);
    }
    std::string m_user, m_password;
    int m_fd;
    std::thread m_thread;
};

TEST_F(ProxyTest, Socks5LoginAgainstAScriptedServer) {
    {
        CScriptedSocks server("halvern", "s3cret");
        UseProxy(kProxySocks5, server.port, "halvern", "s3cret");
        CProxyClient c;
        c.Connect("127.0.0.1", 80);
        ASSERT_TRUE(m_env.RunUntil([&] { return c.done; }, 10000));
        ASSERT_EQ(c.error, 0);
        ASSERT_EQ(c.Send("echo", 4), 4);
        ASSERT_TRUE(m_env.RunUntil([&] { return c.data == "echo"; }));
        c.Close();
    }
    CScriptedSocks server("halvern", "s3cret");
    UseProxy(kProxySocks5, server.port, "halvern", "wrong");
    ExpectFailure("127.0.0.1", "Authentification failed");
}

TEST_F(ProxyTest, Socks4aSendsANameThatDoesNotResolveLocally) {
    CScriptedSocks server("", "");
    UseProxy(kProxySocks4a, server.port);
    CProxyClient c;
    c.Connect("peer.invalid", 6881);
    ASSERT_TRUE(m_env.RunUntil([&] { return c.done; }, 20000));
    ASSERT_EQ(c.error, 0);
    ASSERT_EQ(c.Send("x", 1), 1);
    ASSERT_TRUE(m_env.RunUntil([&] { return c.data == "x"; }));
    // Only a name was sent: the target's address is not known here.
    std::string addr;
    unsigned port = 0;
    EXPECT_FALSE(c.GetPeerAddress(addr, port));
    c.Close();
    EXPECT_EQ(server.request, "peer.invalid");
}

TEST_F(ProxyTest, UnresolvableProxyHostFailsTheConnect) {
    UseProxy(kProxySocks5, 1080);
    m_settings.Set(Setting::ProxyServer, "no-such-proxy.invalid");
    ExpectFailure("127.0.0.1", "Can't connect to proxy");
}

}  // namespace
