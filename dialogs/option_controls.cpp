/*
 * Provides the entry controls for options: a rate edit with a spin button, property-grid rows for
 * text, choices and folders, and the two grid editors that serve the text rows. Typed text is put
 * into shape by ReformatEntry according to the row's EntryKind, while EntryValue and EntryText
 * turn it into a number and back for the arrows. Text is written with ChangeValue, which sends no
 * text event, so a handler does not trigger itself. Code that needs the grid to notice such a
 * change has to report it.
 */
#include "dialogs/option_controls.h"

#include <wx/artprov.h>
#include <wx/dcclient.h>
#include <wx/propgrid/propgrid.h>
#include <wx/settings.h>

#include <algorithm>

#include "dialogs/browse_folder_dialog.h"

std::string FromWx(const wxString& text) {
    return text.utf8_string();
}

CSpinArrows::CSpinArrows(wxWindow* parent, const wxPoint& pos, const wxSize& size,
                         std::function<void(int)> onStep)
    : wxWindow(parent, wxID_ANY, pos, size, wxBORDER_NONE), m_onStep(std::move(onStep)) {
    // With this style wx does not erase the background, so OnPaint has to fill the whole area
    // itself.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, &CSpinArrows::OnPaint, this);
    Bind(wxEVT_LEFT_DOWN, &CSpinArrows::OnMouse, this);
    // A quick second press arrives as a double-click and not as another left-down; without this
    // binding it would be lost.
    Bind(wxEVT_LEFT_DCLICK, &CSpinArrows::OnMouse, this);
}

void CSpinArrows::OnPaint(wxPaintEvent&) {
    wxPaintDC dc(this);
    const wxSize size = GetClientSize();
    dc.SetBackground(wxBrush(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE)));
    dc.Clear();
    const wxColour ink = wxSystemSettings::GetColour(wxSYS_COLOUR_BTNTEXT);
    dc.SetPen(wxPen(ink));
    dc.SetBrush(wxBrush(ink));
    const int w = size.x, h = size.y, half = h / 2;
    // A 16 by 24 control gives half 12, side 10 and left 3: the upper arrow has its base at y 10
    // and its tip at 5, the lower one at 14 and 19. The minimum of 2 keeps the side positive in a
    // tiny control.
    const int side = std::max(2, std::min(w - 6, half - 2));
    const int left = (w - side) / 2;
    const wxPoint up[] = {
        {left, half - 2}, {left + side, half - 2}, {left + side / 2, half - 2 - side / 2}};
    const wxPoint down[] = {
        {left, half + 2}, {left + side, half + 2}, {left + side / 2, half + 2 + side / 2}};
    dc.DrawPolygon(3, up);
    dc.DrawPolygon(3, down);
}

void CSpinArrows::OnMouse(wxMouseEvent& event) {
    // At height 24, y 11 still presses 1 and y 12 already presses -1.
    Press(event.GetY() < GetClientSize().y / 2 ? 1 : -1);
}

wxBitmap OptionImage(int icon) {
    static const struct {
        int icon;
        const char* art;
    } kImages[] = {
        {2, wxART_REPORT_VIEW}, {3, wxART_GO_UP},        {5, wxART_FOLDER},
        {7, wxART_GO_DOWN},     {8, wxART_HARDDISK},     {9, wxART_NEW_DIR},
        {10, wxART_HELP_BOOK},  {11, wxART_FULL_SCREEN}, {12, wxART_EXECUTABLE_FILE},
        {13, wxART_GO_FORWARD}, {14, wxART_FLOPPY},      {15, wxART_CROSS_MARK},
    };
    // An icon number missing from the table keeps this plain file picture.
    wxArtID art = wxART_NORMAL_FILE;
    for (const auto& image : kImages) {
        if (image.icon == icon) art = image.art;
    }
    // The size is only a request: the provider may return nothing or another size, so the lines
    // below substitute or rescale to 20 by 20.
    wxBitmap bitmap = wxArtProvider::GetBitmap(art, wxART_OTHER, wxSize(20, 20));
    if (!bitmap.IsOk()) return wxBitmap(20, 20);
    if (bitmap.GetSize() != wxSize(20, 20))
        bitmap = wxBitmap(bitmap.ConvertToImage().Rescale(20, 20, wxIMAGE_QUALITY_HIGH));
    return bitmap;
}

