#pragma once
// The one listening socket: accepted connections become peer links from the
// connection manager, refused ones (no task, IP filter, too many waiting for
// their handshake) are closed at once.
#include "net/engine_socket.h"

class CIpFilter;
class CStreamLink;

// What the listening socket needs of the connection manager: whether an
// incoming connection is wanted, the link it becomes, and the IP filter.
class IListenSocketOwner {
public:
    virtual bool HasTasks() = 0;
    virtual bool CanAcceptIncoming() = 0;
    virtual CStreamLink* CreatePeerLink() = 0;
    virtual void DestroyPeerLink(CStreamLink* link) = 0;
    virtual void NoteAcceptFailure(int error) = 0;
    virtual CIpFilter* GetIpFilter() = 0;
    virtual void AddIncomingLink(CStreamLink* link) = 0;

protected:
    ~IListenSocketOwner() = default;
};

// The connection manager as the listening socket sees it while it exists;
// null otherwise.
IListenSocketOwner* GetListenSocketOwner();

class CListenSocket : public CEngineSocket {
public:
    CListenSocket() { SetUseProxy(false); }

    // Stops listening first; port 0 leaves nothing listening (true).
    bool Listen(unsigned port);
    void OnAccept(int error) override;
    bool IsListening() const { return m_listening; }

    // The kernel's queue of connections not yet accepted.
    static constexpr int kBacklog = 128;

private:
    // Takes the next waiting connection and closes it at once.
    void AcceptAndClose();

    bool m_listening = false;
};
