#include "engine/task_rows.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "engine/task.h"
#include "engine/task_peer_manager.h"
#include "engine/task_snapshot.h"
#include "peer/peer.h"
#include "peer/peer_id.h"
#include "peer/peer_link.h"
#include "platform/clock.h"

namespace {

CPeerManager* ManagerOf(const CTask& task) {
    auto* adapter = dynamic_cast<CTaskPeerManager*>(task.GetPeerManager());
    return adapter ? &adapter->GetManager() : nullptr;
}

PeerRow MakeRow(CPeer& peer) {
    PeerRow row;
    row.address = peer.m_address;
    row.port = peer.m_connectionPort != 0 ? peer.m_connectionPort : peer.m_address.port;
    row.bits = peer.m_remoteBits.GetCount();
    row.missingBits = peer.m_remoteBits.GetClearCount();
    row.connected = peer.IsConnected();
    if (row.connected) {
        row.kind =
            peer.IsTcp() ? (peer.IsIncoming() ? PeerRow::kRemote : PeerRow::kLocal) : PeerRow::kUdp;
    }
    // The minute meter reads a peer that began sending seconds ago at a
    // fraction of its pace: until then, the pace since the connect counts.
    row.downloadRate = int32_t(std::min<int64_t>(
        YoungLinkRate(peer.m_receiveMeter.GetRate(),
                      peer.m_receiveMeter.GetTotal() - peer.m_receivedAtConnect,
                      platform::GetTickCount() - peer.m_connectTick),
        INT32_MAX));
    row.uploadRate = peer.m_sendMeter.GetRate();
    row.peerDownloadRate = peer.m_progressMeter.GetRate();
    row.downloaded = peer.m_receiveMeter.GetTotal();
    row.uploaded = peer.m_sendMeter.GetTotal();
    row.client = IdentifyClient(peer.m_address.peerId);
    row.errors = peer.m_errorCount;
    row.peerChoking = peer.m_peerChoking;
    row.amChoking = peer.m_amChoking;
    row.amInterested = peer.m_amInterested;
    row.uploading = peer.IsUploading();
    row.outstandingRequests = int32_t(peer.m_myRequests.size());
    row.queuedRequests = int32_t(peer.m_peerRequests.size());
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
        row.dead = !row.inUse && a.IsDead();
        row.client = IdentifyClient(a.peerId);
        rows.known.push_back(row);
    }
    return true;
}

CPeer* GetSelectedPeer() {
    if (!g_uiSelection || g_uiSelection->peerKey.size() != kPeerIdSize) return nullptr;
    CTask* task = GetSelectedTask();
    CPeerManager* manager = task ? ManagerOf(*task) : nullptr;
    if (!manager) return nullptr;
    for (const auto* list : {&manager->GetConnected(), &manager->GetConnecting()}) {
        for (CPeer* peer : *list) {
            if (std::memcmp(peer->m_address.peerId.data(), g_uiSelection->peerKey.data(),
                            kPeerIdSize) == 0) {
                return peer;
            }
        }
    }
    return nullptr;
}

void CTask::BanPeerIp(uint32_t seconds, const PeerAddress& address) {
    if (CPeerManager* manager = ManagerOf(*this)) manager->BlockAddress(address, seconds);
}
