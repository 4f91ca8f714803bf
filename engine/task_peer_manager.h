/*
 * Joins two directions of calls. What the task asks comes in through ITaskPeers and is mostly
 * passed to the peer manager or read from its statistics; what the manager asks comes back through
 * IPeerTask and is mostly answered from the task's record, state and services. The chat room
 * serves both sides from one shared pointer.
 */
#pragma once
// A running task's peer manager, seen through the task's narrow peers
// interface, and the task seen through the peer manager's.
#include <memory>

#include "engine/task_peers.h"
#include "peer/chat_room.h"
#include "peer/peer_manager.h"
#include "platform/clock.h"
#include "storage/torrent_storage.h"

class CTask;

// Keeps a plain reference to the task, so the task must outlive this object.
class CTaskPeerManager : public ITaskPeers, public IPeerTask {
public:
    CTaskPeerManager(CTask& task, CTorrentStorage& storage);

    CPeerManager& GetManager() { return m_manager; }
    CTask& GetTask() { return m_task; }
    // The peer manager's task, when it belongs to the engine's tasks.
    static CTaskPeerManager* Of(IPeerManager* manager);

    // --- ITaskPeers ---
    int32_t GetConnectedCount() override;
    int32_t GetConnectingCount() override;
    int32_t GetKnownAddressCount() override;
    int32_t GetSeedCount() override;
    int32_t GetConnectedSeedCount() override;
    int32_t GetSnubbedCount() override { return m_manager.GetStats().snubbedCount; }
    int32_t GetIncomingCount() override { return m_manager.GetIncomingCount(); }
    int32_t GetDownloadSlots() override;
    int32_t GetUploadSlots() override;
    int32_t GetDownloadRate() override;
    int32_t GetUploadRate() override;
    // Blends the long meter with the pace since m_startTick while the meter's window has not yet
    // filled, then clamps the result to 0..INT32_MAX.
    int32_t GetLongDownloadRate() override;
    int64_t GetDownloadedTotal() override;
    int64_t GetUploadedTotal() override;
    void SetTransferSuspended(bool suspended) override;
    void ResumeRequests() override;
    void ResumeStalledRequests() override;
    void CancelUnwantedRequests() override;
    void OnPieceHashFailed(int32_t piece) override;
    void OnPieceComplete(int32_t piece, bool announce) override;
    void OnPieceReadable(int32_t piece) override;
    void AddPeerUrls(const std::vector<std::string>& urls, bool connect) override;
    void AddAddresses(const std::vector<PeerAddress>& addresses, bool connect) override {
        m_manager.AddAddresses(addresses, connect);
    }
    void CollectPeerUrls(std::vector<std::string>& urls) override;
    void BlockAddress(const PeerAddress& address, uint32_t seconds) override {
        m_manager.BlockAddress(address, seconds);
    }
    void SavePeerList(CXmlDocument& document, XmlNode node) override;
    void LoadPeerList(const CXmlDocument& document) override;
    void AnnounceChatLogout() override;
    // True as well when no room was ever made, since there is nothing to write.
    bool SaveChatLog() override;
    int32_t GetChatMemberCount() override;
    // Creates the room when there is none yet; FindTaskChatRoom does not.
    CChatRoom* GetChatRoom() override { return GetTaskChatRoom(); }

    // --- IPeerTask ---
    const PeerId& GetTaskInfoHash() override { return m_infoHash; }
    bool IsTaskChatRoom() override;
    bool IsTaskSeedOnly() override;
    int32_t GetTaskPriorityValue() override;
    // On false, limit is left untouched and the task has no limit of its own.
    bool GetTaskUploadLimit(int32_t& limit) override;
    void AddTaskDownload(int64_t bytes) override;
    void AddTaskUpload(int64_t bytes) override;
    int32_t GetTaskDisplayStatus() override;
    void GetConnectionLimits(int32_t& kept, int32_t& max) override;
    bool NeedsUdpTraversal() override;
    // Tries both ways at once: a direct UDP request and a relay request through the trackers, each
    // only if the service for it exists.
    void RequestUdpConnect(const PeerAddress& address) override;
    bool IsTaskPeerExchangeEnabled() override;
    CChatRoom* GetTaskChatRoom() override;
    // Goes through GetTaskChatRoom even for an existing room, so that its chat flag and completed
    // size are refreshed before use.
    CChatRoom* FindTaskChatRoom() override { return m_chat ? GetTaskChatRoom() : nullptr; }

private:
    CTask& m_task;
    // Initialised here because the constructor copies no more bytes than the task's hash has.
    PeerId m_infoHash{};
    uint32_t m_startTick = platform::GetTickCount();  // the run's start
    // Made on first use (GetTaskChatRoom); declared before the manager so
    // that it goes after it: peers being disconnected by the manager's
    // destructor may still reach the room.
    std::unique_ptr<CChatRoom> m_chat;
    // Last, so that the other members are already built when its constructor is handed this
    // object.
    CPeerManager m_manager;
};
