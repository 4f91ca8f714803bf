#include "dialogs/dialog_launcher.h"

#include "core/settings.h"
#include "dialogs/browse_folder_dialog.h"
#include "dialogs/dialog_about.h"
#include "dialogs/dialog_tips.h"
#include "shell/options_effects.h"
#include "dialogs/property_page_sheet.h"
#include "dialogs/wx_dialog_handle.h"

void RunAboutDialog(wxWindow* parent) {
    CDialogAbout dialog(parent);
    ShowModalRegistered(dialog);
}

bool RunOptionsSheet(wxWindow* parent) {
    // The pages' OK writes the settings and the file while the sheet is
    // open; the effects look up each engine object at the call, so a sheet
    // outliving the engine changes nothing there.
    if (!g_settings) return false;
    CEngineOptionsEffects effects;
    COptionsSheetModel model(effects);
    CPropertyPageSheet sheet(parent, model);
    return ShowModalRegistered(sheet) == wxID_OK;
}

void RunTipsDialog(wxWindow* parent) {
    CDialogTips dialog(parent, ReadTipsFile());
    dialog.ShowModal();
}

bool RunBrowseFolderDialog(wxWindow* parent, const std::string& initialFolder,
                           const std::string& title, std::string& chosenFolder,
                           const std::string& checkName, bool checkIsFolder) {
    CBrowseFolderDialog dialog(parent, initialFolder, title, checkName, checkIsFolder);
    if (dialog.ShowModal() != wxID_OK || dialog.Chosen().empty()) return false;
    chosenFolder = dialog.Chosen();
    return true;
}

void CloseAllOpenDialogs() {
    OpenDialogSet().CloseAll();
}
void HideAllOpenDialogs() {
    OpenDialogSet().HideAll();
}
void ShowAllOpenDialogs() {
    OpenDialogSet().ShowAll();
}
