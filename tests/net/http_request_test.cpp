// The engine's HTTP client on the event loop against a scripted loopback
// server; the connection manager runs on a fake clock.
#include "net/http_request.h"

#include <cryptopp/filters.h>
#include <cryptopp/zlib.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/crypto_helpers.h"
#include "loopback_http_server.h"
#include "net/connection_manager.h"
#include "net/http_header_socket.h"
#include "net/local_address.h"
#include "net_test_util.h"
#include "platform/clock.h"
#include "tests/support/test_settings.h"

namespace {

using testsupport::CLoopbackHttpServer;
using testsupport::SeenRequest;
using After = CLoopbackHttpServer::After;

// Records every callback as a line.
class CRecordingRequest : public CHttpRequest {
public:
    // The error number becomes part of the line; since it can differ between systems, tests
    // compare the prefix.
    void OnConnectFailed(int error) override { Note("connect failed " + std::to_string(error)); }
    void OnResponse(const std::string& body) override {
        Note("response " + body);
        responses++;
    }
    // Counts the closed connections and passes the call on, so the base class still does its own
    // handling of the socket.
    void OnConnectionClosed(CHttpHeaderSocket* socket) override {
        closed++;
        CHttpRequest::OnConnectionClosed(socket);
    }
    // The location is noted as the server sent it, before it is resolved. The note comes before
    // the base call because following the redirect can itself report an error, and the events must
    // stay in order.
    void OnRedirect(const std::string& location) override {
        Note("redirect " + location);
        CHttpRequest::OnRedirect(location);
    }
    void OnUrlError(const std::string& url) override { Note("url error " + url); }
    // Counted rather than noted, so the event list holds just the final error however often this
    // is called.
    void OnHeaderTooLarge(const std::string&) override { tooLarge++; }
    void OnBadHeader(const std::string& line) override { Note("bad header " + line); }
    void OnError(const std::string& text) override { Note("error " + text); }

    void Note(const std::string& line) { events.push_back(line); }
    // Both conditions are needed. A redirect closes one connection while the request goes on with
    // the next, so a close alone does not mean the end; and a request that has not started has no
    // sockets either.
    bool Done() const { return closed > 0 && GetSockets().empty(); }

    std::vector<std::string> events;
    int closed = 0;
    int responses = 0;
    int tooLarge = 0;
};

// Packs text in the zlib format, which is what HTTP means by "deflate".
std::string Deflate(const std::string& text) {
    std::string out;
    // The compressor takes ownership of the sink, so the sink is not deleted here; the string it
    // writes to stays ours.
    CryptoPP::ZlibCompressor z(new CryptoPP::StringSink(out));
    z.Put(reinterpret_cast<const CryptoPP::byte*>(text.data()), text.size());
    // Flushes the remaining data and writes the checksum. Without it the stream would be cut
    // short.
    z.MessageEnd();
    return out;
}

// The clock goes in before the connection manager reads it.
struct FakeClockGuard {
    platform::CFakeClock clock{100000};
    FakeClockGuard() { platform::SetClock(&clock); }
    // Takes the pointer out before the clock member is destroyed.
    ~FakeClockGuard() { platform::SetClock(nullptr); }
};

class HttpRequestTest : public ::testing::Test {
protected:
    // Runs the loop and the manager's timer until done (bounded).
    bool Pump(const std::function<bool()>& done, int rounds = 400) {
        // The condition is tested before each round, so nothing runs if it already holds. The
        // default of 400 rounds moves the fake clock by 40000 at most, far less than the jump the
        // idle test makes.
        for (int i = 0; i < rounds && !done(); ++i) {
            // No fake time passes while a server still reads or answers.
            CLoopbackHttpServer::WhileAnyAtWork([&] { m_env.loop.ProcessEvents(5); });
            // The order matters: the clock moves first, the timer then sees the new time, and the
            // loop handles what the timer has started.
            m_clockGuard.clock.Advance(100);
            m_cm.OnTimer();
            m_env.loop.ProcessEvents(5);
        }
        // Asks once more, since the last round may have brought the result. False means the rounds
        // ran out.
        return done();
    }
    // Starts the request and pumps until it has ended, whether in success or failure. The caller
    // looks at the recorded events to tell which.
    bool Run(CRecordingRequest& r, const std::string& url) {
        r.Start(url, "", 0);
        return Pump([&] { return r.Done(); });
    }

