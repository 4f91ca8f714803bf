/*
 * Carries out commands and queries on tasks named by info hash, by finding the task in the global
 * manager and turning its bool answer into a Result. Most commands go through On, which looks the
 * task up and runs a lambda on it; other calls test the manager themselves. Nothing about a task
 * is kept here between calls: the state belongs to the manager, apart from one callback that
 * supplies the shown tasks. On the reading side, CTaskReader stores the last snapshot per id, and
 * ChangesBetween compares it with a fresh one to give change bits.
 */
#include "engine/task_api.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <tuple>

#include "engine/maker_task.h"
#include "engine/task.h"
#include "engine/task_manager.h"

namespace tasks {

// The header writes these numbers out itself, and List hands a caller's number straight to the
// manager, so a renumbering on either side must stop the build.
static_assert(kAll == CTaskManager::kAll && kLeech == CTaskManager::kLeech &&
              kSeed == CTaskManager::kSeed && kReseed == CTaskManager::kReseed &&
              kRooms == CTaskManager::kRooms);

namespace {

// The operation runs only after Find succeeded, so a lambda passed here may use g_taskManager
// without testing it. False from the operation becomes kRefused, never kNoTask.
Result On(const TaskId& id, const std::function<bool(CTask&)>& operation) {
    CTask* task = Find(id);
    if (!task) return Result::kNoTask;
    return operation(*task) ? Result::kDone : Result::kRefused;
}

// After a start or stop: the run marks and the list on disk follow.
bool SavedOnSuccess(bool ok) {
    // The marks are set before the list is written, so that the saved list can carry them. A
    // failed save does not alter the answer: the result tells of the start or stop alone.
    if (ok && g_taskManager) {
        g_taskManager->MarkAutoRun();
        g_taskManager->SaveDownloadList();
    }
    return ok;
}

bool NoCheck(const CTask& task) {
    return task.GetSubState() == CTask::kNoCheck;
}

// Empty until SetShownTasksSource is called; ShownTasks then falls back to the whole list.
ShownTasksSource g_shownTasksSource;

Result Done(bool ok) {
    return ok ? Result::kDone : Result::kRefused;
}

}  // namespace

bool Available() {
    return g_taskManager != nullptr;
}

// A non-null result also proves that the manager exists; the callers below rely on this when they
// use g_taskManager right after a lookup.
CTask* Find(const TaskId& id) {
    return g_taskManager ? g_taskManager->FindTask(id) : nullptr;
}

std::vector<TaskId> List(int32_t category) {
    std::vector<TaskId> ids;
    // The test takes kAll as the lowest category and kRooms as the highest: -1 or 5 gives an empty
    // list and never reaches GetList.
    if (!g_taskManager || category < CTaskManager::kAll || category > CTaskManager::kRooms) {
        return ids;
    }
    for (const CTask* task : g_taskManager->GetList(category)) ids.push_back(task->GetInfoHash());
    return ids;
}

bool Exists(const TaskId& id) {
    return Find(id) != nullptr;
}

bool IsActive(const TaskId& id) {
    CTask* task = Find(id);
    if (!task) return false;
    const std::vector<CTask*>& active = g_taskManager->GetActiveList();
    return std::find(active.begin(), active.end(), task) != active.end();
}

bool AnyActive() {
    return g_taskManager && !g_taskManager->GetActiveList().empty();
}

// On false the snapshot is left as the caller passed it.
bool GetSnapshot(const TaskId& id, TaskSnapshot& snapshot) {
    CTask* task = Find(id);
    if (!task) return false;
    FillTaskSnapshot(*task, snapshot);
    return true;
}

Result Start(const TaskId& id, bool startNow) {
    return On(id, [startNow](CTask& t) {
        // StartNow is for a task already waiting in the queue. With startNow set, a stopped or
        // paused task still takes the ordinary Start, which may queue it.
        const bool now = startNow && t.GetState() == CTask::kQueued;
        return SavedOnSuccess(now ? t.StartNow(false) : t.Start(false));
    });
}

Result Stop(const TaskId& id) {
    return On(id, [](CTask& t) { return SavedOnSuccess(t.Stop()); });
}

Result Pause(const TaskId& id) {
    return On(id, [](CTask& t) { return t.Pause(); });
}

Result Announce(const TaskId& id) {
    return On(id, [](CTask& t) { return t.Announce(); });
}

Result HashCheck(const TaskId& id) {
    return On(id, [](CTask& t) { return t.StartHashCheck(); });
}

Result Delete(const TaskId& id, bool withFiles) {
    return On(id, [withFiles](CTask& t) {
        // The task must not be used after this call. The lambda returns true without looking at
        // it, so kDone means only that the id was found.
        g_taskManager->DeleteTask(&t, withFiles);
        return true;
    });
}

Result SaveTorrentAs(const TaskId& id, const std::string& path) {
    return On(id, [&path](CTask& t) { return t.SaveTorrentAs(path); });
}

Result SetPriority(const TaskId& id, int32_t priority) {
    return On(id, [priority](CTask& t) {
        t.ChoosePriority(priority);
        // ChoosePriority changes only the task's own fields; the manager has to be told
        // separately.
        g_taskManager->UpdateTask(&t);
        return true;
    });
}

Result SetCatalog(const TaskId& id, const std::string& catalog) {
    return On(id, [&catalog](CTask& t) {
        t.SetCatalog(catalog);
        return true;
    });
}

Result Update(const TaskId& id) {
    return On(id, [](CTask& t) {
        g_taskManager->UpdateTask(&t);
        return true;
    });
}

Result SwapTasks(const TaskId& a, const TaskId& b) {
    CTask* first = Find(a);
    CTask* second = Find(b);
    if (!first || !second) return Result::kNoTask;
    return Done(g_taskManager->SwapTasks(first, second));
}

void PauseAll(const std::vector<TaskId>& shown) {
    if (g_taskManager) g_taskManager->PauseAll(shown);
}

void ResumeAll(const std::vector<TaskId>& shown) {
    if (g_taskManager) g_taskManager->ResumeAll(shown);
}

Result StartAutoRunTasks() {
    if (!g_taskManager) return Result::kNoTask;
    g_taskManager->StartAutoRunTasks();
    return Result::kDone;
}

Result ApplyMaxDownloadingTask() {
    if (!g_taskManager) return Result::kNoTask;
    g_taskManager->ApplyMaxDownloadingTask();
    return Result::kDone;
}

bool TakeExitWhenAllFinished() {
    return g_taskManager && g_taskManager->TakeExitWhenAllFinished();
}

Result SaveDownloadList() {
    if (!g_taskManager) return Result::kNoTask;
    return Done(g_taskManager->SaveDownloadList());
}

CMakerTask* NewMakerTask() {
    if (!g_taskManager) return nullptr;
    auto maker = std::make_unique<CMakerTask>(g_taskManager);
    // The plain pointer is taken before ownership moves to the manager. It is borrowed: the next
    // NewMakerTask or DropMakerTask replaces or drops the object behind it.
    CMakerTask* held = maker.get();
    g_taskManager->SetMakerTask(std::move(maker));
    return held;
}

bool IsMakerTask(const CTask* maker) {
    // Only addresses are compared. Without the null test, a null maker would match whenever the
    // manager holds none.
    return maker && g_taskManager && g_taskManager->GetMakerTask() == maker;
}

Result DropMakerTask(const CTask* maker) {
    if (!IsMakerTask(maker)) return Result::kNoTask;
    g_taskManager->SetMakerTask(nullptr);
    return Result::kDone;
}

int32_t MakerProgress() {
    CTask* maker = g_taskManager ? g_taskManager->GetMakerTask() : nullptr;
    if (!maker || maker->GetDisplayStatus() != CTask::kShowChecking) return -1;
    const int32_t progress = maker->GetStorage().GetProgress();
    // 0 is a real answer, a build that has just begun; any negative figure from the storage is
    // given as -1.
    return progress >= 0 ? progress : -1;
}

Result StopMakerTask() {
    CTask* maker = g_taskManager ? g_taskManager->GetMakerTask() : nullptr;
    if (!maker) return Result::kNoTask;
    return Done(maker->Stop());
}

uint32_t ChangeCount(const TaskId& id) {
    CTask* task = Find(id);
    return task ? g_taskManager->GetChangeCount(task) : 0;
}

uint32_t ListVersion() {
    return g_taskManager ? g_taskManager->GetListVersion() : 0;
}

void SetShownTasksSource(ShownTasksSource source) {
    // Passing an empty function brings the default of ShownTasks back.
    g_shownTasksSource = std::move(source);
}

std::vector<TaskId> ShownTasks() {
    return g_shownTasksSource ? g_shownTasksSource() : List(CTaskManager::kAll);
}

// Only answers, changing nothing: kDone means allowed. The command functions above do not ask it
// first. For a stopped task whose sub-state is not kNoCheck, kStop is allowed, since the check can
// be stopped, while kHashCheck and kShowProperties are refused; kStart looks at the main state
// alone.
Result Allows(const TaskId& id, Command command) {
    return On(id, [command](CTask& t) {
        const int32_t state = t.GetState();
        switch (command) {
            case Command::kStart:
                return state != CTask::kRunning;
            case Command::kStop:
                return state != CTask::kStopped || !NoCheck(t);
            case Command::kPause:
                return NoCheck(t) && (state == CTask::kRunning || state == CTask::kQueued);
            case Command::kResume:
                return NoCheck(t) && state == CTask::kPaused;
            case Command::kHashCheck:
                return NoCheck(t) && state == CTask::kStopped;
            case Command::kAnnounce:
                return NoCheck(t) && state == CTask::kRunning;
            case Command::kShowProperties:
                return NoCheck(t);
        }
        // Reached only by a value that is none of the enumerators.
        return false;
    });
}

// Each group of fields sets one bit: if only Progress and DownloadRate differ, the result is 8 +
// 16 = 24. std::tie compares by reference, so no strings are copied. A field added to TaskSnapshot
// goes unreported until it joins a group, at the same position on both sides.
uint32_t ChangesBetween(const TaskSnapshot& a, const TaskSnapshot& b) {
    uint32_t changed = 0;
    auto mark = [&changed](bool differs, uint32_t bit) {
        if (differs) changed |= bit;
    };
    mark(std::tie(a.DisplayStatus, a.StorageError, a.HasPeerManager) !=
             std::tie(b.DisplayStatus, b.StorageError, b.HasPeerManager),
         kChangedState);
    mark(std::tie(a.ShowName, a.Publisher, a.PublisherUrl, a.Comment, a.InfoHash, a.SaveLocation,
                  a.TorrentFile, a.DownloadFolder) !=
             std::tie(b.ShowName, b.Publisher, b.PublisherUrl, b.Comment, b.InfoHash,
                      b.SaveLocation, b.TorrentFile, b.DownloadFolder),
         kChangedNames);
    mark(std::tie(a.SelectedSize, a.TotalSize, a.PieceSize, a.LeftBytes, a.TotalPieces,
                  a.LeftPieces) != std::tie(b.SelectedSize, b.TotalSize, b.PieceSize, b.LeftBytes,
                                            b.TotalPieces, b.LeftPieces),
         kChangedSizes);
    mark(std::tie(a.Progress, a.CompletePermille, a.Availability) !=
             std::tie(b.Progress, b.CompletePermille, b.Availability),
         kChangedProgress);
    mark(std::tie(a.DownloadRate, a.UploadRate, a.UploadRateKept, a.UploadRateMax, a.TimeLeft,
                  a.AverageUploadRate, a.AverageDownloadRate) !=
             std::tie(b.DownloadRate, b.UploadRate, b.UploadRateKept, b.UploadRateMax, b.TimeLeft,
                      b.AverageUploadRate, b.AverageDownloadRate),
         kChangedRates);
    mark(std::tie(a.MaxConnectedSeeds, a.MaxConnectedPeers, a.ConnectingPeers, a.ConnectedPeers,
                  a.ConnectedSeeds, a.DownloadSlots, a.UploadSlots) !=
             std::tie(b.MaxConnectedSeeds, b.MaxConnectedPeers, b.ConnectingPeers, b.ConnectedPeers,
                      b.ConnectedSeeds, b.DownloadSlots, b.UploadSlots),
         kChangedPeers);
    mark(std::tie(a.Downloaded, a.AllDownloaded, a.Uploaded, a.AllUploaded, a.Rubbish, a.AllRubbish,
                  a.ShareRatio, a.TimeElapsed, a.TimeDlElapsed) !=
             std::tie(b.Downloaded, b.AllDownloaded, b.Uploaded, b.AllUploaded, b.Rubbish,
                      b.AllRubbish, b.ShareRatio, b.TimeElapsed, b.TimeDlElapsed),
         kChangedTotals);
    mark(a.Priority != b.Priority, kChangedPriority);
    mark(a.Catalog != b.Catalog, kChangedCatalog);
    mark(std::tie(a.TrackerDump, a.TrackerStatus) != std::tie(b.TrackerDump, b.TrackerStatus),
         kChangedTrackers);
    mark(std::tie(a.HasOwnConfig, a.IsChatRoom) != std::tie(b.HasOwnConfig, b.IsChatRoom),
         kChangedConfig);
    return changed;
}

bool CTaskReader::Read(const TaskId& id, TaskUpdate& update) {
    TaskSnapshot now;
    if (!GetSnapshot(id, now)) {
        // Forgetting the id here makes a task that comes back later report every part as changed.
        m_last.erase(id);
        return false;
    }
    auto it = m_last.find(id);
    update.id = id;
    // Must come before the store below, which overwrites the snapshot compared here. Without an
    // earlier one there is nothing to compare, so all eleven bits are set (2047).
    update.changed = it == m_last.end() ? uint32_t(kChangedAll) : ChangesBetween(it->second, now);
    update.snapshot = now;
    // The caller's copy is made first, because the move empties `now`.
    m_last[id] = std::move(now);
    return true;
}

void CTaskReader::KeepOnly(const std::vector<TaskId>& ids) {
    const std::set<TaskId> wanted(ids.begin(), ids.end());
    for (auto it = m_last.begin(); it != m_last.end();) {
        // erase returns the element after the removed one, so the loop stays valid while it
        // deletes.
        it = wanted.count(it->first) ? std::next(it) : m_last.erase(it);
    }
}

std::vector<TaskUpdate> CTaskReader::Read(const std::vector<TaskId>& ids) {
    std::vector<TaskUpdate> updates;
    KeepOnly(ids);
    for (const TaskId& id : ids) {
        TaskUpdate update;
        // Unknown ids are skipped, so the result can be shorter than `ids`: match entries by their
        // id, not by position. An id given twice yields two entries, the second compared with the
        // snapshot the first has just stored.
        if (Read(id, update)) updates.push_back(std::move(update));
    }
    return updates;
}

}  // namespace tasks
