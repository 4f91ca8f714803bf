#pragma once
// The row operations through which the views read and drive tasks, over the
// engine's operations by id. A task is named by its row in the shown list
// (g_shownTasks), or for TaskListGetInfo in a category list of the engine.
// An operation that finds no task at the row stores 6 in the caller's error
// word and returns false; none resets the word. Engine thread only.
#include <cstdint>
#include <string>

struct TaskSnapshot;

inline constexpr int32_t kTaskListBadIndex = 6;

inline constexpr int32_t kTaskListCurrent = 5;

int32_t TaskListGetCount();
// category 0-4, kTaskListCurrent = the shown one. The snapshot is untouched on
// failure.
bool TaskListGetInfo(int32_t category, int32_t index, TaskSnapshot& snapshot, int32_t* error);
// The row is marked for redrawing or its task changed since (the mark is
// taken away), or the task is active.
bool TaskListNeedsRefresh(int32_t index, int32_t* error);

// Commands.
bool TaskListStart(int32_t index, int32_t* error, bool startNow);
bool TaskListStop(int32_t index, int32_t* error);
bool TaskListPause(int32_t index, int32_t* error);
bool TaskListAnnounce(int32_t index, int32_t* error);
bool TaskListHashCheck(int32_t index, int32_t* error);
bool TaskListDelete(int32_t index, int32_t* error, bool withFiles);
bool TaskListSaveTorrentAs(int32_t index, int32_t* error, const std::string& path);
bool TaskListSetPriority(int32_t index, int32_t* error, int32_t priority);
bool TaskListSetCatalog(int32_t index, int32_t* error, const std::string& catalog);

// Enablers of the commands.
bool TaskListCanStart(int32_t index, int32_t* error);
bool TaskListCanStop(int32_t index, int32_t* error);
bool TaskListCanPause(int32_t index, int32_t* error);
bool TaskListCanResume(int32_t index, int32_t* error);
bool TaskListCanHashCheck(int32_t index, int32_t* error);
bool TaskListCanAnnounce(int32_t index, int32_t* error);
bool TaskListCanShowProperties(int32_t index, int32_t* error);
