#pragma once
// The wx side of the open-dialog set: a handle over one modal wxDialog, and
// the launchers' way to run a dialog registered for its modal loop.
#include <wx/dialog.h>
#include <wx/timer.h>

#include "dialogs/open_dialog_set_model.h"

class CWxDialogHandle : public IDialogHandle {
public:
    explicit CWxDialogHandle(wxDialog& dialog);

    // Queued, so a close asked from inside another handler (the main
    // window's close) ends the loop only once control is back in it. A
    // dialog with another modal loop running above its own waits for that
    // one to end first: ending an outer loop from inside an inner one would
    // end the inner one in its place and leave the outer one running.
    void CloseAsCancel() override;
    // On the GTK widget itself: wxWindow::Show(false) on a modal dialog ends
    // its loop in wxGTK, and a hidden dialog must stay open.
    void Hide() override;
    void Show() override;

private:
    void TryEnd();

    wxDialog& m_dialog;
    wxTimer m_retry;
};

// ShowModal with the dialog in the set for exactly that time.
int ShowModalRegistered(wxDialog& dialog, COpenDialogSet& set = OpenDialogSet());

// gtk_widget_get_visible of the dialog's own widget (false once hidden).
bool IsDialogWidgetVisible(wxWindow& window);
