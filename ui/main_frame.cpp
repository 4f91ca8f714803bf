#include "ui/main_frame.h"

#include <gtk/gtk.h>
#include <wx/dnd.h>
#include <wx/filedlg.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/textentry.h>
#include <wx/treectrl.h>

#include <vector>

#include "core/language.h"
#include "core/profile_document.h"
#include "core/settings.h"
#include "dialogs/dialog_launcher.h"
#include "dialogs/message_box.h"
#include "dialogs/wx_dialog_handle.h"
#include "shell/chat_view_presenter.h"
#include "shell/launcher.h"
#include "shell/main_menu.h"
#include "shell/main_toolbar_layout.h"
#include "shell/search_pane_model.h"
#include "shell/window_engine.h"
#include "ui/address_bar.h"
#include "ui/browser_tab_bar.h"
#include "ui/hot_key.h"
#include "ui/link_dlg.h"
#include "ui/main_status_bar.h"
#include "ui/main_tool_bar.h"
#include "ui/menu_builder.h"
#include "ui/search_frame.h"
#include "ui/view_chat.h"
#include "ui/view_detail_list.h"
#include "ui/view_edit.h"
#include "ui/view_navigators.h"
#include "ui/view_splitter.h"
#include "ui/view_torrent_list.h"

namespace {

constexpr const char kWindowSection[] = "AppWindow";
constexpr int kDefaultLeftWidth = 250;
constexpr int kMinPaneSize = 5;

int ReadPaneSize(const char* path, int fallback) {
    if (!g_language || !g_language->GetDocument()) return fallback;
    XmlNodeList nodes;
    if (!g_language->GetDocument()->SelectNodes(path, nodes) || nodes.empty()) return fallback;
    const std::string size = nodes[0].attribute("size").value();
    if (size.empty()) return fallback;
    char* end = nullptr;
    const long value = std::strtol(size.c_str(), &end, 10);
    return end != size.c_str() ? int(value) : fallback;
}

// Files dropped on the window: each local path to the program's drop handling.
class CFileDrop : public wxFileDropTarget {
public:
    explicit CFileDrop(std::function<void(const std::string&)>& open) : m_open(open) {}
    bool OnDropFiles(wxCoord, wxCoord, const wxArrayString& files) override {
        if (!m_open) return false;
        for (const wxString& file : files) m_open(file.utf8_string());
        return true;
    }

private:
    std::function<void(const std::string&)>& m_open;
};

// The chat view reads the engine's globals only: one source serves it for
// as long as the program runs (the view may outlive the window's members).
IChatViewSource& ChatSource() {
    static CEngineChatViewSource source;
    return source;
}

}  // namespace

CMainFrame::CMainFrame()
    : wxFrame(nullptr, wxID_ANY, wxS("Halvern 1.1"), wxDefaultPosition, wxSize(900, 640)) {
    if (std::optional<MenuModel> menu = BuildMainMenu(); menu && !menu->items.empty()) {
        SetMenuBar(MakeMenuBar(*menu));
    }
    m_toolBar = new CMainToolBar(this);
    SetToolBar(m_toolBar);
    // The pointer resting on the Web button brings the link popup; GTK
    // reports entering a tool with its id and leaving it with -1.
    m_linkHover = std::make_unique<CLinkPopupHover>([this] { OnLinkPopupRest(); });
    m_toolBar->Bind(wxEVT_TOOL_ENTER, [this](wxCommandEvent& event) {
        if (event.GetInt() == WxId(kCmdToolbarWeb))
            m_linkHover->OnEnter();
        else
            m_linkHover->OnLeave();
        event.Skip();
    });
    m_statusBar = new CMainStatusBar(this);
    SetStatusBar(m_statusBar);
    CreateClient();
    SetDropTarget(new CFileDrop(m_openFile));
    SetAccelerators();
    Bind(wxEVT_CHAR_HOOK, &CMainFrame::OnCharHook, this);

    Bind(wxEVT_CLOSE_WINDOW, &CMainFrame::OnClose, this);
    Bind(wxEVT_ICONIZE, &CMainFrame::OnIconize, this);
    Bind(wxEVT_MENU, &CMainFrame::OnMenu, this);
    Bind(wxEVT_UPDATE_UI, &CMainFrame::OnCommandUpdate, this);
    Bind(wxEVT_MOVE, [this](wxMoveEvent& event) {
        OnMoveOrSize();
        event.Skip();
    });
    Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
        OnMoveOrSize();
        event.Skip();
    });
    OnMoveOrSize();
}

