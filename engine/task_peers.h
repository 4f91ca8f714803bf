#pragma once
// What a task needs of its peer manager, which exists while the task runs
// (and briefly while a stopped task's status is saved). The engine's backend
// provides it over the peer manager; tests use a small fake. Engine thread
// only.
#include <cstdint>
#include <string>
#include <vector>

#include "core/xml_document.h"
#include "peer/peer_address.h"

class CChatRoom;

class ITaskPeers {
public:
    virtual ~ITaskPeers() = default;

    // --- figures ---
    virtual int32_t GetConnectedCount() = 0;   // established connections
    virtual int32_t GetConnectingCount() = 0;  // connects in progress
    virtual int32_t GetKnownAddressCount() = 0;
    // The larger of the recent-seed list and the connected seeds.
    virtual int32_t GetSeedCount() = 0;
    virtual int32_t GetConnectedSeedCount() = 0;
    // Peers the choking pass marks as snubbed; connected peers that came in.
    virtual int32_t GetSnubbedCount() = 0;
    virtual int32_t GetIncomingCount() = 0;
    virtual int32_t GetDownloadSlots() = 0;
    virtual int32_t GetUploadSlots() = 0;
    // The shown rates (the last two seconds) and the long-term download
    // rate, bytes per second.
    virtual int32_t GetDownloadRate() = 0;
    virtual int32_t GetUploadRate() = 0;
    virtual int32_t GetLongDownloadRate() = 0;
    // Bytes moved since the manager was made.
    virtual int64_t GetDownloadedTotal() = 0;
    virtual int64_t GetUploadedTotal() = 0;

    // --- transfers ---
    virtual void SetTransferSuspended(bool suspended) = 0;
    // Clears the suspension and refills every peer's request pipeline.
    virtual void ResumeRequests() = 0;
    // Refills the pipelines of the peers that stopped requesting for the
    // write backlog (called when finished writes have been collected).
    virtual void ResumeStalledRequests() {}
    virtual void CancelUnwantedRequests() = 0;
    virtual void OnPieceHashFailed(int32_t piece) = 0;
    // A verified piece is on disk; with announce the peers are told (HAVE).
    virtual void OnPieceComplete(int32_t piece, bool announce) = 0;
    // A piece read ahead for upload is in the cache (or is to be read where
    // it is served): the peers whose requests wait are served again.
    virtual void OnPieceReadable(int32_t piece) { (void)piece; }

    // --- addresses ---
    // "btp://" peer URLs into the known addresses; with connect, connects to
    // the new ones.
    virtual void AddPeerUrls(const std::vector<std::string>& urls, bool connect) = 0;
    virtual void AddAddresses(const std::vector<PeerAddress>& addresses, bool connect) = 0;
    virtual void CollectPeerUrls(std::vector<std::string>& urls) = 0;
    // Every peer from that IPv4 is disconnected and not taken back for
    // `seconds`; a manager without connections ignores it.
    virtual void BlockAddress(const PeerAddress& address, uint32_t seconds) {
        (void)address;
        (void)seconds;
    }
    // One Peer element per known peer under node.
    virtual void SavePeerList(CXmlDocument& document, XmlNode node) = 0;
    // "//Varnowen[0]/PeerList[0]/Peer", once per manager, without connecting.
    virtual void LoadPeerList(const CXmlDocument& document) = 0;

    // --- chat (the task's room lives as long as its peer manager) ---
    // "logout" to the room, sent at once; called when the task stops.
    virtual void AnnounceChatLogout() = 0;
    // Writes the room to the task's chat log; false when writing failed.
    virtual bool SaveChatLog() = 0;
    // Members present in the room.
    virtual int32_t GetChatMemberCount() = 0;
    // The live room, for the chat view and sending; none by default.
    virtual CChatRoom* GetChatRoom() { return nullptr; }
};
