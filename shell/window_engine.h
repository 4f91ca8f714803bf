#pragma once
// What the desktop windows ask of the engine beyond their presenters: a few
// calls on the tasks and the web jobs, each of which does nothing
// (or answers "none") while the engine is gone, as it is during the exit.
// The windows include this, never an engine header.
#include <cstdint>
#include <string>
#include <vector>

#include "core/engine_notice.h"

class CTask;

// The task list's category, kAll (0) without a task manager.
bool HasTaskManager();
int32_t GetCurrentCategory();
// Sets the category and marks every row for redrawing: idle rows would
// keep the previous category's texts.
void SetCurrentCategory(int32_t category);
// Every task's row texts are stale (a language was loaded).
void InvalidateAllTaskRows();
// The row of a task in the category the list shows; -1 when it is not there.
int32_t CurrentListRowOf(const std::string& taskId);

// The Open dialog: the folder it starts in and the files chosen in it, each
// added with the sheet (engine/add_flow.h LastTorrentFolder, OpenTorrentFiles).
std::string OpenDialogFolder();
void AddOpenedTorrents(const std::vector<std::string>& files);

// A torrent's address, fetched by the engine and added as NewTaskNoPrompt
// says; only http and https addresses are requested.
void FetchTorrentUrl(const std::string& url);
// A page's AddTask: the torrent of the info hash from the search service;
// false when it is not asked for.
bool DownloadInfoHash(const std::string& infoHash);

// An engine notice posted before the main window's controller exists.
void HandleEngineNotice(const EngineNotice& notice);
