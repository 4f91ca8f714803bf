// The web client against a loopback server; the multipart body is compared
// byte for byte and read back by Python's email parser.
// ctest-labels: tsan
#include "net/curl_http_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "../support/temp_dir.h"
#include "core/encoding.h"
#include "core/paths.h"
#include "loopback_http_server.h"
#include "platform/sync.h"

namespace {

using testsupport::CLoopbackHttpServer;
using testsupport::CTempDir;
using testsupport::SeenRequest;

// The name itself starts with two dashes. A delimiter line in the body puts "--" in front of it,
// so it begins with four dashes, while the Content-Type header carries the name as it stands here.
const std::string kB = "--MULTI-PARTS-FORM-DATA-BOUNDARY";
const std::string kAgent = "Mozilla/4.0 (compatible; )";

// The lambda keeps its own copy of the body because the server runs the script after this function
// has returned. It gives the same answer whatever was asked, then closes the connection.
CLoopbackHttpServer::Script Reply(const std::string& body) {
    return [body](const SeenRequest&, int fd) {
        CLoopbackHttpServer::Send(fd, CLoopbackHttpServer::Response("200 OK", body));
        return CLoopbackHttpServer::After::Close;
    };
}

// What Python's email parser makes of a multipart body: one line per part,
// "name|filename|hex of the content".
std::string ParseWithPython(const std::string& contentType, const std::string& body,
                            const CTempDir& dir) {
    // The file names are fixed, so a second call with the same directory overwrites the files of
    // the first.
    const std::string message = dir / "message", script = dir / "parse.py", out = dir / "out";
    // The parser needs a whole message. The captured body has no headers of its own, so the
    // Content-Type with its boundary goes in front, and the blank line ends the headers.
    WriteStringToFile(message,
                      "Content-Type: " + contentType + "\r\nMIME-Version: 1.0\r\n\r\n" + body);
    // Content is printed as hex so that CR LF, NUL or '|' in a part cannot break the
    // one-line-per-part format. A part without a filename prints an empty second column.
    WriteStringToFile(script,
                      "import sys, email, email.policy\n"
                      "m = email.message_from_bytes(open(sys.argv[1], 'rb').read(),"
                      " policy=email.policy.HTTP)\n"
                      "for p in m.iter_parts():\n"
                      "    name = p.get_param('name', header='content-disposition')\n"
                      "    print('%s|%s|%s' % (name, p.get_filename() or '',"
                      " p.get_payload(decode=True).hex()))\n");
    // The single quotes keep a path with spaces together as one shell argument.
    const std::string command =
        "/usr/bin/python3 '" + script + "' '" + message + "' > '" + out + "'";
    // This has to be EXPECT: gtest's ASSERT macros return without a value, which does not compile
    // in a function that returns a string.
    EXPECT_EQ(std::system(command.c_str()), 0);
    std::string text;
    ReadFileToString(out, text);
    return text;
}

class CurlHttpClientTest : public ::testing::Test {
protected:
    // Writes a file into a subfolder with a space in its name and returns the full path. The
    // folder part gives the tests something that must not show up in the uploaded filename.
    std::string File(const std::string& name, const std::string& content) {
        CreateDirectoryTree(m_dir / "local folder");
        std::string path = m_dir / ("local folder/" + name);
        WriteStringToFile(path, content);
        return path;
    }
    // gtest builds a new fixture object for each test, so no two tests share this member.
    CTempDir m_dir;
};

TEST_F(CurlHttpClientTest, PostsAMultipartFormByteExactly) {
    CLoopbackHttpServer server(Reply("thanks"));
    // The content is binary on purpose. The explicit length is needed because a plain C string
    // would stop at the NUL, after 30 bytes. The literal is split before "ee" because those
    // letters are hex digits and would otherwise be read as part of the \xff escape.
    const std::string torrent(
        "d4:infod6:lengthi3e4:name1:a\r\n\0\xff"
        "ee",
        33);
    const std::string path = File("upload.torrent", torrent);

    CCurlHttpClient client;
    ASSERT_TRUE(
        client.Connect("127.0.0.1", int(server.Port()), "", "", CCurlHttpClient::kHttp, kAgent));
    // The last argument tells how the value is used: false sends the text itself, true takes it as
    // the path of a file whose content is sent.
    client.AddFormField("title", "My upload", false);
    client.AddFormField("torrent", path, true);
    // The call blocks until the exchange is over, so status and reply can be read right after it.
    ASSERT_TRUE(client.SendRequest(CCurlHttpClient::kPostMultipart, "/submit?x=1", ""))
        << client.GetErrorText();
    EXPECT_EQ(client.GetStatusCode(), 200);
    EXPECT_EQ(client.GetReply(), "thanks");
    EXPECT_EQ(client.GetPath(), "/submit?x=1");

    // The body is spelled out in full. The text field has no filename, the file part has one
    // without its folder, and the last delimiter ends in "--" plus CR LF. Fields appear in the
    // order they were added.
    const std::string expected =
        "--" + kB + "\r\nContent-Disposition: form-data; name=\"title\"\r\n\r\nMy upload\r\n" +
        "--" + kB +
        "\r\nContent-Disposition: form-data; name=\"torrent\"; filename=\"upload.torrent\""
        "\r\n\r\n" +
        torrent + "\r\n--" + kB + "--\r\n";
    // ASSERT rather than EXPECT, because the next line indexes the first request and must not run
    // on an empty list.
    ASSERT_EQ(server.RequestCount(), 1u);
    const SeenRequest r = server.Requests()[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/submit?x=1");
    EXPECT_EQ(r.head.substr(0, r.head.find("\r\n")), "POST /submit?x=1 HTTP/1.0");
    EXPECT_EQ(r.Header("content-type"), "multipart/form-data; boundary=" + kB);
    // The length covers the whole multipart body, including the delimiters and the final CR LF,
    // not just the field contents.
    EXPECT_EQ(r.Header("content-length"), std::to_string(expected.size()));
    EXPECT_EQ(r.Header("user-agent"), kAgent);
    EXPECT_EQ(r.Header("accept"), "*/*");
    EXPECT_EQ(r.body, expected);

    // The comparison above proves the bytes and this one proves their meaning: an independent
    // parser has to find the same two parts. The title line has an empty middle column because
    // that part has no filename.
    EXPECT_EQ(ParseWithPython(r.Header("content-type"), r.body, m_dir),
              "title||" + HexEncode("My upload") + "\ntorrent|upload.torrent|" +
                  HexEncode(torrent) + "\n");
}

TEST_F(CurlHttpClientTest, EscapesNamesSendsBaseNamesAndAvoidsABoundaryInTheContent) {
    CLoopbackHttpServer server(Reply(""));
    // A raw quote in the file name would end the quoted filename parameter early.
    const std::string path = File("evil\".torrent", "x");
    // The value contains a complete closing delimiter for the usual boundary. If the client kept
    // that boundary, a parser would end the part after "before" and drop the rest.
    const std::string tricky = "before\r\n--" + kB + "--\r\nafter";

    CCurlHttpClient client;
    ASSERT_TRUE(
        client.Connect("127.0.0.1", int(server.Port()), "", "", CCurlHttpClient::kHttp, kAgent));
    // The field name tries to close its quotes and start a header line of its own. The client has
    // to escape the quote, CR and LF, giving a%22b%0D%0A.
    client.AddFormField("a\"b\r\nX-Injected: 1", tricky, false);
    client.AddFormField("file", path, true);
    ASSERT_TRUE(client.SendRequest(CCurlHttpClient::kPostMultipart, "/", ""));
    const SeenRequest r = server.Requests().at(0);
    EXPECT_EQ(r.body.find(m_dir.Path()), std::string::npos) << "the local path leaked";
    EXPECT_EQ(r.body.find("\r\nX-Injected"), std::string::npos);
    const std::string contentType = r.Header("content-type");
    // The usual boundary occurs in the content, so the client must have picked a different one and
    // announced it in the header.
    ASSERT_NE(contentType, "multipart/form-data; boundary=" + kB);
    // The parser does not undo percent escapes, so names are expected in escaped form; the space
    // and the colon stay as they are. The tricky value comes back unchanged: the client alters the
    // boundary, not the content.
    EXPECT_EQ(ParseWithPython(contentType, r.body, m_dir),
              "a%22b%0D%0AX-Injected: 1||" + HexEncode(tricky) + "\nfile|evil%22.torrent|" +
                  HexEncode("x") + "\n");
}

TEST_F(CurlHttpClientTest, FormPostAndGet) {
    CLoopbackHttpServer server(Reply("ok"));
    CCurlHttpClient client;
    ASSERT_TRUE(
        client.Connect("127.0.0.1", int(server.Port()), "", "", CCurlHttpClient::kHttp, kAgent));
    client.AddFormField("x", "1", false);
    client.AddFormField("y", "2", false);
    // The text can be built before anything is sent, and building it leaves the fields in place:
    // both are still in the body posted below.
    EXPECT_EQ(client.BuildFormText(), "x=1&y=2");
    // Separators inside names and values must be escaped or the server would see extra fields. "a
    // b" becomes a%20b, with %20 rather than '+', and "c&d=e" becomes c%26d%3De.
    client.AddFormField("a b", "c&d=e", false);
    client.AddFormField("secret", "/home/user/file", true);  // no content in a form text
    ASSERT_TRUE(client.SendRequest(CCurlHttpClient::kPostForm, "/form", "http://ref.example/"));
    // The same connection settings serve a second request without another Connect.
    ASSERT_TRUE(client.SendRequest(CCurlHttpClient::kGet, "/get?q=1", ""));
    const auto seen = server.Requests();
    ASSERT_EQ(seen.size(), 2u);
    // The file field is missing altogether: neither its name nor the local path is sent.
    EXPECT_EQ(seen[0].body, "x=1&y=2&a%20b=c%26d%3De");
    EXPECT_EQ(seen[0].Header("content-type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(seen[0].Header("referer"), "http://ref.example/");
    EXPECT_EQ(seen[1].method, "GET");
    EXPECT_EQ(seen[1].target, "/get?q=1");
    // Both requests were answered with "ok". A reply that was appended to the earlier one would
    // read "okok".
    EXPECT_EQ(client.GetReply(), "ok");
}

TEST_F(CurlHttpClientTest, RefusesWhatItCannotSendAndBoundsTheExchange) {
    CLoopbackHttpServer big(Reply(std::string(100, 'x')));
    // This server takes the request and then neither answers nor closes, so the client has to end
    // the exchange by itself.
    CLoopbackHttpServer silent(
        [](const SeenRequest&, int) { return CLoopbackHttpServer::After::KeepOpen; });

    CCurlHttpClient client;
    EXPECT_FALSE(client.SendRequest(CCurlHttpClient::kGet, "/", ""));  // not connected
    // The FTP service type is refused in Connect, before any request is made.
    EXPECT_FALSE(client.Connect("127.0.0.1", 21, "", "", CCurlHttpClient::kFtp, kAgent));

    ASSERT_TRUE(client.Connect("127.0.0.1", int(big.Port()), "", "", CCurlHttpClient::kHttp, ""));
    // The server answers with 100 bytes, ten times the limit, so the request reaches it but the
    // call still fails.
    client.SetReplyLimit(10);
    EXPECT_FALSE(client.SendRequest(CCurlHttpClient::kGet, "/", ""));
    EXPECT_NE(client.GetErrorText().find("reply larger"), std::string::npos)
        << client.GetErrorText();
    // A line break in the path would let the caller add header lines, so the client refuses it.
    // The request count below shows that neither this call nor the one with the unknown verb 7
    // reached the server.
    EXPECT_FALSE(client.SendRequest(CCurlHttpClient::kGet, "/a\r\nX: 1", ""));
    EXPECT_FALSE(client.SendRequest(7, "/", ""));

    // The file is not created anywhere in this test. Adding the field raises no error; the failure
    // comes when the body is built for sending, and the error text names the file.
    client.AddFormField("torrent", m_dir / "missing.torrent", true);
    EXPECT_FALSE(client.SendRequest(CCurlHttpClient::kPostMultipart, "/", ""));
    EXPECT_NE(client.GetErrorText().find("missing.torrent"), std::string::npos);
    EXPECT_EQ(big.RequestCount(), 1u);  // only the first GET got through

    // Connecting again points the same client at the other server.
    ASSERT_TRUE(
        client.Connect("127.0.0.1", int(silent.Port()), "", "", CCurlHttpClient::kHttp, ""));
    client.SetTimeouts(2000, 300);
    // A steady clock, so that a change of the system time cannot upset the measurement.
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(client.SendRequest(CCurlHttpClient::kGet, "/", ""));
    // Without the time-outs the silent server would hold it for minutes.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30))
        << "hang guard: the time-outs did not end the request";
}

// The submission job's pattern: the callback records each report and wakes
// the job's own thread, which decides what to call next.
class CSubmitJob : public CCurlAsyncHttpClient {
public:
    // Stores the reply that ReadResponse hands over, so the test can compare it afterwards.
    void OnComplete(const std::string& reply) override { completed = reply; }
    void OnFailed() override { failed = true; }
    std::string completed;
    bool failed = false;
};

// Collects the status reports of an asynchronous request. The fields are atomic because the
// callback may run on another thread while the test reads them.
struct Reports {
    platform::CEvent event;
    std::atomic<int> count{0};
    // Starts at a value other than 0, so that "no report yet" cannot be mistaken for success.
    std::atomic<uint32_t> lastError{~0u};
    // The callback holds a pointer to this object, so the object must outlive every call of it.
    CCurlAsyncHttpClient::StatusCallback Callback() {
        return [this](CCurlAsyncHttpClient*, uint32_t status, uint32_t error) {
            EXPECT_EQ(status, INTERNET_STATUS_REQUEST_COMPLETE);
            lastError = error;
            ++count;
            // The event is set last, so a test that wakes up finds the error and the count already
            // stored.
            event.Set();
        };
    }
};

TEST_F(CurlHttpClientTest, AsynchronousMultipartPostReportsTwiceThenReads) {
    CLoopbackHttpServer server(Reply("<result>1</result>"));
    // Declared before the job, so it is destroyed after it and the callback's pointer stays valid
    // as long as the job exists.
    Reports reports;
    CSubmitJob job;
    ASSERT_TRUE(job.OpenUrl(server.Url("/upload.php"), reports.Callback(), "", "", kAgent));
    EXPECT_EQ(job.GetPath(), "/upload.php");
    job.AddFormField("name", "value", false);
    // A true result means that the request was started. Its outcome arrives through the callback,
    // hence the wait.
    ASSERT_TRUE(job.SendRequest(CCurlHttpClient::kPostMultipart, "/upload.php", ""));
    ASSERT_TRUE(reports.event.Wait(10000));
    EXPECT_EQ(reports.lastError, 0u);
    // EndForm belongs to the other kind of post. Calling it on a multipart request fails with an
    // error text and does not disturb the request, which EndMultipart then completes.
    EXPECT_FALSE(job.EndForm());
    EXPECT_EQ(job.GetErrorText(), "m_buf_post is null");
    // Ending the post is the second step and causes the second report; the response is read after
    // that.
    ASSERT_TRUE(job.EndMultipart());
    ASSERT_TRUE(reports.event.Wait(10000));
    EXPECT_EQ(reports.count, 2);
    // The post can be ended once. A repeated call fails instead of causing a third report.
    EXPECT_FALSE(job.EndMultipart());
    EXPECT_EQ(job.GetErrorText(), "m_buf_post2 is null");
    // The reply reaches OnComplete before this call returns, so it can be checked without another
    // wait.
    job.ReadResponse();
    EXPECT_EQ(job.completed, "<result>1</result>");
    EXPECT_EQ(job.GetStatusCode(), 200);
    EXPECT_EQ(server.Requests().at(0).body,
              "--" + kB + "\r\nContent-Disposition: form-data; name=\"name\"\r\n\r\nvalue\r\n--" +
                  kB + "--\r\n");
}

TEST_F(CurlHttpClientTest, AsynchronousFailureAndClose) {
    CLoopbackHttpServer silent(
        [](const SeenRequest&, int) { return CLoopbackHttpServer::After::KeepOpen; });
    Reports reports;
    CSubmitJob job;
    ASSERT_TRUE(job.OpenUrl(silent.Url("/"), reports.Callback(), "", "", kAgent));
    // The limits are set between OpenUrl and SendRequest, so they are in place when the request
    // starts.
    job.SetTimeouts(2000, 200);
    ASSERT_TRUE(job.SendRequest(CCurlHttpClient::kGet, "/", ""));
    ASSERT_TRUE(reports.event.Wait(10000));
    // The start value is not 0 either, so it is the successful wait above that proves a report
    // came in.
    EXPECT_NE(reports.lastError, 0u);
    job.Close();
    // The flag is a plain bool, unlike the atomics in Reports, so it is read after Close has
    // returned.
    EXPECT_TRUE(job.failed);

    // Closing a request that is still running aborts it without a report.
    CSubmitJob other;
    Reports none;
    ASSERT_TRUE(other.OpenUrl(silent.Url("/"), none.Callback(), "", "", kAgent));
    ASSERT_TRUE(other.SendRequest(CCurlHttpClient::kPostForm, "/", ""));
    other.Close();
    EXPECT_TRUE(other.failed);
    // OnFailed was called, yet the callback was not: an abort by the caller is told to the job but
    // not reported as a completion.
    EXPECT_EQ(none.count, 0);

    // SplitInternetUrl accepts ftp addresses, as the table in the next test shows, so the refusal
    // has to come from OpenUrl.
    EXPECT_FALSE(job.OpenUrl("ftp://127.0.0.1/", reports.Callback(), "", "", kAgent));
}

TEST(SplitInternetUrl, SplitsTheParts) {
    struct Case {
        const char* url;
        bool ok;
        const char *scheme, *user, *password, *host;
        int port;
        const char* path;
    };
    // A missing scheme means http, and a missing port follows the scheme: 80, 443 or 21. User info
    // without a colon is dropped but does not spoil the host. An '@' after the path has begun
    // belongs to the path. A query directly after the host gets a "/" in front. Port 99999 is
    // above 65535 and "8x" is not a number, so both fail.
    const Case cases[] = {
        {"host.example", true, "http", "", "", "host.example", 80, "/"},
        {"https://h.example/x?y", true, "https", "", "", "h.example", 443, "/x?y"},
        {"http://u:p@h:8080/p", true, "http", "u", "p", "h", 8080, "/p"},
        {"http://nocolon@h/p", true, "http", "", "", "h", 80, "/p"},
        {"http://h/p?mail=a@b", true, "http", "", "", "h", 80, "/p?mail=a@b"},
        {"ftp://h", true, "ftp", "", "", "h", 21, "/"},
        {"http://h?x=1", true, "http", "", "", "h", 80, "/?x=1"},
        {"http://h:99999/", false, "", "", "", "", 0, ""},
        {"http://h:8x/", false, "", "", "", "", 0, ""},
    };
    for (const Case& c : cases) {
        // The outputs are declared inside the loop, so a value left by an earlier case cannot make
        // a later one pass.
        std::string scheme, user, password, host, path;
        int port = 0;
        ASSERT_EQ(SplitInternetUrl(c.url, scheme, user, password, host, port, path), c.ok) << c.url;
        // The outputs of a failed split are not checked, so callers should not rely on them.
        if (!c.ok) continue;
        EXPECT_EQ(scheme, c.scheme) << c.url;
        EXPECT_EQ(user, c.user) << c.url;
        EXPECT_EQ(password, c.password) << c.url;
        EXPECT_EQ(host, c.host) << c.url;
        EXPECT_EQ(port, c.port) << c.url;
        EXPECT_EQ(path, c.path) << c.url;
    }
}

}  // namespace
