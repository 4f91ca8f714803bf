#pragma once
// What the choking pass sees of the engine: the running tasks with their peer
// managers and every connected peer, through the pass's narrow views. One
// object serves one pass.
#include <memory>
#include <vector>

#include "peer/choke_round.h"

class CPeer;
class CTaskPeerManager;

class CEngineChokeWorld : public IChokeWorld {
public:
    CEngineChokeWorld();
    ~CEngineChokeWorld() override;

    std::vector<IChokeTask*> GetTasks() override;
    std::vector<IChokePeer*> GetPeers() override;
    const ISlotLimits& UpdateSlotLimits() override;
    int64_t GetUploadRate() override;
    int64_t GetRecentUploadPeak() override;
    bool IsUploadPeakSettled() override;
    uint32_t GetTick() override;
    int64_t GetTime() override;

    // Peers the pass asked to part: disconnected once it has ended.
    void DisconnectRequested();

    class CTaskView;
    class CPeerView;

private:
    CTaskView* ViewOf(CTaskPeerManager* task);

    std::vector<std::unique_ptr<CTaskView>> m_tasks;
    std::vector<std::unique_ptr<CPeerView>> m_peers;
};

// One choking pass over the engine (every 10 s from the engine tick). What it
// allowed is kept for the unchokes until the next pass.
void RunEngineChokeRound();

// The next pass starts afresh, as the engine's first.
void ForgetLastChokePass();

// A connected peer of a running task has just become interested: unchoked
// now when the last pass left a slot (before the first pass: the slots a pass
// would set now).
void UnchokeAtOnce(CPeer& peer);
