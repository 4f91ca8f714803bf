/*
 * Checks the steps that turn received HTTP bytes into a usable answer: finding the end of the
 * header, parsing it, collecting the body by its framing, undoing its content encoding and
 * following a redirect. A last test covers the sending side, which cleans a URL and builds the
 * request text. The tests call the code directly with literal strings, so no socket or event loop
 * takes part, and they share no state with each other. Most of them walk a table of cases and
 * print the input when a row fails.
 */
#include "net/http_response.h"

#include <gtest/gtest.h>

#include <string>

#include "core/crypto_helpers.h"

namespace {

TEST(HttpResponse, FindsTheEndOfTheHeader) {
    struct Case {
        std::string received;
        bool found;
        // headerLength still includes the line end of the last header line, while consumed also
        // takes in the blank line. In the first case 15 bytes of status line, 2 of line end, 4 of
        // "A: b" and 2 more make 23, and the blank line brings it to 25, where "body" starts.
        size_t headerLength, consumed;
    };
    const Case cases[] = {
        {"HTTP/1.0 200 OK\r\nA: b\r\n\r\nbody", true, 23, 25},
        {"HTTP/1.0 200 OK\n\nbody", true, 16, 17},
        {"HTTP/1.0 200 OK\n\r\n\rbody", true, 17, 19},
        {"HTTP/1.0 200 OK\r\r", true, 16, 17},
        {"HTTP/1.0 200 OK\r\nA: b\r\n\r", false, 0, 0},
        {"HTTP/1.0 200 OK\r\nA: b\r\n", false, 0, 0},
    };
    for (const Case& c : cases) {
        size_t h = 0, n = 0;
        ASSERT_EQ(FindHttpHeaderEnd(c.received, h, n), c.found) << c.received;
        // When no end is found the lengths are not compared, so the zeros in those rows are only
        // fillers.
        if (!c.found) continue;
        EXPECT_EQ(h, c.headerLength) << c.received;
        EXPECT_EQ(n, c.consumed) << c.received;
    }
}

TEST(HttpResponse, ParsesStatusAndHeaderLinesInAnyCase) {
    HttpResponseHeader h;
    // Names match in any case, values lose the blanks around them, and X-GZIP counts as gzip. The
    // X-Note line holds a header name inside a value, which must not match: the length stays 12
    // and does not become 99.
    ASSERT_TRUE(
        ParseHttpResponseHeader("HTTP/1.1 302 Found\r\nlocation:  /next \r\n"
                                "CONTENT-LENGTH: 12\r\ncontent-encoding: X-GZIP\r\n"
                                "X-Note: Content-Length: 99",
                                h));
    EXPECT_EQ(h.status, 302);
    EXPECT_EQ(h.location, "/next");
    EXPECT_EQ(h.contentLength, 12);
    EXPECT_EQ(h.encoding, kHttpEncodingGzip);
    EXPECT_TRUE(h.IsRedirect());

    struct Case {
        const char* header;
        bool ok;
        int status;
        // A length of -1 means that the header gave no usable Content-Length.
        int64_t length;
        int encoding;
        bool chunked, redirect;
    };
    // A redirect needs both a fitting status and a Location: 200 with a Location is none, and
    // neither is 301 with only Content-Location. Bad lengths such as "-5" and "5x" and an unknown
    // encoding are passed over without failing the header, but a bad status line fails it.
    const Case cases[] = {
        {"HTTP/1.0 200", true, 200, -1, 0, false, false},  // no reason phrase
        {"HTTP/1.0 200 OK\nLocation: http://x/", true, 200, -1, 0, false, false},
        {"HTTP/1.0 301 Moved\nContent-Location: /y", true, 301, -1, 0, false, false},
        {"HTTP/1.0 200 OK\r\nContent-Encoding: deflate", true, 200, -1, 1, false, false},
        {"HTTP/1.0 200 OK\r\nContent-Encoding: br", true, 200, -1, 0, false, false},
        {"HTTP/1.0 200 OK\r\nContent-Length: -5", true, 200, -1, 0, false, false},
        {"HTTP/1.0 200 OK\r\nContent-Length: 5x", true, 200, -1, 0, false, false},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, Chunked", true, 200, -1, 0, true, false},
        {"HTTP/1.0 OK", false, 0, -1, 0, false, false},
        {"HTTP/1.0", false, 0, -1, 0, false, false},
        {"HTTP/1.0 2000 OK", false, 0, -1, 0, false, false},
        {"ICY 200 OK", false, 0, -1, 0, false, false},
    };
    for (const Case& c : cases) {
        // The same h is filled again for each row, so values left from an earlier parse would show
        // up: the one above set length 12 and gzip, and the first row expects -1 and 0.
        ASSERT_EQ(ParseHttpResponseHeader(c.header, h), c.ok) << c.header;
        if (!c.ok) continue;
        EXPECT_EQ(h.status, c.status) << c.header;
        EXPECT_EQ(h.contentLength, c.length) << c.header;
        EXPECT_EQ(h.encoding, c.encoding) << c.header;
        EXPECT_EQ(h.chunked, c.chunked) << c.header;
        EXPECT_EQ(h.IsRedirect(), c.redirect) << c.header;
    }
}

TEST(HttpResponse, BodyReaderFollowsTheFraming) {
    using S = CHttpBodyReader::Status;
    CHttpBodyReader r;
    // Start takes the expected length (-1 when unknown), whether the body is chunked, and the
    // largest body to accept. It also resets the reader for the next response.
    r.Start(5, false, 100);
    EXPECT_EQ(r.Feed("abc"), S::kMore);
    EXPECT_FALSE(r.CompleteAtClose());  // cut short
    // Two more bytes complete the five, and the surplus "xyz" stays out of the body.
    EXPECT_EQ(r.Feed("dexyz"), S::kComplete);
    EXPECT_EQ(r.Body(), "abcde");

    r.Start(0, false, 100);
    // A body of length zero completes without a single byte arriving.
    EXPECT_EQ(r.Feed(""), S::kComplete);
    r.Start(-1, false, 100);
    EXPECT_EQ(r.Feed("any"), S::kMore);
    // Without a length or chunks, the end of the connection is what ends the body, so a close
    // counts as complete.
    EXPECT_TRUE(r.CompleteAtClose());
    r.Start(101, false, 100);
    // The declared 101 is already over the cap of 100, so one byte is enough for a refusal.
    // Without a length the received bytes are counted instead, and the fifth one passes the cap of
    // 4.
    EXPECT_EQ(r.Feed("x"), S::kTooLarge);
    r.Start(-1, false, 4);
    EXPECT_EQ(r.Feed("12345"), S::kTooLarge);

    // Chunks, fed one byte at a time, with an extension and a trailer.
    const std::string chunked =
        "4;ext=1\r\nWiki\r\n5\r\npedia\r\nE\r\n in\r\n\r\nchunks.\r\n0\r\nX: y\r\n\r\n";
    r.Start(999, true, 100);  // a Content-Length beside chunks does not count
    S last = S::kMore;
    // Single bytes split sizes, line ends and the trailer at every place, so the reader must keep
    // its position between calls. Sizes are hexadecimal: 4, 5 and E (14) add up to 23 body bytes.
    for (char c : chunked) last = r.Feed(std::string(1, c));
    EXPECT_EQ(last, S::kComplete);
    EXPECT_EQ(r.Body(), "Wikipedia in\r\n\r\nchunks.");

    // These are a size that is not hexadecimal, four data bytes followed by something other than a
    // line end, and a size of 17 hex digits, which needs 68 bits.
    for (const char* bad : {"zz\r\n", "4\r\nWikiX\r\n", "FFFFFFFFFFFFFFFFF\r\n"}) {
        r.Start(-1, true, 100);
        EXPECT_EQ(r.Feed(bad), S::kBadFraming) << bad;
    }
    r.Start(-1, true, 8);
    // The announced size alone is refused, before any data of the chunk has arrived.
    EXPECT_EQ(r.Feed("9\r\n"), S::kTooLarge);
    r.Start(-1, true, 100);
    EXPECT_EQ(r.Feed("3\r\nabc\r\n"), S::kMore);
    // The chunk is whole, but the closing chunk of size zero is still due, so a close here means a
    // truncated body.
    EXPECT_FALSE(r.CompleteAtClose());
}

TEST(HttpResponse, DecodesBodiesWithinTheCap) {
    const std::string text(5000, 'a');
    std::string gz, out;
    ASSERT_TRUE(GzipString(gz, 9, text));
    EXPECT_TRUE(DecodeHttpBody(kHttpEncodingGzip, gz, 10000, out));
    EXPECT_EQ(out, text);
    // The cap applies to the decoded size: the compressed input is far below 4999 bytes, but its
    // 5000 bytes of output are one too many.
    EXPECT_FALSE(DecodeHttpBody(kHttpEncodingGzip, gz, 4999, out));  // inflates past the cap
    EXPECT_FALSE(DecodeHttpBody(kHttpEncodingDeflate, "not deflate", 100, out));
    // An empty body is accepted as empty, although it is not a valid gzip stream.
    EXPECT_TRUE(DecodeHttpBody(kHttpEncodingGzip, "", 100, out));
    EXPECT_EQ(out, "");
    EXPECT_TRUE(DecodeHttpBody(kHttpEncodingNone, "raw", 100, out));
    EXPECT_EQ(out, "raw");
}

TEST(HttpResponse, ResolvesRedirectTargets) {
    struct Case {
        const char *current, *location;
        bool ok;
        const char* target;
    };
    // A Location without a query inherits the current one, so "/other" gains "?x=1" while
    // "/other?y=2" keeps its own; one that names a host inherits nothing. A relative name replaces
    // what follows the last slash of the path, and a slash inside the query does not count. Only
    // http to http resolves.
    const Case cases[] = {
        {"http://h:8080/a/b?x=1", "/other", true, "http://h:8080/other?x=1"},
        {"http://h/a/b?x=1", "/other?y=2", true, "http://h/other?y=2"},
        {"http://h/a/b?x=1", "c", true, "http://h/a/c?x=1"},
        {"http://h/a/b?x=1/2", "c", true, "http://h/a/c?x=1/2"},
        {"http://h", "c", true, "http://h/c"},
        {"http://h/a", "HTTP://g/z", true, "HTTP://g/z"},
        {"http://h/a?q=1", "//g/z", true, "http://g/z"},
        {"http://h/a", "https://g/z", false, ""},
        {"http://h/a", "ftp://g/z", false, ""},
        {"https://h/a", "/z", false, ""},
        {"http://h/a", "  ", false, ""},
    };
    for (const Case& c : cases) {
        std::string target;
        ASSERT_EQ(ResolveHttpRedirect(c.current, c.location, target), c.ok) << c.location;
        if (c.ok) {
            EXPECT_EQ(target, c.target) << c.current << " + " << c.location;
        }
    }
}

TEST(HttpResponse, PreparesUrlsAndRequestText) {
    std::string out;
    EXPECT_FALSE(PrepareHttpUrl("http://h/a\r\nX-Evil: 1", out));
    EXPECT_FALSE(PrepareHttpUrl("http://h/a\nb", out));
    // The explicit length of 12 keeps the zero byte and the "b" after it in the string; without it
    // the text would end at the zero.
    EXPECT_FALSE(PrepareHttpUrl(std::string("http://h/a\0b", 12), out));
    // Blanks are escaped in both path and query, and the fragment is cut off.
    ASSERT_TRUE(PrepareHttpUrl("http://h/a b?c d#frag", out));
    EXPECT_EQ(out, "http://h/a%20b?c%20d");
    ASSERT_TRUE(PrepareHttpUrl("http://h?x=1", out));
    EXPECT_EQ(out, "http://h/?x=1");
    ASSERT_TRUE(PrepareHttpUrl("http://h", out));
    EXPECT_EQ(out, "http://h/");

    const std::string tail =
        "User-Agent: BitTorrent/3.4.2\r\nConnection: close\r\nAccept-Encoding: gzip, deflate\r\n";
    // A direct request names only path and query in its first line; the proxy form below carries
    // the full URL and the credentials in Base64. The Host line shows a port only when the URL has
    // one.
    EXPECT_EQ(
        BuildHttpRequestText("http://t.example/ann?x=1", false, ""),
        "GET /ann?x=1 HTTP/1.0\r\n" + tail + "Host: t.example\r\nCache-Control: no-cache\r\n\r\n");
    EXPECT_EQ(BuildHttpRequestText("http://t.example:8080/ann", true, "user:pw"),
              "GET http://t.example:8080/ann HTTP/1.0\r\nProxy-Authorization: Basic "
              "dXNlcjpwdw==\r\n" +
                  tail + "Host: t.example:8080\r\nCache-Control: no-cache\r\n\r\n");
}

}  // namespace
