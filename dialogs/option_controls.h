#pragma once
// The Options pages' entry controls: the rate edit of the classic pages and
// the property-grid rows of the tree pages. Every text they show and read
// goes through the one conversion table (option_entry_model.h).
#include <wx/propgrid/advprops.h>
#include <wx/propgrid/props.h>
#include <wx/spinbutt.h>
#include <wx/textctrl.h>

#include <functional>

#include "dialogs/option_entry_model.h"
#include "dialogs/wx_text.h"


// Image n of the program's 20-pixel list (page tree and option rows).
wxBitmap OptionImage(int icon);

// Re-formats an edit's text as the kind says (ChangeValue, so no new text
// event), keeping the caret after the digits or the word selected.
void ReformatTextCtrl(wxTextCtrl& edit, EntryKind kind);

// A rate in KB/s: a text edit with a spin beside it (0 to 9999); enabling
// the edit does the same to its spin.
class CRateEdit : public wxTextCtrl {
public:
    CRateEdit(wxWindow* parent, int id, EntryKind kind = EntryKind::RateEdit);

    // The spin, a sibling the page lays out next to the edit.
    wxSpinButton* Spin() const { return m_spin; }
    int32_t GetRate() const;
    bool Enable(bool enable = true) override;

private:
    void OnText(wxCommandEvent& event);
    void OnSpin(wxSpinEvent& event);

    EntryKind m_kind;
    wxSpinButton* m_spin;
};

// One value row of an option tree: an in-place text editor whose text the
// kind re-formats on each change, with spin arrows when the row has a range.
// The range bounds only the arrows; a value typed or loaded outside it is
// kept.
class CTreeOptionsEdit : public wxStringProperty {
public:
    CTreeOptionsEdit(EntryKind kind, const wxString& label, const wxString& name,
                     const wxString& text, int spinMin, int spinMax);
    EntryKind Kind() const { return m_kind; }
    int SpinMin() const { return m_spinMin; }
    int SpinMax() const { return m_spinMax; }
    bool HasSpin() const { return m_spinMin != m_spinMax; }

private:
    EntryKind m_kind;
    int m_spinMin;
    int m_spinMax;
};

class CTreeOptionsEditAuto : public CTreeOptionsEdit {
public:
    CTreeOptionsEditAuto(const wxString& label, const wxString& name, const wxString& text,
                         int spinMin, int spinMax)
        : CTreeOptionsEdit(EntryKind::Auto, label, name, text, spinMin, spinMax) {}
};
class CTreeOptionsEditRate : public CTreeOptionsEdit {
public:
    CTreeOptionsEditRate(const wxString& label, const wxString& name, const wxString& text,
                         int spinMin, int spinMax)
        : CTreeOptionsEdit(EntryKind::Rate, label, name, text, spinMin, spinMax) {}
};
class CTreeOptionsEditMB : public CTreeOptionsEdit {
public:
    CTreeOptionsEditMB(const wxString& label, const wxString& name, const wxString& text,
                       int spinMin, int spinMax)
        : CTreeOptionsEdit(EntryKind::MB, label, name, text, spinMin, spinMax) {}
};
class CTreeOptionsEditPercent : public CTreeOptionsEdit {
public:
    CTreeOptionsEditPercent(const wxString& label, const wxString& name, const wxString& text,
                            int spinMin, int spinMax)
        : CTreeOptionsEdit(EntryKind::Percent, label, name, text, spinMin, spinMax) {}
};

// A drop-down of fixed words whose row text is the chosen word.
class CTreeOptionsCombo : public wxEnumProperty {
public:
    CTreeOptionsCombo(const wxString& label, const wxString& name,
                      const std::vector<std::string>& items, const wxString& text);
};
// "Common::AutoDetect", "Common::Enable", "Common::Disable".
class CTreeOptionsComboEnable : public CTreeOptionsCombo {
public:
    CTreeOptionsComboEnable(const wxString& label, const wxString& name, const wxString& text);
};
// "Common::Auto" and 1024 ... 8192.
class CSendBufferBox : public CTreeOptionsCombo {
public:
    CSendBufferBox(const wxString& label, const wxString& name, const wxString& text);
};

// The arrows beside a grid row's editor: a small painted pair (a toolkit
// spin button is taller than a grid row). A press steps by +1 or -1.
class CSpinArrows : public wxWindow {
public:
    CSpinArrows(wxWindow* parent, const wxPoint& pos, const wxSize& size,
                std::function<void(int)> onStep);
    void Press(int step) { m_onStep(step); }

private:
    void OnPaint(wxPaintEvent& event);
    void OnMouse(wxMouseEvent& event);
    std::function<void(int)> m_onStep;
};

// A folder row whose button opens the program's folder chooser.
class CTreeOptionsBrowse : public wxDirProperty {
public:
    CTreeOptionsBrowse(const wxString& label, const wxString& name, const wxString& path)
        : wxDirProperty(label, name, path) {}

protected:
    bool DisplayEditorDialog(wxPropertyGrid* grid, wxVariant& value) override;
};

// The editors of the value rows, registered with the grid once.
wxPGEditor* OptionTextEditor();
wxPGEditor* OptionSpinEditor();
