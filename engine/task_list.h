#pragma once
// The operations through which the user interface reads and drives tasks.
// A task is named by its row in one of the task manager's category lists
// (the current one, except for TaskListGetInfo's category argument). An
// operation that finds no task at the row stores 6 in the error word and
// returns false; nothing ever resets the word. Every caller passes
// &TaskListLastError(). Engine thread only.
#include <cstdint>
#include <string>

struct TaskSnapshot;

inline constexpr int32_t kTaskListBadIndex = 6;

// The one error word, 0 when the core object is made.
int32_t& TaskListLastError();

int32_t TaskListGetCount();
// category 0-4, 5 = the current one. The snapshot is untouched on failure.
bool TaskListGetInfo(int32_t category, int32_t index, TaskSnapshot& snapshot, int32_t* error);
// The row is marked for redrawing (the mark is taken away) or the task is
// active.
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
