#pragma once
// The web client for the portal's services (torrent submission): GET,
// URL-encoded form POST and multipart form POST over HTTP or HTTPS, on
// libcurl rather than on the engine's own sockets. It keeps the shape of the
// client the system was designed with (connect, add form fields, send one
// request, read the reply), so callers written for that shape work as they
// are. The proxy comes from the environment (http_proxy, https_proxy), as
// the system's Internet settings did; the engine's proxy settings do not
// apply here.
//
// Unlike its model it sets time-outs, caps the reply, keeps TLS verification
// on, escapes form names and values, sends a file's base name only, and makes
// sure the multipart boundary does not occur in the content.
//
// CCurlHttpClient blocks on the calling thread. CCurlAsyncHttpClient runs each
// request on a thread of its own and reports to a status callback on that
// thread; the caller decides from the reports what to call next.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// Splits "scheme://user:password@host:port/path?query". Without "://" the
// scheme is "http" and the whole text is the rest. The port defaults to 443
// for "https", 21 for "ftp" and 80 otherwise; the path to "/". Returns false
// (outputs unspecified) for a port that is not a number from 1 to 65535.
bool SplitInternetUrl(std::string_view url, std::string& scheme, std::string& user,
                      std::string& password, std::string& host, int& port, std::string& path);

struct FormField {
    std::string name;
    std::string value;  // for a file field: the path of the local file to send
    bool isFile = false;
};

class CCurlHttpClient {
public:
    enum Kind : int32_t { kFtp = 0, kHttp = 1, kHttps = 2 };
    enum RequestKind : int32_t { kGet = 0, kPostForm = 1, kPostMultipart = 2 };

    // The boundary of the multipart body (each delimiter line is "--" and it).
    static constexpr const char* kBoundary = "--MULTI-PARTS-FORM-DATA-BOUNDARY";
    static constexpr uint32_t kDefaultConnectTimeoutMs = 30000;
    static constexpr uint32_t kDefaultTimeoutMs = 120000;
    static constexpr size_t kDefaultReplyLimit = 4 * 1024 * 1024;
    static constexpr uint64_t kMaxFileBytes = 64 * 1024 * 1024;

    CCurlHttpClient();
    virtual ~CCurlHttpClient();
    CCurlHttpClient(const CCurlHttpClient&) = delete;
    CCurlHttpClient& operator=(const CCurlHttpClient&) = delete;

    // Remembers the server for the requests; port 0 takes the kind's default
    // (80, 443). Only HTTP and HTTPS are served. Empties the form fields.
    virtual bool Connect(const std::string& server, int port, const std::string& user,
                         const std::string& password, int kind, const std::string& agent);
    virtual bool PostMultipart(const std::string& path, const std::string& referrer);
    virtual bool PostForm(const std::string& path, const std::string& referrer);
    virtual bool Get(const std::string& path, const std::string& referrer);

    void AddFormField(const std::string& name, const std::string& value, bool isFile);

    // kind 0 Get, 1 PostForm, 2 PostMultipart; on success the path is kept.
    bool SendRequest(int kind, const std::string& path, const std::string& referrer);

    // "name=value&..." with names and values URL-escaped; file fields are
    // left out (their content cannot travel in this form).
    std::string BuildFormText() const;
    // The multipart body of the fields and the boundary it uses: kBoundary,
    // or a longer one when kBoundary occurs in the content. False, with the
    // error text set, when a file cannot be read or is too large.
    bool BuildMultipartBody(std::string& body, std::string& boundary);

    // The HTTP status of the last reply; 0 when unknown.
    int GetStatusCode() const { return m_statusCode; }
    // The reply of the last synchronous request.
    const std::string& GetReply() const { return m_reply; }
    // Why the last operation failed (for the log; no user-facing text).
    const std::string& GetErrorText() const { return m_error; }

    void SetTimeouts(uint32_t connectMs, uint32_t totalMs);
    void SetReplyLimit(size_t bytes) { m_replyLimit = bytes; }

