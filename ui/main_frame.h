#pragma once
// The program's one top-level window: menu bar, toolbar, status bar and the
// three nested splitters holding every view. Its logic is the shell's
// CShellController; CFrameSeams gives the controller the window, its views,
// the tray icon and the questions. The window outlives its "destruction" by
// the controller (it is only hidden then), so that the controller's last
// waits never reach a deleted window; the program deletes it at the end.
#include <wx/frame.h>
#include <wx/weakref.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/main_frame_presenter.h"
#include "shell/shell_controller.h"
#include "shell/web_mode.h"
#include "ui/navigator_frame.h"

class CAddressBar;
class CBrowserPane;
class CLinkDlg;
class CLinkPopupHover;
class CSearchFrame;
class CView_Chat;
class CMainStatusBar;
class CMainToolBar;
class CView_DetailList;
class CView_Edit;
class CView_LeftTree;
class CView_MainLeftTree;
class CView_TorrentList;
class CViewSplitter;
class wxKeyEvent;
class wxStaticText;
class wxTextCtrl;
class wxTreeCtrl;

// The window is also the web mode's host and the target of the portal's
// page commands. Its pane state and its commands' enabling are the
// presenter's; the window reads for it what only widgets know.
class CMainFrame : public wxFrame,
                   public IWebModeHost,
                   public IPageCommandTarget,
                   public INavigatorFrame,
                   private IFrameCommandSources {
public:
    CMainFrame();
    ~CMainFrame() override;

    void SetController(CShellController* controller) { m_controller = controller; }
    CShellController* GetController() const override { return m_controller; }

    // The placement of a window that does not start maximised. The position
    // is applied on X11 only: Wayland places windows itself.
    void ApplyPlacement(int64_t left, int64_t top, int64_t right, int64_t bottom);
    WindowRect GetNormalRect() const;
    // False from ApplyPlacement on X11 until the placement asked for again
    // after the first map has been applied.
    bool IsPlacementSettled() const { return m_firstMapHandler == 0 && !m_placementQueued; }

    // The profile's bars: a bar stored as hidden is toggled off.
    void ApplyStoredBars();

    void ShowPane(PaneKind kind) override;
    PaneKind GetUpperPaneKind() const { return m_presenter.GetUpperPane(); }
    PaneKind GetLowerPaneKind() const override { return m_presenter.GetLowerPane(); }

    void ToggleToolBar();
    void ToggleStatusBar();
    bool IsToolBarShown() const;
    bool IsStatusBarShown() const;

    // The views' refresh, the shown ones only.
    void UpdateView(ShellView view) override;
    bool HasView(ShellView view) const;
    void SaveLayout();
    void ShowMakerProgress(int permille, bool show);

    CView_TorrentList* GetTaskList() const override { return m_taskList; }
    CView_DetailList* GetDetailList() const override { return m_detailList; }
    CView_Edit* GetLogView() const override { return m_log; }
    CView_MainLeftTree* GetMainTree() const { return m_mainTree; }
    CView_LeftTree* GetDetailTree() const { return m_detailTree; }
    CViewSplitter* GetMainSplitter() const { return m_mainSplitter; }
    CViewSplitter* GetUpperLowerSplitter() const { return m_upperLower; }
    CViewSplitter* GetLowerSplitter() const { return m_lowerSplitter; }
    CMainToolBar* GetMainToolBar() const { return m_toolBar; }
    CMainStatusBar* GetMainStatusBar() const { return m_statusBar; }

    // Set by the controller's Destroy: the window is hidden and takes no
    // more commands.
    void MarkDestroyed();
    bool IsMarkedDestroyed() const override { return m_destroyed; }

    // The texts, menus, columns and items of the language just loaded.
    void ReloadLanguage();
    int GetNavigatorState() const { return m_presenter.GetNavigatorState(); }
    // The navigator column's second alternative.
    CSearchFrame* GetSearchFrame() const { return m_searchFrame; }
    // The popup under the Web button; null until it is first shown.
    CLinkDlg* GetLinkPopup() const { return m_linkPopup.get(); }
    // The tray menu is the tray's; the frame asks for it to be built again.
    void SetTrayMenuRebuild(std::function<void()> rebuild) { m_rebuildTrayMenu = std::move(rebuild); }

    // An address from a torrent, a page, a favourite or a help command:
    // http and https only, in a browser tab or the user's browser as
    // UrlOpenInVN says; anything else is logged and dropped.
    void OpenAddress(const std::string& url) override;
    // A page's AddTask: the torrent of the info hash from the search service.
    bool DownloadInfoHash(const std::string& infoHash) override;
    // The last tab when a view is blank, else a new background tab.
    BrowserView* OpenInTab(const std::string& address, bool searchMark);
    // Web mode, then the address in the last tab, which comes to the front.
    void OpenInWebTab(const std::string& address);
    // The same in a tab marked as a search result (the search pane's).
    void OpenSearchResult(const std::string& address);

    // The browser is made at its first use (WebKit's processes cost).
    CBrowserPane* GetBrowser() const { return m_browser; }
    CBrowserPane& Browser();
    CWebMode& WebMode();
    CAddressBar* GetAddressBar() const { return m_addressBar; }
    CView_Chat* GetChatView() const { return m_chat; }
    bool AreWebBandsShown() const;

    // IWebModeHost
    bool IsTaskListShown() override { return m_presenter.IsTaskListShown(); }
    void ShowWebPane() override;
    void ShowTaskList() override { OnViewTransfer(); }
    bool IsNavigatorColumnVisible() override;
    void RunFavouritesCommand() override;
    void ShowWebBands() override;
    void OpenInUserBrowser(const std::string& address) override;
    std::string GetLanguageCode() override;
    void Log(const std::string& text) override;
    void GoBack(int32_t viewId) override;
    void GoForward(int32_t viewId) override;
    void ShowFind(int32_t viewId) override;

    // The files a drop gives.
    void SetOpenFiles(std::function<void(const std::string& path)> open) { m_openFile = std::move(open); }

private:
    void CreateClient();
    void ApplyPaneSizes();
    void OnClose(wxCloseEvent& event);
    void OnIconize(wxIconizeEvent& event);
    void OnMenu(wxCommandEvent& event);
    void OnCommandUpdate(wxUpdateUIEvent& event);
    void OnMoveOrSize();
    static int OnFirstMap(GtkWidget* widget, void* event, CMainFrame* frame);
    void OnFileOpen();
    void OnLanguage(int id);
    void OnViewFavorite();
    void OnViewSearch();
    // F6 and Shift+F6: the focus to the next or previous shown pane.
    void FocusNextPane(bool forward);
    // The navigator column: 0 the tree, 1 the search pane, 2 hidden.
    void SetNavigatorState(int state);
    void OnViewTransfer();
    // kCmdShowLinkPopup, and the pointer resting on the Web button.
    void ShowLinkPopup();
    void OnLinkPopupRest();
    CLinkDlg& LinkPopup();
    void SetAccelerators();
    void CreateAddressBand(wxWindow* parent);
    void ShowBands(bool shown);
    void ShowWebView();
    // The web mode's commands (clipboard, Alt+D, tabs, pages); false for others.
    bool RunWebCommand(int id);
    void RunClipboardCommand(int id);
    void OnCharHook(wxKeyEvent& event);
    bool WebKeyApplies(int command);
    bool IsAddressBoxFocused() const;

    // IFrameCommandSources
    bool IsToolBarVisible() override { return IsToolBarShown(); }
    bool IsStatusBarVisible() override { return IsStatusBarShown(); }
    std::optional<bool> TaskListEnables(int id) override;
    std::optional<bool> DetailListEnables(int id) override;
    std::optional<bool> WebModeEnables(int id) override;
    bool HasController() override { return m_controller != nullptr; }
    bool IsControllerChecked(int id) override;
    std::optional<std::string> LoadedLanguage() override;

    CShellController* m_controller = nullptr;
    CMainToolBar* m_toolBar = nullptr;
    CMainStatusBar* m_statusBar = nullptr;
    wxWindow* m_addressBand = nullptr;
    wxWindow* m_tabBand = nullptr;
    CViewSplitter* m_mainSplitter = nullptr;
    CViewSplitter* m_upperLower = nullptr;
    CViewSplitter* m_lowerSplitter = nullptr;
    CView_TorrentList* m_taskList = nullptr;
    CView_MainLeftTree* m_mainTree = nullptr;
    CView_LeftTree* m_detailTree = nullptr;
    CView_Edit* m_log = nullptr;
    CView_DetailList* m_detailList = nullptr;
    CView_Chat* m_chat = nullptr;
    CAddressBar* m_addressBar = nullptr;
    wxStaticText* m_addressLabel = nullptr;
    CBrowserPane* m_browser = nullptr;
    int m_browserIndex = -1;
    std::unique_ptr<CWebMode> m_webMode;
    int m_savedUpperSize = 180;  // the upper row while web mode hides the lower one
    CMainFramePresenter m_presenter;
    CSearchFrame* m_searchFrame = nullptr;
    int m_searchIndex = -1;
    // Weak: whatever ends the popup's window, the frame never reaches a
    // deleted one.
    wxWeakRef<CLinkDlg> m_linkPopup;
    std::unique_ptr<CLinkPopupHover> m_linkHover;
    std::function<void()> m_rebuildTrayMenu;
    bool m_destroyed = false;
    WindowRect m_normalRect{};
    // Where ApplyPlacement put the window, asked for again at its first map.
    wxPoint m_placedAt;
    wxSize m_placedSize;
    unsigned long m_firstMapHandler = 0;
    bool m_placementQueued = false;
    std::function<void(const std::string&)> m_openFile;
};