CMainFrame::~CMainFrame() = default;

void CMainFrame::CreateClient() {
    auto* client = new wxPanel(this);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    // The address band, and the tab band that the browser's strip fills
    // once the browser is made; both shown in web mode only.
    m_addressBand = new wxPanel(client);
    CreateAddressBand(m_addressBand);
    m_tabBand = new wxPanel(client);
    m_tabBand->SetSizer(new wxBoxSizer(wxHORIZONTAL));
    m_addressBand->Hide();
    m_tabBand->Hide();
    sizer->Add(m_addressBand, 0, wxEXPAND);
    sizer->Add(m_tabBand, 0, wxEXPAND);

    m_mainSplitter = new CViewSplitter(client, true);
    sizer->Add(m_mainSplitter, 1, wxEXPAND);
    client->SetSizer(sizer);

    m_mainTree = new CView_MainLeftTree(m_mainSplitter->GetPane(0), *this);
    m_mainSplitter->AddView(0, m_mainTree);
    // The search pane: its results open in a search-marked web tab.
    SearchViewCallbacks search;
    search.openSearchResult = [this](const std::string& address) {
        if (!m_destroyed) OpenSearchResult(address);
    };
    search.languageCode = [this] { return GetLanguageCode(); };
    m_searchFrame = new CSearchFrame(m_mainSplitter->GetPane(0), std::move(search));
    m_searchIndex = m_mainSplitter->AddView(0, m_searchFrame);

    m_upperLower = new CViewSplitter(m_mainSplitter->GetPane(1), false);
    m_mainSplitter->AddView(1, m_upperLower);

    m_taskList = new CView_TorrentList(
        m_upperLower->GetPane(0),
        [this] {
            if (m_controller && !m_destroyed) m_controller->PostUpdateAllViews();
        },
        [this](const std::string& url) { OpenAddress(url); });
    m_taskList->SetNavigator(&m_mainTree->GetModel());
    m_upperLower->AddView(0, m_taskList);
    // The browser pane becomes alternative 1 when it is first needed.

    m_lowerSplitter = new CViewSplitter(m_upperLower->GetPane(1), true);
    m_upperLower->AddView(1, m_lowerSplitter);
    m_detailTree = new CView_LeftTree(m_lowerSplitter->GetPane(0), *this);
    m_lowerSplitter->AddView(0, m_detailTree);
    m_log = new CView_Edit(m_lowerSplitter->GetPane(1));
    m_lowerSplitter->AddView(1, m_log);
    m_detailList = new CView_DetailList(m_lowerSplitter->GetPane(1));
    m_detailList->SetMode(CDetailListPresenter::kSummary);
    m_lowerSplitter->AddView(1, m_detailList);
    m_chat = new CView_Chat(m_lowerSplitter->GetPane(1), ChatSource());
    m_lowerSplitter->AddView(1, m_chat);

    ShowPane(PaneKind::kTaskList);
    ShowPane(PaneKind::kDetailList);
    // Filled once every pane exists: a selection switches panes.
    m_detailTree->Fill();
    m_mainTree->Fill();
    m_mainSplitter->ShowView(0, 0);
    ApplyPaneSizes();
    // The upper and lower rows each hold a list with a header: a row left
    // less than the header's height gives its scroll bar a negative height
    // (the stored upper row of 265 leaves the lower one 20 in the first
    // start's 500x400 window).
    const int listMinimum = 4 * GetCharHeight();
    m_upperLower->SetPaneMinimum(0, listMinimum);
    m_upperLower->SetPaneMinimum(1, listMinimum);
    m_mainSplitter->SetLocked(true);
}

