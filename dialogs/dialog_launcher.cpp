#include "dialogs/dialog_launcher.h"

#include "core/settings.h"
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

void CloseAllOpenDialogs() {
    OpenDialogSet().CloseAll();
}
void HideAllOpenDialogs() {
    OpenDialogSet().HideAll();
}
void ShowAllOpenDialogs() {
    OpenDialogSet().ShowAll();
}
