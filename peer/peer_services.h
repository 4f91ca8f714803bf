#pragma once
// What the peer protocol needs of the objects around it, as three narrow
// interfaces: the task's storage and picker (IPeerStorage, in
// storage/peer_storage.h), the task's peer manager and the task itself
// (IPeerManager), and the engine (IPeerEngine). The torrent storage, the
// peer manager and the engine implement them; the tests use small fakes.
// Engine thread only.
#include <cstdint>
#include <string>
#include <vector>

#include "core/encoding.h"
#include "core/meter_on_first_byte.h"
#include "core/rate_meter.h"
#include "core/settings.h"
#include "core/shown_rate_meter.h"
#include "storage/bit_field.h"
#include "storage/peer_storage.h"
#include "storage/piece_state.h"

class CChatChannel;
class CPeer;
struct PeerAddress;

// The peer manager's counters and meters that its peers keep up to date.
struct PeerManagerStats {
    PeerManagerStats() {
        downloadMeter.SetScale(true);
        uploadMeter.SetScale(true);
    }
    int32_t seedCount = 0;                // connected peers whose missing count is 0
    int32_t snubbedCount = 0;             // connected peers in the snubbed state
    int32_t unchokingUsCount = 0;         // connected peers not choking us
    int32_t unchokedCount = 0;            // connected peers we do not choke
    bool transferSuspended = false;       // the task is paused
    // The task's meters, made with their first bytes.
    CMeterOnFirstByte<CShortRateMeter> downloadMeter;        // every byte received for the task
    CMeterOnFirstByte<CShortRateMeter> uploadMeter;          // every byte sent for the task
    CMeterOnFirstByte<CLongRateMeter> payloadDownloadMeter;  // piece data received
    CMeterOnFirstByte<CShownRateMeter> shownDownloadMeter;   // the bytes of downloadMeter, shown
    CMeterOnFirstByte<CShownRateMeter> shownUploadMeter;     // the bytes of uploadMeter, shown
    CRateBudget uploadBudget;             // the task's upload limit, by the bytes sent
};

// What a peer needs of its task's chat room (peer/chat_room.h).
class IPeerChatRoom {
public:
    virtual ~IPeerChatRoom() = default;
    // The task's ChatEnabled flag and the EnableChat setting.
    virtual bool IsChatEnabled() const = 0;
    virtual CChatChannel& GetChannel() = 0;
    virtual void LoadLogOnce() = 0;
    // Our presence notice (-1: not announced), and announcing it when due.
    virtual int64_t GetPresenceIndex() const = 0;
    virtual void AnnounceChatPresence() = 0;
    // A notice for every connected peer but `except`; true when any took it.
    virtual bool BroadcastChatMessage(uint32_t index, bool announce, CPeer* except,
                                      bool sendNow) = 0;
};

// What a peer needs of its task's peer manager, and through it of the task.
class IPeerManager {
public:
    virtual ~IPeerManager() = default;

    virtual PeerManagerStats& GetStats() = 0;
    virtual IPeerStorage* GetStorage() = 0;

    // --- the task ---
    virtual const PeerId& GetInfoHash() = 0;
    // A task that exists for chat only: no base messages, no BITFIELD.
    virtual bool IsChatRoom() = 0;
    // Never interested.
    virtual bool IsSeedOnly() = 0;
    // 0, 5 or 9; 9 or more makes outgoing connects low priority.
    virtual int32_t GetTaskPriority() = 0;
    // True, with the task's own upload limit, when the task has its own
    // limits; false when the global per-task setting applies.
    virtual bool GetOwnUploadLimit(int32_t& limit) = 0;
    // The session's payload counters.
    virtual void AddSessionDownload(int64_t bytes) = 0;
    virtual void AddSessionUpload(int64_t bytes) = 0;

    // --- peers (the manager owns them) ---
    // A peer for an accepted link; null when refused.
    virtual CPeer* AddIncomingPeer(const PeerAddress& address) = 0;
    // One more session with the address's IP is allowed; `consume` uses up a
    // grant or evicts a candidate.
    virtual bool MayOpenSession(const PeerAddress& address, bool consume) = 0;
    // The handshake passed: the peer becomes connected; false refuses it.
    virtual bool OnPeerAttached(CPeer* peer) = 0;
    // The handshake of a reliable-UDP link with that pair key passed: sessions
    // with the same peer over other UDP links of a higher key that have carried
    // nothing yet end, so both hosts keep the same link.
    virtual void PreferUdpPair(CPeer* peer, uint64_t pairKey) { (void)peer, (void)pairKey; }
    // The peer's link ended after (before) its handshake passed. The manager
    // deletes the peer here.
    virtual void OnPeerDisconnected(CPeer* peer) = 0;
    virtual void OnConnectFailed(CPeer* peer) = 0;
    // Announces a new address to the connected peers (peer exchange).
    virtual void BroadcastPeer(const PeerAddress& address) = 0;
    // End game: a block arrived; every connected peer cancels its request.
    virtual void CancelBlockEverywhere(int32_t piece, int32_t begin, int32_t length) = 0;

    // --- extension messages (defaults for managers without them) ---
    // Addresses learnt from a peer; with connect the new ones are tried.
    virtual void AddAddresses(const std::vector<PeerAddress>&, bool) {}
    // The task lets its peers exchange addresses (PeerInfoExchangeEnabled).
    virtual bool IsPeerExchangeEnabled() { return true; }
    // The connected peers, for answering a peer request.
    virtual void CollectConnectedPeers(std::vector<CPeer*>&) {}
    // Sessions connected with this IPv4 (network order).
    virtual int32_t CountSessionsFrom(uint32_t) { return 1; }
    // One more connection to the address (a granted extra session).
    virtual void TryAnotherSession(const PeerAddress&) {}
    // The port an incoming peer listens on, as it told it (handshake, own record).
    virtual void UpdateKnownPort(const PeerAddress&) {}

    // --- chat (see peer/chat_room.h) ---
    // The task's chat room; null when the task has none.
    virtual IPeerChatRoom* GetChatRoom() { return nullptr; }
};

// What the peer protocol needs of the engine.
class IPeerEngine {
public:
    virtual ~IPeerEngine() = default;
    // The engine's own peer id, written in every handshake.
    virtual const PeerId& GetOwnPeerId() = 0;
    // The task manager exists (an incoming handshake fails without it).
    virtual bool HasTaskManager() = 0;
    // The peer manager of the running task with this info hash that is not
    // being hash-checked; null otherwise.
    virtual IPeerManager* FindActivePeerManager(const uint8_t* infoHash) = 0;
    // An incoming TCP connection came from this IPv4 (network order).
    virtual void NoteIncomingAddress(uint32_t ip) = 0;
    // A connected peer has just become interested in us: it may be served
    // before the next choking pass.
    virtual void OnPeerInterested(CPeer& peer) { (void)peer; }
};

// The engine's services while it exists; null otherwise.
IPeerEngine* GetPeerEngine();
void SetPeerEngine(IPeerEngine* engine);

// True when 20 raw bytes are the engine's own peer id.
bool IsOwnPeerId(const uint8_t* id);
