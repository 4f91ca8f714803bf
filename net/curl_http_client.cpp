/*
 * Runs HTTP and HTTPS requests through libcurl, blocking the caller in one client and on a worker
 * thread in the other. Both work in the same steps: Connect checks and stores the server,
 * AddFormField collects fields, Prepare copies all of it into a Transfer, and Perform carries that
 * out without touching the client's own fields. The asynchronous client starts Perform in Start
 * and tells the status callback when it is done; a post is reported a second time after its End
 * call. m_lock and m_cv guard the flags the two threads share, and ReadResponse or Close ends the
 * request by joining the worker.
 */
#include "net/curl_http_client.h"

#include <curl/curl.h>

#include <cstdio>

#include "core/encoding.h"
#include "core/paths.h"
#include "core/string_utils.h"
#include "platform/random.h"

namespace {

void EnsureCurl() {
    // Once per process, before the first handle, from whichever thread.
    static const CURLcode init = curl_global_init(CURL_GLOBAL_DEFAULT);
    (void)init;
}

// True for a space as well, so callers must pass text that is already encoded. A line break let
// through would end the URL or the Referer header early. The loop variable is unsigned so that
// UTF-8 bytes from 0x80 up pass; as signed values they would be negative and count as below 0x20.
bool HasControlCharacter(std::string_view s) {
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7F || c == ' ') return true;
    return false;
}

// A name or file name inside a quoted Content-Disposition parameter: the
// quote and the line breaks would end the parameter or the header.
std::string EscapeDispositionValue(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    // The name a"b becomes a%22b. A percent sign passes unchanged.
    for (char c : s) {
        if (c == '"')
            out += "%22";
        else if (c == '\r')
            out += "%0D";
        else if (c == '\n')
            out += "%0A";
        else
            out += c;
    }
    return out;
}

int DefaultPort(int kind) {
    return kind == CCurlHttpClient::kHttps ? 443 : kind == CCurlHttpClient::kFtp ? 21 : 80;
}

// What OnReplyData works on. The overflow flag lets Perform tell an oversized reply from other
// write errors, which libcurl reports with the same code.
struct ReplySink {
    std::string* out;
    size_t limit;
    bool overflow = false;
};

// libcurl calls this for each piece of the reply and takes a return value other than the piece's
// size as an error. A piece that would pass the limit is dropped whole: with a limit of 1000 and
// 900 bytes held, 100 more fit, while 101 end the transfer with the 900 kept.
size_t OnReplyData(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<ReplySink*>(user);
    const size_t n = size * count;
    if (sink->out->size() + n > sink->limit) {
        sink->overflow = true;
        return 0;  // aborts the transfer
    }
    sink->out->append(data, n);
    return n;
}

// A nonzero return makes curl_easy_perform give up. libcurl also calls this while no data moves,
// so a stalled transfer can be cancelled too. The synchronous client passes a null flag and so
// never cancels.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* cancel = static_cast<const std::atomic<bool>*>(user);
    return cancel && cancel->load() ? 1 : 0;
}

}  // namespace

// Splits text such as user:pw@host:8080/a?x=1 into scheme http, user "user", password "pw", host
// "host", port 8080 and path "/a?x=1". False means a bad port; scheme, user, password and port
// have been overwritten by then, host and path have not.
bool SplitInternetUrl(std::string_view url, std::string& scheme, std::string& user,
                      std::string& password, std::string& host, int& port, std::string& path) {
    std::string_view rest = url;
    size_t colon = url.find(':');
    // Only a first colon followed by two slashes ends a scheme. In host:8080/x the first colon
    // belongs to the port, so the scheme falls back to http.
    if (colon != std::string_view::npos && url.substr(colon, 3) == "://") {
        scheme = std::string(url.substr(0, colon));
        rest = url.substr(colon + 3);
    } else {
        scheme = "http";
    }
    // The authority ends at the path or the query; an "@" after it belongs
    // to them, not to user information.
    size_t end = rest.find_first_of("/?");
    std::string_view authority = rest.substr(0, end);
    std::string_view tail = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    user.clear();
    password.clear();
    // The last "@" ends the user information and the first colon within it ends the user, so a
    // password may hold both characters: user:p@s:s@host gives the password p@s:s.
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
        std::string_view info = authority.substr(0, at);
        if (size_t c = info.find(':'); c != std::string_view::npos) {
            user = std::string(info.substr(0, c));
            password = std::string(info.substr(c + 1));
        }
        authority.remove_prefix(at + 1);
    }
    const std::string lower = ToLowerAscii(scheme);
    port = lower == "https" ? 443 : lower == "ftp" ? 21 : 80;
    // A colon with a "]" after it lies inside a bracketed IPv6 host and starts no port: [a::b]
    // keeps the default port, [a::b]:8080 gives 8080.
    size_t portColon = authority.rfind(':');
    if (portColon != std::string_view::npos &&
        authority.find(']', portColon) == std::string_view::npos) {
        std::string_view digits = authority.substr(portColon + 1);
        authority = authority.substr(0, portColon);
        int value = 0;
        // Five digits at most keep the value within an int before the range check. A colon with
        // nothing after it is an error, not the default port.
        if (digits.empty() || digits.size() > 5) return false;
        for (char c : digits) {
            if (c < '0' || c > '9') return false;
            value = value * 10 + (c - '0');
        }
        if (value < 1 || value > 65535) return false;
        port = value;
    }
    // An empty host passes here; Connect is what turns it down.
    host = std::string(authority);
    // A missing path is "/", also before a query.
    path = tail.empty() || tail.front() == '?' ? Concat("/", tail) : std::string(tail);
    return true;
}

