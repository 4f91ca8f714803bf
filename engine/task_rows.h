#pragma once
// What the detail list shows of a task's peers and known addresses, read off
// the running task's peer manager on the engine thread, and the peer the user
// picked. Plain records: the views format them.
#include <cstdint>
#include <string>
#include <vector>

#include "peer/peer_address.h"

class CPeer;
class CTask;

// One connected or connecting peer.
struct PeerRow {
    PeerAddress address;
    uint16_t port = 0;  // the port of the connection
    int32_t bits = 0;   // pieces in the peer's bit field
    int32_t missingBits = 0;
    bool connected = false;
    enum Kind : int32_t { kNone = 0, kLocal = 1, kRemote = 2, kUdp = 3 };
    Kind kind = kNone;             // who opened the link and over what
    int32_t downloadRate = 0;      // from the peer, bytes/s
    int32_t uploadRate = 0;        // to the peer
    int32_t peerDownloadRate = 0;  // the peer's own, from the pieces it announces
    uint64_t downloaded = 0;       // byte totals of the meters, full width
    uint64_t uploaded = 0;
    std::string client;
    int32_t errors = 0;
    bool peerChoking = true;
    bool amChoking = true;
    bool amInterested = false;
    bool uploading = false;
    int32_t outstandingRequests = 0;  // ours to the peer
    int32_t queuedRequests = 0;       // the peer's to us
};

// One known address, with the flags that keep it off the list.
struct KnownAddressRow {
    PeerAddress address;
    bool inUse = false;  // a connected or connecting peer holds it
    bool dead = false;
    std::string client;
};

struct TaskPeerRows {
    std::vector<PeerRow> peers;  // connected, then connecting
    std::vector<KnownAddressRow> known;
};

// False (rows untouched) when the task has no peer manager.
bool GetTaskPeerRows(const CTask& task, TaskPeerRows& rows);

// The task's connected or connecting peer whose 20-byte id is `peerId`;
// null when none.
CPeer* FindTaskPeer(const CTask& task, const std::string& peerId);
