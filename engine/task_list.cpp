/*
 * Operations on listed tasks addressed by row rather than by pointer, so a caller needs no CTask
 * of its own. A row is looked up in the task manager at the moment of the call, and the operation
 * then runs on the task found there. A false result has two meanings: no such row, which also sets
 * the caller's error word, or a refusal or "no" from the task itself, which leaves that word
 * alone. Starts and stops that succeed also bring the saved download list up to date.
 */
#include "engine/task_list.h"

#include <functional>

#include "engine/task.h"
#include "engine/task_manager.h"
#include "engine/task_snapshot.h"

namespace {

int32_t g_lastError = 0;

CTask* Find(int32_t category, int32_t index, int32_t* error) {
    CTask* task = g_taskManager ? g_taskManager->GetTask(category, index) : nullptr;
    // Written only on failure and not cleared on success, so an old error stays until the caller
    // resets it.
    if (!task && error) *error = kTaskListBadIndex;
    return task;
}

// Runs the operation on the task at the current list's row; false with the
// error word set when there is none.
bool OnTask(int32_t index, int32_t* error, const std::function<bool(CTask&)>& operation) {
    CTask* task = Find(CTaskManager::kCurrent, index, error);
    return task && operation(*task);
}

// After a start or stop: the run marks and the list on disk follow.
bool SavedOnSuccess(bool ok) {
    // A failed start or stop leaves both the run marks and the saved list as they were.
    if (ok && g_taskManager) {
        g_taskManager->MarkAutoRun();
        g_taskManager->SaveDownloadList();
    }
    return ok;
}

// False also while a check is queued or paused, not just while one runs.
bool NoCheck(const CTask& task) {
    return task.GetSubState() == CTask::kNoCheck;
}

}  // namespace

// Handed out by reference, so a caller can reset it or pass its address as the error argument.
int32_t& TaskListLastError() {
    return g_lastError;
}

int32_t TaskListGetCount() {
    return g_taskManager ? int32_t(g_taskManager->GetList(CTaskManager::kCurrent).size()) : 0;
}

bool TaskListGetInfo(int32_t category, int32_t index, TaskSnapshot& snapshot, int32_t* error) {
    CTask* task = Find(category, index, error);
    if (!task) return false;
    FillTaskSnapshot(*task, snapshot);
    return true;
}

bool TaskListNeedsRefresh(int32_t index, int32_t* error) {
    // The manager needs no null test in these operations: OnTask found the task through it.
    return OnTask(index, error, [](CTask& t) { return g_taskManager->NeedsRefresh(&t); });
}

bool TaskListStart(int32_t index, int32_t* error, bool startNow) {
    return OnTask(index, error, [startNow](CTask& t) {
        // Only a queued task may jump the queue; with startNow on a stopped one, Start still
        // applies the limit and may queue it.
        const bool now = startNow && t.GetState() == CTask::kQueued;
        return SavedOnSuccess(now ? t.StartNow(false) : t.Start(false));
    });
}

bool TaskListStop(int32_t index, int32_t* error) {
    return OnTask(index, error, [](CTask& t) { return SavedOnSuccess(t.Stop()); });
}

bool TaskListPause(int32_t index, int32_t* error) {
    return OnTask(index, error, [](CTask& t) { return t.Pause(); });
}

bool TaskListAnnounce(int32_t index, int32_t* error) {
    return OnTask(index, error, [](CTask& t) { return t.Announce(); });
}

bool TaskListHashCheck(int32_t index, int32_t* error) {
    // True also when another task is being checked: this one then waits as kCheckQueued.
    return OnTask(index, error, [](CTask& t) { return t.StartHashCheck(); });
}

bool TaskListDelete(int32_t index, int32_t* error, bool withFiles) {
    return OnTask(index, error, [&](CTask&) {
        // Deletion goes by row, so the lookup before it serves to report a bad index.
        g_taskManager->DeleteTaskAt(index, withFiles);
        return true;
    });
}

bool TaskListSaveTorrentAs(int32_t index, int32_t* error, const std::string& path) {
    return OnTask(index, error, [&](CTask& t) { return t.SaveTorrentAs(path); });
}

bool TaskListSetPriority(int32_t index, int32_t* error, int32_t priority) {
    return OnTask(index, error, [priority](CTask& t) {
        t.SetPriority(priority);
        // The manager must hear of every priority change, so that its lists follow.
        g_taskManager->UpdateTask(&t);
        return true;
    });
}

bool TaskListSetCatalog(int32_t index, int32_t* error, const std::string& catalog) {
    return OnTask(index, error, [&](CTask& t) {
        t.SetCatalog(catalog);
        return true;
    });
}

bool TaskListCanStart(int32_t index, int32_t* error) {
    return OnTask(index, error, [](CTask& t) { return t.GetState() != CTask::kRunning; });
}

bool TaskListCanStop(int32_t index, int32_t* error) {
    // A stopped task can still have a check queued, running or paused, and Stop is what cancels
    // it.
    return OnTask(index, error,
                  [](CTask& t) { return t.GetState() != CTask::kStopped || !NoCheck(t); });
}

bool TaskListCanPause(int32_t index, int32_t* error) {
    return OnTask(index, error, [](CTask& t) {
        return NoCheck(t) && (t.GetState() == CTask::kRunning || t.GetState() == CTask::kQueued);
    });
}

bool TaskListCanResume(int32_t index, int32_t* error) {
    return OnTask(index, error,
                  [](CTask& t) { return NoCheck(t) && t.GetState() == CTask::kPaused; });
}

bool TaskListCanHashCheck(int32_t index, int32_t* error) {
    return OnTask(index, error,
                  [](CTask& t) { return NoCheck(t) && t.GetState() == CTask::kStopped; });
}

bool TaskListCanAnnounce(int32_t index, int32_t* error) {
    return OnTask(index, error,
                  [](CTask& t) { return NoCheck(t) && t.GetState() == CTask::kRunning; });
}

bool TaskListCanShowProperties(int32_t index, int32_t* error) {
    return OnTask(index, error, [](CTask& t) { return NoCheck(t); });
}
