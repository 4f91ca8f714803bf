/*
 * Runs a file dialog through the open-dialog registration, forwards folder choosing to the browse
 * dialog, and builds the row that pairs a path field with its button.
 */
#include "dialogs/sheet_dialog_run.h"

#include <wx/sizer.h>

#include "dialogs/browse_folder_dialog.h"
#include "dialogs/wx_dialog_handle.h"

int RunSheetFileDialog(wxDialog& dialog, COpenDialogSet& dialogs) {
    return ShowModalRegistered(dialog, dialogs);
}

bool RunSheetFolderChooser(wxWindow* parent, COpenDialogSet&, const std::string& title,
                           const std::string& start, const std::string& checkName,
                           std::string& chosen) {
    return RunBrowseFolderDialog(parent, start, title, chosen, checkName);
}

void AddBrowseRow(wxSizer* group, wxWindow* field, wxWindow* browse) {
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    // Proportion 1 gives the field the spare width, while the button at 0 keeps its own size.
    row->Add(field, 1, wxEXPAND | wxRIGHT, 6);
    row->Add(browse, 0);
    group->Add(row, 0, wxEXPAND | wxALL, 4);
}
