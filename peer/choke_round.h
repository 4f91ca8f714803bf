#pragma once
// The choking pass: every 10 s, over the connected peers of all running
// tasks together, it decides whom we upload to. Between passes a peer that
// becomes interested is unchoked at once while the last pass's slot counts
// leave room. Both work on the narrow views below so that a table of fake
// peers can drive them; the engine adapts its peers, peer managers and tasks
// to them.
#include <cstdint>
#include <vector>

#include "peer/slot_limits.h"

class IChokeTask;

// What the pass reads and writes of one peer and its link.
class IChokePeer {
public:
    virtual ~IChokePeer() = default;
    virtual IChokeTask* GetTask() = 0;

    // State 2 (connected) or 3 (snubbed, until the connection ends).
    virtual int32_t GetState() const = 0;
    virtual void SetSnubbed() = 0;
    // Engine tick (ms) of the connection's start; 0 = not set.
    virtual uint32_t GetConnectedSince() const = 0;
    virtual bool IsSeed() const = 0;
    virtual bool IsPeerInterested() const = 0;
    virtual bool IsAmInterested() const = 0;
    virtual bool IsAmChoking() const = 0;
    // Sets the flag only; the pass sends the changes at its end.
    virtual void SetAmChoking(bool choking) = 0;
    virtual bool HasExplicitCancel() const = 0;
    virtual bool IsAuthPassed() const = 0;
    virtual int64_t GetSendRate() = 0;
    virtual int64_t GetReceiveRate() = 0;
    virtual uint64_t GetSendTotal() const = 0;
    virtual uint64_t GetReceiveTotal() const = 0;
    // The rate and share ratio the peer reports of itself (its own claim).
    virtual int32_t GetReportedUploadRate() const = 0;
    virtual int32_t GetReportedShareRatio() const = 0;
    virtual bool HasQueuedRequests() const = 0;
    // Engine tick (ms) of the last PIECE we served.
    virtual uint32_t GetLastUploadTick()
        const = 0;  // Whether the link's unsent data stayed unsent from the last pass to
    // this one (the remote does not read). Asked once a pass.
    virtual bool KeptUnsentDataThroughPass() = 0;

    virtual void SetUploadCap(int32_t bytesPerSecond) = 0;
    virtual void UpdateUploadCap() = 0;
    virtual void UpdatePipelineSize() = 0;
    virtual void RequestDisconnect() = 0;
    // Two parties that need nothing from each other part: this peer alone is
    // not contacted again for this long.
    virtual void SetPartedRetryAfter(uint32_t seconds) = 0;
    virtual void SendConnGrant() = 0;
    // The link's place in the send order (lower is served first).
    virtual void SetScheduleRank(int32_t rank) = 0;
    // CHOKE (true) or UNCHOKE (false) on the wire, with the request-queue and
    // write-scheduling rules that go with it.
    virtual void SendChokeState(bool choking) = 0;
};

// What the pass reads and writes of a task and its peer manager.
class IChokeTask {
public:
    virtual ~IChokeTask() = default;
    // 5 normally, 9 when complete; a lower number ranks higher.
    virtual int32_t GetPriority() const = 0;
    virtual void SetPriority(int32_t priority) = 0;
    virtual bool IsComplete() const = 0;
    virtual bool IsChatRoom() const = 0;
    // State running and no hash check.
    virtual bool IsRunning() const = 0;
    // time() seconds.
    virtual int64_t GetStartTime() const = 0;
    // The task's own kept connections; 0 = the tuner's.
    virtual int32_t GetKeptConnections() const = 0;
    // Bytes/s; 0 = none.
    virtual int64_t GetUploadRateKept() const = 0;
    // The peer manager's upload meter.
    virtual int64_t GetUploadRate() = 0;

    virtual int32_t GetUnchokedCount() const = 0;
    virtual void AddUnchokedCount(int32_t delta) = 0;
    virtual int32_t GetUnchokedAtLastPass() const = 0;
    virtual void SetUnchokedAtLastPass(int32_t count) = 0;
    virtual int32_t GetSnubbedCount() const = 0;
    virtual void AddSnubbedCount(int32_t delta) = 0;
    virtual int32_t GetSeedCount() const = 0;
    virtual int32_t GetConnectionCount() const = 0;

    virtual void ClearEvictionCandidates() = 0;
    virtual void AddEvictionCandidate(IChokePeer* peer) = 0;
    virtual int32_t GetEvictionCandidateCount() const = 0;
};

// What one pass sees of the engine.
class IChokeWorld {
public:
    virtual ~IChokeWorld() = default;
    // Running tasks that have a peer manager.
    virtual std::vector<IChokeTask*> GetTasks() = 0;
    // Peers of connected links past the handshake, in the connection
    // manager's link order (the pass shuffles them).
    virtual std::vector<IChokePeer*> GetPeers() = 0;
    // Brings the slot auto-tuner up to date and returns it.
    virtual const ISlotLimits& UpdateSlotLimits() = 0;
    // The connection manager's upload rate and its recent peak.
    virtual int64_t GetUploadRate() = 0;
    virtual int64_t GetRecentUploadPeak() = 0;
    virtual bool IsUploadPeakSettled() = 0;
    virtual uint32_t GetTick() = 0;  // engine tick, ms
    virtual int64_t GetTime() = 0;   // monotonic seconds
};

// What a pass allowed, kept until the next one: the bounds of the unchokes
// between passes and where their links go in the send order.
struct ChokePassLimits {
    int32_t uploadSlotsMax = 0;  // unchoked peers of all tasks together
    int32_t taskSlotsMax = 0;    // unchoked peers of one task
    // Send-order ranks the pass gave out: the mutual list's, then the
    // upload-only list's after them.
    int32_t mutualRanks = 0;
    int32_t uploadOnlyRanks = 0;
};

// The bounds a pass with these slot limits sets before it has ranked anyone.
ChokePassLimits MakeChokePassLimits(const ISlotLimits& limits);

ChokePassLimits RunChokeRound(IChokeWorld& world);

// A peer that has just become interested: while its task and all tasks
// together (`unchokedTotal`) unchoke fewer peers than the last pass allowed,
// it is unchoked now, with the upload cap and the place in the send order the
// pass gives a peer it knows nothing of yet, and the UNCHOKE is sent. The
// next pass decides again. True when it was unchoked.
bool UnchokeNewlyInterested(IChokePeer& peer, const ChokePassLimits& last, int32_t unchokedTotal);
