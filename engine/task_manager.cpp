/*
 * Keeps the tasks and decides which of them run, wait or check their data. The map by info hash
 * owns the tasks, while the lists and queues hold bare pointers, so a pointer must leave all of
 * them before its task is destroyed. A task reports each change through UpdateTask, which refiles
 * it in the active list and the two queues and may start a waiting one. TickIfDue paces Tick,
 * which drives the active tasks, saves the list and can start a queued task when downloading is
 * slow. Starting, stopping or ticking a task can call back into the manager, so loops that do so
 * mostly walk a copy.
 */
#include "engine/task_manager.h"

#include <algorithm>
#include <utility>

#include "core/paths.h"
#include "core/settings.h"
#include "engine/task.h"
#include "net/connection_manager.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "storage/storage_workers.h"

CTaskManager* g_taskManager = nullptr;

namespace {

// The pointer is compared, not followed, so loops over a copied list can ask about a task that may
// have been deleted meanwhile.
bool Contains(const std::vector<CTask*>& list, const CTask* task) {
    return std::find(list.begin(), list.end(), task) != list.end();
}

void Remove(std::vector<CTask*>& list, const CTask* task) {
    list.erase(std::remove(list.begin(), list.end(), task), list.end());
}

// In the list exactly when `in`.
void KeepInStep(std::vector<CTask*>& list, CTask* task, bool in) {
    if (in) {
        if (!Contains(list, task)) list.push_back(task);
    } else {
        Remove(list, task);
    }
}

}  // namespace

CTaskManager::CTaskManager(TaskServices services) : m_services(services) {
    // Both waits begin at construction: the first Tick comes after more than 4 seconds, and the
    // slow-download rule counts from here.
    m_lastTick = m_keepRateStamp = platform::GetTickCount();
}

CTaskManager::~CTaskManager() {
    // Set first, because tasks that stop during destruction still call back: UpdateTask,
    // MarkChanged and Tick then return at once.
    m_destroying = true;
    m_makerTask.reset();
    m_checkQueue.clear();
    m_startQueue.clear();
    m_active.clear();
    m_changes.clear();
    // Ownership moves to a local vector, so the tasks go in the order of All and the map and lists
    // are already empty while they do.
    std::vector<std::unique_ptr<CTask>> tasks;
    tasks.reserve(m_all.size());
    for (CTask* task : m_all) {
        auto it = m_map.find(task->GetInfoHash());
        if (it != m_map.end()) tasks.push_back(std::move(it->second));
    }
    m_all.clear();
    m_map.clear();
    m_leech.clear();
    m_seed.clear();
    m_reseed.clear();
    m_rooms.clear();
    // Each task stops as it goes; no longer in All, it starts no queued one.
    for (auto& task : tasks) task.reset();
}

// --- lists -------------------------------------------------------------------

int32_t CTaskManager::Resolve(int32_t category) const {
    // Any number outside 0 to 4 means Leech, so -1 and 5 both give m_leech and ListFor has a list
    // for every input.
    if (category < 0 || category > kRooms) return kLeech;
    return category;
}

const std::vector<CTask*>* CTaskManager::ListFor(int32_t category) const {
    switch (Resolve(category)) {
        case kAll:
            return &m_all;
        case kSeed:
            return &m_seed;
        case kReseed:
            return &m_reseed;
        case kRooms:
            return &m_rooms;
        default:
            return &m_leech;
    }
}

std::vector<CTask*>* CTaskManager::ListFor(int32_t category) {
    // as_const picks the const overload; without it this function would call itself without end.
    return const_cast<std::vector<CTask*>*>(std::as_const(*this).ListFor(category));
}

const std::vector<CTask*>& CTaskManager::GetList(int32_t category) const {
    return *ListFor(category);
}

CTask* CTaskManager::GetTask(int32_t category, int32_t row) const {
    const std::vector<CTask*>& list = GetList(category);
    if (row < 0 || size_t(row) >= list.size()) return nullptr;
    return list[size_t(row)];
}

int32_t CTaskManager::IndexOf(int32_t category, const CTask* task) const {
    const std::vector<CTask*>& list = GetList(category);
    auto it = std::find(list.begin(), list.end(), task);
    return it == list.end() ? -1 : int32_t(it - list.begin());
}

