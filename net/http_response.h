#pragma once
// The parts of the engine's HTTP client that need no socket: request text,
// URL checks, finding and parsing the response header, body framing
// (Content-Length, chunked, or up to the close) with size caps, decoding of
// gzip and deflate bodies, and redirect targets.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

enum HttpContentEncoding : int32_t {
    kHttpEncodingNone = 0,
    kHttpEncodingDeflate = 1,
    kHttpEncodingGzip = 2,
};

// Caps on what a response may bring. A server (or anyone on the path) could
// otherwise send headers or bodies without end, or a small body that
// inflates to gigabytes.
inline constexpr size_t kHttpHeaderNoticeBytes = 2000;  // OnHeaderTooLarge from here on
inline constexpr size_t kHttpMaxHeaderBytes = 32 * 1024;
inline constexpr size_t kHttpDefaultBodyLimit = 32 * 1024 * 1024;  // raw and decoded
inline constexpr int kHttpMaxRedirects = 5;

// The URL checked and made ready for a request line: false when it holds a
// control character (CR and LF above all, which would end the request line
// and start headers of the caller's choosing); spaces become "%20"; a
// missing path becomes "/".
bool PrepareHttpUrl(std::string_view url, std::string& out);

// The whole request text of a GET. Through an HTTP proxy the request line
// carries the whole URL and, with proxyCredentials ("user:password"), a
// Proxy-Authorization header; otherwise the path and query only.
std::string BuildHttpRequestText(const std::string& url, bool viaHttpProxy,
                                 const std::string& proxyCredentials);

// The end of the response header in what was received: two equal line-break
// characters in a row, or "\r\n\r\n", or "\n\r\n\r". headerLength: the bytes
// of the header text; consumed: the bytes before the body. False while the
// end has not arrived.
bool FindHttpHeaderEnd(std::string_view received, size_t& headerLength, size_t& consumed);

struct HttpResponseHeader {
    std::string statusLine;
    int32_t status = 0;
    int64_t contentLength = -1;  // -1: none
    int32_t encoding = kHttpEncodingNone;
    bool chunked = false;
    std::string location;

    // Only a 3xx response with a Location is followed.
    bool IsRedirect() const { return status >= 300 && status <= 399 && !location.empty(); }
};

// Reads the status line ("HTTP/x.y NNN reason"; the reason may be missing)
// and the header lines as "name: value", names in any letter case. False
// when the first line is not a status line.
bool ParseHttpResponseHeader(std::string_view header, HttpResponseHeader& out);

// Collects a response body as its framing says: up to Content-Length, by
// chunks, or up to the close of the connection.
class CHttpBodyReader {
public:
    enum class Status { kMore, kComplete, kTooLarge, kBadFraming };

    void Start(int64_t contentLength, bool chunked, size_t limit);
    Status Feed(std::string_view data);
    // The connection was closed: true when that ends the body properly,
    // false when it was cut short.
    bool CompleteAtClose() const;
    std::string TakeBody() { return std::move(m_body); }
    const std::string& Body() const { return m_body; }

private:
    Status FeedChunked(std::string_view data);

    enum class Chunk { kSize, kData, kDataEnd, kTrailer, kDone };
    int64_t m_contentLength = -1;
    bool m_chunked = false;
    size_t m_limit = kHttpDefaultBodyLimit;
    std::string m_body;
    bool m_complete = false;
    // Chunked state.
    Chunk m_chunk = Chunk::kSize;
    std::string m_line;
    uint64_t m_chunkLeft = 0;
};

// Decodes a body by its content encoding, producing at most maxOutput bytes.
// An empty body stays empty. False when the data does not decode, or when it
// would be longer than maxOutput (then *tooLarge, when given, is set).
bool DecodeHttpBody(int32_t encoding, std::string_view body, size_t maxOutput, std::string& out,
                    bool* tooLarge = nullptr);

// The URL a redirect leads to, from the URL that was asked for and the
// Location value: an absolute "http://" URL as it stands; "//host/..." with
// "http:"; "/path" on the same host and port; anything else relative to the
// path of the current URL. A relative target without a query keeps the
// current URL's query. False when it cannot be followed over plain HTTP
// (another scheme, or a current URL that is not http).
bool ResolveHttpRedirect(const std::string& currentUrl, const std::string& location,
                         std::string& newUrl);
