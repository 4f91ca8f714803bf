/*
 * Lets the choke pass work on the engine's live tasks and peers through thin views, and runs that
 * pass. In a round, RunRound builds a world, RunChokeRound reads and changes tasks and peers
 * through the views, and DisconnectRequested then drops the views and parts the marked peers. Peer
 * views point at task views, so the task list has to be built before the peer list. Between
 * rounds, UnchokeAtOnce applies the limits of the last round to a single peer.
 */
#include "engine/choke_world.h"

#include <algorithm>
#include <optional>

#include "engine/slot_auto_tuner.h"
#include "engine/task.h"
#include "engine/task_manager.h"
#include "engine/task_peer_manager.h"
#include "net/connection_manager.h"
#include "peer/peer.h"
#include "peer/peer_link.h"
#include "platform/clock.h"

// Holds a reference and no values of its own: reads and writes go straight to the task, its peer
// manager or that manager's counters. It must not outlive the peer manager.
class CEngineChokeWorld::CTaskView : public IChokeTask {
public:
    explicit CTaskView(CTaskPeerManager& peers) : m_peers(peers) {}
    CTaskPeerManager& Peers() { return m_peers; }

    int32_t GetPriority() const override { return m_peers.GetTask().GetPriority(); }
    void SetPriority(int32_t priority) override { m_peers.GetTask().SetPriority(priority); }
    bool IsComplete() const override { return m_peers.GetTask().IsComplete(); }
    bool IsChatRoom() const override { return m_peers.GetTask().IsChatRoom(); }
    bool IsRunning() const override { return m_peers.GetTask().IsRunning(); }
    int64_t GetStartTime() const override { return m_peers.GetTask().GetStartTime(); }
    // No connection is reported to the pass as kept.
    int32_t GetKeptConnections() const override { return 0; }
    int64_t GetUploadRateKept() const override { return m_peers.GetTask().GetUploadRateKept(); }
    int64_t GetUploadRate() override { return Stats().uploadMeter.GetRate(); }
    int32_t GetUnchokedCount() const override { return Stats().unchokedCount; }
    void AddUnchokedCount(int32_t delta) override { Stats().unchokedCount += delta; }
    // Kept in the peer manager, since this view is gone by the next pass and the count has to last
    // until then.
    int32_t GetUnchokedAtLastPass() const override { return Manager().unchokedAtLastPass; }
    void SetUnchokedAtLastPass(int32_t count) override { Manager().unchokedAtLastPass = count; }
    int32_t GetSnubbedCount() const override { return Stats().snubbedCount; }
    void AddSnubbedCount(int32_t delta) override { Stats().snubbedCount += delta; }
    int32_t GetSeedCount() const override { return Stats().seedCount; }
    int32_t GetConnectionCount() const override { return int32_t(Manager().GetConnected().size()); }
    void ClearEvictionCandidates() override { Manager().evictionCandidates.clear(); }
    // Defined below CPeerView, whose full type the cast needs.
    void AddEvictionCandidate(IChokePeer* peer) override;
    int32_t GetEvictionCandidateCount() const override {
        return int32_t(Manager().evictionCandidates.size());
    }

private:
    CPeerManager& Manager() const { return m_peers.GetManager(); }
    PeerManagerStats& Stats() const { return Manager().GetStats(); }

    CTaskPeerManager& m_peers;
};

// One peer as the pass sees it, tied to the view of its task. Both the peer and that task view
// must outlive it. Calls that need the link check for it first, as a peer may have none.
class CEngineChokeWorld::CPeerView : public IChokePeer {
public:
    CPeerView(CPeer& peer, CTaskView* task) : m_peer(peer), m_task(task) {}
    CPeer& Peer() { return m_peer; }