int32_t CTaskManager::IndexInAll(const CTask* task) const {
    return IndexOf(kAll, task);
}

// On failure the caller's pointer is left as it was.
bool CTaskManager::FindTask(const std::string& infoHash, CTask*& task) const {
    auto it = m_map.find(infoHash);
    if (it == m_map.end()) return false;
    task = it->second.get();
    return true;
}

CTask* CTaskManager::FindTask(const std::string& infoHash) const {
    CTask* task = nullptr;
    return FindTask(infoHash, task) ? task : nullptr;
}

bool CTaskManager::FindActiveTask(const std::string& infoHash, CTask*& task) const {
    // The task is handed out even when the result is false because it is not running or is being
    // checked, so callers must go by the result and not by the pointer.
    if (!FindTask(infoHash, task)) return false;
    return task->GetState() == CTask::kRunning && task->GetSubState() == CTask::kNoCheck;
}

bool CTaskManager::AddTask(std::unique_ptr<CTask>& task) {
    if (!task || m_map.count(task->GetInfoHash())) return false;
    // Room first: a task is in every list it belongs to or in none, also
    // when memory runs out here. Only those lists: the others keep no room
    // for tasks that never enter them.
    for (std::vector<CTask*>* list : {&m_all, &CategoryOf(task.get())}) {
        list->reserve(list->size() + 1);
    }
    // Taken before the move into the map, which leaves the caller's pointer empty.
    CTask* raw = task.get();
    raw->SetHost(this);
    m_paths.Place(raw);
    // If the map cannot take the task, its place in the path index is withdrawn, so the index
    // holds no task that was never listed.
    try {
        m_map.emplace(raw->GetInfoHash(), std::move(task));
    } catch (...) {
        m_paths.Remove(raw);
        throw;
    }
    // All comes first, because AddToCategory sorts by the position in All. The room reserved above
    // means that neither insertion has to allocate.
    m_all.push_back(raw);
    AddToCategory(raw);
    m_listLoadCutShort = false;
    return true;
}

std::unordered_map<std::string, const CTask*> CTaskManager::FindPathsAround(
    const CTask& asker, const std::vector<std::string>& paths) {
    // Only a listed asker is placed again, so that the search uses its present location. One
    // outside All, such as the maker task, is searched for without entering the index.
    for (CTask* task : m_all) {
        if (task == &asker) m_paths.Place(task);
    }
    return m_paths.FindPathsAround(asker, paths);
}

std::vector<CTask*>& CTaskManager::CategoryOf(const CTask* task) {
    // The room test comes first, so a chat room stays in Rooms even when it counts as complete.
    return task->IsChatRoom() ? m_rooms : task->IsComplete() ? m_seed : m_leech;
}

void CTaskManager::AddToCategory(CTask* task) {
    std::vector<CTask*>& list = CategoryOf(task);
    if (!Contains(list, task)) {
        const int32_t position = IndexInAll(task);
        // Inserted before the first task that stands later in All. With All as A, B, C and a list
        // of A, C, task B at position 1 goes in front of C at position 2.
        auto at = std::find_if(list.begin(), list.end(),
                               [&](CTask* other) { return IndexInAll(other) > position; });
        list.insert(at, task);
    }
    ListsChanged();
}

void CTaskManager::RemoveFromCategories(CTask* task) {
    // Every category is cleared, because CategoryOf names only the list that fits the task now,
    // not the one it was filed in earlier.
    Remove(m_seed, task);
    Remove(m_leech, task);
    Remove(m_reseed, task);
    Remove(m_rooms, task);
    ListsChanged();
}

void CTaskManager::MoveToCategory(CTask* task) {
    RemoveFromCategories(task);
    AddToCategory(task);
}