// --- the synchronous client -------------------------------------------------

CCurlHttpClient::CCurlHttpClient() {
    EnsureCurl();
}

CCurlHttpClient::~CCurlHttpClient() = default;

// Opens no network connection: it only checks and stores what later requests use. Form fields are
// cleared here, so they must be added after this call. After a failure m_connected stays false and
// Prepare refuses every request until a Connect succeeds.
bool CCurlHttpClient::Connect(const std::string& server, int port, const std::string& user,
                              const std::string& password, int kind, const std::string& agent) {
    m_connected = false;
    m_fields.clear();
    if (kind != kHttp && kind != kHttps) {
        m_error = "connect failed... (only HTTP and HTTPS are served)";
        return false;
    }
    if (server.empty() || HasControlCharacter(server) || port < 0 || port > 65535) {
        m_error = "connect failed... (bad server)";
        return false;
    }
    m_server = server;
    m_port = port ? port : DefaultPort(kind);
    m_kind = kind;
    m_user = user;
    m_password = password;
    m_agent = agent;
    m_connected = true;
    return true;
}

// For a file the value is its path; the file is read when a multipart request is prepared, not
// here. Fields stay until the next Connect, so a repeated post sends them again.
void CCurlHttpClient::AddFormField(const std::string& name, const std::string& value, bool isFile) {
    m_fields.push_back({name, value, isFile});
}

// Prepare copies these into the Transfer, so a change does not reach a request already running.
void CCurlHttpClient::SetTimeouts(uint32_t connectMs, uint32_t totalMs) {
    m_connectTimeoutMs = connectMs;
    m_timeoutMs = totalMs;
}

bool CCurlHttpClient::SendRequest(int kind, const std::string& path, const std::string& referrer) {
    bool ok = false;
    switch (kind) {
        case kGet:
            ok = Get(path, referrer);
            break;
        case kPostForm:
            ok = PostForm(path, referrer);
            break;
        case kPostMultipart:
            ok = PostMultipart(path, referrer);
            break;
        default:
            m_error = "request failed... (unknown request kind)";
            return false;
    }
    // The path is kept only if the request method returned true. In the synchronous client that
    // means the transfer went through, whatever the HTTP status.
    if (ok) m_path = path;
    return ok;
}

// File fields are left out: a=1, a file and b=2 give "a=1&b=2". Testing for empty text is enough
// to place the separator, because every written field adds at least its "=".
std::string CCurlHttpClient::BuildFormText() const {
    std::string text;
    for (const FormField& f : m_fields) {
        if (f.isFile) continue;
        if (!text.empty()) text += '&';
        text += UrlEncode(f.name) + "=" + UrlEncode(f.value);
    }
    return text;
}

