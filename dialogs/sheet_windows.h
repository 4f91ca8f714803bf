#pragma once
// The windows of the sheet launchers: the task property sheet, the maker
// sheet and the submission dialog in wx, each behind ISheetWindow.
#include <string>

#include "dialogs/sheet_launchers_model.h"

class wxWindow;

class CSheetWindows : public ISheetWindows {
public:
    // parent: the main window (may be null); dialogs: where the file and
    // folder choosers of the pages register.
    CSheetWindows(wxWindow* parent, COpenDialogSet& dialogs)
        : m_parent(parent), m_dialogs(dialogs) {}

    std::unique_ptr<ISheetWindow> MakeTaskSheet(CTorrentSheetModel& general,
                                                CTorrentServerModel& advanced) override;
    std::unique_ptr<ISheetWindow> MakeMakerSheet(CMakerSheetModel& maker) override;
    std::unique_ptr<ISheetWindow> MakeSubmitDialog(CSubmitDialogModel& dialog) override;

private:
    wxWindow* m_parent;
    COpenDialogSet& m_dialogs;
};

// The maker sheet's questions as message boxes over the active window: the
// replace question with Yes and No (true for Yes), a refusal with OK.
bool AskReplaceBox(const std::string& question);
void ShowRefusalBox(const std::string& text);
