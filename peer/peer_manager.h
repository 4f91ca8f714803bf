#pragma once
// A running task's peers: it owns its peer objects (connecting, then
// connected), keeps every address it has learnt with what the address taught
// (byte totals, retry time, failures), decides when and to whom a connection
// is opened within the task's connection limits and the sessions allowed per
// IP, takes peers back when their connections end, forwards task-wide events
// to its peers, and saves and restores its peers as "btp://" URLs.
//
// Connected peers and known addresses are kept in address order, so every
// lookup by IPv4 is a binary search. Engine thread only.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/xml_document.h"
#include "peer/peer_address.h"
#include "peer/peer_services.h"

class CChatRoom;
class CPeer;

// What the peer manager needs of its task.
class IPeerTask {
public:
    // GetTaskDisplayStatus values the manager acts on.
    static constexpr int32_t kStatusSeeding = 4;
    static constexpr int32_t kStatusPaused = 5;

    virtual ~IPeerTask() = default;
    virtual const PeerId& GetTaskInfoHash() = 0;
    virtual bool IsTaskChatRoom() = 0;
    virtual bool IsTaskSeedOnly() = 0;
    virtual int32_t GetTaskPriorityValue() = 0;
    // True, with the limit, when the task has its own upload limits.
    virtual bool GetTaskUploadLimit(int32_t& limit) = 0;
    virtual void AddTaskDownload(int64_t bytes) = 0;
    virtual void AddTaskUpload(int64_t bytes) = 0;
    virtual int32_t GetTaskDisplayStatus() = 0;
    // Connections the task keeps and holds at most: its own values where it
    // has them, else the slot auto-tuner's.
    virtual void GetConnectionLimits(int32_t& kept, int32_t& max) = 0;
    // A connection over UDP is wanted for peers behind a NAT.
    virtual bool NeedsUdpTraversal() = 0;
    // Asks the peer at the address's IPv4 and UDP port to connect to us over
    // UDP, directly and through the task's UDP trackers.
    virtual void RequestUdpConnect(const PeerAddress& address) = 0;
    // The task lets its peers exchange addresses.
    virtual bool IsTaskPeerExchangeEnabled() { return true; }
    // The task's chat room while the task runs; null when it has none.
    virtual CChatRoom* GetTaskChatRoom() { return nullptr; }
    // The same, but null as well while a room made on first use is not made.
    virtual CChatRoom* FindTaskChatRoom() { return GetTaskChatRoom(); }
};

class CPeerManager : public IPeerManager {
public:
    // Known addresses kept at most; learnt ones beyond it are dropped.
    static constexpr size_t kMaxKnownAddresses = 5000;
    // Incoming connections whose handshake has not passed, at most.
    static constexpr int32_t kMaxIncomingHalfOpen = 64;
    // Outgoing connects under way at most (more than this stops the walk).
    static constexpr int32_t kMaxConnecting = 100;
    // Known addresses written to the saved peer list (one more than this).
    static constexpr int32_t kSavedKnownAddresses = 100;
    static constexpr uint32_t kMinuteMs = 60000;
    static constexpr uint32_t kCompactMs = 300000;
    static constexpr uint32_t kRecentSeedSeconds = 600;
    static constexpr uint32_t kRequestServiceMs = 1000;

    CPeerManager(IPeerStorage* storage, IPeerTask* task);
    ~CPeerManager() override;  // disconnects every peer
    CPeerManager(const CPeerManager&) = delete;
    CPeerManager& operator=(const CPeerManager&) = delete;

    // --- addresses ---
    // Merges learnt addresses into the known ones (filtered, not connected
    // already); with connect, the new ones are tried now, closest first.
    // Callers: tracker replies and peer exchange (connect), the saved list.
    void AddAddresses(const std::vector<PeerAddress>& addresses, bool connect) override;
    void AddPeerUrls(const std::vector<std::string>& urls, bool connect);
    // A peer for that address is connected or connecting. An incoming peer
    // with the same id learns the given listening port.
    bool IsConnectedTo(const PeerAddress& address);
    // Records with that IPv4 and id take the port (not 0): one record per address.
    void UpdateKnownPort(const PeerAddress& address) override;
    void CountAddressFailure(const PeerAddress& address);
    // Connected peers from that IPv4 are not taken back for `seconds` and are
    // disconnected.
    void BlockAddress(const PeerAddress& address, uint32_t seconds);
    static void SetRetryAfter(CPeer* peer, uint32_t seconds);
    // False: stop walking the candidates, a limit is reached. An address
    // with a live link or a connection under way, and our own listening
    // address, are passed over.
    bool TryConnect(const PeerAddress& address);
    // A connected peer (an incoming one by the listening port it told) or a
    // connection under way has that address and port.
    bool HasLinkTo(const PeerAddress& address) const;
    // Our listening port at one of our own addresses: the LAN address, the
    // external one a tracker or the gateway reported, or the proxy's (a
    // tracker that sees us through the proxy lists us there).
    static bool IsOwnListenAddress(const PeerAddress& address);
    int32_t CountSessionsFrom(const PeerAddress& address) const;

