/*
 * Turns typed, picked or dropped text into an address to open. Enter, a pick from the list and the
 * button all end in Go, which lets the model resolve the text, rebuilds the list from the model's
 * history and hands the result to onOpen. A dropped text only fills the box and waits there for
 * one of these.
 */
#include "ui/address_bar.h"

#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/dnd.h>
#include <wx/sizer.h>

#include "core/language.h"

namespace {

class CAddressDropTarget : public wxTextDropTarget {
public:
    explicit CAddressDropTarget(CAddressBar& bar) : m_bar(bar) {}
    bool OnDropText(wxCoord, wxCoord, const wxString& text) override {
        return m_bar.DropText(text.utf8_string());
    }

private:
    CAddressBar& m_bar;
};

}  // namespace

CAddressBar::CAddressBar(wxWindow* parent) : wxPanel(parent) {
    m_box = new wxComboBox(this, kIdBox, wxString(), wxDefaultPosition, wxDefaultSize, 0, nullptr,
                           wxCB_DROPDOWN | wxTE_PROCESS_ENTER);
    m_go = new wxButton(this, kIdGo, wxString::FromUTF8(LanguageText(TextKey::Toolbar_Go)));
    auto* sizer = new wxBoxSizer(wxHORIZONTAL);
    sizer->Add(m_box, 1, wxALIGN_CENTER_VERTICAL | wxALL, 1);
    // As high as the box, so that its text has the button's own room.
    sizer->Add(m_go, 0, wxEXPAND | wxALL, 1);
    SetSizer(sizer);
    m_box->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent&) { Go(); });
    // Picking an entry of the list opens it.
    m_box->Bind(wxEVT_COMBOBOX, [this](wxCommandEvent&) { CallAfter([this] { Go(); }); });
    m_go->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Go(); });
    // The box takes ownership of the target. The target's reference to the bar stays valid because
    // the box is a child of the bar.
    m_box->SetDropTarget(new CAddressDropTarget(*this));
}

void CAddressBar::ReloadTexts() {
    m_go->SetLabel(wxString::FromUTF8(LanguageText(TextKey::Toolbar_Go)));
    Layout();
}

void CAddressBar::SetText(const std::string& text) {
    m_box->ChangeValue(wxString::FromUTF8(text));
}

std::string CAddressBar::Text() const {
    return m_box->GetValue().utf8_string();
}

void CAddressBar::Go() {
    const std::string typed = Text();
    // Text of only spaces and tabs ends here, so it reaches neither the model nor onOpen.
    if (typed.find_first_not_of(" \t") == std::string::npos) return;
    // An unset isSimplifiedChinese counts as false; calling an empty std::function would throw.
    const std::string address = m_model.Go(typed, isSimplifiedChinese && isSimplifiedChinese());
    RefreshList();
    SetText(address);
    if (onOpen) onOpen(address);
}

void CAddressBar::FocusBox() {
    m_box->SetFocus();
    m_box->SelectAll();
}

bool CAddressBar::DropText(const std::string& text) {
    std::string boxText;
    if (!CAddressBarModel::AcceptDrop(text, boxText)) return false;
    SetText(boxText);
    m_box->SetFocus();
    return true;
}

void CAddressBar::RefreshList() {
    // Replacing the items can clear the edit field, so its text is saved here and put back at the
    // end.
    const std::string kept = Text();
    wxArrayString entries;
    for (const std::string& entry : m_model.History()) entries.Add(wxString::FromUTF8(entry));
    m_box->Set(entries);
    m_box->AutoComplete(entries);
    SetText(kept);
}