void CTaskManager::DeleteTask(CTask* task, bool withFiles) {
    if (!task || !Contains(m_all, task)) return;
    // The status file holds the file list the deletion needs.
    task->LoadStatusOnce();
    // Stopped before its files are removed, and while it is still in All, so that UpdateTask
    // accepts the change and can give the freed slot to a queued task.
    task->Stop();
    if (withFiles) {
        task->DeleteDownloadedFiles();
    } else if (SettingInt<Setting::RemoveZeroFileOnDelete>() != 0 && !task->GetRecord().SeedOnly) {
        task->RemoveEmptyFiles();
    }
    task->DeleteStatusFiles();
    const std::string chatLog = task->GetChatLogPath();
    if (FileExists(chatLog)) DeleteFileSafe(chatLog);
    // Only our own copy in the profile folder; never the user's file.
    if (task->GetRecord().TorrentRelativePath &&
        IsPathBelow(task->GetTorrentFilePath(), GetProgramDirectory())) {
        DeleteFileSafe(task->GetTorrentFilePath());
    }

    m_userDeletedTask = true;
    m_listLoadCutShort = false;
    RemoveFromCategories(task);
    Remove(m_all, task);
    Remove(m_active, task);
    Remove(m_startQueue, task);
    Remove(m_checkQueue, task);
    // The counts are keyed by address; a later task made at the same address would otherwise
    // inherit this one's count.
    m_changes.erase(task);
    m_paths.Remove(task);
    auto it = m_map.find(task->GetInfoHash());
    if (it != m_map.end() && it->second.get() == task) {
        // The owner moves to a local, so the task is destroyed at the end of this block, when no
        // list and no map entry refers to it.
        std::unique_ptr<CTask> owned = std::move(it->second);
        m_map.erase(it);
    }
}

bool CTaskManager::SwapTasks(CTask* a, CTask* b) {
    if (!a || !b || !Contains(m_all, a) || !Contains(m_all, b)) return false;
    for (std::vector<CTask*>* list : {&m_all, &m_leech, &m_seed, &m_reseed, &m_rooms}) {
        auto i = std::find(list->begin(), list->end(), a);
        auto j = std::find(list->begin(), list->end(), b);
        if (i != list->end() && j != list->end()) std::iter_swap(i, j);
    }
    m_listLoadCutShort = false;
    ListsChanged();
    return true;
}

void CTaskManager::MarkChanged(CTask* task) {
    if (m_destroying || !Contains(m_all, task)) return;
    ++m_changes[task];
    // The save location may be among the changes, so the path index is brought up to date as well.
    m_paths.Place(task);
}

uint32_t CTaskManager::GetChangeCount(const CTask* task) const {
    auto it = m_changes.find(task);
    // The sum moves with either part. With a list version of 7 and 3 changes of its own a task
    // shows 10; a task added elsewhere makes it 11.
    return m_listVersion + (it == m_changes.end() ? 0 : it->second);
}

// --- queues ------------------------------------------------------------------

CTask* CTaskManager::PickFromQueue(const std::vector<CTask*>& queue) const {
    CTask* best = nullptr;
    // Walking All instead of the queue settles ties: only a strictly lower value replaces the
    // best, so priorities 2, 1, 1 pick the second task. An empty queue gives null.
    for (CTask* task : m_all) {
        if (!Contains(queue, task)) continue;
        if (!best || task->GetPriority() < best->GetPriority()) best = task;
    }
    return best;
}

int32_t CTaskManager::CountDownloading() const {
    // UpdateTask keeps a paused task in the active list only while its hash check runs, so an
    // ordinary paused download takes no slot here.
    return int32_t(std::count_if(m_active.begin(), m_active.end(), [](const CTask* t) {
        return (t->GetState() == CTask::kRunning || t->GetState() == CTask::kPaused) &&
               !t->IsComplete();
    }));
}

bool CTaskManager::IsStartQueueFull(const CTask* task) const {
    if (task->IsComplete()) return false;
    return CountDownloading() >= SettingInt<Setting::MaxDownloadingTask>();
}

void CTaskManager::UpdateTask(CTask* task) {
    if (m_destroying || !Contains(m_all, task)) return;
    ++m_changes[task];
    m_paths.Place(task);
    // The three lists are derived from the task's present state alone, so calling this again
    // without a change neither duplicates nor loses an entry.
    KeepInStep(m_active, task,
               task->GetState() == CTask::kRunning || task->GetSubState() == CTask::kChecking);
    KeepInStep(m_checkQueue, task, task->GetSubState() == CTask::kCheckQueued);
    KeepInStep(m_startQueue, task, task->GetState() == CTask::kQueued);
    // At most one task is started per call. Its own change of state brings another call, which
    // serves the next one while slots remain.
    if (m_startQueue.empty() || CountDownloading() >= SettingInt<Setting::MaxDownloadingTask>()) {
        return;
    }
    CTask* next = PickFromQueue(m_startQueue);
    // A queued task that cannot start leaves the queue, so the others move on.
    if (next && !next->Start(false) && next->GetState() == CTask::kQueued) next->Stop();
}

