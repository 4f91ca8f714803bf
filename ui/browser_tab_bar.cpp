/*
 * Draws the tab strip and carries out what the tabs model asks of the web views. Mouse input on
 * the strip goes to the model, which calls back into the pane as its sink to create, show,
 * navigate or destroy the view with a given id. The strip keeps no tab data of its own and reads
 * the model at each paint and hit test; TabsChanged has it repainted. The pane finds views through
 * a map from id to window, while the book owns those windows, so the map and the pages have to
 * change together.
 */
#include "ui/browser_tab_bar.h"

#include <wx/control.h>
#include <wx/dcbuffer.h>
#include <wx/fdrepdlg.h>
#include <wx/menu.h>
#include <wx/settings.h>
#include <wx/sizer.h>

#include "ui/menu_builder.h"
#include "ui/view_html.h"

namespace {

constexpr int kTabHeight = 22;

}  // namespace

CBrowserTabBar::CBrowserTabBar(wxWindow* parent, CBrowserTabsModel& tabs)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxSize(-1, kTabHeight + 3)), m_tabs(tabs) {
    // wxAutoBufferedPaintDC requires this style: OnPaint covers the whole background itself.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    SetMinSize(wxSize(-1, CBrowserTabsModel::TabBandHeight(kTabHeight, 1)));
    Bind(wxEVT_PAINT, &CBrowserTabBar::OnPaint, this);
    Bind(wxEVT_LEFT_DOWN, &CBrowserTabBar::OnLeftDown, this);
    Bind(wxEVT_LEFT_UP, &CBrowserTabBar::OnLeftUp, this);
    Bind(wxEVT_LEFT_DCLICK, &CBrowserTabBar::OnDoubleClick, this);
    Bind(wxEVT_RIGHT_UP, &CBrowserTabBar::OnRightUp, this);
    Bind(wxEVT_SIZE, [this](wxSizeEvent& e) { Refresh(); e.Skip(); });
}

// All tabs are equally wide and stand side by side from the left edge; an index out of range gives
// an empty rectangle. If TabWidth returns 100, the step is 111: tab 2 starts at x 222 and is 110
// wide, which leaves x 332 as a gap before tab 3 at 333.
wxRect CBrowserTabBar::TabRect(int32_t tab) const {
    const size_t count = m_tabs.Tabs().size();
    if (tab < 0 || size_t(tab) >= count) return wxRect();
    // The model's width is the caption's; the tab adds its border.
    const int width = CBrowserTabsModel::TabWidth(GetClientSize().x, count) + 11;
    return wxRect(tab * width, 2, width - 1, kTabHeight);
}

// Tests the same rectangles that OnPaint draws, so a click hits what is seen. A point in the gap
// between two tabs belongs to neither.
int32_t CBrowserTabBar::HitTest(const wxPoint& point) const {
    for (int32_t i = 0; size_t(i) < m_tabs.Tabs().size(); ++i)
        if (TabRect(i).Contains(point)) return i;
    return -1;
}

void CBrowserTabBar::OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    dc.SetBackground(wxBrush(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE)));
    dc.Clear();
    dc.SetFont(GetFont());
    const auto& items = m_tabs.Tabs();
    for (int32_t i = 0; size_t(i) < items.size(); ++i) {
        const wxRect r = TabRect(i);
        const bool current = i == m_tabs.CurrentTab();
        dc.SetPen(wxPen(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNSHADOW)));
        dc.SetBrush(wxBrush(current ? wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW)
                                    : wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE)));
        dc.DrawRectangle(r);
        if (current) {
            // The active tab: a stripe of the selection colour on top and a
            // bold caption, so that it stands out whatever the theme's faces.
            dc.SetPen(*wxTRANSPARENT_PEN);
            dc.SetBrush(wxBrush(wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT)));
            dc.DrawRectangle(r.x, r.y, r.width, 3);
        }
        // Set before the caption is shortened, because Ellipsize measures with the font of the dc
        // and bold text runs wider.
        dc.SetFont(current ? GetFont().Bold() : GetFont());
        // A dot for the image: loading, loaded, stopped or a search.
        static const wxColour marks[] = {wxColour(160, 160, 160), wxColour(230, 160, 0),
                                         wxColour(40, 160, 40), wxColour(40, 90, 200)};
        const int32_t image = items[size_t(i)].image;
        // An image number outside 0 to 3, such as -1 or 4, takes the first colour instead of
        // reading past the array.
        dc.SetBrush(wxBrush(marks[image >= 0 && image < 4 ? image : 0]));
        dc.SetPen(*wxTRANSPARENT_PEN);
        dc.DrawCircle(r.x + 8, r.y + r.height / 2, 3);
        dc.SetTextForeground(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT));
        // Keeps the caption off the dot, which ends about 11 pixels into the tab, and off the
        // right border.
        dc.SetClippingRegion(r.x + 14, r.y, r.width - 16, r.height);
        // A caption wider than its tab ends in an ellipsis (the tooltip has it whole).
        const wxString caption = wxControl::Ellipsize(wxString::FromUTF8(items[size_t(i)].caption),
                                                      dc, wxELLIPSIZE_END, r.width - 18);
        dc.DrawText(caption, r.x + 15, r.y + (r.height - dc.GetCharHeight()) / 2);
        // Clipping regions set one after another intersect, so without this the next tab would be
        // drawn into an empty region.
        dc.DestroyClippingRegion();
    }
}

