// The main window's web side: the address band, the browser pane made at
// its first use, web mode's host, the page commands of the portal's pages,
// the web commands and the web mode's keys.
#include <wx/combobox.h>
#include <wx/menu.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textentry.h>

#include "core/engine_log.h"
#include "core/language.h"
#include "shell/launcher.h"
#include "shell/main_toolbar_layout.h"
#include "shell/window_engine.h"
#include "ui/address_bar.h"
#include "ui/browser_tab_bar.h"
#include "ui/link_dlg.h"
#include "ui/main_frame.h"
#include "ui/main_tool_bar.h"
#include "ui/menu_builder.h"
#include "ui/view_html.h"
#include "ui/view_splitter.h"
#include "ui/view_torrent_list.h"

namespace {

// The web mode's keys (the window's accelerators for them).
struct WebKey {
    int modifiers;
    int key;
    int command;
};
// Letters stand here in upper case, and OnCharHook also accepts their lower case. Modifiers are
// compared for equality, so Ctrl+Shift+C doesn't match the Ctrl+C entry.
constexpr WebKey kWebKeys[] = {
    {wxMOD_ALT, 'D', kCmdFocusAddress},      {wxMOD_CONTROL, 'C', kCmdCopy},
    {wxMOD_CONTROL, 'X', kCmdCut},           {wxMOD_CONTROL, 'V', kCmdPaste},
    {wxMOD_CONTROL, 'A', kCmdSelectAll},     {wxMOD_CONTROL, 'W', kCmdCloseTab},
    {wxMOD_CONTROL, WXK_F4, kCmdCloseTab},   {wxMOD_CONTROL, 'N', kCmdNewTab},
    {wxMOD_CONTROL, 'F', kCmdFind},          {wxMOD_CONTROL, WXK_LEFT, kCmdPreviousTab},
    {wxMOD_CONTROL, WXK_RIGHT, kCmdNextTab}, {wxMOD_CONTROL, WXK_TAB, kCmdToggleWeb},
};

// Walks up from the focused window, since the focus may sit on a child of the control asked about.
// With no focus at all the loop doesn't start and the answer is false.
bool IsWithin(const wxWindow* focus, const wxWindow* window) {
    for (; focus; focus = focus->GetParent())
        if (focus == window) return true;
    return false;
}

// The focused control when it is a text entry.
wxTextEntry* FocusedTextEntry() {
    // wxTextEntry is a mix-in beside wxWindow, hence the dynamic_cast; it gives null both for
    // other controls and when nothing has the focus.
    return dynamic_cast<wxTextEntry*>(wxWindow::FindFocus());
}

}  // namespace

void CMainFrame::CreateAddressBand(wxWindow* parent) {
    m_addressLabel = new wxStaticText(parent, wxID_ANY,
                                      wxString::FromUTF8(LanguageText(TextKey::Toolbar_Address)));
    m_addressBar = new CAddressBar(parent);
    m_addressBar->isSimplifiedChinese = [] { return IsSimplifiedChineseUser(); };
    m_addressBar->onOpen = [this](const std::string& address) {
        if (m_destroyed) return;
        // Tests the pointer instead of calling Browser(), which would make the pane. The focus
        // leaves the address box for the page only when a page already exists; the first address
        // makes the pane further down.
        if (m_browser) {
            if (CView_HTML* view = m_browser->ActiveViewWindow()) view->Web()->SetFocus();
        }
        // Where the user looks: the current tab.
        Browser().Tabs().OpenInCurrentTab(address);
    };
    auto* sizer = new wxBoxSizer(wxHORIZONTAL);
    sizer->Add(m_addressLabel, 0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, 4);
    sizer->Add(m_addressBar, 1, wxEXPAND);
    parent->SetSizer(sizer);
}

CBrowserPane& CMainFrame::Browser() {
    if (m_browser) return *m_browser;
    // The tab bar is made under m_tabBand, not in the pane itself, and so is added to that band's
    // sizer, which must exist by now.
    m_browser = new CBrowserPane(m_upperLower->GetPane(0), *this, m_tabBand);
    m_tabBand->GetSizer()->Add(m_browser->TabBar(), 1, wxEXPAND);
    m_tabBand->Layout();
    m_browser->onAddressText = [this](const std::string& text) { m_addressBar->SetText(text); };
    // WebMode() is reached only when a tab's menu is used. By then m_browser is set, so Browser()
    // and WebMode() don't make each other in a circle.
    m_browser->TabBar()->onTabMenuCommand = [this](int32_t command, int32_t tab) {
        if (!m_destroyed) WebMode().OnCommand(command, tab);
    };
    // Added in the background: the upper row keeps what it shows.
    const int shown = m_upperLower->GetShownView(0);
    // ShowWebView() needs this index to bring the pane to the front; it is -1 until the pane is
    // made.
    m_browserIndex = m_upperLower->AddView(0, m_browser);
    m_upperLower->ShowView(shown, 0);
    return *m_browser;
}

