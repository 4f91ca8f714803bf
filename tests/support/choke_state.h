#pragma once
// What the choking pass does to one peer, for tests that choke or unchoke a
// peer without running the pass: the flag and the task's count of unchoked
// peers, then the queues and the wire.
#include "peer/peer.h"

namespace testsupport {

inline void SetChoking(CPeer& peer, bool choke) {
    if (!peer.IsConnected() || choke == peer.IsAmChoking()) return;
    peer.GetManager()->GetStats().unchokedCount += choke ? -1 : 1;
    peer.SetAmChoking(choke);
    peer.ApplyChokeState();
}

}  // namespace testsupport