void CBrowserTabBar::OnLeftDown(wxMouseEvent& event) {
    m_dragFrom = HitTest(event.GetPosition());
    if (m_dragFrom >= 0) {
        m_tabs.SelectTab(m_dragFrom);
        m_tabs.ActivateCurrentTab();
        // With the mouse captured, the release reaches OnLeftUp even when the pointer has left the
        // strip, and the drag ends there.
        CaptureMouse();
    }
}

void CBrowserTabBar::OnLeftUp(wxMouseEvent& event) {
    // A press beside the tabs captured nothing, and releasing a mouse that is not captured fails a
    // toolkit check.
    if (HasCapture()) ReleaseMouse();
    const int32_t to = HitTest(event.GetPosition());
    // Both ends must be tabs and must differ: a plain click or a drop beside the tabs moves
    // nothing.
    if (m_dragFrom >= 0 && to >= 0 && to != m_dragFrom) m_tabs.MoveTab(m_dragFrom, to);
    m_dragFrom = -1;
}

void CBrowserTabBar::OnDoubleClick(wxMouseEvent& event) {
    const int32_t tab = HitTest(event.GetPosition());
    if (tab >= 0) m_tabs.CloseTab(tab);
}

void CBrowserTabBar::OnRightUp(wxMouseEvent& event) {
    const int32_t tab = HitTest(event.GetPosition());
    const std::vector<MenuItem> items = BrowserTabMenu(tab);
    if (items.empty()) return;  // beside the tabs: no menu
    // PopupMenu does not take the menu over; it returns once the menu is dismissed, and the menu
    // is deleted after that.
    std::unique_ptr<wxMenu> menu(MakeMenu(items));
    menu->Bind(wxEVT_MENU, [this, tab](wxCommandEvent& e) {
        if (onTabMenuCommand) onTabMenuCommand(CommandId(e.GetId()), tab);
    });
    PopupMenu(menu.get(), event.GetPosition());
}

CBrowserPane::CBrowserPane(wxWindow* parent, IPageCommandTarget& commands, wxWindow* tabBarParent)
    : wxPanel(parent), m_commands(commands), m_tabs(*this) {
    m_bar = new CBrowserTabBar(tabBarParent ? tabBarParent : this, m_tabs);
    m_book = new wxSimplebook(this);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    // A strip under another parent is laid out by that window, not by this sizer.
    if (!tabBarParent) sizer->Add(m_bar, 0, wxEXPAND);
    sizer->Add(m_book, 1, wxEXPAND);
    SetSizer(sizer);
    // The first view exists from the start; it takes the focus only when
    // its tab is activated (the pane may be made while it is hidden).
    CreateView(m_tabs.View(0)->id);
    m_book->ChangeSelection(0);
}

// The weak reference is null if the strip's own window went first, so the strip is not deleted
// twice. A strip that is a child of this pane is left to the normal destruction of child windows.
CBrowserPane::~CBrowserPane() {
    if (m_find) m_find->Destroy();
    // A strip in another window draws this model: it goes with it.
    if (m_bar && m_bar->GetParent() != this) delete m_bar.get();
}

CView_HTML* CBrowserPane::FindViewWindow(int32_t id) const {
    const auto it = m_views.find(id);
    return it == m_views.end() ? nullptr : it->second;
}

