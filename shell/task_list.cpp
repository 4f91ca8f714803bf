/*
 * Turns a row number from a view into a task id and passes that id to the engine's operation. Find
 * does the lookup; the commands and their enablers go through OnRow, which also folds the engine's
 * result into a bool and the error word, while the two reads call Find themselves. The row is
 * looked up afresh on each call, so a row number holds only until the list changes. False with an
 * unchanged error word means that the row named a task but the operation did not succeed.
 */
#include "shell/task_list.h"

#include <functional>

#include "engine/task_api.h"
#include "shell/shown_tasks.h"

namespace {

// The id of the task at the row of a category list; empty with the error
// word set when there is none.
tasks::TaskId Find(int32_t category, int32_t index, int32_t* error) {
    tasks::TaskId id;
    if (category == kTaskListCurrent) {
        // With no shown list the id stays empty, so the caller gets the bad-index error rather
        // than a crash.
        if (g_shownTasks) id = g_shownTasks->IdAt(index);
    } else {
        const std::vector<tasks::TaskId> ids = tasks::List(category);
        // In a list of three ids, rows -1 and 3 both leave the id empty.
        if (index >= 0 && size_t(index) < ids.size()) id = ids[size_t(index)];
    }
    if (id.empty() && error) *error = kTaskListBadIndex;
    return id;
}

// The id operation on the task at the current list's row; false with the
// error word set when there is none.
bool OnRow(int32_t index, int32_t* error,
           const std::function<tasks::Result(const tasks::TaskId&)>& operation) {
    const tasks::TaskId id = Find(kTaskListCurrent, index, error);
    if (id.empty()) return false;
    const tasks::Result result = operation(id);
    // The row had an id but the engine knows no such task, so the caller sees the same error as
    // for a row out of range.
    if (result == tasks::Result::kNoTask && error) *error = kTaskListBadIndex;
    return tasks::Succeeded(result);
}

// Allows answers with a Result as the commands do, so a command that is not allowed gives false
// without touching the error word.
bool Can(int32_t index, int32_t* error, tasks::Command command) {
    return OnRow(index, error,
                 [command](const tasks::TaskId& id) { return tasks::Allows(id, command); });
}

}  // namespace

int32_t TaskListGetCount() {
    return g_shownTasks ? int32_t(g_shownTasks->Ids().size()) : 0;
}

bool TaskListGetInfo(int32_t category, int32_t index, TaskSnapshot& snapshot, int32_t* error) {
    const tasks::TaskId id = Find(category, index, error);
    return !id.empty() && tasks::GetSnapshot(id, snapshot);
}

bool TaskListNeedsRefresh(int32_t index, int32_t* error) {
    const tasks::TaskId id = Find(kTaskListCurrent, index, error);
    // The shown list needs no null test here: Find gives a non-empty id for this category only
    // when the list exists.
    return !id.empty() && g_shownTasks->NeedsRefresh(id);
}

bool TaskListStart(int32_t index, int32_t* error, bool startNow) {
    return OnRow(index, error,
                 [startNow](const tasks::TaskId& id) { return tasks::Start(id, startNow); });
}

bool TaskListStop(int32_t index, int32_t* error) {
    return OnRow(index, error, tasks::Stop);
}

bool TaskListPause(int32_t index, int32_t* error) {
    return OnRow(index, error, tasks::Pause);
}

bool TaskListAnnounce(int32_t index, int32_t* error) {
    return OnRow(index, error, tasks::Announce);
}

bool TaskListHashCheck(int32_t index, int32_t* error) {
    return OnRow(index, error, tasks::HashCheck);
}

// True means that the row named a task and its deletion was asked for; the lambda reports kDone
// whatever the engine did.
bool TaskListDelete(int32_t index, int32_t* error, bool withFiles) {
    return OnRow(index, error, [withFiles](const tasks::TaskId& id) {
        tasks::Delete(id, withFiles);
        return tasks::Result::kDone;
    });
}

bool TaskListSaveTorrentAs(int32_t index, int32_t* error, const std::string& path) {
    // Capturing the path by reference holds because OnRow runs the operation before it returns.
    return OnRow(index, error,
                 [&path](const tasks::TaskId& id) { return tasks::SaveTorrentAs(id, path); });
}

bool TaskListSetPriority(int32_t index, int32_t* error, int32_t priority) {
    return OnRow(index, error,
                 [priority](const tasks::TaskId& id) { return tasks::SetPriority(id, priority); });
}

bool TaskListSetCatalog(int32_t index, int32_t* error, const std::string& catalog) {
    return OnRow(index, error,
                 [&catalog](const tasks::TaskId& id) { return tasks::SetCatalog(id, catalog); });
}

bool TaskListCanStart(int32_t index, int32_t* error) {
    return Can(index, error, tasks::Command::kStart);
}

bool TaskListCanStop(int32_t index, int32_t* error) {
    return Can(index, error, tasks::Command::kStop);
}

bool TaskListCanPause(int32_t index, int32_t* error) {
    return Can(index, error, tasks::Command::kPause);
}

bool TaskListCanResume(int32_t index, int32_t* error) {
    return Can(index, error, tasks::Command::kResume);
}

bool TaskListCanHashCheck(int32_t index, int32_t* error) {
    return Can(index, error, tasks::Command::kHashCheck);
}

bool TaskListCanAnnounce(int32_t index, int32_t* error) {
    return Can(index, error, tasks::Command::kAnnounce);
}

bool TaskListCanShowProperties(int32_t index, int32_t* error) {
    return Can(index, error, tasks::Command::kShowProperties);
}