void CTaskManager::PauseAll(const std::vector<std::string>& shown) {
    std::vector<CTask*> current;
    for (const std::string& id : shown) {
        if (CTask* task = FindTask(id)) current.push_back(task);
    }
    // Queued tasks are paused before running ones. With a limit of 1, pausing the running task
    // first would free its slot and UpdateTask would start the queued one in the middle of
    // pausing.
    for (CTask* task : current) {
        if (task->GetState() != CTask::kQueued) continue;
        task->Pause();
        // The remembered hashes add up over several calls until ResumeAll takes them.
        m_pausedQueued.push_back(task->GetInfoHash());
    }
    for (CTask* task : current) {
        if (task->GetState() != CTask::kRunning) continue;
        task->Pause();
        m_pausedRunning.push_back(task->GetInfoHash());
    }
}

void CTaskManager::ResumeAll(const std::vector<std::string>& shown) {
    auto pausedInCurrent = [&](const std::string& hash) -> CTask* {
        CTask* task = FindTask(hash);
        if (!task || std::find(shown.begin(), shown.end(), hash) == shown.end()) return nullptr;
        // A paused task that is being checked or waits for a check is left alone.
        if (task->GetState() != CTask::kPaused || task->GetSubState() != CTask::kNoCheck) {
            return nullptr;
        }
        return task;
    };
    // Both lists are emptied before anything starts, so each pause is resumed once; tasks no
    // longer shown or paused are forgotten too.
    const std::vector<std::string> running = std::move(m_pausedRunning);
    const std::vector<std::string> queued = std::move(m_pausedQueued);
    m_pausedRunning.clear();
    m_pausedQueued.clear();
    // Tasks that were running start first and get the slots ahead of those that were only queued.
    for (const std::string& hash : running) {
        if (CTask* task = pausedInCurrent(hash)) task->Start(false);
    }
    for (const std::string& hash : queued) {
        if (CTask* task = pausedInCurrent(hash)) task->Enqueue();
    }
}

void CTaskManager::StartAutoRunTasks() {
    // Starts follow the order of All, so earlier tasks get the download slots first.
    const std::vector<CTask*> all = m_all;
    for (CTask* task : all) {
        if (task->GetRecord().AutoRun) task->Start(false);
    }
}

void CTaskManager::MarkAutoRun() {
    for (CTask* task : m_all) {
        task->RememberAutoRun();
    }
}

void CTaskManager::TickIfDue() {
    const uint32_t now = platform::GetTickCount();
    // Unsigned subtraction survives the wrap of the 32-bit counter: from 0xFFFFF000 to 0x00000FA0
    // it gives 8096 ms, and the tick is due.
    if (now - m_lastTick <= 4000) return;
    m_lastTick = now;
    Tick();
}

void CTaskManager::CollectStorageResults() {
    if (m_destroying) return;
    const std::vector<CTask*> active = m_active;
    for (CTask* task : active) {
        if (Contains(m_all, task)) task->CollectStorageResults();
    }
}

void CTaskManager::WriteDueRecords() {
    if (m_destroying) return;
    // This walks the live list, so writing records must not lead to UpdateTask adding or removing
    // an active task.
    for (CTask* task : m_active) task->WriteDueRecords();
}

void PostStorageWakeupsTo(platform::CEventLoop* loop) {
    if (loop == nullptr) {
        SetStorageWakeup(nullptr);
        return;
    }
    // The loop is captured as a bare pointer, so it must outlive the wake-ups; pass null before it
    // goes.
    SetStorageWakeup([loop] {
        loop->Post([] {
            AcknowledgeStorageWakeup();
            // The global is read when the posted call runs, so a wake-up that arrives after the
            // manager is gone collects nothing.
            if (g_taskManager) g_taskManager->CollectStorageResults();
        });
    });
}

