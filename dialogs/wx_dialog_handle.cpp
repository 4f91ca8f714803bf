#include "dialogs/wx_dialog_handle.h"

#include <gtk/gtk.h>

#include <wx/weakref.h>

void CWxDialogHandle::CloseAsCancel() {
    wxWeakRef<wxDialog> dialog(&m_dialog);
    m_dialog.CallAfter([dialog] {
        if (dialog && dialog->IsModal()) dialog->EndModal(wxID_CANCEL);
    });
}

void CWxDialogHandle::Hide() {
    if (GtkWidget* widget = m_dialog.GetHandle()) gtk_widget_hide(widget);
}

void CWxDialogHandle::Show() {
    if (GtkWidget* widget = m_dialog.GetHandle()) gtk_widget_show(widget);
}

int ShowModalRegistered(wxDialog& dialog, COpenDialogSet& set) {
    CWxDialogHandle handle(dialog);
    COpenDialogScope scope(set, handle);
    return dialog.ShowModal();
}

bool IsDialogWidgetVisible(wxWindow& window) {
    GtkWidget* widget = window.GetHandle();
    return widget && gtk_widget_get_visible(widget);
}
