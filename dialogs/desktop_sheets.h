#pragma once
// The sheets of the desktop program: the launchers over the real engine with
// the wx windows, for the desktop user-interface services and the task
// list's Property and Submit commands.
#include <cstdint>
#include <string>

#include "shell/sheet_engine_adapter.h"
#include "dialogs/sheet_windows.h"

class CDesktopSheets {
public:
    // parent: the main window; dialogs: the program's set of open dialogs.
    CDesktopSheets(wxWindow* parent, COpenDialogSet& dialogs);

    // addPaused as IFlowWindows has it: 1 paused, 0 start, -1 not given.
    // The task by id (its info hash), reached through shell/.
    bool RunTaskPropertySheet(const std::string& taskId, const std::string& torrentFolder,
                              int32_t& addPaused);
    bool RunTorrentMakerSheet(const std::string& source, const std::string& output);
    // A row of the task list's current category.
    bool ShowTaskPropertiesAt(int32_t row) { return m_launchers.ShowTaskPropertiesAt(row); }
    bool SubmitTaskAt(int32_t row) { return m_launchers.SubmitTaskAt(row); }

private:
    CEngineSheetAdapter m_engine;
    CSheetSystem m_system;
    CMakerSheetSystem m_makerSystem;
    CSheetWindows m_windows;
    CSheetLaunchers m_launchers;
};