void ReformatTextCtrl(wxTextCtrl& edit, EntryKind kind) {
    const EntryReformat r = ReformatEntry(kind, FromWx(edit.GetValue()));
    // Leaving unchanged text alone keeps the caret where the user is typing.
    if (!r.changed) return;
    edit.ChangeValue(ToWx(r.text));
    // Set after the text, because replacing the text moves the caret and drops the selection.
    edit.SetSelection(static_cast<long>(r.selectFrom), static_cast<long>(r.selectTo));
}

CRateEdit::CRateEdit(wxWindow* parent, int id, EntryKind kind)
    : wxTextCtrl(parent, id), m_kind(kind) {
    // The spin button is a sibling of the edit under the same parent, not its child, so it needs
    // its own place in the layout.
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
    // Disabling the edit does not reach its sibling, so the spin button is switched here. The
    // return value speaks for the edit alone.
    m_spin->Enable(enable);
    return wxTextCtrl::Enable(enable);
}

void CRateEdit::OnText(wxCommandEvent& event) {
    ReformatTextCtrl(*this, m_kind);
    const int32_t value = GetRate();
    // A value of 12000 stays in the edit while the spin button keeps its last position, so the
    // button's range does not limit typing.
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
    // The editors are shared between rows, so the kind and the range are stored in the row and
    // looked up there at each event.
    SetEditor(HasSpin() ? OptionSpinEditor() : OptionTextEditor());
}