    IChokeTask* GetTask() override { return m_task; }
    int32_t GetState() const override { return m_peer.GetState(); }
    void SetSnubbed() override { m_peer.MarkSnubbed(); }
    uint32_t GetConnectedSince() const override {
        // The peer keeps monotonic seconds; the pass counts in engine ticks.
        if (m_peer.GetConnectedSince() == 0) return 0;
        // Unsigned: a connection counted 60 s older may start "before" 0.
        const uint32_t ago = uint32_t(platform::MonotonicSeconds()) - m_peer.GetConnectedSince();
        // With the clock at 500 s, a peer connected at 440 s and the tick at 90000, ago is 60 and
        // the result 30000. At tick 50000 the subtraction wraps to 4294957296, yet tick minus
        // since is still 60000 in unsigned arithmetic.
        const uint32_t since = platform::GetTickCount() - ago * 1000u;
        // 0 is what a peer without a connection time gives, so a real time that lands on 0 is
        // moved to 1.
        return since == 0 ? 1 : since;
    }
    bool IsSeed() const override { return m_peer.IsSeed(); }
    bool IsPeerInterested() const override { return m_peer.IsPeerInterested(); }
    bool IsAmInterested() const override { return m_peer.IsAmInterested(); }
    bool IsAmChoking() const override { return m_peer.IsAmChoking(); }
    void SetAmChoking(bool choking) override { m_peer.SetAmChoking(choking); }
    bool HasExplicitCancel() const override {
        return m_peer.Extension().HasCapability(CPeerExtension::kCapExplicitCancel);
    }
    bool IsAuthPassed() const override { return m_peer.Extension().IsAuthPassed(); }
    int64_t GetSendRate() override { return m_peer.SendMeter().GetRate(); }
    int64_t GetReceiveRate() override { return m_peer.ReceiveMeter().GetRate(); }
    uint64_t GetSendTotal() const override { return m_peer.SendMeter().GetTotal(); }
    uint64_t GetReceiveTotal() const override { return m_peer.ReceiveMeter().GetTotal(); }
    int32_t GetReportedUploadRate() const override {
        return m_peer.Extension().GetReportedUploadRate();
    }
    int32_t GetReportedShareRatio() const override {
        return m_peer.Extension().GetReportedShareRatio();
    }
    bool HasQueuedRequests() const override { return !m_peer.Transfer().GetPeerRequests().empty(); }
    uint32_t GetLastUploadTick() const override { return m_peer.Transfer().GetLastUploadTick(); }
    bool KeptUnsentDataThroughPass() override {
        CPeerLink* link = m_peer.GetLink();
        return link && link->TakeKeptUnsentData();
    }
    void SetUploadCap(int32_t bytesPerSecond) override {
        m_peer.Transfer().SetUploadCap(bytesPerSecond);
    }
    void UpdateUploadCap() override { m_peer.Transfer().UpdateUploadCap(); }
    void UpdatePipelineSize() override { m_peer.Transfer().UpdatePipelineSize(); }
    void RequestDisconnect() override { m_peer.RequestDisconnect(); }
    void SetPartedRetryAfter(uint32_t seconds) override { m_peer.SetPartedRetryAfter(seconds); }
    // The peer writes it only to a remote that can take another session.
    void SendConnGrant() override { m_peer.Extension().SendConnGrant(); }
    void SetScheduleRank(int32_t rank) override {
        if (CPeerLink* link = m_peer.GetLink()) link->SetUploadRank(rank);
    }
    // The flag passed in is not used: ApplyChokeState works from the peer itself, so the new state
    // has to be set there with SetAmChoking beforehand.
    void SendChokeState(bool) override {
        m_peer.ApplyChokeState();
        // A CHOKE otherwise waits for the next data to the peer, and a peer
        // we stopped serving may get none: it would wait on requests that
        // are never answered.
        if (CPeerLink* link = m_peer.GetLink()) link->ScheduleWrite();
    }

private:
    CPeer& m_peer;
    CTaskView* m_task;
};

void CEngineChokeWorld::CTaskView::AddEvictionCandidate(IChokePeer* peer) {
    // The cast holds because the peers given to the pass are made in this file as CPeerView. The
    // CPeer is stored, not the view, because the list stays in the manager after the views are
    // destroyed.
    Manager().evictionCandidates.push_back(&static_cast<CPeerView*>(peer)->Peer());
}

CEngineChokeWorld::CEngineChokeWorld(CTaskManager* tasks, CSlotAutoTuner& tuner)
    : m_taskManager(tasks), m_tuner(tuner) {}
CEngineChokeWorld::~CEngineChokeWorld() = default;

// Finds a view by the identity of its peer manager. Null, or a manager that GetTasks left out,
// gives null.
CEngineChokeWorld::CTaskView* CEngineChokeWorld::ViewOf(CTaskPeerManager* task) {
    for (auto& view : m_tasks) {
        if (&view->Peers() == task) return view.get();
    }
    return nullptr;
}

std::vector<IChokeTask*> CEngineChokeWorld::GetTasks() {
    // Destroys the earlier views, so pointers from a previous call, and peer views built on them,
    // must not be used again.
    m_tasks.clear();
    std::vector<IChokeTask*> tasks;
    if (!m_taskManager) return tasks;
    for (CTask* task : m_taskManager->GetActiveList()) {
        auto* peers = dynamic_cast<CTaskPeerManager*>(task->GetPeerManager());
        if (!task->IsRunning() || !peers) continue;
        // Each view has its own allocation, so the pointers handed out stay valid while the vector
        // grows.
        m_tasks.push_back(std::make_unique<CTaskView>(*peers));
        tasks.push_back(m_tasks.back().get());
    }
    return tasks;
}

std::vector<IChokePeer*> CEngineChokeWorld::GetPeers() {
    m_peers.clear();
    std::vector<IChokePeer*> peers;
    CConnectionManager* cm = GetConnectionManager();
    if (!cm) return peers;
    for (CStreamLink* link : cm->GetConnectedLinks()) {
        // The connected links may be of other kinds; those, and links with no connected peer yet,
        // are passed over.
        auto* peerLink = dynamic_cast<CPeerLink*>(link);
        CPeer* peer = peerLink ? peerLink->GetPeer() : nullptr;
        if (!peer || !peer->IsConnected()) continue;
        CTaskView* task = ViewOf(CTaskPeerManager::Of(peer->GetManager()));
        // A peer whose task is not in the current task list is left out, so each view made here
        // has a task. Called before GetTasks, this would return nothing.
        if (!task) continue;
        m_peers.push_back(std::make_unique<CPeerView>(*peer, task));
        peers.push_back(m_peers.back().get());
    }
    return peers;
}