void CMainFrame::ApplyPaneSizes() {
    const int left = ReadPaneSize("//Varnowen[0]/LeftTree[0]", kDefaultLeftWidth);
    const int upper = ReadPaneSize("//Varnowen[0]/TorrentList[0]", 180);
    const int detail = ReadPaneSize("//Varnowen[0]/StatusLeftTree[0]", 100);
    // The stored left column width, when there is one, is the one the user
    // left it at; the fixed 250 only starts a fresh profile.
    m_mainSplitter->SetFirstPaneSize(std::max(left, kMinPaneSize), kMinPaneSize);
    m_upperLower->SetFirstPaneSize(std::max(upper, kMinPaneSize), kMinPaneSize);
    m_lowerSplitter->SetFirstPaneSize(std::max(detail, kMinPaneSize), kMinPaneSize);
}

void CMainFrame::ApplyStoredBars() {
    if (!GetProfileBool(kWindowSection, "ToolBar", true)) {
        wxCommandEvent command(wxEVT_MENU, WxId(kCmdViewToolBar));
        wxPostEvent(this, command);
    }
    if (!GetProfileBool(kWindowSection, "StatusBar", true)) {
        wxCommandEvent command(wxEVT_MENU, WxId(kCmdViewStatusBar));
        wxPostEvent(this, command);
    }
}

void CMainFrame::ApplyPlacement(int64_t left, int64_t top, int64_t right, int64_t bottom) {
    const int width = int(right - left), height = int(bottom - top);
    if (width < 100 || height < 100) return;
    if (IsX11Display()) {
        SetSize(int(left), int(top), width, height);
        // The position before the window is mapped is only a hint: a window
        // manager places a new window by its own rule and honours a move
        // once the window is mapped, so the move is asked for again then.
        m_placedAt = wxPoint(int(left), int(top));
        m_placedSize = wxSize(width, height);
        if (!IsShownOnScreen() && m_firstMapHandler == 0) {
            m_firstMapHandler =
                g_signal_connect(GetHandle(), "map-event", G_CALLBACK(OnFirstMap), this);
        }
    } else {
        SetSize(width, height);
    }
    OnMoveOrSize();
}

int CMainFrame::OnFirstMap(GtkWidget* widget, void*, CMainFrame* frame) {
    g_signal_handler_disconnect(widget, frame->m_firstMapHandler);
    frame->m_firstMapHandler = 0;
    // After the window manager's own placement, which the map precedes; the
    // frame's extents are known only now, so the size is asked for again too.
    frame->m_placementQueued = true;
    frame->CallAfter([frame] {
        frame->m_placementQueued = false;
        const wxRect placed(frame->m_placedAt, frame->m_placedSize);
        if (!frame->IsMaximized() && frame->GetRect() != placed) frame->SetSize(placed);
    });
    return FALSE;
}

void CMainFrame::OnMoveOrSize() {
    // The normal rectangle: what a maximised or minimised window returns to.
    if (IsMaximized() || IsIconized()) return;
    const wxRect rect = GetRect();
    m_normalRect = {rect.x, rect.y, rect.x + rect.width, rect.y + rect.height};
}

WindowRect CMainFrame::GetNormalRect() const {
    return m_normalRect;
}

void CMainFrame::ShowPane(PaneKind kind) {
    if (!m_presenter.NeedsSwitch(kind)) return;
    // The popup belongs to the mode it was opened in.
    if (IsUpperPane(kind))
        if (CLinkDlg* popup = m_linkPopup.get()) popup->HidePopup();
    switch (kind) {
        case PaneKind::kTaskList:
            if (m_upperLower->IsPaneHidden(1)) m_upperLower->ShowHiddenPane();
            // Back from web mode: the upper row as it was before.
            if (m_presenter.GetUpperPane() == PaneKind::kWeb)
                m_upperLower->SetFirstPaneSize(m_savedUpperSize, 50);
            m_upperLower->ShowView(0, 0);
            m_presenter.OnPaneShown(kind);
            break;
        case PaneKind::kWeb:
            ShowWebView();
            break;
        case PaneKind::kLog:
        case PaneKind::kDetailList:
        case PaneKind::kChat:
            m_lowerSplitter->ShowView(LowerPaneView(kind), 1);
            m_presenter.OnPaneShown(kind);
            break;
        case PaneKind::kNone:
            break;
    }
}