    // --- peer list ---
    // The URLs to keep: connected peers with a port, then at most 101 usable
    // known addresses, those without failures first.
    void CollectPeerUrls(std::vector<std::string>& urls);
    void SavePeerList(CXmlDocument& document, XmlNode node);
    // "//Varnowen[0]/PeerList[0]/Peer", once per manager, without connecting.
    void LoadPeerList(const CXmlDocument& document);

    // --- task-wide events ---
    // A verified piece is on disk (announce: the peers hear HAVE); a piece
    // failed its check.
    void OnPieceComplete(int32_t piece, bool announce);
    void OnPieceHashFailed(int32_t piece);
    // A piece read ahead for upload may be served now.
    void OnPieceReadable(int32_t piece);
    void ResumeRequests();
    // Peers that stopped requesting while the write backlog was high ask again.
    void ResumeStalledRequests();
    void CancelUnwantedRequests();

    // --- periodic work (TickPeerManagers) ---
    void Tick();
    void OnMinuteTick();
    void CompactAddresses();

    IPeerTask* GetTask() const { return m_task; }
    const std::vector<CPeer*>& GetConnecting() const { return m_connecting; }
    const std::vector<CPeer*>& GetConnected() const { return m_connected; }
    const std::vector<PeerAddress>& GetKnownAddresses() const { return m_known; }
    const std::vector<PeerAddress>& GetReconnectQueue() const { return m_reconnect; }
    const std::vector<RecentSeed>& GetRecentSeeds() const { return m_recentSeeds; }
    int32_t GetConnectionCount() const { return int32_t(m_connected.size()); }
    int32_t GetConnectingCount() const { return int32_t(m_connecting.size()); }
    int32_t GetIncomingCount() const { return int32_t(m_accepted.size()); }

    // The choking pass's bookkeeping of this task: the unchoked count when the
    // last pass began, and the connected peers a new session may push out.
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
    void PreferUdpPair(CPeer* peer, uint64_t pairKey) override;
    void OnPeerDisconnected(CPeer* peer) override;
    void OnConnectFailed(CPeer* peer) override;
    // The address, as one peer-exchange record, to every connected peer but
    // the one at that address; each sends it only when the remote speaks the
    // extensions with relaying, and nothing goes out while the task keeps
    // its peers to itself.
    void BroadcastPeer(const PeerAddress& address) override;
    // Extension messages (peer/peer_extension.cpp reads these).
    void CollectConnectedPeers(std::vector<CPeer*>& out) override { out = m_connected; }
    bool IsPeerExchangeEnabled() override { return m_task->IsTaskPeerExchangeEnabled(); }
    int32_t CountSessionsFrom(uint32_t ip) override {
        PeerAddress address;
        address.ip = ip;
        return CountSessionsFrom(address);
    }
    void TryAnotherSession(const PeerAddress& address) override { TryConnect(address); }
    void CancelBlockEverywhere(int32_t piece, int32_t begin, int32_t length) override;
    IPeerChatRoom* GetChatRoom() override;

private:
    using Range = std::pair<std::vector<PeerAddress>::iterator, std::vector<PeerAddress>::iterator>;
    // The known addresses with the address's IPv4.
    Range KnownWithIp(uint32_t ip);
    // Inserted at its ordered place; null when the list is full.
    PeerAddress* InsertKnown(const PeerAddress& address);
    // The connected peers with that IPv4, in list order.
    std::vector<CPeer*> ConnectedWithIp(uint32_t ip) const;
    void Forget(CPeer* peer);
    // Tries the wanted addresses, closest first; false when a limit stopped
    // the walk.
    bool TryInProximityOrder(const std::vector<PeerAddress>& addresses,
                             const std::function<bool(const PeerAddress&)>& wanted);
    bool IsConnectedPeer(const CPeer* peer) const;
    // Calls f on every peer of a copy of the connection list still connected.
    template <class F>
    void ForEachConnected(F f);

    IPeerStorage* m_storage;
    IPeerTask* m_task;
    PeerManagerStats m_stats;
    uint32_t m_minuteTick;
    uint32_t m_upkeepTick;
    uint32_t m_requestTick;
    std::vector<CPeer*> m_connected;   // by address order
    std::vector<CPeer*> m_connecting;  // in order of creation
    std::vector<PeerAddress> m_known;  // by address order
    std::vector<PeerAddress> m_reconnect;
    std::vector<RecentSeed> m_recentSeeds;
    // Connected peers whose link was accepted (the incoming count).
    std::vector<const CPeer*> m_accepted;
    bool m_peerListLoaded = false;
};

// Every peer manager's periodic work; called on every engine tick.
void TickPeerManagers();
