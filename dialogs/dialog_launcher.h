#pragma once
// The launchers of the main window's dialogs: each builds its dialog, keeps
// it in the open-dialog set while its modal loop runs (the tips are not kept
// there; the folder chooser's launcher is in dialogs/browse_folder_dialog.h)
// and applies nothing unless it ended with OK. User-interface thread only.
#include <string>

class wxWindow;

void RunAboutDialog(wxWindow* parent);
// True when OK wrote the settings.
bool RunOptionsSheet(wxWindow* parent);
void RunTipsDialog(wxWindow* parent);

void CloseAllOpenDialogs();
void HideAllOpenDialogs();
void ShowAllOpenDialogs();