CWebMode& CMainFrame::WebMode() {
    // Web mode works on the browser's tabs, so the first call here also makes the browser pane.
    if (!m_webMode) m_webMode = std::make_unique<CWebMode>(*this, Browser().Tabs());
    return *m_webMode;
}

void CMainFrame::ShowWebView() {
    // Must come first: it makes the pane if needed and so sets m_browserIndex, which ShowView()
    // takes below.
    CBrowserPane& browser = Browser();
    // Read before the lower pane is hidden, as the upper row's size is to be kept from the split
    // layout.
    m_savedUpperSize = m_upperLower->GetFirstPaneSize();
    if (!m_upperLower->IsPaneHidden(1)) m_upperLower->HidePane(1);
    m_upperLower->ShowView(m_browserIndex, 0);
    m_presenter.OnPaneShown(PaneKind::kWeb);
    if (CView_HTML* view = browser.ActiveViewWindow()) view->Web()->SetFocus();
}

void CMainFrame::ShowBands(bool shown) {
    m_addressBand->Show(shown);
    m_tabBand->Show(shown);
    // Showing or hiding a child doesn't move its siblings; the parent has to lay them out again to
    // give or take the bands' space.
    m_addressBand->GetParent()->Layout();
}

bool CMainFrame::AreWebBandsShown() const {
    return m_addressBand->IsShown() && m_tabBand->IsShown();
}

// --- IWebModeHost ---

void CMainFrame::ShowWebPane() {
    ShowPane(PaneKind::kWeb);
    m_presenter.SetTaskListMode(0);
}

bool CMainFrame::IsNavigatorColumnVisible() {
    return !m_mainSplitter->IsPaneHidden(0);
}

void CMainFrame::RunFavouritesCommand() {
    // Taken before the command, which may change the column. If the column was hidden (2) and the
    // command opens the tree (0), the presenter is still told 2.
    const int before = m_presenter.GetNavigatorState();
    OnViewFavorite();
    m_presenter.NoteColumnBeforeWebMode(before);
}

void CMainFrame::ShowWebBands() {
    ShowBands(true);
    // Skipped when the toolbar already has the web buttons, so repeated calls don't rebuild it.
    if (m_toolBar->GetMode() != ToolbarMode::kWeb) m_toolBar->RebuildButtons(ToolbarMode::kWeb);
}

void CMainFrame::OpenInUserBrowser(const std::string& address) {
    OpenUrlOrTell(address);
}

std::string CMainFrame::GetLanguageCode() {
    // Until a language is loaded the default code stands in.
    return g_language ? g_language->GetCode() : GetDefaultLanguageCode();
}

void CMainFrame::Log(const std::string& text) {
    AppendEngineLog(text);
}

void CMainFrame::GoBack(int32_t viewId) {
    // An id with no view, or a browser not made yet, gives null and the command is dropped; going
    // back never makes the pane.
    if (CView_HTML* view = m_browser ? m_browser->FindViewWindow(viewId) : nullptr) view->GoBack();
}

void CMainFrame::GoForward(int32_t viewId) {
    if (CView_HTML* view = m_browser ? m_browser->FindViewWindow(viewId) : nullptr)
        view->GoForward();
}

void CMainFrame::ShowFind(int32_t) {
    if (m_browser) m_browser->ShowFind();
}

// --- opening addresses and page commands ---

void CMainFrame::OpenAddress(const std::string& url) {
    if (!m_destroyed) WebMode().OpenAddress(url);
}

bool CMainFrame::DownloadInfoHash(const std::string& infoHash) {
    // The :: picks the free function. Without it the member would call itself without end.
    return !m_destroyed && ::DownloadInfoHash(infoHash);
}

BrowserView* CMainFrame::OpenInTab(const std::string& address, bool searchMark) {
    // Goes to the tabs directly and not through WebMode(), unlike the two calls below.
    return Browser().Tabs().OpenInTab(address, searchMark);
}

void CMainFrame::OpenInWebTab(const std::string& address) {
    WebMode().OpenInWebTab(address);
}

void CMainFrame::OpenSearchResult(const std::string& address) {
    WebMode().OpenSearchResult(address);
}

// --- the link popup under the Web button ---

CLinkDlg& CMainFrame::LinkPopup() {
    // The weak reference turns null when the popup's window is deleted, so the next use makes a
    // new one.
    if (!m_linkPopup) {
        // A bookmark opens as any address of a page does.
        m_linkPopup = new CLinkDlg(
            this, {[this](const std::string& address) { OpenAddress(address); },
                   [this] { return ToolScreenRect(m_toolBar, WxId(kCmdToolbarWeb)); }});
    }
    return *m_linkPopup;
}