// Gathers every field's content before writing anything, because the boundary must be checked
// against all of it. The contents list gets one entry per field in the same order, so the index i
// fits both lists below. On failure m_error is set and body and boundary are left as they were.
bool CCurlHttpClient::BuildMultipartBody(std::string& body, std::string& boundary) {
    std::vector<std::string> contents;
    contents.reserve(m_fields.size());
    for (const FormField& f : m_fields) {
        if (!f.isFile) {
            contents.push_back(f.value);
            continue;
        }
        std::string content;
        // The size is asked first so that an oversized file is not loaded into memory.
        if (GetFileSize64(f.value) > kMaxFileBytes) {
            m_error = "request failed... (file too large: " + GetFileNamePart(f.value) + ")";
            return false;
        }
        if (!ReadFileToString(f.value, content)) {
            m_error = "request failed... (file cannot be read: " + GetFileNamePart(f.value) + ")";
            return false;
        }
        contents.push_back(std::move(content));
    }
    // A boundary inside the content would cut the part short; pick a longer
    // one until none of the content holds it.
    boundary = kBoundary;
    auto occurs = [&] {
        for (const std::string& c : contents)
            if (c.find(boundary) != std::string::npos) return true;
        return false;
    };
    // Each round replaces the suffix instead of adding to it. It is a dash and 16 hex digits, 17
    // characters, which fit the buffer with the terminating null.
    while (occurs()) {
        char suffix[20];
        std::snprintf(suffix, sizeof suffix, "-%08x%08x", platform::Rand32(), platform::Rand32());
        boundary = std::string(kBoundary) + suffix;
    }

    // Each part is the boundary line, its header, an empty line and the content. The line break
    // after the content belongs to the next boundary, not to the data, so files arrive unchanged.
    // The closing boundary has two more dashes; with no fields it is the whole body.
    body.clear();
    for (size_t i = 0; i < m_fields.size(); ++i) {
        const FormField& f = m_fields[i];
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" +
                EscapeDispositionValue(f.name) + "\"";
        if (f.isFile)
            body += "; filename=\"" + EscapeDispositionValue(GetFileNamePart(f.value)) + "\"";
        body += "\r\n\r\n";
        body += contents[i];
        body += "\r\n";
    }
    body += "--" + boundary + "--\r\n";
    return true;
}

// Takes a copy of everything the request needs, so that later changes to the client cannot reach a
// running transfer. On false m_error is set and t may be half filled, so callers must not perform
// it.
bool CCurlHttpClient::Prepare(int kind, const std::string& path, const std::string& referrer,
                              Transfer& t) {
    if (!m_connected) {
        m_error = "handle not opened...";
        return false;
    }
    // The path is appended straight after the port number, so without its leading slash it would
    // run into the digits.
    if (path.empty() || path.front() != '/' || HasControlCharacter(path) ||
        HasControlCharacter(referrer)) {
        m_error = "request failed... (bad path or referrer)";
        return false;
    }
    const bool v6 = m_server.find(':') != std::string::npos;
    t = Transfer{};
    t.url = std::string(m_kind == kHttps ? "https" : "http") + "://" + (v6 ? "[" : "") + m_server +
            (v6 ? "]" : "") + ":" + std::to_string(m_port) + path;
    t.referrer = referrer;
    t.agent = m_agent;
    t.user = m_user;
    t.password = m_password;
    t.connectTimeoutMs = m_connectTimeoutMs;
    t.timeoutMs = m_timeoutMs;
    t.replyLimit = m_replyLimit;
    if (kind == kPostForm) {
        t.post = true;
        t.body = BuildFormText();
        t.contentType = "application/x-www-form-urlencoded";
    } else if (kind == kPostMultipart) {
        std::string boundary;
        if (!BuildMultipartBody(t.body, boundary)) return false;
        t.post = true;
        t.contentType = "multipart/form-data; boundary=" + boundary;
    }
    return true;
}

// Blocks until the transfer ends and leaves status, reply, code and error in t. libcurl is given
// pointers into t, so t must stay in place and unchanged by others until this returns.
void CCurlHttpClient::Perform(Transfer& t, const std::atomic<bool>* cancel) {
    CURL* h = curl_easy_init();
    if (!h) {
        t.code = CURLE_FAILED_INIT;
        t.error = "open internet failed...";
        return;
    }
    ReplySink sink{&t.reply, t.replyLimit};
    // The empty "Expect:" removes the header libcurl may add to larger posts, which would make it
    // wait for the server's go-ahead before sending the body. The Content-Type replaces libcurl's
    // default for posts.
    curl_slist* headers = curl_slist_append(nullptr, "Accept: */*");
    headers = curl_slist_append(headers, "Expect:");
    if (!t.contentType.empty())
        headers = curl_slist_append(headers, ("Content-Type: " + t.contentType).c_str());

    curl_easy_setopt(h, CURLOPT_URL, t.url.c_str());
    // The protocol list is set for redirects as well, so a reply cannot lead the transfer to
    // another kind of URL, such as a local file.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_0));
    // Transfers run on worker threads, where the signals libcurl may use to time out name lookups
    // would disturb the whole process.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    // curl_easy_setopt is variadic and reads a long here; a uint32_t passed as it is would have
    // the wrong width where long has 64 bits.
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, long(t.connectTimeoutMs));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, long(t.timeoutMs));
    curl_easy_setopt(h, CURLOPT_USERAGENT, t.agent.c_str());
    if (!t.referrer.empty()) curl_easy_setopt(h, CURLOPT_REFERER, t.referrer.c_str());
    if (!t.user.empty()) {
        curl_easy_setopt(h, CURLOPT_USERNAME, t.user.c_str());
        curl_easy_setopt(h, CURLOPT_PASSWORD, t.password.c_str());
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnReplyData);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    // Progress reports are off by default; without this OnProgress would not be called and
    // cancelling would have no effect.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, cancel);
    if (t.post) {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        // libcurl does not copy this data, so the body must live until the transfer ends. The size
        // is given because file contents may hold null bytes, at which a measured string would
        // stop.
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, t.body.data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(t.body.size()));
    }

    CURLcode code = curl_easy_perform(h);
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &t.status);
    t.code = int(code);
    // Overflow is tested first, since libcurl's own text would only speak of a write error. A
    // status such as 404 is no error here: the code stays 0 and the caller has to look at the
    // status.
    if (sink.overflow)
        t.error =
            "response failed... (reply larger than " + std::to_string(t.replyLimit) + " bytes)";
    else if (code != CURLE_OK)
        t.error = std::string("request failed... (") + curl_easy_strerror(code) + ")";
    curl_slist_free_all(headers);
    curl_easy_cleanup(h);
}

