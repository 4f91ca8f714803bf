#pragma once
// The launchers of the main window's dialogs: each builds its dialog, keeps
// it in the open-dialog set while its modal loop runs (the folder chooser
// and the tips are not kept there) and applies nothing unless it ended with
// OK. User-interface thread only.
#include <string>

class wxWindow;

void RunAboutDialog(wxWindow* parent);
// True when OK wrote the settings.
bool RunOptionsSheet(wxWindow* parent);
void RunTipsDialog(wxWindow* parent);
// True with the chosen folder on OK.
bool RunBrowseFolderDialog(wxWindow* parent, const std::string& initialFolder,
                           const std::string& title, std::string& chosenFolder,
                           const std::string& checkName = {}, bool checkIsFolder = false);

void CloseAllOpenDialogs();
void HideAllOpenDialogs();
void ShowAllOpenDialogs();
