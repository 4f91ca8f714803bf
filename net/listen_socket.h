#pragma once
// The one listening socket: accepted connections become peer links from the
// connection manager, refused ones (no task, IP filter, too many waiting for
// their handshake) are closed at once.
#include "net/engine_socket.h"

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
