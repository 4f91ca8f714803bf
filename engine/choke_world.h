#pragma once
// What the choking pass sees of the engine: the running tasks with their peer
// managers and every connected peer, through the pass's narrow views. One
// object serves one pass.
#include <memory>
#include <optional>
#include <vector>

#include "peer/choke_round.h"

class CPeer;
class CSlotAutoTuner;
class CTaskManager;
class CTaskPeerManager;

class CEngineChokeWorld : public IChokeWorld {
public:
    // The running tasks of `tasks` (none while it is null) and the peers of
    // the connection manager; the tuner sets the slots.
    CEngineChokeWorld(CTaskManager* tasks, CSlotAutoTuner& tuner);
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

    CTaskManager* m_taskManager;
    CSlotAutoTuner& m_tuner;
    std::vector<std::unique_ptr<CTaskView>> m_tasks;
    std::vector<std::unique_ptr<CPeerView>> m_peers;
};

// The engine's choking: a pass over the engine (every 10 s from the engine
// tick), and the unchokes between passes, which follow what the last pass
// allowed. The task manager comes through its owner's pointer, null while it
// is gone; the tuner outlives this.
class CEngineChoking {
public:
    CEngineChoking(CTaskManager* const& tasks, CSlotAutoTuner& tuner);

    // One pass; what it allowed is kept for the unchokes until the next.
    void RunRound();

    // A connected peer of a running task has just become interested:
    // unchoked now when the last pass left a slot (before the first pass:
    // the slots a pass would set now).
    void UnchokeAtOnce(CPeer& peer);

private:
    CTaskManager* const& m_tasks;
    CSlotAutoTuner& m_tuner;
    std::optional<ChokePassLimits> m_lastPass;  // unset until a pass has run
};
