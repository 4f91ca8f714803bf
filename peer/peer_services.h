#pragma once
// What the peer protocol needs of the objects around it, as three narrow
// interfaces: the task's storage and picker (IPeerStorage), the task's peer
// manager and the task itself (IPeerManager), and the engine (IPeerEngine).
// The engine, the peer manager and the torrent storage implement them; the
// tests use small fakes. Engine thread only.
#include <cstdint>
#include <string>
#include <vector>

#include "core/encoding.h"
#include "core/rate_meter.h"
#include "core/settings.h"
#include "storage/bit_field.h"
#include "storage/piece_state.h"

class CPeer;
struct PeerAddress;

// A block the picker handed out for one peer.
struct PeerBlock {
    int32_t piece = -1;
    int32_t begin = 0;
    int32_t length = 0;
    // The block is requested from another peer already (end game).
    bool duplicate = false;
};

// The task's storage as the peers use it: piece geometry and states, the
// picker's availability and requests, and block I/O.
class IPeerStorage {
public:
    // WriteBlock results.
    static constexpr int32_t kWriteStored = 0;
    static constexpr int32_t kWriteNoSuchBlock = 2;   // no requested block matches
    static constexpr int32_t kWriteNotRequested = 3;  // piece or block no longer requested
    static constexpr int32_t kWriteFailed = 5;        // disk error
    // ReadBlock results.
    static constexpr int32_t kReadDone = 1;
    static constexpr int32_t kReadNotServable = 2;
    static constexpr int32_t kReadCheckFailed = 4;  // had unchecked, failed its check now
    static constexpr int32_t kReadFailed = 5;

    virtual ~IPeerStorage() = default;

    // --- geometry and states ---
    virtual int32_t GetPieceCount() = 0;
    // The length of one piece; 0 before the geometry is known.
    virtual int32_t GetPieceLength(int32_t piece) = 0;
    // ceil(piece length / 16384); 1 before the geometry is known.
    virtual int32_t GetBlockCount(int32_t piece) = 0;
    // The caller keeps piece inside 0..count-1.
    virtual PieceState GetPieceState(int32_t piece) = 0;
    // Wanted and had; false outside 0..count-1.
    virtual bool IsPieceServable(int32_t piece) = 0;
    // The BITFIELD payload sent after the handshake: the servable pieces.
    virtual std::string GetBitFieldBytes() = 0;
    // Per mille of the wanted pieces had.
    virtual int32_t GetProgress() = 0;
    // The piece's hash is known (a grouped torrent learns them from peers).
    virtual bool HasPieceHash(int32_t piece) = 0;
    // Not too much received data waits for the disk.
    virtual bool IsWriteBacklogLow() = 0;

    // --- picker ---
    // The peer has a piece that is wanted and missing.
    virtual bool HasWantedPiece(const CBitField& bits) = 0;
    // A peer's pieces enter (leave) the availability.
    virtual void AddPeerBitField(const CBitField& bits) = 0;
    virtual void RemovePeerBitField(const CBitField& bits) = 0;
    // One more (one fewer) peer has the piece: bucket move and count.
    virtual void OnPeerHasPiece(int32_t piece) = 0;
    virtual void OnPeerLostPiece(int32_t piece) = 0;
    // The next block to request from a peer with these pieces; it is marked
    // requested. False when there is none.
    virtual bool PickRequest(const CBitField& bits, int32_t lastPiece, PeerBlock& block) = 0;
    // A withdrawn request's block becomes free again.
    virtual bool ReleaseRequest(int32_t piece, int32_t begin, int32_t length) = 0;
    // The blocks received so far of a piece that is neither complete nor
    // checked are dropped (they came from a peer found sending bad data).
    virtual void DiscardUnfinishedPiece(int32_t piece) = 0;
    // A request a peer sent us may be served: range, servable, size.
    virtual bool IsRequestValid(int32_t piece, int32_t begin, int32_t length) = 0;

    // --- block I/O (priority: the peer's rate, for the disk cache) ---
    virtual int32_t WriteBlock(const char* data, int32_t piece, int32_t begin, int32_t length,
                               int32_t priority) = 0;
    // Reads into `destination`, which holds `length` bytes.
    virtual int32_t ReadBlock(int32_t piece, int32_t begin, int32_t length, int32_t priority,
                              char* destination) = 0;

    // --- extension messages (defaults: no grouped hashes, size unknown) ---
    // The torrent's total size in bytes; 0 while unknown (then a remote's
    // size report is not checked).
    virtual int64_t GetTotalSize() { return 0; }
    // The group lies inside the piece-hash table.
    virtual bool IsValidHashGroup(int32_t) { return false; }
    // A group's piece hashes from a peer, checked against the group hash.
    virtual bool SetGroupHashes(int32_t, const uint8_t*, int32_t) { return false; }
    // The group's verified piece hashes for an answer.
    virtual bool CopyGroupHashes(int32_t, uint8_t*, int32_t) { return false; }
};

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
    CShortRateMeter downloadMeter;        // every byte received for the task
    CShortRateMeter uploadMeter;          // every byte sent for the task
    CLongRateMeter payloadDownloadMeter;  // piece data received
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
    // The port an incoming peer listens on, learnt from its own record.
    virtual void UpdateKnownPort(const PeerAddress&) {}

    // --- chat (see peer/chat_room.h) ---
    // The task's chat room; null when the task has none.
    virtual class CChatRoom* GetChatRoom() { return nullptr; }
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
};

// The engine's services while it exists; null otherwise.
IPeerEngine* GetPeerEngine();
void SetPeerEngine(IPeerEngine* engine);

// True when 20 raw bytes are the engine's own peer id.
bool IsOwnPeerId(const uint8_t* id);
