#pragma once
// Owns every task: the map by info hash, the list All in the user's order,
// the category lists (Leech, Seed, Reseed, Rooms; each in the order of All),
// the active list, the start queue, the hash-check queue and a count of
// changes per task that the views compare with what they last drew. Queues are served lowest
// priority value first, ties by position in All; one hash check runs at a time. Engine thread only.
//
// task_manager.cpp holds the lists and the policy, download_list.cpp the
// reading and writing of the download list.
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/task_host.h"
#include "engine/task_path_index.h"

class CTask;

class CTaskManager : public ITaskHost {
public:
    enum Category : int32_t {
        kAll = 0,
        kLeech = 1,
        kSeed = 2,
        kReseed = 3,
        kRooms = 4,
    };
    static constexpr time_t kListSaveInterval = 300;
    static constexpr uint32_t kKeepRateSeconds = 300;

    // The engine's parts, for every task it holds; they outlive the manager.
    explicit CTaskManager(TaskServices services = {});
    ~CTaskManager() override;
    CTaskManager(const CTaskManager&) = delete;
    CTaskManager& operator=(const CTaskManager&) = delete;

    // Takes the task when no task has its info hash (true); else the caller
    // keeps it.
    bool AddTask(std::unique_ptr<CTask>& task);
    // Stops the task, deletes its status file, chat log and torrent copy (and
    // with files its data) and deletes it.
    void DeleteTask(CTask* task, bool withFiles);

    bool FindTask(const std::string& infoHash, CTask*& task) const;
    // True only for a running task with no hash check.
    bool FindActiveTask(const std::string& infoHash, CTask*& task) const;
    CTask* FindTask(const std::string& infoHash) const;

    CTask* GetTask(int32_t category, int32_t row) const;
    int32_t IndexOf(int32_t category, const CTask* task) const;
    const std::vector<CTask*>& GetList(int32_t category) const;
    const std::vector<CTask*>& GetActiveList() const override { return m_active; }
    const std::vector<CTask*>& GetStartQueue() const { return m_startQueue; }
    const std::vector<CTask*>& GetCheckQueue() const { return m_checkQueue; }
    bool IsEmpty() const { return m_all.empty(); }

    // The two tasks change places in All and in every category list that
    // holds both; false unless both are listed.
    bool SwapTasks(CTask* a, CTask* b);
    // After every change of a task's state, sub-state or priority.
    void UpdateTask(CTask* task) override;
    // The task's figures changed outside a state change (as when its status
    // file is read lazily): its change count moves.
    void MarkChanged(CTask* task) override;
    // Moves whenever the task's state or figures were marked changed, and
    // whenever a list changed (then every task's count moves).
    uint32_t GetChangeCount(const CTask* task) const;
    // Moves whenever a task joins, leaves or moves in a list.
    uint32_t GetListVersion() const { return m_listVersion; }

    // The running and queued tasks among `shown` (the list the user sees)
    // pause; ResumeAll starts those of them still paused and still shown.
    void PauseAll(const std::vector<std::string>& shown);
    void ResumeAll(const std::vector<std::string>& shown);
    void StartAutoRunTasks();
    void MarkAutoRun();

    // Every 4 s: the engine tick calls this every 100 ms and it runs Tick
    // when more than 4000 ms have passed since the last one.
    void TickIfDue();
    void Tick();
    // Every running task takes its finished storage jobs.
    void CollectStorageResults();
    // Every engine tick: running tasks write the records that are due.
    void WriteDueRecords();
    void RunNextHashCheck() override;
    void ApplyMaxDownloadingTask();
    // False for a complete task; else whether MaxDownloadingTask downloads
    // run already.
    bool IsStartQueueFull(const CTask* task) const override;

    // The list of the task's category as it stands now.
    std::vector<CTask*>& CategoryOf(const CTask* task);
    void AddToCategory(CTask* task);
    void RemoveFromCategories(CTask* task);
    // Both, in sequence: the task's category follows its state.
    void MoveToCategory(CTask* task) override;

    // The download list (download_list.cpp). An allocation failure while it
    // loads keeps the tasks made before it (IsListLoadCutShort); the list
    // file and its backup are then not written until the user adds, deletes
    // or moves a task.
    bool LoadDownloadList(const std::string& path);
    bool IsListLoadCutShort() const { return m_listLoadCutShort; }
    bool WriteDownloadList(const std::string& path);
    bool SaveDownloadList();
    // Monotonic seconds.
    int64_t GetLastListSave() const { return m_lastListSave; }

    // The torrent being made, if any.
    CTask* GetMakerTask() const { return m_makerTask.get(); }
    void SetMakerTask(std::unique_ptr<CTask> task);

    // A task was just stopped by its share ratio.
    void SetAutoStopped() override { m_autoStopped = true; }
    std::unordered_map<std::string, const CTask*> FindPathsAround(
        const CTask& asker, const std::vector<std::string>& paths) override;
    TaskServices GetServices() const override { return m_services; }
    // Raised by Tick when ShutdownWhenAllFinished asks for the program to end;
    // the main window takes it.
    bool TakeExitWhenAllFinished();

private:
    std::vector<CTask*>* ListFor(int32_t category);
    const std::vector<CTask*>* ListFor(int32_t category) const;
    int32_t Resolve(int32_t category) const;
    CTask* PickFromQueue(const std::vector<CTask*>& queue) const;
    int32_t CountDownloading() const;
    int32_t IndexInAll(const CTask* task) const;
    void ListsChanged() { ++m_listVersion; }
    bool LoadListEntries(const std::string& path);

    // First, so the tasks' trackers find it while the tasks go.
    const TaskServices m_services;
    uint32_t m_lastTick;
    std::unique_ptr<CTask> m_makerTask;
    std::map<std::string, std::unique_ptr<CTask>> m_map;
    std::vector<CTask*> m_all;
    std::vector<CTask*> m_leech;
    std::vector<CTask*> m_seed;
    std::vector<CTask*> m_reseed;
    std::vector<CTask*> m_rooms;
    // Monotonic seconds of the last list save; until the first, one is due.
    int64_t m_lastListSave = -kListSaveInterval - 1;
    // PauseAll's tasks, by info hash so that moved rows resume the right task.
    std::vector<std::string> m_pausedRunning;
    std::vector<std::string> m_pausedQueued;
    std::vector<CTask*> m_active;
    std::vector<CTask*> m_startQueue;
    std::vector<CTask*> m_checkQueue;
    std::map<const CTask*, uint32_t> m_changes;
    // The listed tasks by save location; a task is placed again whenever it
    // is marked changed.
    CTaskPathIndex m_paths;
    uint32_t m_listVersion = 0;
    uint32_t m_keepRateStamp;
    bool m_autoStopped = false;
    bool m_exitWhenAllFinished = false;
    bool m_destroying = false;
    // The user deleted a task in this run: a list without tasks may then
    // replace a backup that holds some.
    bool m_userDeletedTask = false;
    bool m_listLoadCutShort = false;
};

// True on the thread that loads the download list, while it does (for a
// test's allocator that fails there).
bool IsLoadingDownloadList();

// The one task manager while the engine runs; null otherwise.
extern CTaskManager* g_taskManager;

namespace platform {
class CEventLoop;
}
// A finished storage job posts to the loop, where g_taskManager's running
// tasks take it (CollectStorageResults); null stops the wake-ups.
void PostStorageWakeupsTo(platform::CEventLoop* loop);
