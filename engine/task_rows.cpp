/*
 * Copies a task's peers and known addresses into plain rows for display, and finds a live peer by
 * its id. Both public functions reach the peers through ManagerOf and walk the connected list
 * before the connecting one. The rows are a picture of one moment, while FindTaskPeer hands back a
 * pointer taken from the manager's own lists.
 */
#include "engine/task_rows.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "engine/task.h"
#include "engine/task_peer_manager.h"
#include "peer/peer.h"
#include "peer/peer_id.h"
#include "peer/peer_link.h"

namespace {

// Null covers both a task without a peer manager and one whose manager is of another type, so
// callers need a single check.
CPeerManager* ManagerOf(const CTask& task) {
    auto* adapter = dynamic_cast<CTaskPeerManager*>(task.GetPeerManager());
    return adapter ? &adapter->GetManager() : nullptr;
}

PeerRow MakeRow(CPeer& peer) {
    PeerRow row;
    row.address = peer.GetAddress();
    // A connection port of 0 counts as unset; the port in the peer's address stands in.
    row.port = peer.GetConnectionPort() != 0 ? peer.GetConnectionPort() : peer.GetAddress().port;
    row.bits = peer.GetRemoteBits().GetCount();
    row.missingBits = peer.GetRemoteBits().GetClearCount();
    row.connected = peer.IsConnected();
    // A connecting peer keeps kNone. Direction is told apart only over TCP, so a UDP link is kUdp
    // whoever opened it.
    if (row.connected) {
        row.kind =
            peer.IsTcp() ? (peer.IsIncoming() ? PeerRow::kRemote : PeerRow::kLocal) : PeerRow::kUdp;
    }
    // The minute meter reads a peer that began sending seconds ago at a
    // fraction of its pace: until then, the pace since the connect counts.
    row.downloadRate = int32_t(std::min<int64_t>(peer.Transfer().GetReceivePace(), INT32_MAX));
    // The minimum is taken in 64 bits before narrowing: 3,000,000,000 becomes 2,147,483,647, not a
    // negative rate.
    row.uploadRate = int32_t(std::min<int64_t>(peer.Transfer().GetSendPace(), INT32_MAX));
    row.peerDownloadRate = peer.ProgressMeter().GetRate();
    row.downloaded = peer.ReceiveMeter().GetTotal();
    row.uploaded = peer.SendMeter().GetTotal();
    row.client = IdentifyClient(peer.GetAddress().peerId);
    row.errors = peer.GetErrorCount();
    row.peerChoking = peer.IsPeerChoking();
    row.amChoking = peer.IsAmChoking();
    row.amInterested = peer.IsAmInterested();
    row.uploading = peer.IsUploading();
    row.outstandingRequests = int32_t(peer.Transfer().GetMyRequests().size());
    row.queuedRequests = int32_t(peer.Transfer().GetPeerRequests().size());
    return row;
}

}  // namespace

bool GetTaskPeerRows(const CTask& task, TaskPeerRows& rows) {
    CPeerManager* manager = ManagerOf(task);
    if (!manager) return false;
    rows.peers.clear();
    rows.known.clear();
    for (CPeer* peer : manager->GetConnected()) rows.peers.push_back(MakeRow(*peer));
    for (CPeer* peer : manager->GetConnecting()) rows.peers.push_back(MakeRow(*peer));
    for (const PeerAddress& a : manager->GetKnownAddresses()) {
        KnownAddressRow row;
        row.address = a;
        row.inUse = a.inUse || manager->IsConnectedTo(a);
        // An address in use is not reported dead, even when IsDead() holds.
        row.dead = !row.inUse && a.IsDead();
        row.client = IdentifyClient(a.peerId);
        rows.known.push_back(row);
    }
    return true;
}

CPeer* FindTaskPeer(const CTask& task, const std::string& peerId) {
    // memcmp below reads kPeerIdSize bytes from this string, so a shorter one must be turned away
    // first.
    if (peerId.size() != kPeerIdSize) return nullptr;
    CPeerManager* manager = ManagerOf(task);
    if (!manager) return nullptr;
    for (const auto* list : {&manager->GetConnected(), &manager->GetConnecting()}) {
        for (CPeer* peer : *list) {
            if (std::memcmp(peer->GetAddress().peerId.data(), peerId.data(), kPeerIdSize) == 0) {
                return peer;
            }
        }
    }
    return nullptr;
}