void CMainFrame::ToggleToolBar() {
    m_toolBar->Show(!m_toolBar->IsShown());
    SendSizeEvent();
    if (m_controller) m_controller->SetToolBarVisible(m_toolBar->IsShown());
}

void CMainFrame::ToggleStatusBar() {
    m_statusBar->Show(!m_statusBar->IsShown());
    SendSizeEvent();
    if (m_controller) m_controller->SetStatusBarVisible(m_statusBar->IsShown());
}

bool CMainFrame::IsToolBarShown() const {
    return m_toolBar->IsShown();
}
bool CMainFrame::IsStatusBarShown() const {
    return m_statusBar->IsShown();
}

bool CMainFrame::HasView(ShellView view) const {
    switch (view) {
        case ShellView::kTaskList:
        case ShellView::kDetailTree:
        case ShellView::kMainTree:
        case ShellView::kLog:
        case ShellView::kDetailList:
        case ShellView::kChat:
            return true;
        case ShellView::kBrowser:
            return m_browser != nullptr;
        default:
            return false;
    }
}

void CMainFrame::UpdateView(ShellView view) {
    if (m_destroyed) return;
    switch (view) {
        case ShellView::kTaskList:
            m_taskList->OnUpdate();
            break;
        case ShellView::kDetailList:
            m_detailList->OnUpdate();
            break;
        case ShellView::kLog:
            m_log->OnUpdate();
            break;
        case ShellView::kChat:
            m_chat->OnUpdate();
            break;
        case ShellView::kDetailTree:
            if (const int32_t members = SelectedTaskChatMembers(); members >= 0) {
                m_detailTree->UpdateChatMembers(members);
            }
            break;
        default:
            break;
    }
}

void CMainFrame::SaveLayout() {
    m_mainTree->SaveWidth(m_mainSplitter->GetFirstPaneSize());
    m_detailTree->SaveWidth(m_lowerSplitter->GetFirstPaneSize());
    m_taskList->SaveLayout(m_upperLower->GetFirstPaneSize());
    m_detailList->SaveLayout();
}

void CMainFrame::ShowMakerProgress(int permille, bool show) {
    m_statusBar->ShowMakerProgress(permille, show);
}

void CMainFrame::MarkDestroyed() {
    m_destroyed = true;
    m_linkHover->OnLeave();
    // A popup of its own on top: it goes with the window.
    if (CLinkDlg* popup = m_linkPopup.get()) popup->HidePopup();
    wxFrame::Hide();
}

void CMainFrame::OnClose(wxCloseEvent& event) {
    // The controller decides; the window goes only through its Destroy.
    if (event.CanVeto()) event.Veto();
    if (m_destroyed || !m_controller) return;
    if (!m_controller->OnSysCommand(SysCommand::kClose)) m_controller->OnClose();
}

void CMainFrame::OnIconize(wxIconizeEvent& event) {
    if (m_controller && !m_destroyed) {
        m_controller->OnSysCommand(event.IsIconized() ? SysCommand::kMinimize
                                                      : SysCommand::kRestore);
    }
    event.Skip();
}

void CMainFrame::SetAccelerators() {
    // The web mode's keys (copy, paste, tabs, address) go through OnCharHook,
    // which leaves them to the focused control where web mode has no use for
    // them; 57603 and 33305 have no handler and are left out.
    const wxAcceleratorEntry entries[] = {
        {wxACCEL_CTRL, 'O', WxId(kCmdFileOpen)},
        {wxACCEL_CTRL, 'P', WxId(kCmdOptions)},
        {wxACCEL_ALT, WXK_BACK, WxId(kCmdUndo)},
        {wxACCEL_NORMAL, WXK_F6, WxId(kCmdNextPane)},
        {wxACCEL_SHIFT, WXK_F6, WxId(kCmdPreviousPane)},
        {wxACCEL_SHIFT, WXK_F1, WxId(kCmdContextHelp)},
    };
    SetAcceleratorTable(wxAcceleratorTable(int(std::size(entries)), entries));
}

