#include "dialogs/wx_dialog_handle.h"

#include <gtk/gtk.h>
#include <wx/modalhook.h>
#include <wx/weakref.h>

#include <algorithm>
#include <vector>

namespace {

// Every modal dialog of the program as its loop starts and ends (message
// boxes included), innermost last.
class CModalStack : public wxModalDialogHook {
public:
    CModalStack() { Register(); }
    bool IsInnermost(const wxDialog* dialog) const { return Innermost() == dialog; }
    wxDialog* Innermost() const { return m_dialogs.empty() ? nullptr : m_dialogs.back(); }

protected:
    int Enter(wxDialog* dialog) override {
        m_dialogs.push_back(dialog);
        return wxID_NONE;
    }
    void Exit(wxDialog* dialog) override {
        const auto it = std::find(m_dialogs.rbegin(), m_dialogs.rend(), dialog);
        if (it != m_dialogs.rend()) m_dialogs.erase(std::next(it).base());
    }

private:
    std::vector<wxDialog*> m_dialogs;
};

CModalStack& ModalStack() {
    static CModalStack* stack = new CModalStack;  // for the life of the program
    return *stack;
}

}  // namespace

CWxDialogHandle::CWxDialogHandle(wxDialog& dialog) : m_dialog(dialog) {
    // The stack must watch before the dialog's loop starts, whoever runs it.
    ModalStack();
    m_retry.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { TryEnd(); });
}

// A handle lives exactly while its dialog's modal loop runs, so a queued
// call that finds the dialog still modal finds the handle too.
void CWxDialogHandle::CloseAsCancel() {
    wxWeakRef<wxDialog> dialog(&m_dialog);
    m_dialog.CallAfter([dialog, this] {
        if (dialog && dialog->IsModal()) TryEnd();
    });
}

void CWxDialogHandle::TryEnd() {
    if (!m_dialog.IsModal()) return;
    if (!ModalStack().IsInnermost(&m_dialog)) {
        m_retry.StartOnce(20);
        return;
    }
    m_dialog.EndModal(wxID_CANCEL);
}

void CWxDialogHandle::Hide() {
    if (GtkWidget* widget = m_dialog.GetHandle()) gtk_widget_hide(widget);
}

void CWxDialogHandle::Show() {
    if (GtkWidget* widget = m_dialog.GetHandle()) gtk_widget_show(widget);
    // Whatever order the set shows them in, the dialog the user was
    // answering ends on top again.
    wxDialog* top = ModalStack().Innermost();
    if (GtkWidget* widget = top ? top->GetHandle() : nullptr) {
        if (gtk_widget_get_visible(widget)) gtk_window_present(GTK_WINDOW(widget));
    }
}

int ShowModalRegistered(wxDialog& dialog, COpenDialogSet& set) {
    CWxDialogHandle handle(dialog);
    COpenDialogScope scope(set, handle);
    ModalStack();
    return dialog.ShowModal();
}

bool IsDialogWidgetVisible(wxWindow& window) {
    GtkWidget* widget = window.GetHandle();
    return widget && gtk_widget_get_visible(widget);
}
