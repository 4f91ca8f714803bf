#include "net/listen_socket.h"

#include <netinet/in.h>

#include <cerrno>
#include <cstring>

#include "core/settings.h"
#include "net/ip_filter.h"
#include "net/net_config.h"
#include "net/stream_link.h"
#include "platform/clock.h"

bool CListenSocket::Listen(unsigned port) {
    if (m_listening) {
        m_listening = false;
        Close();
    }
    if (port == 0) return true;
    if (!Create(port, SOCK_STREAM, platform::kSocketAccept, nullptr)) return false;
    if (!CLayeredSocket::Listen(kBacklog)) {
        int e = errno;
        Close();
        errno = e;
        return false;
    }
    m_listening = true;
    AsyncSelect(platform::kSocketAccept);
    return true;
}

void CListenSocket::AcceptAndClose() {
    CLayeredSocket refused;
    if (Accept(refused)) refused.Close();
}

void CListenSocket::OnAccept(int error) {
    (void)error;  // Accept itself reports what went wrong
    IListenSocketOwner* cm = GetListenSocketOwner();
    // Every notice must end in an Accept, which is what re-enables the next.
    if (!cm || !cm->HasTasks() || !cm->CanAcceptIncoming()) {
        AcceptAndClose();
        return;
    }
    CStreamLink* link = cm->CreatePeerLink();
    if (!link) {
        AcceptAndClose();
        return;
    }
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    if (!Accept(*link, reinterpret_cast<sockaddr*>(&peer), &len)) {
        // Nothing waiting, or out of descriptors (the loop rests the listen
        // socket then): the pooled link goes back at once.
        int e = errno;
        cm->DestroyPeerLink(link);
        if (e != EWOULDBLOCK && e != ECONNABORTED) cm->NoteAcceptFailure(e);
        return;
    }
    if (SettingInt<Setting::EnableIPFilter>() && cm->GetIpFilter() &&
        cm->GetIpFilter()->IsBlocked(peer.sin_addr.s_addr)) {
        link->Disconnect(0);
        cm->DestroyPeerLink(link);
        return;
    }
    link->m_connected = true;
    link->MarkConnected();
    cm->AddIncomingLink(link);
    link->OnConnected();
    link->AsyncSelect(platform::kSocketRead | platform::kSocketWrite | platform::kSocketConnect |
                      platform::kSocketClose);
}
