#pragma once
// The browser tabs of the main window without their widgets: the browser
// views, the tab items (each names its view, so a tab moved by drag keeps
// its page), the current tab, and the rules for opening, activating,
// closing and sizing tabs. The window does what the sink asks.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "shell/page_commands.h"
#include "shell/xml_menu.h"

inline constexpr const char* kBlankPage = "about:blank";

// One browser view's state.
struct BrowserView {
    int32_t id = 0;                    // the window's handle for it
    std::string address = kBlankPage;  // the last address it was told to show
    bool activeTab = false;            // only then does it write the address bar
    bool tabPending = true;            // its tab item comes at the first navigation
    bool openedAsNewWindow = false;
    int32_t tabMode = 1;  // 1 a page, 2 a search result
    bool backEnabled = false;
    bool forwardEnabled = false;
    CPageCommandGate gate;

    bool IsBlank() const { return address.empty() || address == kBlankPage; }
};

// Tab images.
enum TabImage : int32_t { kTabStopped = 0, kTabLoading = 1, kTabLoaded = 2, kTabSearch = 3 };

struct BrowserTabItem {
    std::string caption;  // at most kTabCaptionBytes
    std::string tooltip;  // the whole caption
    int32_t image = kTabStopped;
    BrowserView* view = nullptr;
};

inline constexpr size_t kTabCaptionBytes = 80;

// What the window does for the model.
class IBrowserTabsSink {
public:
    virtual ~IBrowserTabsSink() = default;
    virtual void CreateView(int32_t id) = 0;
    virtual void DestroyView(int32_t id) = 0;
    virtual void NavigateView(int32_t id, const std::string& address) = 0;
    virtual void StopView(int32_t id) = 0;
    virtual void RefreshView(int32_t id) = 0;
    // The upper pane shows the view, which gets the focus.
    virtual void ShowView(int32_t id) = 0;
    virtual void SetAddressText(const std::string& text) = 0;
    // The tab items, their captions, images or the selection changed.
    virtual void TabsChanged() = 0;
};

class CBrowserTabsModel {
public:
    // The first view exists from the start (without a tab item).
    explicit CBrowserTabsModel(IBrowserTabsSink& sink);

    // --- opening and navigating ---
    // The last tab's view when any view is blank, else a new background
    // view; an empty address navigates nowhere.
    BrowserView* OpenInTab(const std::string& address, bool searchMark);
    void NavigateTo(BrowserView& view, const std::string& address);
    // An address the user typed: shown where the user looks, in the active
    // tab (a page from then on, even where the tab held search results).
    BrowserView* OpenInCurrentTab(const std::string& address);
    // A navigation of the view is about to start. True cancels it: an
    // "app:" address runs as a page command (when the page may give one).
    bool OnBeforeNavigate(BrowserView& view, const std::string& address,
                          IPageCommandTarget& commands);
    void OnTitleChanged(BrowserView& view, const std::string& title);
    void OnDocumentComplete(BrowserView& view, const std::string& location);
    void OnNavigationFailed(BrowserView& view);
    void OnCommandState(BrowserView& view, bool back, bool forward);

    // --- tabs ---
    void SelectTab(int32_t tab);
    void ActivateCurrentTab();
    void CloseTab(int32_t tab);
    void CloseAll();
    // Ctrl+Left / Ctrl+Right; false at the first or last tab.
    bool SelectPrevious();
    bool SelectNext();
    // A tab dragged onto another's place; it keeps its view and, when it
    // was selected, the selection.
    void MoveTab(int32_t from, int32_t to);
    void StopTab(int32_t tab);
    void RefreshTab(int32_t tab);
    // -2 when the view has no tab item.
    int32_t FindTab(const BrowserView* view) const;

    // The tab width for a bar of that width: width / tabs - 11, 5 to 82.
    static int32_t TabWidth(int32_t barWidth, size_t tabItems);
    // The tab band's minimum height: rows (at least 1) of the tab height (19
    // when the bar reports none) and 3 pixels each.
    static int32_t TabBandHeight(int32_t tabHeight, int32_t rows);
    // At most kTabCaptionBytes, cut on a character boundary.
    static std::string CutCaption(const std::string& caption);

    const std::vector<BrowserTabItem>& Tabs() const { return m_tabs; }
    size_t ViewCount() const { return m_views.size(); }
    BrowserView* View(size_t i) const { return i < m_views.size() ? m_views[i].get() : nullptr; }
    BrowserView* FindView(int32_t id) const;
    BrowserView* ActiveView() const { return m_active; }
    int32_t CurrentTab() const { return m_current; }
    BrowserView* CurrentView() const;

private:
    void ShowAddress(const BrowserView& view);
    void ReleaseView(size_t index);

    IBrowserTabsSink& m_sink;
    std::vector<std::unique_ptr<BrowserView>> m_views;
    std::vector<BrowserTabItem> m_tabs;
    BrowserView* m_active = nullptr;
    int32_t m_current = 0;
    int32_t m_nextId = 1;
};

// The tab bar's context menu for the tab under the pointer: Close (with its
// key), Refresh, Stop and Close all; no menu (empty) with no tab there.
std::vector<MenuItem> BrowserTabMenu(int32_t tabUnderPointer);
