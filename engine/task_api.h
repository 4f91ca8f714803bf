#pragma once
// The engine's operations on tasks for the windows and the hosts, each naming
// its task by id (the task's 20-byte info hash), so that no caller depends on
// where a task stands in a list. Each call returns its own result; one on an
// id the engine does not know (or while there is no task manager) returns
// kNoTask and touches nothing. Engine thread only.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/task_snapshot.h"

class CMakerTask;
class CTask;

namespace tasks {

using TaskId = std::string;

enum class Result : int8_t {
    kDone,     // the command ran and succeeded, or the command is allowed
    kRefused,  // the task said no, or the command is not allowed now
    kNoTask,
};

inline bool Succeeded(Result result) {
    return result == Result::kDone;
}

// The category lists, numbered as the engine numbers them.
inline constexpr int32_t kAll = 0;
inline constexpr int32_t kLeech = 1;
inline constexpr int32_t kSeed = 2;
inline constexpr int32_t kReseed = 3;
inline constexpr int32_t kRooms = 4;

// Whether there are tasks to reach: the task manager exists, from the
// engine's start until its exit.
bool Available();

// The ids of a category's tasks (0 All ... 4 Rooms), in the engine's order
// (the order of All); empty without a task manager or for another number.
std::vector<TaskId> List(int32_t category);
bool Exists(const TaskId& id);
// Running, or its files being checked: its figures move by themselves.
bool IsActive(const TaskId& id);
// Whether any task is, as IsActive says.
bool AnyActive();
bool GetSnapshot(const TaskId& id, TaskSnapshot& snapshot);
// The task itself, for the shell's adapters that read and change what these
// calls do not cover (a task's sheets, its detail lists); null for an id
// the engine does not know.
CTask* Find(const TaskId& id);

// Commands. A start or stop that succeeds marks the auto-run and saves the
// download list; the others save nothing.
Result Start(const TaskId& id, bool startNow);
Result Stop(const TaskId& id);
Result Pause(const TaskId& id);
Result Announce(const TaskId& id);
Result HashCheck(const TaskId& id);
Result Delete(const TaskId& id, bool withFiles);
Result SaveTorrentAs(const TaskId& id, const std::string& path);
Result SetPriority(const TaskId& id, int32_t priority);
Result SetCatalog(const TaskId& id, const std::string& catalog);
// After the caller changed the task's state, sub-state or priority, or its
// files' priorities: the lists and queues follow and its change count moves.
Result Update(const TaskId& id);

// The two tasks change places in the engine's order (All, and the category
// list that holds both); kNoTask unless both are known.
Result SwapTasks(const TaskId& a, const TaskId& b);
// The running and queued tasks of `shown` (the list the user sees, in its
// order) pause; ResumeAll starts those of them still paused and still shown.
void PauseAll(const std::vector<TaskId>& shown);
void ResumeAll(const std::vector<TaskId>& shown);
// The tasks marked to run (AutoRun, kept from the last run) start.
Result StartAutoRunTasks();
// After a change of MaxDownloadingTask: running downloads beyond it (the
// later in the order of All) go back to the start queue, queued ones start
// while there is room.
Result ApplyMaxDownloadingTask();
// Whether ShutdownWhenAllFinished asked for the program to end since the
// last call.
bool TakeExitWhenAllFinished();
// The download list is written to its file; kRefused when it was not.
Result SaveDownloadList();

// The torrent being made: at most one, held by the engine. NewMakerTask
// replaces the one held by an empty one and gives it (null without a task
// manager); DropMakerTask drops `maker` when it is the one held.
CMakerTask* NewMakerTask();
bool IsMakerTask(const CTask* maker);
Result DropMakerTask(const CTask* maker);
// The held maker's hash build in permille; -1 while none is building.
int32_t MakerProgress();
// Stops the held maker task; kNoTask when there is none.
Result StopMakerTask();

// Moves whenever the task's state or figures changed in a way its row shows
// (a state, sub-state or priority change, a status file read late) and
// whenever a list changed; 0 for an unknown id.
uint32_t ChangeCount(const TaskId& id);
// Moves whenever a task joins, leaves or moves in a list.
uint32_t ListVersion();

// The tasks the user sees, for what the engine does with "the tasks shown"
// (the network policy's look at their trackers). The desktop program gives
// its task list's; without a source, every task (All).
using ShownTasksSource = std::function<std::vector<TaskId>()>;
void SetShownTasksSource(ShownTasksSource source);
std::vector<TaskId> ShownTasks();

// Whether a command may be given to the task now.
enum class Command : int8_t {
    kStart,
    kStop,
    kPause,
    kResume,
    kHashCheck,
    kAnnounce,
    kShowProperties,
};
Result Allows(const TaskId& id, Command command);

// Which parts of a task's snapshot changed since a reader's last read.
enum TaskChange : uint32_t {
    kChangedState = 1u << 0,     // DisplayStatus, StorageError, HasPeerManager
    kChangedNames = 1u << 1,     // name, publisher, comment, files and folders
    kChangedSizes = 1u << 2,     // sizes, pieces, bytes left
    kChangedProgress = 1u << 3,  // Progress, CompletePermille, Availability
    kChangedRates = 1u << 4,     // the rates now, kept and allowed, time left
    kChangedPeers = 1u << 5,     // peer and seed counts, slots
    kChangedTotals = 1u << 6,    // bytes moved, rubbish, share ratio, times
    kChangedPriority = 1u << 7,
    kChangedCatalog = 1u << 8,
    kChangedTrackers = 1u << 9,
    kChangedConfig = 1u << 10,  // HasOwnConfig, IsChatRoom
    kChangedAll = (1u << 11) - 1,
};

uint32_t ChangesBetween(const TaskSnapshot& before, const TaskSnapshot& after);

struct TaskUpdate {
    TaskId id;
    TaskSnapshot snapshot;
    uint32_t changed = 0;  // TaskChange bits; all of them on a first read
};

// One reader's view of the tasks: each read says what changed since this
// reader's previous read of the same task. The reader belongs to its caller
// (a view, the tray), so two readers never take each other's changes.
class CTaskReader {
public:
    // False for an id the engine does not know; the reader then forgets it.
    bool Read(const TaskId& id, TaskUpdate& update);
    // The tasks of `ids` that the engine knows, in that order; tasks the
    // reader saw before and that are not in `ids` are forgotten.
    std::vector<TaskUpdate> Read(const std::vector<TaskId>& ids);
    // Tasks not in `ids` are forgotten (a reader that reads task by task
    // lets go of the tasks that left its list).
    void KeepOnly(const std::vector<TaskId>& ids);
    // The next read of the task reports every part as changed.
    void Forget(const TaskId& id) { m_last.erase(id); }
    void ForgetAll() { m_last.clear(); }

private:
    std::map<TaskId, TaskSnapshot> m_last;
};

}  // namespace tasks