CView_HTML* CBrowserPane::ActiveViewWindow() const {
    const BrowserView* view = m_tabs.ActiveView();
    return view ? FindViewWindow(view->id) : nullptr;
}

void CBrowserPane::CreateView(int32_t id) {
    auto* view = new CView_HTML(m_book, m_tabs, id, m_commands,
                                [this](const std::string& a) { OpenNewWindow(a); });
    // The page has no caption since the strip shows the captions, and it is added unselected, so a
    // background tab does not cover the current view.
    m_views[id] = view;
    m_book->AddPage(view, wxString(), false);
}

void CBrowserPane::DestroyView(int32_t id) {
    CView_HTML* view = FindViewWindow(id);
    if (!view) return;
    // Erased before the page is deleted, so that a lookup made while the window goes down no
    // longer finds it.
    m_views.erase(id);
    const int page = m_book->FindPage(view);
    if (page != wxNOT_FOUND) m_book->DeletePage(size_t(page));
}

void CBrowserPane::NavigateView(int32_t id, const std::string& address) {
    if (CView_HTML* view = FindViewWindow(id)) view->NavigateTo(address);
}

void CBrowserPane::StopView(int32_t id) {
    if (CView_HTML* view = FindViewWindow(id)) view->Stop();
}

void CBrowserPane::RefreshView(int32_t id) {
    if (CView_HTML* view = FindViewWindow(id)) view->Reload();
}

void CBrowserPane::ShowView(int32_t id) {
    CView_HTML* view = FindViewWindow(id);
    if (!view) return;
    // The page is looked up by window because page numbers shift when a page is deleted, and a
    // moved tab does not move its page in the book.
    const int page = m_book->FindPage(view);
    if (page != wxNOT_FOUND) m_book->ChangeSelection(size_t(page));
    view->Web()->SetFocus();
}

void CBrowserPane::SetAddressText(const std::string& text) {
    if (onAddressText) onAddressText(text);
}

void CBrowserPane::TabsChanged() {
    if (!m_bar) return;
    m_bar->Refresh();
    // A tab's tooltip is its whole caption.
    const int32_t current = m_tabs.CurrentTab();
    // The strip has a single tooltip, taken from the current tab; the index is checked first, as
    // there may be no current tab.
    if (current >= 0 && size_t(current) < m_tabs.Tabs().size())
        m_bar->SetToolTip(wxString::FromUTF8(m_tabs.Tabs()[size_t(current)].tooltip));
}

void CBrowserPane::OpenNewWindow(const std::string& address) {
    // A background tab that loads the address.
    BrowserView* view = m_tabs.OpenInTab(std::string(), false);
    if (!view) return;
    view->openedAsNewWindow = true;
    m_tabs.NavigateTo(*view, address);
}

void CBrowserPane::ShowFind() {
    if (!m_find) {
        // Static because the dialog keeps a pointer to it; the last search text and options are
        // therefore there again when the dialog is next opened.
        static wxFindReplaceData data(wxFR_DOWN);
        m_find = new wxFindReplaceDialog(this, &data, "Find", wxFR_NOWHOLEWORD);
        m_find->Bind(wxEVT_FIND, &CBrowserPane::OnFind, this);
        m_find->Bind(wxEVT_FIND_NEXT, &CBrowserPane::OnFind, this);
        m_find->Bind(wxEVT_FIND_CLOSE, [this](wxFindDialogEvent&) {
            m_find->Destroy();
            m_find = nullptr;
        });
    }
    m_find->Show();
    m_find->Raise();
}

// The active view is looked up at each search, so an open dialog follows a change of tab. The
// dialog flags "down" while the web view flags "backwards", hence the inverted test: an event with
// only wxFR_MATCHCASE set searches backwards and with case.
void CBrowserPane::OnFind(wxFindDialogEvent& event) {
    CView_HTML* view = ActiveViewWindow();
    if (!view) return;
    int flags = wxWEBVIEW_FIND_WRAP | wxWEBVIEW_FIND_HIGHLIGHT_RESULT;
    if (event.GetFlags() & wxFR_MATCHCASE) flags |= wxWEBVIEW_FIND_MATCH_CASE;
    if (!(event.GetFlags() & wxFR_DOWN)) flags |= wxWEBVIEW_FIND_BACKWARDS;
    view->Web()->Find(event.GetFindString(), flags);
}
