/*
 * Makes up the search pane: a band with its text and a hide button, a strip of hand-drawn engine
 * tabs, and the search view, which takes the rest of the height. Painting and hit testing both get
 * the tabs' places from TabRect, so a click lands on the tab that is seen there. The hide button
 * changes nothing here; it posts a command to the top-level window.
 */
#include "ui/search_frame.h"

#include <wx/artprov.h>
#include <wx/bmpbuttn.h>
#include <wx/dcbuffer.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "core/language.h"
#include "shell/main_toolbar_layout.h"
#include "shell/search_pane_model.h"
#include "ui/menu_builder.h"

namespace {

const std::vector<std::string>& kEngineTabs = SearchEngineTabCaptions();
constexpr int kTabPadX = 3, kTabPadY = 2;

}  // namespace

CSearchEngineTabs::CSearchEngineTabs(wxWindow* parent)
    : wxPanel(parent, kId, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE) {
    // The buffered paint DC in OnPaint needs this style; it also keeps wx from erasing the
    // background first, which would flicker.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    // A character height of 16 gives 16 + 4 + 4 = 24 pixels.
    const int height = GetCharHeight() + 2 * kTabPadY + 4;
    SetMinSize(wxSize(-1, height));
    Bind(wxEVT_PAINT, &CSearchEngineTabs::OnPaint, this);
    Bind(wxEVT_LEFT_DOWN, &CSearchEngineTabs::OnLeftDown, this);
}

wxRect CSearchEngineTabs::TabRect(int32_t tab) const {
    // An index out of range gives an empty rectangle, which contains no point.
    if (tab < 0 || size_t(tab) >= kEngineTabs.size()) return wxRect();
    // Fixed width: the wider caption decides for both.
    int width = 0;
    for (const std::string& caption : kEngineTabs)
        width = std::max(width, GetTextExtent(wxString::FromUTF8(caption)).x);
    // With a widest caption of 60 pixels each tab is 78 wide; the first starts at x = 2 and the
    // second at 82, with a gap of 2 between them.
    width += 2 * kTabPadX + 12;
    return wxRect(2 + tab * (width + 2), 1, width, GetClientSize().y - 1);
}

int32_t CSearchEngineTabs::HitTest(const wxPoint& point) const {
    for (size_t i = 0; i < kEngineTabs.size(); ++i)
        if (TabRect(int32_t(i)).Contains(point)) return int32_t(i);
    // Also the answer for a point in the gap between two tabs.
    return -1;
}

void CSearchEngineTabs::OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    dc.SetBackground(wxBrush(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE)));
    dc.Clear();
    dc.SetFont(GetFont());
    for (size_t i = 0; i < kEngineTabs.size(); ++i) {
        const wxRect rect = TabRect(int32_t(i));
        const bool selected = int32_t(i) == m_selection;
        dc.SetPen(wxPen(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNSHADOW)));
        dc.SetBrush(wxBrush(
            wxSystemSettings::GetColour(selected ? wxSYS_COLOUR_WINDOW : wxSYS_COLOUR_BTNFACE)));
        dc.DrawRectangle(rect);
        dc.SetTextForeground(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNTEXT));
        const wxString caption = wxString::FromUTF8(kEngineTabs[i]);
        const wxSize extent = dc.GetTextExtent(caption);
        // The offset of 9 is half of the 18 pixels that TabRect adds, so the widest caption is
        // centred and a shorter one starts at the same distance from the left edge.
        dc.DrawText(caption, rect.x + kTabPadX + 6, rect.y + (rect.height - extent.y) / 2);
    }
}

void CSearchEngineTabs::OnLeftDown(wxMouseEvent& event) {
    const int32_t tab = HitTest(event.GetPosition());
    // A press beside the tabs or on the selected one needs no repaint.
    if (tab >= 0 && tab != m_selection) {
        m_selection = tab;
        Refresh();
    }
}

CSearchFrame::CSearchFrame(wxWindow* parent, SearchViewCallbacks callbacks)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE) {
    m_bandText = new wxStaticText(this, wxID_ANY, wxString());
    m_hide = new wxBitmapButton(this, WxId(kCmdHidePane),
                                wxArtProvider::GetBitmap(wxART_CLOSE, wxART_TOOLBAR, wxSize(16, 16)),
                                wxDefaultPosition, wxDefaultSize, wxBORDER_NONE);
    m_tabs = new CSearchEngineTabs(this);
    m_view = new CView_Search(this, std::move(callbacks));

    // The band: its text at the left, the button at the right end.
    auto* band = new wxBoxSizer(wxHORIZONTAL);
    band->Add(m_bandText, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 6);
    band->AddStretchSpacer();
    band->Add(m_hide, 0, wxALIGN_CENTER_VERTICAL | wxALL, 2);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(band, 0, wxEXPAND);
    sizer->Add(m_tabs, 0, wxEXPAND | wxTOP, 2);
    sizer->Add(m_view, 1, wxEXPAND);
    SetSizer(sizer);
    // After SetSizer, because it ends in a Layout of the finished sizers.
    ReloadLanguage();
    // The click ends here, as the handler does not skip it. The button's own id is therefore not
    // what the main window gets: OnHidePane posts kCmdToolbarSearch.
    m_hide->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnHidePane(); });
    m_view->InitialUpdate();
}

void CSearchFrame::ReloadLanguage() {
    // SetLabelText shows an ampersand in the translation as it is, where SetLabel would take it as
    // a mnemonic. The new text may have another width, hence the Layout.
    m_bandText->SetLabelText(wxString::FromUTF8(LanguageText(TextKey::Toolbar_Search)));
    Layout();
}

void CSearchFrame::OnHidePane() {
    // The top-level window is looked up, so the pane may sit at any depth inside it. The posted
    // command runs after the button's handler has returned.
    wxWindow* top = wxGetTopLevelParent(this);
    if (!top) return;
    wxCommandEvent command(wxEVT_MENU, WxId(kCmdToolbarSearch));
    wxPostEvent(top, command);
}
