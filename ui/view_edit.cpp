/*
 * Puts the presenter's text into the control when there is a new one, keeping the selection.
 */
#include "ui/view_edit.h"

CView_Edit::CView_Edit(wxWindow* parent)
    : wxTextCtrl(parent, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize,
                 wxTE_MULTILINE | wxTE_READONLY | wxTE_RICH2 | wxTE_DONTWRAP),
      m_presenter(m_source) {}

void CView_Edit::OnUpdate() {
    std::optional<std::string> text = m_presenter.Refresh();
    if (!text) return;
    long from = 0, to = 0;
    GetSelection(&from, &to);
    Freeze();
    ChangeValue(wxString::FromUTF8(*text));
    // GetLastPosition is taken after the replacement, so it measures the new text, not the old.
    const CEditViewPresenter::Selection selection =
        CEditViewPresenter::KeepSelection({from, to}, GetLastPosition());
    SetSelection(long(selection.start), long(selection.end));
    Thaw();
}
