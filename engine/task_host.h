#pragma once
// What a task needs of the manager that holds it: the active tasks (one hash
// check at a time), the start queue's limit, word of its changes so the
// lists and queues follow, and the engine's parts its trackers and peers
// work with.
// The task manager implements it, so a task never includes the manager above
// it; tests give a fake or none. Engine thread only.
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/tracker_host.h"

class CSlotAutoTuner;
class CTask;
class IEngineCoreServices;
class ITaskBackend;

// The engine's parts a task works with, which outlive every task: its
// trackers' parts, the running core (who we are, the UDP endpoint), the
// slot tuner's connection counts and the backend that makes the task's
// storage and, while it runs, its peer manager. Any may be missing (a
// manager with no engine around it, as in a test), and every use checks; a
// task made with no backend has no storage of its own.
struct TaskServices {
    TrackerServices trackers{};
    IEngineCoreServices* core = nullptr;
    const CSlotAutoTuner* slotTuner = nullptr;
    ITaskBackend* backend = nullptr;
};

class ITaskHost {
public:
    virtual ~ITaskHost() = default;

    virtual const std::vector<CTask*>& GetActiveList() const = 0;
    // False for a complete task; else whether MaxDownloadingTask downloads
    // run already.
    virtual bool IsStartQueueFull(const CTask* task) const = 0;
    // After every change of a task's state, sub-state or priority.
    virtual void UpdateTask(CTask* task) = 0;
    // The task's figures changed outside a state change (as when its status
    // file is read lazily): its change count moves.
    virtual void MarkChanged(CTask* task) = 0;
    // The task's category follows its state.
    virtual void MoveToCategory(CTask* task) = 0;
    // A hash check ended or gave way: the next queued one starts.
    virtual void RunNextHashCheck() = 0;
    // A task was just stopped by its share ratio.
    virtual void SetAutoStopped() = 0;
    // Canonical path -> task, for every file (plain and unfinished name) of
    // the other listed tasks placed at or above these canonical paths; empty
    // without a manager that lists tasks.
    virtual std::unordered_map<std::string, const CTask*> FindPathsAround(
        const CTask& /*asker*/, const std::vector<std::string>& /*paths*/) {
        return {};
    }
    // None without an engine around the manager.
    virtual TaskServices GetServices() const { return {}; }
};
