/*
 * Does the text and byte work of an HTTP exchange without touching a socket. On the way out,
 * PrepareHttpUrl normalises the URL that BuildHttpRequestText puts into the request. On the way
 * in, FindHttpHeaderEnd splits header from body, ParseHttpResponseHeader yields the framing and
 * encoding, CHttpBodyReader gathers the body across reads, and DecodeHttpBody unpacks it. The
 * reader needs Start before the first Feed of a response and is the one part that keeps state
 * between calls; the rest are plain functions.
 */
#include "net/http_response.h"

#include "core/crypto_helpers.h"
#include "core/encoding.h"
#include "core/string_utils.h"

namespace {

// Bounds m_line, which is kept between reads; a line without LF would otherwise grow outside the
// body limit.
constexpr size_t kMaxChunkLine = 1024;

// The result is a view into the caller's text and lives no longer than that text.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Only s is lowered, so prefix must be given in lower case.
bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && ToLowerAscii(s.substr(0, prefix.size())) == prefix;
}

// Empty text is refused, and so are signs, so "-5" or a blank value never passes as a number.
bool AllDigits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Where the host part of "scheme://host..." begins; 0 without a scheme.
size_t AuthorityStart(std::string_view url) {
    size_t s = url.find("://");
    return s == std::string_view::npos ? 0 : s + 3;
}

// ":port" where it is not the default.
std::string PortSuffix(int port) {
    if (port == 80) return {};
    return Concat(":", std::to_string(port));
}

}  // namespace

bool PrepareHttpUrl(std::string_view url, std::string& out) {
    std::string u;
    u.reserve(url.size());
    for (char c : url) {
        // Where char is signed, bytes from 0x80 up are negative and would fail the test below; as
        // unsigned they pass through unchanged.
        const unsigned char b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F) return false;
        if (c == ' ')
            u += "%20";
        else
            u += c;
    }
    // A fragment is never sent; a missing path is "/".
    const size_t host = AuthorityStart(u);
    if (size_t hash = u.find('#', host); hash != std::string::npos) u.erase(hash);
    const size_t end = u.find_first_of("/?", host);
    if (end == std::string::npos)
        u += '/';
    else if (u[end] == '?')
        u.insert(end, 1, '/');
    out = std::move(u);
    return true;
}

std::string BuildHttpRequestText(const std::string& url, bool viaHttpProxy,
                                 const std::string& proxyCredentials) {
    std::string scheme, host, path;
    int port = 0;
    SplitUrl(url, scheme, host, port, path);
    // The views point into url or path, which both outlive the text built from them.
    const std::string_view target = viaHttpProxy    ? std::string_view(url)
                                    : path.empty() ? std::string_view("/")
                                                   : std::string_view(path);
    std::string text = Concat("GET ", target, " HTTP/1.0\r\n");
    if (viaHttpProxy && !proxyCredentials.empty())
        text += Concat("Proxy-Authorization: Basic ", CBase64Encoder().Encode(proxyCredentials), "\r\n");
    text += "User-Agent: BitTorrent/3.4.2\r\n";
    // With the connection closed after the response, a body that has neither length nor chunks can
    // end at the close.
    text += "Connection: close\r\n";
    // Names just the codings DecodeHttpBody can unpack; adding one here needs a decoder there.
    text += "Accept-Encoding: gzip, deflate\r\n";
    // Names the origin host even when the request goes through a proxy.
    text += Concat("Host: ", host, PortSuffix(port), "\r\n");
    text += "Cache-Control: no-cache\r\n";
    text += "\r\n";
    return text;
}

// Scans from the start on each call, so the caller passes everything received so far. For
// "HTTP/1.0 200 OK\r\n\r\nhi" the break is at 15, giving headerLength 17 and consumed 19; the body
// starts at "hi". The header text keeps its last line break. A break cut short, such as "\r\n\r",
// gives false and is found once the next byte is there.
bool FindHttpHeaderEnd(std::string_view received, size_t& headerLength, size_t& consumed) {
    const size_t n = received.size();
    for (size_t p = 0; p < n; ++p) {
        const char c = received[p];
        if (c != '\r' && c != '\n') continue;
        if (p + 1 < n && received[p + 1] == c) {
            headerLength = p + 1;
            consumed = p + 2;
            return true;
        }
        if (p + 4 <= n) {
            std::string_view four = received.substr(p, 4);
            if (four == "\r\n\r\n" || four == "\n\r\n\r") {
                headerLength = p + 2;
                consumed = p + 4;
                return true;
            }
        }
    }
    return false;
}