void CMainFrame::OnLanguage(int id) {
    if (!g_language || !g_settings) return;
    const std::string name = GetLanguageRow(id - kLanguageMenuFirstId).englishName;
    if (name == g_language->GetLanguageName()) return;
    g_settings->SetString(Setting::Language, name);
    if (g_language->Load(name)) ReloadLanguage();
}

void CMainFrame::ReloadLanguage() {
    if (!g_language) return;
    m_toolBar->RebuildButtons(m_toolBar->GetMode());
    m_addressLabel->SetLabel(wxString::FromUTF8(LanguageText(TextKey::Toolbar_Address)));
    m_addressBar->ReloadTexts();
    m_chat->ReloadTexts();
    m_searchFrame->ReloadLanguage();
    m_addressBand->Layout();
    if (std::optional<MenuModel> menu = BuildMainMenu(); menu && !menu->items.empty()) {
        wxMenuBar* old = GetMenuBar();
        SetMenuBar(MakeMenuBar(*menu));
        delete old;
    }
    if (m_rebuildTrayMenu) m_rebuildTrayMenu();
    m_detailList->ReloadColumns();
    m_taskList->ReloadColumns();
    m_detailTree->Fill();
    m_mainTree->Fill();
    InvalidateAllTaskRows();
    if (m_controller) m_controller->PostUpdateAllViews();
}

void CMainFrame::FocusNextPane(bool forward) {
    // The shown panes in reading order: the navigator column, the upper
    // pane, then the lower row's tree and view.
    std::vector<wxWindow*> panes;
    auto add = [&](wxWindow* pane) {
        if (pane && pane->IsShownOnScreen()) panes.push_back(pane);
    };
    add(m_mainTree);
    add(m_searchFrame ? static_cast<wxWindow*>(m_searchFrame) : nullptr);
    add(m_taskList);
    add(m_browser);
    add(m_detailTree);
    add(m_detailList);
    add(m_log);
    add(m_chat);
    if (panes.empty()) return;
    size_t current = panes.size();
    for (wxWindow* focus = wxWindow::FindFocus(); focus && current == panes.size();
         focus = focus->GetParent()) {
        for (size_t i = 0; i < panes.size(); ++i)
            if (panes[i] == focus) current = i;
    }
    size_t next = 0;
    if (current < panes.size())
        next = forward ? (current + 1) % panes.size() : (current + panes.size() - 1) % panes.size();
    else if (!forward)
        next = panes.size() - 1;
    panes[next]->SetFocus();
}

void CMainFrame::OnViewFavorite() {
    SetNavigatorState(ToggleNavigatorTree(m_presenter.GetNavigatorState()));
}

void CMainFrame::OnViewSearch() {
    SetNavigatorState(ToggleSearchPane(m_presenter.GetNavigatorState()));
}

void CMainFrame::SetNavigatorState(int state) {
    if (state == kColumnHidden) {
        if (!m_mainSplitter->IsPaneHidden(0)) m_mainSplitter->HidePane(0);
    } else {
        if (m_mainSplitter->IsPaneHidden(0)) m_mainSplitter->ShowHiddenPane();
        m_mainSplitter->ShowView(state == kColumnSearch ? m_searchIndex : 0, 0);
    }
    m_presenter.SetNavigatorState(state);
}

void CMainFrame::OnViewTransfer() {
    if (m_presenter.GetTaskListMode() == 1 && m_presenter.GetUpperPane() == PaneKind::kTaskList)
        return;
    m_presenter.SetTaskListMode(1);
    ShowPane(PaneKind::kTaskList);
    ShowBands(false);
    m_toolBar->RebuildButtons(ToolbarMode::kTask);
    // The column web mode hid comes back with the task list.
    if (std::optional<int> column = m_presenter.TakeColumnBeforeWebMode())
        SetNavigatorState(*column);
}

