#pragma once
// The address bar of web mode: an editable combo box with the typed-address
// history and auto-completion from it, the Go button, Alt+D to the box, and
// a drop target that puts a dropped text into the box (never opens it).
#include <wx/panel.h>

#include <functional>
#include <string>

#include "shell/address_bar_model.h"

class wxComboBox;
class wxButton;

class CAddressBar : public wxPanel {
public:
    // Own ids: the status bar has 59393.
    static constexpr int kIdBox = 3120, kIdGo = 3121;  // window ids stay below 32767

    explicit CAddressBar(wxWindow* parent);

    // Go opens what the model makes of the typed text here (OpenInTab).
    std::function<void(const std::string&)> onOpen;
    // Whether the search goes to the simplified-Chinese service.
    std::function<bool()> isSimplifiedChinese;

    // The active view's address (or "Search Result").
    void SetText(const std::string& text);
    // The Go button's text of the language just loaded.
    void ReloadTexts();
    std::string Text() const;
    void Go();
    // Alt+D.
    void FocusBox();
    // A text dropped on the box; false when refused.
    bool DropText(const std::string& text);
    wxComboBox* Box() const { return m_box; }

private:
    void RefreshList();

    CAddressBarModel m_model;
    wxComboBox* m_box = nullptr;
    wxButton* m_go = nullptr;
};