bool ParseHttpResponseHeader(std::string_view header, HttpResponseHeader& out) {
    out = HttpResponseHeader{};
    bool first = true;
    while (!header.empty()) {
        // A line ends at CR or LF; one CR or LF right after belongs to the break.
        size_t end = header.find_first_of("\r\n");
        std::string_view line = header.substr(0, end);
        if (end == std::string_view::npos) {
            header = {};
        } else {
            size_t next = end + 1;
            if (next < header.size() && (header[next] == '\r' || header[next] == '\n')) ++next;
            header.remove_prefix(next);
        }
        if (first) {
            first = false;
            // Stored before any check, so a caller can report the offending line after a false
            // return.
            out.statusLine = std::string(line);
            if (line.substr(0, 5) != "HTTP/") return false;
            size_t s1 = line.find(' ');
            if (s1 == std::string_view::npos) return false;
            std::string_view code = line.substr(s1 + 1);
            // "HTTP/1.0 200 OK" leaves "200"; without a reason the find gives npos and the whole
            // rest is taken. Exactly three digits are accepted, so the conversion cannot overflow.
            code = code.substr(0, code.find(' '));
            if (code.size() != 3 || !AllDigits(code)) return false;
            out.status = StringToInt(code);
            continue;
        }
        // Split at the first colon only, so a Location value keeps the colons of its URL. Lines
        // without a colon are skipped.
        size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string name = ToLowerAscii(Trim(line.substr(0, colon)));
        const std::string_view value = Trim(line.substr(colon + 1));
        if (name == "content-encoding") {
            const std::string v = ToLowerAscii(value);
            if (v == "gzip" || v == "x-gzip")
                out.encoding = kHttpEncodingGzip;
            else if (v == "deflate")
                out.encoding = kHttpEncodingDeflate;
            else if (v == "identity")
                out.encoding = kHttpEncodingNone;
        } else if (name == "content-length") {
            // Fifteen digits fit easily in int64_t. A longer or malformed value is ignored,
            // leaving -1 unless an earlier line gave a length.
            if (AllDigits(value) && value.size() <= 15) out.contentLength = StringToInt64(value);
        } else if (name == "transfer-encoding") {
            // Only the last coding counts: "gzip, chunked" leaves " chunked", trimmed afterwards.
            // Without a comma, npos + 1 wraps to 0 and the whole value is used.
            std::string_view last = value.substr(value.rfind(',') + 1);
            out.chunked = ToLowerAscii(Trim(last)) == "chunked";
        } else if (name == "location") {
            out.location = std::string(value);
        }
    }
    // Still true in first means the header was empty, with no status line at all.
    return !first;
}

// --- body ------------------------------------------------------------------

void CHttpBodyReader::Start(int64_t contentLength, bool chunked, size_t limit) {
    *this = CHttpBodyReader{};
    m_chunked = chunked;
    // Chunked framing overrides any Content-Length, so the two are never both in force.
    m_contentLength = chunked ? -1 : contentLength;
    m_limit = limit;
}

CHttpBodyReader::Status CHttpBodyReader::Feed(std::string_view data) {
    // Data after the end of the body is ignored.
    if (m_complete) return Status::kComplete;
    if (m_chunked) return FeedChunked(data);
    if (m_contentLength >= 0) {
        // Refuses on the announced length, before any of the body is stored. A length of 0
        // completes on the first Feed, even one with empty data.
        if (uint64_t(m_contentLength) > m_limit) return Status::kTooLarge;
        // Cannot go below zero, because no more than the missing bytes are ever appended. With
        // length 10 and 6 bytes held, a read of 8 adds 4 and drops the rest.
        const size_t want = size_t(m_contentLength) - m_body.size();
        m_body.append(data.substr(0, want));
        m_complete = m_body.size() == size_t(m_contentLength);
        return m_complete ? Status::kComplete : Status::kMore;
    }
    // Without length or chunks there is no end to see here, so this path never reports kComplete;
    // CompleteAtClose decides.
    if (m_body.size() + data.size() > m_limit) return Status::kTooLarge;
    m_body.append(data);
    return Status::kMore;
}

