#include "dialogs/option_controls.h"

#include <wx/propgrid/propgrid.h>

#include <algorithm>

wxString ToWx(const std::string& text) {
    return wxString::FromUTF8(text.data(), text.size());
}

std::string FromWx(const wxString& text) {
    return text.utf8_string();
}

void ReformatTextCtrl(wxTextCtrl& edit, EntryKind kind) {
    const EntryReformat r = ReformatEntry(kind, FromWx(edit.GetValue()));
    if (!r.changed) return;
    edit.ChangeValue(ToWx(r.text));
    edit.SetSelection(static_cast<long>(r.selectFrom), static_cast<long>(r.selectTo));
}

CRateEdit::CRateEdit(wxWindow* parent, int id, EntryKind kind)
    : wxTextCtrl(parent, id), m_kind(kind) {
    m_spin = new wxSpinButton(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                              wxSP_VERTICAL | wxSP_ARROW_KEYS);
    m_spin->SetRange(0, 9999);
    Bind(wxEVT_TEXT, &CRateEdit::OnText, this);
    m_spin->Bind(wxEVT_SPIN, &CRateEdit::OnSpin, this);
}

int32_t CRateEdit::GetRate() const {
    return EntryValue(m_kind, FromWx(GetValue()));
}

bool CRateEdit::Enable(bool enable) {
    m_spin->Enable(enable);
    return wxTextCtrl::Enable(enable);
}

void CRateEdit::OnText(wxCommandEvent& event) {
    ReformatTextCtrl(*this, m_kind);
    const int32_t value = GetRate();
    if (value >= m_spin->GetMin() && value <= m_spin->GetMax()) m_spin->SetValue(value);
    event.Skip();
}

void CRateEdit::OnSpin(wxSpinEvent& event) {
    ChangeValue(ToWx(EntryText(m_kind, event.GetPosition())));
    SetInsertionPointEnd();
}

CTreeOptionsEdit::CTreeOptionsEdit(EntryKind kind, const wxString& label, const wxString& name,
                                   const wxString& text, int spinMin, int spinMax)
    : wxStringProperty(label, name, text), m_kind(kind), m_spinMin(spinMin), m_spinMax(spinMax) {
    SetEditor(HasSpin() ? OptionSpinEditor() : OptionTextEditor());
}

namespace {

wxPGChoices ChoicesOf(const std::vector<std::string>& items) {
    wxPGChoices choices;
    for (size_t i = 0; i < items.size(); ++i) choices.Add(ToWx(items[i]), static_cast<int>(i));
    return choices;
}

int IndexOf(const std::vector<std::string>& items, const wxString& text) {
    const auto it = std::find(items.begin(), items.end(), FromWx(text));
    return it == items.end() ? 0 : static_cast<int>(it - items.begin());
}

// The row being edited, when it is one of ours.
CTreeOptionsEdit* EditRow(wxPGProperty* property) {
    return dynamic_cast<CTreeOptionsEdit*>(property);
}

bool ReformatInPlace(wxPGProperty* property, wxWindow* wnd, wxEvent& event) {
    CTreeOptionsEdit* row = EditRow(property);
    auto* edit = wxDynamicCast(wnd, wxTextCtrl);
    if (!row || !edit || event.GetEventType() != wxEVT_TEXT) return false;
    ReformatTextCtrl(*edit, row->Kind());
    return true;
}

class COptionTextEditor : public wxPGTextCtrlEditor {
public:
    wxString GetName() const override { return "HalvernOptionText"; }
    bool OnEvent(wxPropertyGrid* grid, wxPGProperty* property, wxWindow* wnd,
                 wxEvent& event) const override {
        ReformatInPlace(property, wnd, event);
        return wxPGTextCtrlEditor::OnEvent(grid, property, wnd, event);
    }
};

// The grid's spin editor with our own step: the arrows move the value read
// through the row's kind and stop at the row's range; typing is not bounded.
class COptionSpinEditor : public wxPGSpinCtrlEditor {
public:
    wxString GetName() const override { return "HalvernOptionSpin"; }
    bool OnEvent(wxPropertyGrid* grid, wxPGProperty* property, wxWindow* wnd,
                 wxEvent& event) const override {
        const wxEventType type = event.GetEventType();
        CTreeOptionsEdit* row = EditRow(property);
        if (row && (type == wxEVT_SCROLL_LINEUP || type == wxEVT_SCROLL_LINEDOWN)) {
            auto* edit = wxDynamicCast(grid->GetEditorControl(), wxTextCtrl);
            if (!edit) return false;
            int32_t value = EntryValue(row->Kind(), FromWx(edit->GetValue()));
            value += type == wxEVT_SCROLL_LINEUP ? 1 : -1;
            value = std::clamp<int32_t>(value, row->SpinMin(), row->SpinMax());
            edit->ChangeValue(ToWx(EntryText(row->Kind(), value)));
            ReformatTextCtrl(*edit, row->Kind());
            return true;
        }
        ReformatInPlace(property, wnd, event);
        return wxPGTextCtrlEditor::OnEvent(grid, property, wnd, event);
    }
};

}  // namespace

CTreeOptionsCombo::CTreeOptionsCombo(const wxString& label, const wxString& name,
                                     const std::vector<std::string>& items, const wxString& text)
    : wxEnumProperty(label, name) {
    wxPGChoices choices = ChoicesOf(items);
    SetChoices(choices);
    SetChoiceSelection(IndexOf(items, text));
}

wxString CTreeOptionsCombo::Text() const {
    return GetValueAsString();
}

CTreeOptionsComboEnable::CTreeOptionsComboEnable(const wxString& label, const wxString& name,
                                                 const wxString& text)
    : CTreeOptionsCombo(label, name, EnableItems(), text) {}

CSendBufferBox::CSendBufferBox(const wxString& label, const wxString& name, const wxString& text)
    : CTreeOptionsCombo(label, name, SendBufferItems(), text) {}

wxPGEditor* OptionTextEditor() {
    static wxPGEditor* editor = wxPropertyGrid::RegisterEditorClass(new COptionTextEditor);
    return editor;
}

wxPGEditor* OptionSpinEditor() {
    static wxPGEditor* editor = wxPropertyGrid::RegisterEditorClass(new COptionSpinEditor);
    return editor;
}
