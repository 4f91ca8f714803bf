#pragma once
// A running task's peers: it owns its peer objects (connecting, then
// connected), keeps the addresses it has learnt, connects to them within a
// connection cap, takes incoming peers, forwards piece results to its peers,
// and saves and restores its peers as "btp://" URLs.
//
// This is the plain form that lets a task download and seed. Address policy
// (retry times, sessions per IP, eviction), peer exchange and the chat are the
// peer manager's own later work; the choking pass is run by the engine.
// Engine thread only.
#include <cstdint>
#include <string>
#include <vector>

#include "core/xml_document.h"
#include "peer/peer_address.h"
#include "peer/peer_services.h"

class CPeer;

// What the peer manager needs of its task.
class IPeerTask {
public:
    virtual ~IPeerTask() = default;
    virtual const PeerId& GetTaskInfoHash() = 0;
    virtual bool IsTaskChatRoom() = 0;
    virtual bool IsTaskSeedOnly() = 0;
    virtual int32_t GetTaskPriorityValue() = 0;
    // True, with the limit, when the task has its own upload limits.
    virtual bool GetTaskUploadLimit(int32_t& limit) = 0;
    virtual void AddTaskDownload(int64_t bytes) = 0;
    virtual void AddTaskUpload(int64_t bytes) = 0;
    // Connections the task may hold at most.
    virtual int32_t GetMaxConnections() = 0;
};

class CPeerManager : public IPeerManager {
public:
    CPeerManager(IPeerStorage* storage, IPeerTask* task);
    ~CPeerManager() override;  // disconnects every peer
    CPeerManager(const CPeerManager&) = delete;
    CPeerManager& operator=(const CPeerManager&) = delete;

    // Merges the addresses into the known ones; with connect, the new ones
    // are tried at the next tick.
    void AddAddresses(const std::vector<PeerAddress>& addresses, bool connect) override;
    void AddPeerUrls(const std::vector<std::string>& urls, bool connect);
    // The known peers as URLs, for the status file.
    void CollectPeerUrls(std::vector<std::string>& urls) const;
    void SavePeerList(CXmlDocument& document, XmlNode node) const;
    // "//Varnowen[0]/PeerList[0]/Peer", once per manager, without connecting.
    void LoadPeerList(const CXmlDocument& document);

    // A verified piece is on disk (announce: the peers hear HAVE); a piece
    // failed its check.
    void OnPieceComplete(int32_t piece, bool announce);
    void OnPieceHashFailed(int32_t piece);
    void ResumeRequests();
    void CancelUnwantedRequests();

    // The periodic work: connects, request pipelines, time-outs.
    void Tick();

    IPeerTask* GetTask() const { return m_task; }
    const std::vector<CPeer*>& GetConnecting() const { return m_connecting; }
    const std::vector<CPeer*>& GetConnected() const { return m_connected; }
    const std::vector<PeerAddress>& GetKnownAddresses() const { return m_known; }
    int32_t GetIncomingCount() const;

    // The choking pass's bookkeeping of this task.
    int32_t unchokedAtLastPass = 0;
    std::vector<CPeer*> evictionCandidates;

    // --- IPeerManager ---
    PeerManagerStats& GetStats() override { return m_stats; }
    IPeerStorage* GetStorage() override { return m_storage; }
    const PeerId& GetInfoHash() override { return m_task->GetTaskInfoHash(); }
    bool IsChatRoom() override { return m_task->IsTaskChatRoom(); }
    bool IsSeedOnly() override { return m_task->IsTaskSeedOnly(); }
    int32_t GetTaskPriority() override { return m_task->GetTaskPriorityValue(); }
    bool GetOwnUploadLimit(int32_t& limit) override { return m_task->GetTaskUploadLimit(limit); }
    void AddSessionDownload(int64_t bytes) override { m_task->AddTaskDownload(bytes); }
    void AddSessionUpload(int64_t bytes) override { m_task->AddTaskUpload(bytes); }
    CPeer* AddIncomingPeer(const PeerAddress& address) override;
    bool MayOpenSession(const PeerAddress& address, bool consume) override;
    bool OnPeerAttached(CPeer* peer) override;
    void OnPeerDisconnected(CPeer* peer) override;
    void OnConnectFailed(CPeer* peer) override;
    void BroadcastPeer(const PeerAddress&) override {}
    void CancelBlockEverywhere(int32_t piece, int32_t begin, int32_t length) override;
    // Extension messages (peer/peer_extension.cpp reads these).
    void CollectConnectedPeers(std::vector<CPeer*>& out) override { out = m_connected; }

    static constexpr uint32_t kConnectIntervalMs = 1000;
    static constexpr uint32_t kPipelineIntervalMs = 1000;

private:
    // The known address of the same IPv4 and port; null when none.
    PeerAddress* FindKnown(const PeerAddress& address);
    void Forget(CPeer* peer);
    // The peer's link ended: what it taught goes back into its address.
    void Remember(const CPeer& peer, bool failed);
    void ConnectSome();
    int32_t CountPeers() const { return int32_t(m_connecting.size() + m_connected.size()); }

    IPeerStorage* m_storage;
    IPeerTask* m_task;
    PeerManagerStats m_stats;
    std::vector<CPeer*> m_connecting;
    std::vector<CPeer*> m_connected;
    std::vector<PeerAddress> m_known;
    bool m_peerListLoaded = false;
    uint32_t m_lastConnect = 0;
    uint32_t m_lastPipeline = 0;
    uint32_t m_lastMinute = 0;
};

// Every peer manager's periodic work; called on every engine tick.
void TickPeerManagers();
// The live peer managers, in the order they were made.
const std::vector<CPeerManager*>& GetPeerManagers();
