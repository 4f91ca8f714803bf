#pragma once
// The one way a .torrent becomes a task: whatever the way in built (see
// AddTorrentParams), the engine prepares the add, the task property sheet
// asks unless the add is silent, and the engine commits it; refusals and a
// failed start are told in a message box, or in the engine log when silent.
// Every way in calls it, the engine's own (the open-torrent message, fetches,
// the maker) as the windows' and the command line's. The sheet and the added
// task are asked of the windows by task id (engine/flow_windows.h).
// User-interface thread only.
#include <string>
#include <vector>

#include "engine/add_torrent.h"

class CTask;
class IFlowWindows;

class CAddFlow {
public:
    // windows: the windows to ask; null asks the installed ones at each add.
    explicit CAddFlow(IFlowWindows* windows = nullptr) : m_windows(windows) {}

    bool Add(const AddTorrentParams& params);

private:
    IFlowWindows* Windows() const;
    // A message box unless silent; silent, the engine log names the file.
    void Tell(const AddTorrentParams& params, const std::string& text) const;

    IFlowWindows* m_windows;
};

// The task a sheet is asked for by id: one being added while its sheet is
// open, else the listed one; null when neither is there.
CTask* FindSheetTask(const std::string& taskId);

// The folder the Open dialog starts in: the last one a torrent was opened
// from, while it exists; else empty.
std::string LastTorrentFolder();

// The files chosen in the Open dialog, in its order: each remembers its
// folder and is added with the sheet. Stops when the engine has gone.
void OpenTorrentFiles(const std::vector<std::string>& files);