// A state machine whose place is kept in m_chunk, m_chunkLeft and m_line, so a read may stop at
// any byte. "4\r\nWiki\r\n0\r\n\r\n" goes from kSize to kData with 4 left, to kDataEnd, back to
// kSize, then through size 0 to kTrailer, and the blank line gives kDone.
CHttpBodyReader::Status CHttpBodyReader::FeedChunked(std::string_view data) {
    while (!data.empty() && m_chunk != Chunk::kDone) {
        if (m_chunk == Chunk::kData) {
            const size_t n = size_t(std::min<uint64_t>(m_chunkLeft, data.size()));
            m_body.append(data.substr(0, n));
            data.remove_prefix(n);
            m_chunkLeft -= n;
            if (m_chunkLeft == 0) m_chunk = Chunk::kDataEnd;
            continue;
        }
        // Size, end-of-data and trailer lines.
        const size_t lf = data.find('\n');
        // Joins a line split across reads: "1" followed by "0\r\n" is one size of 16, not two
        // sizes. Without an LF the whole rest is kept for the next call.
        m_line.append(data.substr(0, lf));
        if (m_line.size() > kMaxChunkLine) return Status::kBadFraming;
        if (lf == std::string_view::npos) return Status::kMore;
        data.remove_prefix(lf + 1);
        std::string_view line = m_line;
        // Stripped from the joined line, so CR and LF may arrive in different reads.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (m_chunk == Chunk::kSize) {
            // Anything after ";" is a chunk extension and is dropped: "1a;x=y" gives 1a, which is
            // 26.
            std::string_view digits = Trim(line.substr(0, line.find(';')));
            // Fifteen hex digits stay below 2^60, so neither the value nor its sum with the body
            // size can wrap.
            if (digits.empty() || digits.size() > 15) return Status::kBadFraming;
            uint64_t size = 0;
            for (char c : digits) {
                int v = c >= '0' && c <= '9'   ? c - '0'
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                               : -1;
                if (v < 0) return Status::kBadFraming;
                size = size * 16 + uint64_t(v);
            }
            // Checked against the announced size before the chunk's data is taken, which is why
            // the kData branch needs no limit check.
            if (m_body.size() + size > m_limit) return Status::kTooLarge;
            m_chunkLeft = size;
            m_chunk = size == 0 ? Chunk::kTrailer : Chunk::kData;
        } else if (m_chunk == Chunk::kDataEnd) {
            // Only a line break may follow the data; anything else means the chunk size did not
            // match.
            if (!line.empty()) return Status::kBadFraming;
            m_chunk = Chunk::kSize;
        } else if (line.empty()) {  // the blank line after the trailer
            m_chunk = Chunk::kDone;
        }
        // Must come after the last use of line, which views m_line. Trailer lines with text also
        // end up here and are discarded.
        m_line.clear();
    }
    m_complete = m_chunk == Chunk::kDone;
    return m_complete ? Status::kComplete : Status::kMore;
}

bool CHttpBodyReader::CompleteAtClose() const {
    // A chunked body needs its final chunk and a counted one its full length; only a body with
    // neither may end by the close.
    return m_complete || (!m_chunked && m_contentLength < 0);
}

bool DecodeHttpBody(int32_t encoding, std::string_view body, size_t maxOutput, std::string& out,
                    bool* tooLarge) {
    // An empty body is never handed to a decoder, whatever encoding the header named.
    if (body.empty() || encoding == kHttpEncodingNone) {
        if (body.size() > maxOutput) {
            // tooLarge is only ever raised in this branch, so the caller sets it to false
            // beforehand.
            if (tooLarge) *tooLarge = true;
            return false;
        }
        out.assign(body);
        return true;
    }
    if (encoding == kHttpEncodingDeflate) return InflateString(out, body, maxOutput, tooLarge);
    if (encoding == kHttpEncodingGzip) return GunzipString(out, body, maxOutput, tooLarge);
    return false;
}

// --- redirects -----------------------------------------------------------------

bool ResolveHttpRedirect(const std::string& currentUrl, const std::string& location,
                         std::string& newUrl) {
    const std::string target(Trim(location));
    if (target.empty()) return false;
    if (StartsWithNoCase(target, "http://")) {
        newUrl = target;
        return true;
    }
    // Any other scheme ("https:", "ftp:" ...) cannot be followed here.
    const size_t colon = target.find(':');
    // A colon before any "/", "?" or "#" marks a scheme. "ftp:x" is refused, while "a/b:c" is a
    // relative path because its slash comes first.
    if (colon != std::string::npos && colon < target.find_first_of("/?#")) return false;

    std::string scheme, host, path;
    int port = 0;
    SplitUrl(currentUrl, scheme, host, port, path);
    if (ToLowerAscii(scheme) != "http") return false;
    // Tested before the single slash, which would otherwise attach "//host/x" to the current host.
    // Returning here also keeps the current query from going to the new host.
    if (target.rfind("//", 0) == 0) {
        newUrl = Concat("http:", target);
        return true;
    }
    if (target.front() == '/') {
        newUrl = Concat("http://", host, PortSuffix(port), target);
    } else {
        std::string base = currentUrl.substr(0, currentUrl.find_first_of("?#"));
        // Searching past "://" tells a URL without a path apart; erasing after its last slash
        // would remove the host.
        const size_t pathStart = base.find('/', AuthorityStart(base));
        if (pathStart == std::string::npos)
            base += '/';
        else
            base.erase(base.rfind('/') + 1);
        newUrl = base + target;
    }
    const size_t query = currentUrl.find('?');
    if (newUrl.find('?') == std::string::npos && query != std::string::npos)
        newUrl += currentUrl.substr(query, currentUrl.find('#', query) - query);
    return true;
}
