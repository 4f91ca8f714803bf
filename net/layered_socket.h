#pragma once
// The engine's asynchronous TCP socket: a non-blocking BSD socket whose
// notifications come from the platform event loop and are dispatched to
// virtual handlers, with an optional chain of layers between the socket
// object and the system (the proxy layer is the one the engine uses).
//
// Rules the handlers rely on (kept by the event loop): a read notice comes
// once until the next Receive; a write notice only after a connect or after a
// Send that would block; one connect notice per connect attempt, also for an
// immediate result; close once, after buffered data was read; socket notices
// and posted events share one FIFO queue; no handler is called from inside a
// socket call; notices of a closed or destroyed socket are dropped.
//
// Failures are reported by false or -1 with the socket error in errno
// (EWOULDBLOCK for "try later", as with a non-blocking socket).
#include <sys/socket.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/async_socket_core.h"

class CSocketLayer;

// Dotted text and host-order port of an IPv4 socket address; false for other
// families.
bool SockaddrToText(const sockaddr* addr, std::string& address, unsigned& port);
// Parses a dotted IPv4 address (network order out); false when it is not one.
bool ParseDottedIpv4(const std::string& text, uint32_t& addr);

// A socket's event mask takes the platform's bits (platform::kSocketRead …
// kSocketAllEvents) and this one: a read notice a layer makes up for data it
// holds back.
inline constexpr long kSocketForceRead = 0x8000;

class CLayeredSocket {
public:
    CLayeredSocket();
    virtual ~CLayeredSocket();
    CLayeredSocket(const CLayeredSocket&) = delete;
    CLayeredSocket& operator=(const CLayeredSocket&) = delete;

    // Creates the socket (IPv4, type, protocol 0), selects events and binds to
    // address (dotted; null: any) and port (0: any). Fails with EALREADY when
    // the socket exists, EINVAL for an address that does not parse.
    bool Create(unsigned port = 0, int type = SOCK_STREAM, long events = platform::kSocketAllEvents,
                const char* address = nullptr);
    // Stores the mask; without layers also selects those notices.
    bool AsyncSelect(long events = platform::kSocketAllEvents);
    // Only before the socket exists. The first layer added is the top.
    bool AddLayer(CSocketLayer* layer);

    virtual bool Accept(CLayeredSocket& newSocket, sockaddr* addr = nullptr,
                        socklen_t* addrLen = nullptr);
    virtual void Close();
    // True only when the connection completed at once; otherwise false with
    // EWOULDBLOCK while the connect runs, or another error.
    virtual bool Connect(const sockaddr* addr, socklen_t len);
    // A dotted address connects at once; a name is looked up on a worker and
    // the connect continues when the lookup ends (false with EWOULDBLOCK).
    // A lookup that fails arrives as OnConnect with the error.
    virtual bool Connect(const std::string& host, unsigned port);
    virtual int Receive(void* buf, int len, int flags = 0);
    virtual int Send(const void* buf, int len, int flags = 0);

    virtual void OnAccept(int error) { (void)error; }
    virtual void OnClose(int error) { (void)error; }
    virtual void OnConnect(int error) { (void)error; }
    virtual void OnReceive(int error) { (void)error; }
    virtual void OnSend(int error) { (void)error; }

    // Forgets the chain (does not delete the layers).
    virtual void RemoveAllLayers();
    // A layer's report: kind 0 a state change (value1 new, value2 old state),
    // kind 1 the layer's own status (the proxy layer: a status code, detail).
    virtual int OnLayerReport(CSocketLayer* layer, int kind, intptr_t value1, intptr_t value2);

    bool Listen(int backlog = 5);
    bool ShutDown(int how = SHUT_WR);
    // Dotted IPv4 text and host-order port of the remote end (through a proxy
    // layer: of the target).
    bool GetPeerName(std::string& address, unsigned& port);
    bool GetPeerName(sockaddr* addr, socklen_t* len);
    bool GetSockName(sockaddr* addr, socklen_t* len);
    bool SetSockOpt(int level, int name, const void* value, socklen_t len);

    bool HasHandle() const;
    int GetSocketHandle() const;

protected:
    // Posts a notice for this socket into the loop's queue: it reaches the
    // handler later, unless the socket is closed or destroyed meanwhile.
    // target: a layer of this socket, or null for the socket's own handler
    // (delivered only when the event mask has the event's bit).
    void PostEvent(CSocketLayer* target, long event, int error);
    // Queues a call of this socket's own (guarded like a handler). It is
    // dropped when the socket is destroyed, closed or created anew first.
    void PostCall(std::function<void()> fn);

private:
    friend class CSocketLayer;
    struct Impl;

