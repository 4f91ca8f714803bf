#include "net/stream_link.h"

// The reliable-UDP mode of the stream link lives here. Until the UDP
// endpoint exists no link runs in that mode, so these do nothing.

void CStreamLink::EraseAcknowledged() {}

void CStreamLink::SendPackages() {}

void CStreamLink::DisconnectUdp() {}
