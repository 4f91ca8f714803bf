#pragma once
// The file and folder choosers of the sheets, run registered in the set of
// open dialogs for their modal loop, and the row that lays out a path field
// with the Browse button that opens them.
#include <string>

class COpenDialogSet;
class wxDialog;
class wxSizer;
class wxWindow;

int RunSheetFileDialog(wxDialog& dialog, COpenDialogSet& dialogs);
// True with the chosen folder. checkName: a name that must exist in the
// chosen folder (empty: none).
bool RunSheetFolderChooser(wxWindow* parent, COpenDialogSet& dialogs, const std::string& title,
                           const std::string& start, const std::string& checkName,
                           std::string& chosen);
// Adds to `group` a row of `field` (taking the width) and its `browse` button.
void AddBrowseRow(wxSizer* group, wxWindow* field, wxWindow* browse);
