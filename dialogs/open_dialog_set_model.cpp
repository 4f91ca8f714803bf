/*
 * Passes close, hide or show on to the registered dialogs, and keeps a dialog registered while its
 * modal loop runs.
 */
#include "dialogs/open_dialog_set_model.h"

#include <vector>

void COpenDialogSet::ForEach(void (IDialogHandle::*op)()) {
    const std::vector<IDialogHandle*> dialogs(m_dialogs.begin(), m_dialogs.end());
    for (IDialogHandle* d : dialogs) {
        // An earlier call in this loop may have erased this dialog, and its copied pointer may
        // then dangle, so the live set is asked first.
        if (m_dialogs.count(d)) (d->*op)();
    }
}

void COpenDialogSet::CloseAll() {
    ForEach(&IDialogHandle::CloseAsCancel);
}
void COpenDialogSet::HideAll() {
    ForEach(&IDialogHandle::Hide);
}
void COpenDialogSet::ShowAll() {
    ForEach(&IDialogHandle::Show);
}

COpenDialogSet& OpenDialogSet() {
    static COpenDialogSet set;
    return set;
}

bool RunRegisteredDialog(COpenDialogSet& set, IDialogHandle& dialog,
                         const std::function<bool()>& runModalIsOk,
                         const std::function<bool()>& engineAlive,
                         const std::function<void()>& apply) {
    bool ok = false;
    {
        COpenDialogScope scope(set, dialog);
        ok = runModalIsOk();
    }
    // The scope has closed, so the dialog is already out of the set when apply runs.
    if (!ok || !engineAlive()) return false;
    apply();
    return true;
}