// If Prepare fails, status and reply are already reset and m_error holds its reason. After a
// transfer that broke off, m_reply keeps the bytes received so far. A success clears m_error.
bool CCurlHttpClient::RunSync(int kind, const std::string& path, const std::string& referrer) {
    m_statusCode = 0;
    m_reply.clear();
    Transfer t;
    if (!Prepare(kind, path, referrer, t)) return false;
    Perform(t, nullptr);
    m_statusCode = int(t.status);
    m_reply = std::move(t.reply);
    m_error = t.error;
    return t.code == 0;
}

bool CCurlHttpClient::PostMultipart(const std::string& path, const std::string& referrer) {
    return RunSync(kPostMultipart, path, referrer);
}

bool CCurlHttpClient::PostForm(const std::string& path, const std::string& referrer) {
    return RunSync(kPostForm, path, referrer);
}

bool CCurlHttpClient::Get(const std::string& path, const std::string& referrer) {
    return RunSync(kGet, path, referrer);
}

// --- the asynchronous client --------------------------------------------------

CCurlAsyncHttpClient::~CCurlAsyncHttpClient() {
    // Cancelling first keeps the join in Finish from waiting for the whole transfer. The object
    // must not be destroyed from its own callback: Finish cannot join there, and destroying a
    // std::thread that is still joinable ends the process.
    m_cancel = true;
    Finish();
}

// Sends nothing yet: it takes the URL apart, stores the connection data and keeps the callback for
// the requests that follow.
bool CCurlAsyncHttpClient::OpenUrl(const std::string& url, StatusCallback callback,
                                   const std::string& user, const std::string& password,
                                   const std::string& agent) {
    std::string scheme, urlUser, urlPassword, host, path;
    int port = 0;
    if (!SplitInternetUrl(url, scheme, urlUser, urlPassword, host, port, path)) {
        m_error = "connect failed... (bad URL)";
        return false;
    }
    const std::string lower = ToLowerAscii(scheme);
    // "https" is tested first because it also begins with "http". Every other scheme becomes kFtp,
    // which Connect refuses.
    const int kind = lower.rfind("https", 0) == 0  ? kHttps
                     : lower.rfind("http", 0) == 0 ? kHttp
                                                   : kFtp;
    // User and password count as a pair: if either argument is given, both from the URL are
    // ignored.
    const bool fromUrl = user.empty() && password.empty();
    if (!Connect(host, port, fromUrl ? urlUser : user, fromUrl ? urlPassword : password, kind,
                 agent))
        return false;
    m_callback = std::move(callback);
    m_path = path;
    return true;
}