void CMainFrame::ShowLinkPopup() {
    if (m_destroyed) return;
    // The arrow's press that closed it is no request to show it again.
    if (LinkPopup().TakeHidingPressOnButton()) return;
    // The button's rectangle is asked for at each showing, so the popup follows a toolbar that has
    // moved or been rebuilt.
    LinkPopup().ShowUnder(ToolScreenRect(m_toolBar, WxId(kCmdToolbarWeb)));
}

void CMainFrame::OnLinkPopupRest() {
    // Only while the pointer is still on the button.
    if (!m_destroyed) LinkPopup().OnHover(ToolScreenRect(m_toolBar, WxId(kCmdToolbarWeb)));
}

// --- commands ---

bool CMainFrame::RunWebCommand(int id) {
    if (!CMainFramePresenter::IsWebCommand(id)) return false;
    // A range test: the clipboard commands' ids must stay together, with kCmdCopy the lowest and
    // kCmdSelectAll the highest.
    if (id >= kCmdCopy && id <= kCmdSelectAll) {
        RunClipboardCommand(id);
        return true;
    }
    if (id == kCmdFocusAddress) {
        if (m_addressBand->IsShown()) m_addressBar->FocusBox();
        // True even when the band is hidden: the command is a web command and counts as dealt
        // with, though nothing gets the focus.
        return true;
    }
    return WebMode().OnCommand(id);
}

bool CMainFrame::IsAddressBoxFocused() const {
    return m_addressBand->IsShown() && IsWithin(wxWindow::FindFocus(), m_addressBar->Box());
}

void CMainFrame::RunClipboardCommand(int id) {
    const bool webMode = !IsTaskListShown();
    // WebKeyApplies() asks the same function, so a key and its menu command agree on the target.
    switch (ChooseClipboardTarget(id, IsAddressBoxFocused(), webMode)) {
        case ClipboardTarget::AddressBox: {
            wxComboBox* box = m_addressBar->Box();
            if (id == kCmdCopy) box->Copy();
            if (id == kCmdCut) box->Cut();
            if (id == kCmdPaste) box->Paste();
            if (id == kCmdSelectAll) box->SelectAll();
            break;
        }
        case ClipboardTarget::WebView: {
            CView_HTML* view = m_browser ? m_browser->ActiveViewWindow() : nullptr;
            if (!view) break;
            if (id == kCmdCopy) view->Web()->Copy();
            if (id == kCmdCut) view->Web()->Cut();
            if (id == kCmdPaste) view->Web()->Paste();
            if (id == kCmdSelectAll) view->Web()->SelectAll();
            break;
        }
        case ClipboardTarget::TaskList:
            // The id isn't looked at here, so ChooseClipboardTarget must give TaskList for
            // select-all only.
            m_taskList->SelectAllRows();
            break;
        case ClipboardTarget::None:
            break;
    }
}

// Whether a web key has work to do here; else the focused control keeps it
// (the log's and the chat's own copy, a text box's word moves).
bool CMainFrame::WebKeyApplies(int command) {
    const bool webMode = !IsTaskListShown();
    switch (command) {
        case kCmdToggleWeb:
            return true;
        case kCmdFocusAddress:
            return m_addressBand->IsShown();
        case kCmdCopy:
        case kCmdCut:
        case kCmdPaste:
        case kCmdSelectAll: {
            const ClipboardTarget target =
                ChooseClipboardTarget(command, IsAddressBoxFocused(), webMode);
            // Task mode's select-all is the task list's unless a text box has the focus.
            if (target == ClipboardTarget::TaskList) return FocusedTextEntry() == nullptr;
            return target != ClipboardTarget::None;
        }
        default:
            // The tab, page and find keys belong to web mode. In task mode Ctrl+Left gives false
            // here, and a text box keeps it for its word move.
            return webMode;
    }
}

void CMainFrame::OnCharHook(wxKeyEvent& event) {
    // The hook sees a key before the focused control does; Skip() passes it on, and returning
    // without it uses the key up.
    if (m_destroyed) {
        event.Skip();
        return;
    }
    const int modifiers = event.GetModifiers();
    const int key = event.GetKeyCode();
    for (const WebKey& entry : kWebKeys) {
        // 'a' - 'A' is 32, so the entry 'D' (68) matches key codes 68 and 100. Other keys, such as
        // WXK_F4, must match exactly.
        const bool letter = entry.key >= 'A' && entry.key <= 'Z';
        const bool same =
            letter ? (key == entry.key || key == entry.key + ('a' - 'A')) : key == entry.key;
        if (!same || modifiers != entry.modifiers) continue;
        // Leaves the loop for the Skip() below, so a key with no work here still reaches the
        // focused control.
        if (!WebKeyApplies(entry.command)) break;
        RunWebCommand(entry.command);
        return;
    }
    event.Skip();
}