    const std::string& GetPath() const { return m_path; }

protected:
    // One prepared request with everything Perform needs, so the transfer
    // does not read the client while it runs on another thread.
    struct Transfer {
        std::string url;
        std::string referrer;
        std::string agent;
        std::string user;
        std::string password;
        bool post = false;
        std::string body;
        std::string contentType;
        uint32_t connectTimeoutMs = 0;
        uint32_t timeoutMs = 0;
        size_t replyLimit = 0;
        // Results.
        std::string reply;
        long status = 0;
        int code = 0;       // libcurl result; 0 on success
        std::string error;  // empty on success
    };
    // Fills the transfer for a request of the connected server; false with
    // the error text set when the request cannot be made.
    bool Prepare(int kind, const std::string& path, const std::string& referrer, Transfer& t);
    // Runs the transfer to its end on the calling thread. cancel, when set
    // from another thread, aborts it.
    static void Perform(Transfer& t, const std::atomic<bool>* cancel);

    std::string m_error;
    int m_statusCode = 0;
    std::string m_reply;
    std::string m_path;

private:
    bool RunSync(int kind, const std::string& path, const std::string& referrer);

    std::string m_server;
    std::string m_user;
    std::string m_password;
    std::string m_agent;
    int m_port = 0;
    int m_kind = kHttp;
    bool m_connected = false;
    uint32_t m_connectTimeoutMs = kDefaultConnectTimeoutMs;
    uint32_t m_timeoutMs = kDefaultTimeoutMs;
    size_t m_replyLimit = kDefaultReplyLimit;
    std::vector<FormField> m_fields;
};

// The status report of a request: it has completed (error 0) or failed
// (error: a libcurl result code). Called on the client's own thread.
inline constexpr uint32_t INTERNET_STATUS_REQUEST_COMPLETE = 100;

class CCurlAsyncHttpClient : public CCurlHttpClient {
public:
    using StatusCallback =
        std::function<void(CCurlAsyncHttpClient* client, uint32_t status, uint32_t error)>;

    CCurlAsyncHttpClient() = default;
    // Aborts a request still running; no report is made after this starts.
    // Owners end a request with ReadResponse or Close before destroying it.
    ~CCurlAsyncHttpClient() override;

    // Splits the URL, takes user and password from it when none are given,
    // remembers the path and connects (see Connect). Kind: "https..." 2,
    // "http..." 1, anything else 0, which is refused.
    bool OpenUrl(const std::string& url, StatusCallback callback, const std::string& user,
                 const std::string& password, const std::string& agent);

    // Start the request on the client's thread and return at once (true), or
    // false when it cannot be made. The thread reports
    // INTERNET_STATUS_REQUEST_COMPLETE when the exchange is over; a POST then
    // waits for EndMultipart or EndForm, which report it once more.
    bool PostMultipart(const std::string& path, const std::string& referrer) override;
    bool PostForm(const std::string& path, const std::string& referrer) override;
    bool Get(const std::string& path, const std::string& referrer) override;

    // Finish a POST after its first report. False (error text set) without a
    // POST body of that kind pending.
    bool EndMultipart();
    bool EndForm();
    // Waits for the request, takes its status code, releases it and calls
    // OnComplete with the reply.
    void ReadResponse();
    // Aborts and releases the request, then calls OnFailed.
    void Close();

    virtual void OnFailed() {}
    virtual void OnComplete(const std::string& reply) { (void)reply; }

    // Written by the caller's status callback and worker thread.
    std::atomic<int32_t> m_requestState{0};
    std::string m_jobText;  // kept for the owning job

private:
    enum class Pending { kNone, kForm, kMultipart };
    bool Start(int kind, const std::string& path, const std::string& referrer, Pending pending);
    bool End(Pending kind, const char* missingText);
    void Report(uint32_t error);
    void Finish();  // joins the thread and releases the transfer

    StatusCallback m_callback;
    std::mutex m_lock;
    std::condition_variable m_cv;
    Transfer m_transfer;
    Pending m_pending = Pending::kNone;
    bool m_ended = false;      // End was asked for
    bool m_silent = false;     // no more reports
    bool m_performed = false;  // the exchange is over
    std::atomic<bool> m_cancel{false};
    std::thread m_thread;
};
