#pragma once
// The socket of one engine HTTP request (see CHttpRequest): sends the request
// text once connected, reads the response, finds and parses its header,
// collects the body by its framing and delivers it when the connection ends.
// Allocated from the HTTP-socket pool; owned by the connection manager (or,
// for a "stopped" announce, by its request).
#include <string>

#include "net/engine_socket.h"
#include "net/http_response.h"
#include "net/http_socket_owner.h"
#include "net/socket_pool.h"

class CHttpHeaderSocket : public CEngineSocket, public CPooledObject<CHttpHeaderSocket, 863> {
public:
    // Through an HTTP proxy set for HTTP only (ProxyForHttpOnly, ProxyType 4)
    // the socket connects to the proxy itself and sends it a plain proxy
    // request, so it carries no proxy layer.
    CHttpHeaderSocket();
    ~CHttpHeaderSocket() override;

    void OnReceive(int error) override;
    void OnSend(int error) override;
    void OnClose(int error) override;
    void OnConnected() override;
    void OnConnectFailed(int error) override;
    // Closes the socket, delivers the response or reports the failure to the
    // owner, then lets go of the owner (OnConnectionClosed).
    void Disconnect(int reason) override;

    IHttpSocketOwner* m_owner = nullptr;
    std::string m_tag;
    bool m_headerComplete = false;
    bool m_redirected = false;
    std::string m_receive;      // before the header is found: the header so far
    std::string m_requestText;  // still to be sent

private:
    // False when reading is over (complete, redirected or failed).
    bool FindHeader();
    void Fail(const std::string& text);
    void Deliver(IHttpSocketOwner* owner);

    CHttpBodyReader m_body;
    int32_t m_encoding = kHttpEncodingNone;
    size_t m_bodyLimit = kHttpDefaultBodyLimit;
    bool m_complete = false;    // the body's framing says it has all of it
    bool m_peerClosed = false;  // the server closed the connection
    int m_closeError = 0;       // the close notice's error (a reset)
    bool m_wasConnected = false;
    bool m_reported = false;  // the owner has been told of a failure
    std::string m_failure;    // why reading stopped, for OnError
};

// A pooled HTTP socket outside the connection manager's list; the caller owns it.
CHttpHeaderSocket* AllocPooledHttpSocket();
