#pragma once
// The engine's own HTTP client, on the engine thread over its own sockets:
// tracker announces, the one-shot "stopped" announces at shutdown and
// .torrent downloads. CHttpRequest is the base the requests derive from: Start
// sends an HTTP/1.0 GET over a CHttpHeaderSocket from the connection
// manager; the socket reads the response, has the request parse its header,
// follows redirects (3xx with Location, at most kHttpMaxRedirects in a row)
// and hands the decoded body to OnResponse.
//
// Every socket of a request ends with OnConnectionClosed. A response reaches
// OnResponse only when it is complete: its Content-Length reached, its last
// chunk read, or, without either, the server closed the connection cleanly.
// Anything else is a failure, told by one of OnConnectFailed, OnUrlError,
// OnBadHeader or OnError before OnConnectionClosed.
//
// Callbacks run inside the socket's handlers: a request may call
// CloseConnections or Start from them, but must not be deleted from them
// (post its deletion to the loop instead).
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_response.h"
#include "net/http_socket_owner.h"

class CHttpHeaderSocket;

// "https:" in any case: an address these sockets cannot request.
bool IsHttpsUrl(std::string_view url);

class CHttpRequest : public IHttpSocketOwner {
public:
    CHttpRequest();
    virtual ~CHttpRequest();
    CHttpRequest(const CHttpRequest&) = delete;
    CHttpRequest& operator=(const CHttpRequest&) = delete;

    // Sends the GET for the URL (http only). The tag travels with the socket;
    // priority above 0 connects from the high queue, 0 normal, below 0 low.
    // Without a connection manager nothing happens; a URL that cannot be
    // requested gives OnUrlError.
    virtual void Start(const std::string& url, const std::string& tag, int priority);
    // Lets go of every socket of the request; no callback follows.
    virtual void CloseConnections();

    void OnConnectFailed(int error) override { (void)error; }
    void OnResponse(const std::string& body) override { (void)body; }
    // Base: forgets the socket.
    void OnConnectionClosed(CHttpHeaderSocket* socket) override;
    // Base: follows the redirect (see ResolveHttpRedirect) with Start(new
    // URL, "", 0), unless kHttpMaxRedirects were followed in a row.
    virtual void OnRedirect(const std::string& location);
    virtual void OnUrlError(const std::string& url) { (void)url; }
    // More than kHttpHeaderNoticeBytes arrived without the end of the header
    // (once per read); above kHttpMaxHeaderBytes the response is dropped.
    void OnHeaderTooLarge(const std::string& buffer) override { (void)buffer; }
    virtual void OnBadHeader(const std::string& line) { (void)line; }
    void OnError(const std::string& text) override { (void)text; }

    // A socket of the request is connecting or waits in a connect queue.
    bool IsBusy() const;

    // Parses a response header into the request's status, content length and
    // encoding; a redirect sets redirected and calls OnRedirect. False (after
    // OnBadHeader) when the first line is not a status line.
    bool ParseHeader(const std::string& header, bool& redirected,
                     HttpResponseHeader* parsed = nullptr) override;

    const std::string& GetUrl() const { return m_url; }
    int32_t GetStatus() const { return m_status; }
    int32_t GetContentLength() const { return m_contentLength; }
    const std::vector<CHttpHeaderSocket*>& GetSockets() const { return m_sockets; }

    // Cap of a response body, before and after decoding.
    void SetBodyLimit(size_t bytes) { m_bodyLimit = bytes; }
    size_t GetBodyLimit() const override { return m_bodyLimit; }

    // Failure texts given to OnError.
    static constexpr const char* kGzipError = kHttpGzipError;
    static constexpr const char* kTooLarge = kHttpTooLarge;
    static constexpr const char* kDecodedTooLarge = kHttpDecodedTooLarge;
    static constexpr const char* kTooManyRedirects = "too many redirects";

protected:
    // As Start, but on a socket of the request's own, outside the connection
    // manager's list and connect queues, connected at once (the "stopped"
    // announce at shutdown). The request keeps the socket until it is
    // destroyed. Null when nothing was started.
    CHttpHeaderSocket* StartDirect(const std::string& url, const std::string& tag);

private:
    // Checks the URL and prepares the socket; false (after OnUrlError) when
    // the URL cannot be requested.
    bool Prepare(const std::string& url, std::string& host, unsigned& port, bool& viaProxy,
                 std::string& requestText);
    void Attach(CHttpHeaderSocket* socket, const std::string& tag, std::string requestText);

    std::vector<CHttpHeaderSocket*> m_sockets;
    std::vector<std::unique_ptr<CHttpHeaderSocket>> m_ownSockets;
    std::string m_url;
    int32_t m_status = 0;
    int32_t m_contentLength = -1;
    int32_t m_contentEncoding = kHttpEncodingNone;
    size_t m_bodyLimit = kHttpDefaultBodyLimit;
    int m_redirects = 0;        // followed in a row
    bool m_inRedirect = false;  // Start is following a redirect
};