// The controller's seams over the window. Holds the window by pointer; after
// the window is marked destroyed the calls do nothing.
class CFrameSeams : public IShellFrame, public IShellViews, public IShellQuestions {
public:
    CFrameSeams(CMainFrame* frame, std::function<void()> quit) : m_frame(frame), m_quit(std::move(quit)) {}

    // IShellFrame
    bool IsVisible() const override;
    bool IsMinimised() const override;
    bool IsMaximized() const override;
    WindowRect GetNormalRect() const override;
    bool IsLeftColumnShown() const override;
    void SetTitle(const std::string& title) override;
    void SetStatusText(const std::string& text) override;
    void PostUpdateAllViews() override;
    void PostClose() override;
    void PostCommand(int id) override;
    void Show() override;
    void Hide() override;
    void Restore() override;
    void Minimize() override;
    void AnimateToTray() override;
    void AnimateFromTray() override;
    void Destroy() override;
    void Quit() override;

    // IShellViews
    bool HasView(ShellView view) const override;
    void Update(ShellView view) override;
    PaneKind LowerPaneKind() const override;
    void ScrollTaskListToEnd() override;
    void ShowTaskList() override;
    void SaveLayout() override;
    void ShowMakerProgress(int permille, bool show) override;

    // IShellQuestions
    QuestionAnswer AskExit(const std::string& text, int timeoutSeconds, bool& dontAskAgain) override;
    QuestionAnswer AskShutdownCountdown(const std::string& text, const std::string& cancelText,
                                        int timeoutSeconds) override;
    QuestionAnswer AskUpdateNotice(const std::string& text, bool& dontTellAgain) override;

private:
    bool Alive() const { return m_frame && !m_frame->IsMarkedDestroyed(); }

    CMainFrame* m_frame;
    std::function<void()> m_quit;
};