namespace {

wxPGChoices ChoicesOf(const std::vector<std::string>& items) {
    wxPGChoices choices;
    // Each choice gets its position as value, so index and value are the same number.
    for (size_t i = 0; i < items.size(); ++i) choices.Add(ToWx(items[i]), static_cast<int>(i));
    return choices;
}

int IndexOf(const std::vector<std::string>& items, const wxString& text) {
    const auto it = std::find(items.begin(), items.end(), FromWx(text));
    // A text that matches no item exactly selects the first one.
    return it == items.end() ? 0 : static_cast<int>(it - items.begin());
}

// The row being edited, when it is one of ours.
CTreeOptionsEdit* EditRow(wxPGProperty* property) {
    // The cast gives null for a null property and for rows of other classes, so callers have to
    // test the result.
    return dynamic_cast<CTreeOptionsEdit*>(property);
}

bool ReformatInPlace(wxPGProperty* property, wxWindow* wnd, wxEvent& event) {
    CTreeOptionsEdit* row = EditRow(property);
    auto* edit = wxDynamicCast(wnd, wxTextCtrl);
    // Focus and key events also come through the editors; only a text change is reformatted.
    if (!row || !edit || event.GetEventType() != wxEVT_TEXT) return false;
    ReformatTextCtrl(*edit, row->Kind());
    return true;
}

class COptionTextEditor : public wxPGTextCtrlEditor {
public:
    wxString GetName() const override { return "HalvernOptionText"; }
    bool OnEvent(wxPropertyGrid* grid, wxPGProperty* property, wxWindow* wnd,
                 wxEvent& event) const override {
        // Runs first, so the base class handles the event with the final text in the control. The
        // result is not needed, as the event is passed on either way.
        ReformatInPlace(property, wnd, event);
        return wxPGTextCtrlEditor::OnEvent(grid, property, wnd, event);
    }
};

// One arrow step of a spin row: the value read through the row's kind moves
// by one inside the row's range. From a value outside the range the arrows
// start at its edge, so the percent row's no-limit word steps up to 100.
bool StepRow(wxPropertyGrid* grid, CTreeOptionsEdit* row, int step) {
    auto* edit = wxDynamicCast(grid->GetEditorControl(), wxTextCtrl);
    if (!edit || !row) return false;
    int32_t value = EntryValue(row->Kind(), FromWx(edit->GetValue()));
    // The first clamp pulls an outside value to the edge, the second keeps the step inside. In a
    // range of 1 to 100, 250 with step 1 gives 100, 250 with step -1 gives 99, and 100 with step 1
    // stays 100.
    value = std::clamp<int32_t>(value, row->SpinMin(), row->SpinMax());
    value = std::clamp<int32_t>(value + step, row->SpinMin(), row->SpinMax());
    edit->ChangeValue(ToWx(EntryText(row->Kind(), value)));
    ReformatTextCtrl(*edit, row->Kind());
    edit->SetInsertionPointEnd();
    // Also true at the edge of the range, where the number stays as it was.
    return true;
}

// A text editor with arrows beside it (and the Up and Down keys); only the
// arrows are bound by the range, typing is not. The grid's own spin editor
// takes numeric rows only, and these rows hold words and units.
class COptionSpinEditor : public wxPGTextCtrlEditor {
public:
    wxString GetName() const override { return "HalvernOptionSpin"; }
    wxPGWindowList CreateControls(wxPropertyGrid* grid, wxPGProperty* property, const wxPoint& pos,
                                  const wxSize& size) const override {
        const int width = grid->FromDIP(16);
        // The arrows take the right end of the cell. For x 50, cell width 200 and arrow width 16
        // they start at 234, and the text control gets 183, which leaves one pixel between them.
        auto* spin = new CSpinArrows(grid->GetPanel(), wxPoint(pos.x + size.x - width, pos.y),
                                     wxSize(width, size.y), [grid, property](int step) {
                                         // StepRow changes the text without an event, so the grid
                                         // is told here that the value was modified.
                                         if (StepRow(grid, EditRow(property), step))
                                             grid->EditorsValueWasModified();
                                     });
        wxPGWindowList list = wxPGTextCtrlEditor::CreateControls(
            grid, property, pos, wxSize(size.x - width - 1, size.y));
        // As the secondary control the arrows belong to the row's editor, and the grid removes
        // them together with the text control.
        list.SetSecondary(spin);
        return list;
    }
    bool OnEvent(wxPropertyGrid* grid, wxPGProperty* property, wxWindow* wnd,
                 wxEvent& event) const override {
        if (event.GetEventType() == wxEVT_KEY_DOWN) {
            const int key = static_cast<wxKeyEvent&>(event).GetKeyCode();
            // Both keys end here and do not reach the base editor. True tells the grid that the
            // control holds a new value.
            if (key == WXK_UP || key == WXK_DOWN)
                return StepRow(grid, EditRow(property), key == WXK_UP ? 1 : -1);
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
    // The choices must be set before this, as the selection is an index into them.
    SetChoiceSelection(IndexOf(items, text));
}

CTreeOptionsComboEnable::CTreeOptionsComboEnable(const wxString& label, const wxString& name,
                                                 const wxString& text)
    : CTreeOptionsCombo(label, name, EnableItems(), text) {}

CSendBufferBox::CSendBufferBox(const wxString& label, const wxString& name, const wxString& text)
    : CTreeOptionsCombo(label, name, SendBufferItems(), text) {}

bool CTreeOptionsBrowse::DisplayEditorDialog(wxPropertyGrid* grid, wxVariant& value) {
    std::string chosen;
    // Cancelling leaves the value untouched, and false tells the grid that nothing changed.
    if (!RunBrowseFolderDialog(grid, FromWx(value.GetString()), FromWx(GetLabel()), chosen))
        return false;
    value = ToWx(chosen);
    return true;
}

wxPGEditor* OptionTextEditor() {
    // The static makes registration happen once, on the first call. The grid library owns the
    // editor from then on, so it is not deleted here.
    static wxPGEditor* editor = wxPropertyGrid::RegisterEditorClass(new COptionTextEditor);
    return editor;
}

wxPGEditor* OptionSpinEditor() {
    // One object serves the spin rows, so the class must not hold the state of a single row.
    static wxPGEditor* editor = wxPropertyGrid::RegisterEditorClass(new COptionSpinEditor);
    return editor;
}