// True means only that the worker has started; its outcome comes through the callback and
// ReadResponse. Must not be called from the callback, where the old thread cannot be joined and so
// cannot be replaced. If Prepare fails, the previous request is gone all the same.
bool CCurlAsyncHttpClient::Start(int kind, const std::string& path, const std::string& referrer,
                                 Pending pending) {
    // One request at a time: a new one drops the previous one.
    m_cancel = true;
    Finish();
    // Reset only after the join; sooner, the old transfer could miss the cancel and run to its
    // end.
    m_cancel = false;
    Transfer t;
    if (!Prepare(kind, path, referrer, t)) return false;
    {
        std::lock_guard g(m_lock);
        m_transfer = std::move(t);
        m_pending = pending;
        m_ended = false;
        m_silent = false;
        m_performed = false;
    }
    // A Get is reported once. A post is reported when the transfer is done and again after its End
    // call; if End came earlier, the second report follows at once. m_performed is set before the
    // first report, so a thread woken by the callback finds the result ready. pending is captured
    // by value because End resets the member.
    m_thread = std::thread([this, pending] {
        Perform(m_transfer, &m_cancel);
        const uint32_t error = uint32_t(m_transfer.code);
        {
            std::lock_guard g(m_lock);
            m_performed = true;
        }
        m_cv.notify_all();
        Report(error);
        if (pending == Pending::kNone) return;
        std::unique_lock lock(m_lock);
        // The condition is checked before sleeping, so an End or Finish that came earlier is not
        // missed. If Finish ended the wait, the Report below stays quiet.
        m_cv.wait(lock, [this] { return m_ended || m_silent; });
        lock.unlock();
        Report(error);
    });
    return true;
}

void CCurlAsyncHttpClient::Report(uint32_t error) {
    {
        std::lock_guard g(m_lock);
        if (m_silent || !m_callback) return;
    }
    // Runs on the worker thread with m_lock released, so the callback may call EndForm or
    // EndMultipart, which take the same lock. The error is libcurl's code, 0 for success.
    m_callback(this, INTERNET_STATUS_REQUEST_COMPLETE, error);
}

// Succeeds once per post and only for the kind that was started; after a Get or after Finish there
// is nothing to end and m_error gets the caller's text. It does not wait for the transfer.
bool CCurlAsyncHttpClient::End(Pending kind, const char* missingText) {
    {
        std::lock_guard g(m_lock);
        if (m_pending != kind || m_ended) {
            m_error = missingText;
            return false;
        }
        m_ended = true;
        m_pending = Pending::kNone;
    }
    m_cv.notify_all();
    return true;
}

bool CCurlAsyncHttpClient::EndMultipart() {
    return End(Pending::kMultipart, "m_buf_post2 is null");
}

bool CCurlAsyncHttpClient::EndForm() {
    return End(Pending::kForm, "m_buf_post is null");
}

// Silences further reports, wakes a worker that waits for End, and joins it. It does not cancel:
// unless m_cancel was set before, the join lasts until the transfer ends. On the worker's own
// thread it returns without joining, which callers recognise by m_thread still being joinable.
void CCurlAsyncHttpClient::Finish() {
    {
        std::lock_guard g(m_lock);
        m_silent = true;
        m_pending = Pending::kNone;
    }
    m_cv.notify_all();
    if (m_thread.joinable()) {
        if (m_thread.get_id() == std::this_thread::get_id()) return;  // from the callback
        m_thread.join();
    }
}

// Waits for the transfer, then ends the request, so a post needs no End call first and reports not
// yet made are dropped. Without a request, or when called a second time, OnComplete gets an empty
// reply and m_error says "connection failed...".
void CCurlAsyncHttpClient::ReadResponse() {
    {
        std::unique_lock lock(m_lock);
        m_cv.wait(lock, [this] { return m_performed || !m_thread.joinable(); });
    }
    Finish();
    if (m_thread.joinable()) {
        m_error = "ReadResponse is not for the status callback";
        return;
    }
    // The worker is joined by now, so m_transfer is read without the lock. It is emptied before
    // OnComplete runs, and the reply lives on in the local copy.
    m_statusCode = int(m_transfer.status);
    std::string reply = std::move(m_transfer.reply);
    m_error = m_transfer.error.empty() && !m_performed ? "connection failed..." : m_transfer.error;
    m_transfer = Transfer{};
    m_performed = false;
    OnComplete(reply);
}

// Abandons the request and its reply. From the callback the worker is still running and owns
// m_transfer, so it is left alone there; OnFailed is called in either case.
void CCurlAsyncHttpClient::Close() {
    m_cancel = true;
    Finish();
    if (!m_thread.joinable()) m_transfer = Transfer{};
    OnFailed();
}

bool CCurlAsyncHttpClient::PostMultipart(const std::string& path, const std::string& referrer) {
    return Start(kPostMultipart, path, referrer, Pending::kMultipart);
}

bool CCurlAsyncHttpClient::PostForm(const std::string& path, const std::string& referrer) {
    return Start(kPostForm, path, referrer, Pending::kForm);
}

bool CCurlAsyncHttpClient::Get(const std::string& path, const std::string& referrer) {
    return Start(kGet, path, referrer, Pending::kNone);
}
