#pragma once
// A small stand-in for the task's peer manager and the engine, as the peer
// objects see them: it owns its peers (connecting, then connected), deletes
// them when their links end, forwards piece results to them, and records
// what the peers asked of it. Knobs refuse incoming peers, sessions or
// attachment; the task's flags are plain fields.
#include <algorithm>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

#include "peer/chat_room.h"
#include "peer/peer.h"
#include "peer/peer_link.h"
#include "peer/peer_services.h"

namespace peertest {

class CTestPeerManager : public IPeerManager {
public:
    CTestPeerManager(IPeerStorage* storage, const PeerId& infoHash)
        : m_storage(storage), m_infoHash(infoHash) {}
    ~CTestPeerManager() override {
        for (CPeer* p : std::vector<CPeer*>(connecting)) p->Disconnect();
        for (CPeer* p : std::vector<CPeer*>(connected)) p->Disconnect();
        for (CPeer* p : connecting) delete p;
        for (CPeer* p : connected) delete p;
    }

    // A peer for an address we connect to.
    CPeer* ConnectTo(const PeerAddress& address) {
        auto* peer = new CPeer(address, this);
        connecting.push_back(peer);
        if (!peer->Connect()) {
            Forget(peer);
            delete peer;
            return nullptr;
        }
        return peer;
    }
    // A peer made here for a link the test attaches itself.
    CPeer* NewPeer(const PeerAddress& address) {
        auto* peer = new CPeer(address, this);
        connecting.push_back(peer);
        return peer;
    }
    bool Owns(CPeer* peer) const {
        return std::count(connecting.begin(), connecting.end(), peer) +
                   std::count(connected.begin(), connected.end(), peer) >
               0;
    }
    // The piece results, as the task forwards them.
    void OnPieceComplete(int32_t piece, bool sendHave) {
        for (CPeer* p : std::vector<CPeer*>(connected))
            if (Owns(p)) p->OnPieceComplete(sendHave, piece);
    }
    void OnPieceHashFailed(int32_t piece) {
        for (CPeer* p : std::vector<CPeer*>(connected))
            if (Owns(p)) p->OnPieceHashFailed(piece);
    }

    // --- IPeerManager ---
    PeerManagerStats& GetStats() override { return stats; }
    IPeerStorage* GetStorage() override { return m_storage; }
    const PeerId& GetInfoHash() override { return m_infoHash; }
    bool IsChatRoom() override { return chatRoom; }
    bool IsSeedOnly() override { return seedOnly; }
    int32_t GetTaskPriority() override { return priority; }
    bool GetOwnUploadLimit(int32_t& limit) override {
        limit = ownUploadLimit;
        return hasOwnLimits;
    }
    void AddSessionDownload(int64_t bytes) override { sessionDownload += bytes; }
    void AddSessionUpload(int64_t bytes) override { sessionUpload += bytes; }
    CPeer* AddIncomingPeer(const PeerAddress& address) override {
        if (refuseIncoming) return nullptr;
        return NewPeer(address);
    }
    bool MayOpenSession(const PeerAddress&, bool) override { return !refuseSession; }
    bool OnPeerAttached(CPeer* peer) override {
        if (refuseAttach) return false;
        connecting.erase(std::remove(connecting.begin(), connecting.end(), peer), connecting.end());
        connected.push_back(peer);
        return true;
    }
    void OnPeerDisconnected(CPeer* peer) override {
        disconnected.push_back(peer->GetAddress());
        disconnectedErrors.push_back(peer->GetErrorCount());
        disconnectedReasons.push_back(peer->GetLastProtocolError());
        Forget(peer);
        delete peer;
    }
    void OnConnectFailed(CPeer* peer) override {
        failed.push_back(peer->GetAddress());
        Forget(peer);
        delete peer;
    }
    void BroadcastPeer(const PeerAddress& address) override { broadcasts.push_back(address); }
    void AddAddresses(const std::vector<PeerAddress>& addresses, bool connect) override {
        learnt.insert(learnt.end(), addresses.begin(), addresses.end());
        learntWithConnect = connect;
    }
    bool IsPeerExchangeEnabled() override { return peerExchange; }
    void CollectConnectedPeers(std::vector<CPeer*>& out) override { out = connected; }
    int32_t CountSessionsFrom(uint32_t) override { return sessionsFromIp; }
    void TryAnotherSession(const PeerAddress& address) override {
        extraSessions.push_back(address);
    }
    void UpdateKnownPort(const PeerAddress& address) override { portUpdates.push_back(address); }
    CChatRoom* GetChatRoom() override { return chat; }
    void CancelBlockEverywhere(int32_t piece, int32_t begin, int32_t length) override {
        cancelsEverywhere.emplace_back(piece, begin, length);
        for (CPeer* p : std::vector<CPeer*>(connected))
            if (Owns(p)) p->Transfer().CancelRequest(piece, begin, length);
    }