namespace {

// Gathers what the slot tuner works from. Without a connection manager the rates keep their
// defaults, and without a task manager the task count is 0.
CSlotAutoTuner::Inputs TunerInputs(const CTaskManager* tasks) {
    CSlotAutoTuner::Inputs in;
    if (CConnectionManager* cm = GetConnectionManager()) {
        in.uploadRate = cm->m_uploadMeter.GetRate();
        in.downloadRate = cm->m_downloadMeter.GetRate();
    }
    in.activeTasks = tasks ? tasks->GetActiveList().size() : 0;
    return in;
}

}  // namespace

const ISlotLimits& CEngineChokeWorld::UpdateSlotLimits() {
    // The tuner is refreshed first and then returned as the limits itself, so the caller sees the
    // new values through a reference to an object this world does not own.
    m_tuner.Update(TunerInputs(m_taskManager));
    return m_tuner;
}

int64_t CEngineChokeWorld::GetUploadRate() {
    CConnectionManager* cm = GetConnectionManager();
    return cm ? cm->m_uploadMeter.GetRate() : 0;
}

int64_t CEngineChokeWorld::GetRecentUploadPeak() {
    CConnectionManager* cm = GetConnectionManager();
    return cm ? cm->m_recentUploadPeak : 0;
}

bool CEngineChokeWorld::IsUploadPeakSettled() {
    CConnectionManager* cm = GetConnectionManager();
    return cm && cm->m_peakSettled;
}

uint32_t CEngineChokeWorld::GetTick() {
    // The same clock GetConnectedSince converts to, so the pass can subtract one from the other;
    // GetTime counts in seconds instead.
    return platform::GetTickCount();
}

int64_t CEngineChokeWorld::GetTime() {
    return platform::MonotonicSeconds();
}

void CEngineChokeWorld::DisconnectRequested() {
    // The peers are collected before the first one is disconnected, because the views could no
    // longer be read once a peer is deleted.
    std::vector<CPeer*> parting;
    for (auto& view : m_peers) {
        if (view->Peer().IsDisconnectRequested()) parting.push_back(&view->Peer());
    }
    m_peers.clear();
    m_tasks.clear();
    // A disconnect may delete the peer at once: no view is used after this.
    for (CPeer* peer : parting) peer->Disconnect();
}

// Keeps a reference to the caller's pointer, not its value, so a task manager set or cleared later
// is seen by the next call. That pointer must outlive this object.
CEngineChoking::CEngineChoking(CTaskManager* const& tasks, CSlotAutoTuner& tuner)
    : m_tasks(tasks), m_tuner(tuner) {}

void CEngineChoking::RunRound() {
    CEngineChokeWorld world(m_tasks, m_tuner);
    // The limits are remembered for UnchokeAtOnce. Disconnects wait until the pass has returned,
    // so that no peer it still holds is deleted under it.
    m_lastPass = RunChokeRound(world);
    world.DisconnectRequested();
}

// Gives a choked peer its chance without waiting for the next round. A peer that is not connected,
// or is already unchoked, is left as it is.
void CEngineChoking::UnchokeAtOnce(CPeer& peer) {
    if (!peer.IsConnected() || !peer.IsAmChoking()) return;
    CTaskPeerManager* peers = CTaskPeerManager::Of(peer.GetManager());
    if (!peers || !m_tasks) return;
    // The pass's own tasks: running ones with a peer manager, no chat room.
    int32_t unchokedTotal = 0;
    for (CTask* task : m_tasks->GetActiveList()) {
        auto* other = dynamic_cast<CTaskPeerManager*>(task->GetPeerManager());
        if (!other || !task->IsRunning() || task->IsChatRoom()) continue;
        // Read from the live counters, so unchokes made since the last round count too: running
        // tasks with 4, 3 and 0 unchoked peers give 7, and a chat room's are not added.
        unchokedTotal += other->GetManager().GetStats().unchokedCount;
    }
    ChokePassLimits last;
    if (m_lastPass) {
        // Reusing the round's limits holds this peer to the same bounds as those the round itself
        // judged.
        last = *m_lastPass;
    } else {
        // A copy: the first pass still brings the engine's tuner up to date.
        CSlotAutoTuner tuner = m_tuner;
        tuner.Update(TunerInputs(m_tasks));
        last = MakeChokePassLimits(tuner);
    }
    // Views on the stack are enough, as they are needed only for this one call. They are in no
    // world's lists, so a disconnect asked for here is not carried out by this function.
    CEngineChokeWorld::CTaskView task(*peers);
    CEngineChokeWorld::CPeerView view(peer, &task);
    UnchokeNewlyInterested(view, last, unchokedTotal);
}
