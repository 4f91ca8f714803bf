#pragma once
// The launchers of the task property sheet, the torrent maker sheet and the
// submission dialog: which task a row means, what is refused, the status
// read before the dialog, the registered modal run and what is applied
// after it. The windows come through ISheetWindows and the engine through
// ISheetEngine, so the rules run headless. No GUI header.
#include <cstdint>
#include <memory>
#include <string>

#include "dialogs/maker_sheet_model.h"
#include "dialogs/open_dialog_set_model.h"
#include "dialogs/submit_dialog_model.h"
#include "dialogs/torrent_server_model.h"
#include "dialogs/torrent_sheet_model.h"
#include "shell/sheet_engine.h"

// One dialog window over its models.
class ISheetWindow : public IDialogHandle {
public:
    // The modal loop; true for OK. The maker sheet's window calls the
    // model's Ok on its OK button and stays open while that refuses.
    virtual bool RunModal() = 0;
};

class ISheetWindows {
public:
    virtual ~ISheetWindows() = default;
    virtual std::unique_ptr<ISheetWindow> MakeTaskSheet(CTorrentSheetModel& general,
                                                        CTorrentServerModel& advanced) = 0;
    virtual std::unique_ptr<ISheetWindow> MakeMakerSheet(CMakerSheetModel& maker) = 0;
    virtual std::unique_ptr<ISheetWindow> MakeSubmitDialog(CSubmitDialogModel& dialog) = 0;
};

class CSheetLaunchers {
public:
    CSheetLaunchers(ISheetEngine& engine, ISheetWindows& windows, ISheetSystem& system,
                    IMakerSheetSystem& makerSystem, COpenDialogSet& dialogs);

    // startMode: -1 not given, 0 start now, 1 start later; after OK it holds
    // the page's choice. savePath: the suggested save folder.
    bool RunTaskPropertySheet(ILaunchTask& task, int32_t& startMode, const std::string& savePath);
    bool ShowTaskPropertiesAt(int32_t row);
    // source and output from the command line; either may be empty.
    bool RunTorrentMakerSheet(const std::string& source, const std::string& output);
    bool RunTorrentSubmitDialog(ILaunchTask& task);
    bool SubmitTaskAt(int32_t row);

private:
    ILaunchTask* TaskAtRow(int32_t row);

    ISheetEngine& m_engine;
    ISheetWindows& m_windows;
    ISheetSystem& m_system;
    IMakerSheetSystem& m_makerSystem;
    COpenDialogSet& m_dialogs;
};