    // Members are destroyed in reverse order, so the manager goes first, while the engine, the
    // loop, the fake clock and the settings it may use still exist.
    testsupport::CTestSettings m_settings;
    FakeClockGuard m_clockGuard;
    LoopEnv m_env;
    NoEngine m_engine;
    CConnectionManager m_cm{&m_engine};
};

TEST_F(HttpRequestTest, SendsTheRequestAndDeliversAtTheContentLength) {
    // The server keeps the connection open: the body is delivered once its
    // Content-Length has arrived, without waiting for the close.
    CLoopbackHttpServer server([](const SeenRequest&, int fd) {
        // The header name is in lower case on purpose: names must match whatever their case.
        CLoopbackHttpServer::Send(fd, "HTTP/1.0 200 OK\r\ncontent-length: 5\r\n\r\nhello");
        return After::KeepOpen;
    });
    m_settings.Set(Setting::EnableListeningUDP, -1);
    // A port of 0 would mean that listening failed.
    ASSERT_NE(ListenOnReservedPort(m_settings, m_cm), 0u);
    CLocalAddress local;

    CRecordingRequest r;
    ASSERT_TRUE(Run(r, server.Url("/a/b?x=1")));
    EXPECT_EQ(r.events, std::vector<std::string>{"response hello"});
    EXPECT_EQ(r.GetStatus(), 200);
    EXPECT_EQ(r.GetContentLength(), 5);
    const SeenRequest seen = server.Requests().at(0);
    // The whole head is compared, so a change in the order or spelling of any header fails here.
    // The request says HTTP/1.0 and offers gzip and deflate, and Host carries the port because it
    // is not the default one.
    EXPECT_EQ(seen.head,
              "GET /a/b?x=1 HTTP/1.0\r\nUser-Agent: BitTorrent/3.4.2\r\n"
              "Connection: close\r\nAccept-Encoding: gzip, deflate\r\nHost: 127.0.0.1:" +
                  std::to_string(server.Port()) + "\r\nCache-Control: no-cache");
    // The local end of the connection became the LAN address.
    EXPECT_EQ(local.GetLocalIp(), IpFromString("127.0.0.1"));
    m_cm.StopListening();
}

TEST_F(HttpRequestTest, DeliversDecodedBodiesAndChecksTheirEnd) {
    std::string gz;
    ASSERT_TRUE(GzipString(gz, 6, "zipped tracker reply"));
    std::string bomb;  // small on the wire, past the body cap once unpacked
    // One byte over the cap, and all zeros so that it packs well.
    ASSERT_TRUE(GzipString(bomb, 9, std::string(kHttpDefaultBodyLimit + 1, '\0')));
    // Makes sure that the packed form alone stays below the cap. Otherwise the case could fail on
    // the received size and prove nothing about the decoded size.
    ASSERT_LT(bomb.size(), kHttpDefaultBodyLimit);
    // The paths name the cases. In "/lfcr" the lines end in LF CR; a parser that knew just LF and
    // CR LF would leave a CR in front of "odd". "/short" promises 10 bytes and sends 4. "/chunked"
    // must be decoded although the request was HTTP/1.0. "/status" lacks the number, while
    // "/noreason" lacks just the text after it. "/location200" has a Location header but no
    // redirect status.
    const std::map<std::string, std::string> replies = {
        {"/close", "HTTP/1.0 200 OK\r\n\r\nuntil the close"},
        {"/gzip", "HTTP/1.0 200 OK\r\ncontent-encoding: x-gzip\r\n\r\n" + gz},
        {"/GZIP", "HTTP/1.0 200 OK\r\nContent-Encoding: GZIP\r\n\r\n" + gz},
        {"/deflate",
         "HTTP/1.0 200 OK\r\nCONTENT-ENCODING: deflate\r\n\r\n" + Deflate("zlib reply")},
        {"/lf", "HTTP/1.0 200 OK\nContent-Length: 2\n\nok"},
        {"/lfcr", "HTTP/1.0 200 OK\n\r\n\rodd"},
        {"/chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"},
        {"/short", "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nabcd"},
        {"/badgzip", "HTTP/1.0 200 OK\r\nContent-Encoding: gzip\r\n\r\nnot gzip"},
        {"/gzipbomb", "HTTP/1.0 200 OK\r\nContent-Encoding: gzip\r\n\r\n" + bomb},
        {"/deflatebomb", "HTTP/1.0 200 OK\r\nContent-Encoding: deflate\r\n\r\n" +
                             Deflate(std::string(kHttpDefaultBodyLimit + 1, 'x'))},
        {"/status", "HTTP/1.0 OK\r\n\r\nbody"},
        {"/noreason", "HTTP/1.0 404\r\nContent-Length: 4\r\n\r\ngone"},
        {"/garbage", "<html>not http</html>"},
        {"/empty", ""},
        {"/location200", "HTTP/1.0 200 OK\r\nLocation: /elsewhere\r\n\r\nstay"},
    };
    // The script refers to the table instead of copying it, so the table is declared first and
    // outlives the server.
    CLoopbackHttpServer server([&](const SeenRequest& r, int fd) {
        CLoopbackHttpServer::Send(fd, replies.at(r.target));
        return After::Close;
    });
    // A 404 still counts as a response, and its body is delivered. The two bombs get a different
    // error from a body that is too large as received. A closed connection is fine without a
    // Content-Length but an error when bytes are missing.
    const std::map<std::string, std::string> expected = {
        {"/close", "response until the close"},
        {"/gzip", "response zipped tracker reply"},
        {"/GZIP", "response zipped tracker reply"},
        {"/deflate", "response zlib reply"},
        {"/lf", "response ok"},
        {"/lfcr", "response odd"},
        {"/chunked", "response abc"},
        {"/short", "error response incomplete"},
        {"/badgzip", "error gzip decode error"},
        {"/gzipbomb", "error response too large once decoded"},
        {"/deflatebomb", "error response too large once decoded"},
        {"/status", "bad header HTTP/1.0 OK"},
        {"/noreason", "response gone"},
        {"/garbage", "error not an HTTP response"},
        {"/empty", "error connection closed without a response"},
        {"/location200", "response stay"},
    };
    // Each path gets a request of its own, so no state carries over from one case to the next.
    for (const auto& [path, event] : expected) {
        CRecordingRequest r;
        ASSERT_TRUE(Run(r, server.Url(path))) << path;
        // Comparing the whole list also rules out a second event, such as an error after a
        // delivered response.
        EXPECT_EQ(r.events, std::vector<std::string>{event}) << path;
        EXPECT_EQ(r.closed, 1) << path;
    }
}

TEST_F(HttpRequestTest, FollowsRedirectsAndStopsALoop) {
    CLoopbackHttpServer server([](const SeenRequest& r, int fd) {
        // Stays empty for a target that is not listed; the server then closes without an answer.
        std::string reply;
        // The query survives the redirects. "/a/start?key=1" is sent to "/other", which is
        // requested as "/other?key=1"; from there the relative "next" becomes "/next?key=1". The
        // body "ignored" of the first reply must not be delivered.
        if (r.target == "/a/start?key=1")
            reply = "HTTP/1.0 302 Found\r\nLocation: /other\r\n\r\nignored";
        else if (r.target == "/other?key=1")
            reply = "HTTP/1.0 301 Moved\r\nlocation: next\r\n\r\n";
        else if (r.target == "/next?key=1")
            reply = CLoopbackHttpServer::Response("200 OK", "arrived");
        else if (r.target == "/loop")
            reply = "HTTP/1.0 302 Found\r\nLocation: /loop\r\n\r\n";
        else if (r.target == "/secure")
            reply = "HTTP/1.0 302 Found\r\nLocation: https://127.0.0.1/x\r\n\r\n";
        CLoopbackHttpServer::Send(fd, reply);
        return After::Close;
    });
    CRecordingRequest r;
    ASSERT_TRUE(Run(r, server.Url("/a/start?key=1")));
    EXPECT_EQ(r.events,
              (std::vector<std::string>{"redirect /other", "redirect next", "response arrived"}));
    // One connection per hop: two redirects and the final answer.
    EXPECT_EQ(r.closed, 3);
    // The request keeps the address it ended at, not the one it was started with.
    EXPECT_EQ(r.GetUrl(), server.Url("/next?key=1"));

    CRecordingRequest loop;
    ASSERT_TRUE(Run(loop, server.Url("/loop")));
    EXPECT_EQ(loop.events.back(), "error too many redirects");
    // The redirect that breaks the limit is still noted before the error. With a limit of 5 that
    // gives 6 redirect lines and 1 error.
    EXPECT_EQ(loop.events.size(), size_t(kHttpMaxRedirects) + 2);  // 6 redirects, 1 error
    // The first request took 3 connections. The loop adds the original request and 5 followed
    // redirects; the sixth redirect is not followed.
    EXPECT_EQ(server.RequestCount(), 3u + 6u);
    EXPECT_EQ(loop.responses, 0);

    // An https target is refused when it comes from a redirect just as when it is passed to Start,
    // so no server has to listen there.
    CRecordingRequest secure;
    ASSERT_TRUE(Run(secure, server.Url("/secure")));
    EXPECT_EQ(secure.events.back(), "url error https://127.0.0.1/x");
}

TEST_F(HttpRequestTest, CapsHeadersAndBodies) {
    CLoopbackHttpServer server([](const SeenRequest& r, int fd) {
        if (r.target == "/headers") {
            // 2000 lines of 52 bytes make about 104000 bytes of header, and the blank line that
            // would end it does not come.
            CLoopbackHttpServer::Send(fd, "HTTP/1.0 200 OK\r\n");
            for (int i = 0; i < 2000; ++i)
                CLoopbackHttpServer::Send(fd, "X-Filler: " + std::string(40, 'x') + "\r\n");
        } else {
            CLoopbackHttpServer::Send(fd, "HTTP/1.0 200 OK\r\nContent-Length: 5000\r\n\r\n");
            CLoopbackHttpServer::Send(fd, std::string(5000, 'b'));
        }
        return After::Close;
    });
    CRecordingRequest headers;
    ASSERT_TRUE(Run(headers, server.Url("/headers")));
    EXPECT_EQ(headers.events, std::vector<std::string>{"error response header too large"});
    // At least once rather than exactly once, since the number of calls is not fixed here.
    EXPECT_GE(headers.tooLarge, 1);

    CRecordingRequest body;
    // Set before the start. The 5000 bytes of the reply are well above it.
    body.SetBodyLimit(1000);
    ASSERT_TRUE(Run(body, server.Url("/body")));
    EXPECT_EQ(body.events, std::vector<std::string>{"error response too large"});
}

TEST_F(HttpRequestTest, TheIdleSweepEndsASilentServerAsAFailure) {
    CLoopbackHttpServer server([](const SeenRequest& r, int fd) {
        // "/half" gets a full header and a piece of body. Without a Content-Length only a close
        // can mark the end, so the request has to keep waiting. "/silent" gets nothing at all.
        if (r.target == "/half") CLoopbackHttpServer::Send(fd, "HTTP/1.0 200 OK\r\n\r\npart");
        return After::KeepOpen;
    });
    for (const char* path : {"/silent", "/half"}) {
        CRecordingRequest r;
        r.Start(server.Url(path), "", 0);
        // Done() is of no use here because the connection stays open. The test waits until the
        // server has the request and the client sits on one open socket; for "/half" the status
        // must have been read too, since the expected error depends on it.
        ASSERT_TRUE(Pump([&] {
            return server.RequestCount() > 0 && !r.IsBusy() && r.GetSockets().size() == 1 &&
                   (std::string(path) == "/silent" || r.GetStatus() == 200);
        }));
        // The loop runs without moving the fake clock, so data still on its way is read before the
        // idle time starts to count.
        for (int i = 0; i < 20; ++i) m_env.loop.ProcessEvents(5);  // nothing more comes
        EXPECT_EQ(r.closed, 0) << path;
        // The idle time passes in one jump, and the sweep is called directly instead of waiting
        // for the manager's timer.
        m_clockGuard.clock.Advance(300001);
        m_cm.PruneIdle();
        EXPECT_EQ(r.closed, 1) << path;
        // The text tells whether the server had begun to answer: "no response" for "/silent", "no
        // complete response" for "/half".
        EXPECT_EQ(r.events, std::vector<std::string>{std::string(path) == "/silent"
                                                         ? "error no response in time"
                                                         : "error no complete response in time"})
            << path;
    }
}

TEST_F(HttpRequestTest, RefusesBadUrlsAndReportsConnectFailures) {
    CRecordingRequest r;
    // These calls fail inside Start. The events are checked without running the loop, and no
    // socket is opened.
    r.Start("http://127.0.0.1/a\r\nX-Evil: 1", "", 0);
    r.Start("https://127.0.0.1/a", "", 0);
    r.Start("http:///nohost", "", 0);
    EXPECT_EQ(r.events, (std::vector<std::string>{"url error http://127.0.0.1/a\r\nX-Evil: 1",
                                                  "url error https://127.0.0.1/a",
                                                  "url error http:///nohost"}));
    EXPECT_TRUE(r.GetSockets().empty());

    CLoopbackHttpServer server([](const SeenRequest&, int fd) {
        CLoopbackHttpServer::Send(fd, CLoopbackHttpServer::Response("200 OK", "x"));
        return After::Close;
    });
    CRecordingRequest spaced;
    ASSERT_TRUE(Run(spaced, server.Url("/a file?q=a b")));
    // Spaces are escaped in the path and in the query alike. Unlike line breaks, they do not make
    // the address invalid.
    EXPECT_EQ(server.Requests().at(0).target, "/a%20file?q=a%20b");

    CReservedPort closed;  // held, never listening: connects to it are refused
    CRecordingRequest refused;
    refused.Start("http://127.0.0.1:" + std::to_string(closed.Port()) + "/", "", 1);
    EXPECT_TRUE(refused.IsBusy());  // waits in the connect queue
    ASSERT_TRUE(Pump([&] { return refused.Done(); }));
    ASSERT_EQ(refused.events.size(), 1u);
    // rfind with position 0 looks at the very start, which makes it a prefix test. The error
    // number after it is left open.
    EXPECT_EQ(refused.events[0].rfind("connect failed ", 0), 0u) << refused.events[0];
    EXPECT_FALSE(refused.IsBusy());

    // Letting go of a request's sockets ends them without a callback.
    CRecordingRequest dropped;
    dropped.Start(server.Url("/"), "", 0);
    // Called before the loop has run, so the connection is dropped while it is still being set up.
    dropped.CloseConnections();
    EXPECT_TRUE(dropped.GetSockets().empty());
    // The condition is never true, so all 10 rounds run. They give a late callback the chance to
    // show up, and the result is ignored.
    Pump([] { return false; }, 10);
    EXPECT_TRUE(dropped.events.empty());
    // Not even the close is counted: after CloseConnections the request hears nothing more from
    // its old sockets.
    EXPECT_EQ(dropped.closed, 0);
}

// A request that sends on a socket of its own, as the "stopped" announce does.
class CDirectRequest : public CRecordingRequest {
public:
    using CHttpRequest::StartDirect;
};

TEST_F(HttpRequestTest, ADirectRequestBypassesTheConnectQueue) {
    CLoopbackHttpServer server([](const SeenRequest&, int fd) {
        CLoopbackHttpServer::Send(fd, CLoopbackHttpServer::Response("200 OK", "stopped"));
        return After::Close;
    });
    CDirectRequest r;
    ASSERT_NE(r.StartDirect(server.Url("/announce?event=stopped"), "stop"), nullptr);
    // Checked before the loop runs, so an entry in the queue could not have been taken out
    // already.
    EXPECT_EQ(m_cm.GetQueuedConnectCount(), 0u);
    // No manager timer is needed: the connect started at once.
    ASSERT_TRUE(m_env.RunUntil([&] { return r.Done(); }));
    EXPECT_EQ(r.events, std::vector<std::string>{"response stopped"});
}

}  // namespace
