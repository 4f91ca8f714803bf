#pragma once
// What the add and maker flows ask of the windows: the task property sheet
// between the add's two steps, the torrent maker sheet and the added task
// shown. Tasks go by id (their info hash); the windows reach a task through
// shell/ (sheet_engine_adapter, window_engine), never as an engine object.
// The desktop program installs its windows; CHeadlessFlowWindows
// (engine/headless_flow_windows.h) answers the way a silent add would.
// User-interface thread only.
#include <cstdint>
#include <string>

#include "engine/ui_services.h"

class IFlowWindows {
public:
    virtual ~IFlowWindows() = default;

    // A message box with an OK button: a refusal, a failed start.
    virtual void ShowMessage(const std::string& text, IUiServices::MessageKind kind) = 0;

    // The sheet of the task being added (not listed yet) or of a listed one,
    // found by FindSheetTask. addPaused is 1 (add paused), 0 (start) or -1
    // (unset: an existing task); the sheet may change it. False when the
    // user cancelled.
    virtual bool RunTaskPropertySheet(const std::string& taskId, const std::string& torrentFolder,
                                      int32_t& addPaused) = 0;
    // The torrent maker sheet; true when a make was started.
    virtual bool RunTorrentMakerSheet(const std::string& source, const std::string& target) = 0;
    // A task was added: the listed task with this id shown in the transfer
    // view, its row selected.
    virtual void ShowAddedTask(const std::string& taskId) = 0;
};

// The windows of the running program; null before they are installed.
IFlowWindows* GetFlowWindows();
void SetFlowWindows(IFlowWindows* windows);

// The engine's services and the flows' windows, installed together (null:
// cleared).
void InstallFlowWindows(IUiServices* services, IFlowWindows* windows);