    // The system side, used by the bottom of the chain and without layers.
    bool RawCreate(unsigned port, int type, const char* address);
    bool RawSelect(long events);
    bool RawConnect(const sockaddr* addr, socklen_t len);
    // bottom: the bottom layer, which hears a failed lookup as a connect
    // notice with EINVAL; null without layers (OnConnect with the error).
    bool RawConnectHost(const std::string& host, unsigned port, CSocketLayer* bottom);
    bool RawAccept(CLayeredSocket& newSocket, sockaddr* addr, socklen_t* len);
    bool RawListen(int backlog);
    int RawReceive(void* buf, int len, int flags);
    int RawSend(const void* buf, int len, int flags);
    bool RawShutDown(int how);
    bool RawGetPeerName(sockaddr* addr, socklen_t* len);
    void RawClose();
    // Looks a host name up on a worker; done runs on the engine thread with
    // 0 and the IPv4 address (network order), or with a socket error. It is
    // not run when the socket is closed or destroyed first.
    bool StartLookup(const std::string& host, std::function<void(int, uint32_t)> done);

    // A notice from the loop (or posted) for this socket.
    void Dispatch(long event, int error, uint32_t tag);
    void DispatchToHandler(long event, int error);
    // Runs a handler call; a handler that throws is logged and its socket
    // closed (OnHandlerFailure), so one bad handler does not end the loop.
    template <class F>
    void Guarded(F&& call);

protected:
    // What a handler failure does to this socket; the engine sockets end
    // their connection properly. The default closes the socket.
    virtual void OnHandlerFailure();

private:
    uint64_t m_objectId;        // key of this object in the registry of live sockets
    uint32_t m_generation = 0;  // moves on with every Create, Accept and Close
    long m_eventMask = 0;
    CSocketLayer* m_firstLayer = nullptr;
    CSocketLayer* m_lastLayer = nullptr;
    Impl* m_impl;  // the loop's socket and the lookup in progress
};

// Base of the layers: calls travel down (towards the system), notices up
// (towards the owner). The base forms pass each call to the next layer or,
// at the bottom, to the system on the owner's handle, and pass each notice
// to the previous layer or, at the top, to the owner's handler when the
// owner's event mask has that bit.
class CSocketLayer {
public:
    enum LayerState {
        kNone = 0,
        kUnconnected = 1,
        kConnecting = 2,
        kListening = 3,
        kConnected = 4,
        kClosed = 5,
        kAborted = 6,
    };

    CSocketLayer() = default;
    virtual ~CSocketLayer() = default;
    CSocketLayer(const CSocketLayer&) = delete;
    CSocketLayer& operator=(const CSocketLayer&) = delete;

    virtual void OnAccept(int error);
    virtual void OnClose(int error);
    virtual void OnConnect(int error);
    virtual void OnReceive(int error);
    virtual void OnSend(int error);

    virtual bool Accept(CLayeredSocket& newSocket, sockaddr* addr, socklen_t* len);
    virtual void Close();
    virtual bool Connect(const sockaddr* addr, socklen_t len);
    virtual bool Connect(const std::string& host, unsigned port);
    virtual bool Create(unsigned port, int type, long events, const char* address);
    virtual bool GetPeerName(std::string& address, unsigned& port);
    virtual bool GetPeerName(sockaddr* addr, socklen_t* len);
    virtual bool Listen(int backlog);
    virtual int Receive(void* buf, int len, int flags);
    virtual int Send(const void* buf, int len, int flags);
    virtual bool ShutDown(int how);

    int GetLayerState() const { return m_state; }

protected:
    // Sets the state, reporting a change to the owner (kind 0).
    void SetLayerState(int state);
    // A kind-1 (or other) report to the owner; errno is kept across it.
    int DoLayerCallback(int kind, intptr_t value1, intptr_t value2);
    // Posts an event: upwards (to the previous layer or the owner's handler)
    // or, with toSelf, to this layer's own event dispatch.
    void TriggerEvent(long event, int error, bool toSelf = false);

    // The base forms, for overrides that pass a call on.
    bool AcceptNext(CLayeredSocket& newSocket, sockaddr* addr, socklen_t* len);
    void CloseNext();
    bool ConnectNext(const sockaddr* addr, socklen_t len);
    bool ConnectNext(const std::string& host, unsigned port);
    bool CreateNext(unsigned port, int type, long events, const char* address);
    bool GetPeerNameNext(sockaddr* addr, socklen_t* len);
    bool ListenNext(int backlog);
    int ReceiveNext(void* buf, int len, int flags);
    int SendNext(const void* buf, int len, int flags);
    bool ShutDownNext(int how);
    // Looks a host name up on a worker (see CLayeredSocket::StartLookup).
    bool StartLookup(const std::string& host, std::function<void(int, uint32_t)> done);

private:
    friend class CLayeredSocket;
    // Event dispatch of a layer: the bottom layer gets the system's notices
    // here, a posted event with this layer as its target too.
    void CallEvent(long event, int error);
    // Send, Receive and ShutDown refuse in states that cannot carry data.
    bool CheckDataState() const;

    CLayeredSocket* m_owner = nullptr;
    int m_state = kNone;
    int m_pendingError = 0;
    CSocketLayer* m_next = nullptr;  // towards the system
    CSocketLayer* m_prev = nullptr;  // towards the owner
};