void CMainFrame::OnMenu(wxCommandEvent& event) {
    if (m_destroyed) return;
    const int id = CommandId(event.GetId());
    if (CMainFramePresenter::IsLanguageCommand(id)) {
        OnLanguage(id);
        return;
    }
    switch (id) {
        case kCmdViewToolBar:
            ToggleToolBar();
            return;
        case kCmdViewStatusBar:
            ToggleStatusBar();
            return;
        case kCmdFileOpen:
            OnFileOpen();
            return;
        case kCmdTransfer:
            OnViewTransfer();
            return;
        case kCmdViewFavorite:
            OnViewFavorite();
            return;
        case kCmdToolbarSearch:
            OnViewSearch();
            return;
        case kCmdShowLinkPopup:
            ShowLinkPopup();
            return;
        case kCmdRepaintNavigators:
            m_mainTree->Refresh();
            m_detailTree->Refresh();
            return;
        case kCmdOptions:
            RunOptionsSheet(this);
            // "Show toolbar texts" and the like take effect at once.
            m_toolBar->RebuildButtons(m_toolBar->GetMode());
            SendSizeEvent();
            return;
        case kCmdUndo:
            if (auto* entry = dynamic_cast<wxTextEntry*>(wxWindow::FindFocus());
                entry && entry->CanUndo())
                entry->Undo();
            return;
        case kCmdNextPane:
        case kCmdPreviousPane:
            FocusNextPane(id == kCmdNextPane);
            return;
        case kCmdAbout:
            RunAboutDialog(this);
            return;
        case kCmdTips:
            RunTipsDialog(this);
            return;
        default:
            break;
    }
    if (RunWebCommand(id)) return;
    // The task commands belong to the task list, before anything else.
    if (m_taskList->OnCommand(id)) return;
    if (m_presenter.IsDetailListShown() && m_detailList->OnCommand(id)) return;
    if (m_controller && m_controller->OnCommand(id)) return;
    event.Skip();
}

void CMainFrame::OnCommandUpdate(wxUpdateUIEvent& event) {
    const CommandUpdate update = m_presenter.Update(CommandId(event.GetId()), *this);
    if (update.check) {
        // A plain menu item of a web command's id takes no check.
        const wxMenuItem* item = update.checkOnlyCheckable && GetMenuBar()
                                     ? GetMenuBar()->FindItem(event.GetId())
                                     : nullptr;
        if (!item || item->IsCheckable()) event.Check(*update.check);
    }
    if (update.enable) event.Enable(*update.enable);
}

std::optional<bool> CMainFrame::TaskListEnables(int id) {
    return m_taskList->IsEnabled(id);
}

std::optional<bool> CMainFrame::DetailListEnables(int id) {
    return m_detailList->IsEnabled(id);
}

std::optional<bool> CMainFrame::WebModeEnables(int id) {
    if (!m_webMode) return std::nullopt;
    return m_webMode->IsCommandEnabled(id);
}

bool CMainFrame::IsControllerChecked(int id) {
    return m_controller && m_controller->IsCommandChecked(id);
}

std::optional<std::string> CMainFrame::LoadedLanguage() {
    if (!g_language) return std::nullopt;
    return g_language->GetLanguageName();
}

void CMainFrame::OnFileOpen() {
    wxFileDialog dialog(this, wxS("Open"), wxString::FromUTF8(OpenDialogFolder()), wxString(),
                        wxS("BitTorrent File (*.torrent)|*.torrent|All Files (*.*)|*"),
                        wxFD_OPEN | wxFD_FILE_MUST_EXIST | wxFD_MULTIPLE);
    if (ShowModalRegistered(dialog) != wxID_OK) return;
    wxArrayString paths;
    dialog.GetPaths(paths);
    std::vector<std::string> files;
    for (const wxString& path : paths) files.push_back(path.utf8_string());
    AddOpenedTorrents(files);
}