    PeerManagerStats stats;
    bool chatRoom = false;
    bool seedOnly = false;
    int32_t priority = 5;
    bool hasOwnLimits = false;
    int32_t ownUploadLimit = 0;
    bool refuseIncoming = false;
    bool refuseSession = false;
    bool refuseAttach = false;
    int64_t sessionDownload = 0;
    int64_t sessionUpload = 0;
    std::vector<CPeer*> connecting;
    std::vector<CPeer*> connected;
    // Address copies of the peers that ended, as they stood at the end.
    std::vector<PeerAddress> disconnected;
    std::vector<int32_t> disconnectedErrors;  // their error counts
    std::vector<std::string> disconnectedReasons;  // and the protocol faults that ended them
    std::vector<PeerAddress> failed;
    std::vector<PeerAddress> broadcasts;
    // Extension messages: knobs and what the peers handed over.
    bool peerExchange = true;
    int32_t sessionsFromIp = 1;
    CChatRoom* chat = nullptr;
    std::vector<PeerAddress> learnt;
    bool learntWithConnect = false;
    std::vector<PeerAddress> extraSessions;
    std::vector<PeerAddress> portUpdates;
    std::vector<std::tuple<int32_t, int32_t, int32_t>> cancelsEverywhere;

private:
    void Forget(CPeer* peer) {
        connecting.erase(std::remove(connecting.begin(), connecting.end(), peer), connecting.end());
        connected.erase(std::remove(connected.begin(), connected.end(), peer), connected.end());
    }

    IPeerStorage* m_storage;
    PeerId m_infoHash;
};

// The engine's side: its own peer id and the running tasks by info hash.
// Installed for its lifetime.
class CTestPeerEngine : public IPeerEngine {
public:
    explicit CTestPeerEngine(const PeerId& ownId) : ownPeerId(ownId) { SetPeerEngine(this); }
    ~CTestPeerEngine() override { SetPeerEngine(nullptr); }

    void AddTask(IPeerManager* manager) { tasks[manager->GetInfoHash()] = manager; }

    const PeerId& GetOwnPeerId() override { return ownPeerId; }
    bool HasTaskManager() override { return hasTaskManager; }
    IPeerManager* FindActivePeerManager(const uint8_t* infoHash) override {
        PeerId key;
        std::copy(infoHash, infoHash + kPeerIdSize, key.begin());
        auto it = tasks.find(key);
        return it == tasks.end() ? nullptr : it->second;
    }
    void NoteIncomingAddress(uint32_t ip) override { incomingAddresses.push_back(ip); }

    PeerId ownPeerId;
    bool hasTaskManager = true;
    std::map<PeerId, IPeerManager*> tasks;
    std::vector<uint32_t> incomingAddresses;
};

// A 20-byte id of one repeated byte.
inline PeerId MakeId(uint8_t fill) {
    PeerId id;
    id.fill(fill);
    return id;
}

}  // namespace peertest
