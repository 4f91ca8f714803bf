#pragma once
// What a task may delete of its data: plain files where it keeps them, and
// the folders they leave empty. Never a link, never above the save location.
#include <string>
#include <vector>

#include "storage/task_storage.h"

// Where a task keeps its data.
struct TaskDataPlace {
    std::string saveLocation;
    bool singleFile = false;
    // The torrent's name: the top folder of a task of several files.
    std::string baseName;
};

// Deletes the file when it is a plain file where the task keeps its data (a
// single file: the save location, or it with the unfinished suffix); with
// onlyEmpty, only when it is empty and should not be. True when deleted.
bool DeleteTaskFile(const TaskDataPlace& place, const TaskFileInfo& file, bool onlyEmpty);
// Removes the empty folders between the files and the save location, deepest
// first, and the save location itself when it is left empty.
void RemoveEmptyTaskFolders(const TaskDataPlace& place, const std::vector<TaskFileInfo>& files);
