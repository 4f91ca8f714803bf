#pragma once
// What an HTTP socket tells and asks the request it belongs to: CHttpRequest,
// which makes and keeps its sockets. The socket sees no more of it, so it
// stays below the request.
#include <cstddef>
#include <string>

#include "net/http_response.h"

class CHttpHeaderSocket;

// Failure texts the socket gives OnError.
inline constexpr const char* kHttpGzipError = "gzip decode error";
inline constexpr const char* kHttpTooLarge = "response too large";
// A body within the cap that unpacks past it (a compression bomb).
inline constexpr const char* kHttpDecodedTooLarge = "response too large once decoded";

class IHttpSocketOwner {
public:
    virtual void OnConnectFailed(int error) = 0;
    // More than kHttpHeaderNoticeBytes arrived without the end of the header.
    virtual void OnHeaderTooLarge(const std::string& buffer) = 0;
    // False (the owner was told) when the first line is not a status line.
    virtual bool ParseHeader(const std::string& header, bool& redirected,
                             HttpResponseHeader* parsed) = 0;
    // Cap of a response body, before and after decoding.
    virtual size_t GetBodyLimit() const = 0;
    virtual void OnResponse(const std::string& body) = 0;
    virtual void OnError(const std::string& text) = 0;
    // The socket's last word: the owner lets go of it.
    virtual void OnConnectionClosed(CHttpHeaderSocket* socket) = 0;

protected:
    ~IHttpSocketOwner() = default;
};