void CTaskManager::Tick() {
    if (m_destroying) return;
    if (m_makerTask) m_makerTask->Tick();
    const std::vector<CTask*> active = m_active;
    bool statusSaved = false;
    for (CTask* task : active) {
        // A tick may start or stop other tasks; tick only those still owned.
        if (!Contains(m_all, task)) continue;
        const int64_t lastSave = task->GetLastStatusSave();
        task->Tick();
        statusSaved =
            statusSaved || (Contains(m_all, task) && task->GetLastStatusSave() != lastSave);
    }
    // The list's sizes are what the rows show until a task reads its status
    // file: kept as new as the newest status file, a start after a crash
    // does not show an older state first.
    if (statusSaved) SaveDownloadList();

    const int32_t keepRate = SettingInt<Setting::GlobalKeepDownloadRate>();
    if (!m_startQueue.empty() && keepRate != 0) {
        const uint32_t now = platform::GetTickCount();
        CConnectionManager* connections = GetConnectionManager();
        const int64_t rate = connections ? connections->m_downloadMeter.GetRate() : 0;
        if (rate > keepRate) m_keepRateStamp = now;
        // Applies once the rate has not exceeded the setting for over 300 whole seconds: 300999 ms
        // still counts as 300, 301000 ms passes. The stamp moves only when the rate is above the
        // setting, so until then each Tick takes one more task from the queue.
        if ((now - m_keepRateStamp) / 1000 > kKeepRateSeconds) {
            if (CTask* next = PickFromQueue(m_startQueue)) {
                if (!next->StartNow(false) && next->GetState() == CTask::kQueued) next->Stop();
            }
        }
    }

    if (!m_active.empty() && platform::MonotonicSeconds() - m_lastListSave > kListSaveInterval) {
        SaveDownloadList();
    }

    if (m_autoStopped) {
        // Cleared whether or not other tasks are active, so the exit is raised only if a
        // share-ratio stop leaves the active list empty by this point.
        m_autoStopped = false;
        if (SettingInt<Setting::ShutdownWhenAllFinished>() != 0 && m_active.empty()) {
            m_exitWhenAllFinished = true;
        }
    }
}

bool CTaskManager::TakeExitWhenAllFinished() {
    const bool raised = m_exitWhenAllFinished;
    m_exitWhenAllFinished = false;
    return raised;
}

void CTaskManager::RunNextHashCheck() {
    // Each pass returns or stops the task it picked, which takes that task out of the check queue,
    // so tasks that cannot be checked do not block the rest.
    while (!m_destroying) {
        Tick();
        if (m_checkQueue.empty()) return;
        if (std::any_of(m_active.begin(), m_active.end(),
                        [](const CTask* t) { return t->GetSubState() == CTask::kChecking; })) {
            return;
        }
        CTask* next = PickFromQueue(m_checkQueue);
        if (!next) return;
        if (next->StartHashCheck()) return;
        next->Stop();
    }
}

void CTaskManager::ApplyMaxDownloadingTask() {
    std::vector<int32_t> positions;
    // Sorted positions make the tasks earliest in All keep their slots, whatever order they became
    // active in.
    for (CTask* task : m_active) positions.push_back(IndexInAll(task));
    std::sort(positions.begin(), positions.end());
    const int32_t limit = SettingInt<Setting::MaxDownloadingTask>();
    int32_t count = 0;
    for (int32_t position : positions) {
        if (position < 0) continue;
        CTask* task = m_all[size_t(position)];
        if (task->GetState() != CTask::kRunning || task->IsComplete()) continue;
        // With a limit of 2 and four running downloads, the third raises the count to 3, is
        // stopped and sent through the normal start again, and the count returns to 2; the fourth
        // goes the same way.
        if (++count > limit) {
            task->Stop();
            task->Start(false);
            --count;
        }
    }
    while (!m_startQueue.empty() && count < limit) {
        CTask* next = PickFromQueue(m_startQueue);
        if (!next) break;
        if (!next->Start(false) && next->GetState() == CTask::kQueued) next->Stop();
        // A task that stays queued ends the loop, since PickFromQueue would name the same one
        // again.
        if (next->GetState() == CTask::kQueued) break;
        ++count;
    }
}

void CTaskManager::SetMakerTask(std::unique_ptr<CTask> task) {
    // The maker task gets the host but enters neither the map nor All, so UpdateTask and
    // MarkChanged ignore it and Tick drives it separately.
    if (task) task->SetHost(this);
    m_makerTask = std::move(task);
}

bool CTaskManager::SaveDownloadList() {
    if (!g_settings) return false;
    return WriteDownloadList(SettingString<Setting::VarnowenDownloadsFile>());
}
