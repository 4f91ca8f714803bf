/*
 * Keeps two lists in step: the browser views, owned here, and the tab items, which point into
 * them. A view starts without a tab item and gets one in OnBeforeNavigate when its first real
 * navigation begins, so there can be more views than tabs. Visible work is asked of the sink.
 * m_active is the view that writes the address bar, m_current an index into the tabs, and
 * ActivateCurrentTab brings the two together. Code that moves or removes tabs must correct
 * m_current, and a view's tab item must go before the view is freed.
 */
#include "shell/browser_tabs_model.h"

#include <algorithm>

#include "core/encoding.h"
#include "shell/command_ids.h"

CBrowserTabsModel::CBrowserTabsModel(IBrowserTabsSink& sink) : m_sink(sink) {
    auto first = std::make_unique<BrowserView>();
    first->id = m_nextId++;
    // The flag and m_active must agree: NavigateTo tests the flag, while OpenInCurrentTab follows
    // the pointer.
    first->activeTab = true;
    m_active = first.get();
    m_views.push_back(std::move(first));
}

BrowserView* CBrowserTabsModel::OpenInTab(const std::string& address, bool searchMark) {
    BrowserView* chosen = nullptr;
    const bool anyBlank =
        std::any_of(m_views.begin(), m_views.end(), [](const auto& v) { return v->IsBlank(); });
    if (anyBlank) {
        chosen = m_tabs.empty() ? m_views.back().get() : m_tabs.back().view;
    } else {
        auto view = std::make_unique<BrowserView>();
        view->id = m_nextId++;
        // The raw pointer outlives the move into m_views: the view stays on the heap, and growth
        // of the vector moves only the owners.
        chosen = view.get();
        m_views.push_back(std::move(view));
        // The window must know the id before NavigateTo sends an address to it.
        m_sink.CreateView(chosen->id);
    }
    if (searchMark) chosen->tabMode = 2;
    // A sole view becomes the active one; with several, the chosen view keeps whatever state it
    // had, so a new one stays in the background.
    if (m_views.size() == 1 && m_active != chosen) {
        if (m_active) m_active->activeTab = false;
        chosen->activeTab = true;
        m_active = chosen;
    }
    if (!address.empty()) NavigateTo(*chosen, address);
    return chosen;
}

BrowserView* CBrowserTabsModel::OpenInCurrentTab(const std::string& address) {
    if (!m_active) return OpenInTab(address, false);
    BrowserView& view = *m_active;
    // Set before NavigateTo, since ShowAddress prints "Search Result" instead of the address while
    // the mode is 2.
    view.tabMode = 1;
    if (const int32_t tab = FindTab(&view); tab >= 0 && m_tabs[size_t(tab)].image == kTabSearch) {
        m_tabs[size_t(tab)].image = kTabLoading;
        m_sink.TabsChanged();
    }
    if (!address.empty()) NavigateTo(view, address);
    return &view;
}

void CBrowserTabsModel::ShowAddress(const BrowserView& view) {
    m_sink.SetAddressText(view.tabMode == 2 ? "Search Result" : view.address);
}

void CBrowserTabsModel::NavigateTo(BrowserView& view, const std::string& address) {
    // Stored first because ShowAddress reads the address back from the view.
    view.address = address;
    if (view.activeTab) ShowAddress(view);
    m_sink.NavigateView(view.id, address);
}

bool CBrowserTabsModel::OnBeforeNavigate(BrowserView& view, const std::string& address,
                                         IPageCommandTarget& commands) {
    // A page command returns before OnNavigationStarting and the tab creation, so a view still
    // waiting for its tab item goes on waiting.
    if (IsPageCommandAddress(address)) {
        RunPageCommand(address, view.gate, commands);
        return true;
    }
    view.gate.OnNavigationStarting(address);
    if (view.tabPending) {
        // Cleared at once, so later navigations of this view add no second item.
        view.tabPending = false;
        view.address = address;
        BrowserTabItem item;
        item.caption = view.tabMode == 2 ? "Search..." : "blank";
        item.tooltip = item.caption;
        item.image = view.tabMode == 2 ? kTabSearch : kTabLoading;
        item.view = &view;
        m_tabs.push_back(std::move(item));
        m_sink.TabsChanged();
    }
    return false;
}

void CBrowserTabsModel::OnTitleChanged(BrowserView& view, const std::string& title) {
    const int32_t tab = FindTab(&view);
    // A search tab keeps its "Search..." caption and image whatever title its page reports.
    if (tab < 0 || view.tabMode != 1) return;
    BrowserTabItem& item = m_tabs[size_t(tab)];
    item.image = kTabLoading;
    item.caption = CutCaption(title);
    item.tooltip = title;
    m_sink.TabsChanged();
}

void CBrowserTabsModel::OnDocumentComplete(BrowserView& view, const std::string& location) {
    // An empty location keeps the address already stored, while the gate below still gets the
    // location as reported.
    if (!location.empty()) view.address = location;
    view.gate.OnPageLoaded(location);
    if (view.activeTab && !view.address.empty()) ShowAddress(view);
    const int32_t tab = FindTab(&view);
    if (tab < 0) return;
    if (view.tabMode == 1) m_tabs[size_t(tab)].image = kTabLoaded;
    m_sink.TabsChanged();
}

void CBrowserTabsModel::OnNavigationFailed(BrowserView& view) {
    view.gate.OnNavigationFailed();
}

void CBrowserTabsModel::OnCommandState(BrowserView& view, bool back, bool forward) {
    view.backEnabled = back;
    view.forwardEnabled = forward;
}

void CBrowserTabsModel::SelectTab(int32_t tab) {
    if (tab >= 0 && size_t(tab) < m_tabs.size()) m_current = tab;
}

BrowserView* CBrowserTabsModel::CurrentView() const {
    if (m_current < 0 || size_t(m_current) >= m_tabs.size()) return nullptr;
    return m_tabs[size_t(m_current)].view;
}

void CBrowserTabsModel::ActivateCurrentTab() {
    BrowserView* view = CurrentView();
    if (!view) return;  // no selection
    // The old view loses its flag before the new one gets it, so a background page cannot write
    // the address bar.
    if (m_active && m_active != view) m_active->activeTab = false;
    view->activeTab = true;
    m_active = view;
    ShowAddress(*view);
    m_sink.TabsChanged();
    m_sink.ShowView(view->id);
}

// Frees the view, so no tab item may still point to it. The sink is called while the id is still
// valid, and m_active may be null afterwards; callers must set it again.
void CBrowserTabsModel::ReleaseView(size_t index) {
    BrowserView* view = m_views[index].get();
    m_sink.StopView(view->id);
    m_sink.DestroyView(view->id);
    if (m_active == view) m_active = nullptr;
    m_views.erase(m_views.begin() + std::ptrdiff_t(index));
}

void CBrowserTabsModel::CloseTab(int32_t tab) {
    if (tab < 0 || size_t(tab) >= m_tabs.size()) return;
    // The last view is never destroyed: its tab stays and shows the blank page.
    if (m_views.size() == 1) {
        NavigateTo(*m_tabs[size_t(tab)].view, kBlankPage);
        return;
    }
    // The neighbour is activated before the current tab goes. With three tabs, closing current tab
    // 2 selects (2 + 1) % 3 = 0; closing current tab 0 selects 1, which the decrement below turns
    // back into 0 after the erase.
    if (tab == m_current) {
        m_current = int32_t((size_t(m_current) + 1) % m_tabs.size());
        ActivateCurrentTab();
    }
    BrowserView* view = m_tabs[size_t(tab)].view;
    m_tabs.erase(m_tabs.begin() + tab);
    for (size_t i = 0; i < m_views.size(); ++i) {
        if (m_views[i].get() == view) {
            ReleaseView(i);
            break;
        }
    }
    if (m_current > tab) --m_current;
    // Reached with a null m_active when the released view was the active one, for example the only
    // tab beside a view that has no tab yet. Then no current view exists and the first remaining
    // view takes over.
    if (!m_active) m_active = CurrentView() ? CurrentView() : m_views.front().get();
    m_active->activeTab = true;
    m_sink.TabsChanged();
}

void CBrowserTabsModel::CloseAll() {
    if (m_tabs.empty()) return;
    // Views still waiting for their first navigation have no tab to close.
    for (size_t i = m_views.size(); i-- > 0 && m_views.size() > 1;)
        if (FindTab(m_views[i].get()) < 0) ReleaseView(i);
    // With tab 0 current, closing tab 1 repeatedly never switches the selection. One view is left
    // at the end, so the final CloseTab(0) blanks it instead of destroying it.
    SelectTab(0);
    ActivateCurrentTab();
    while (m_tabs.size() > 1) CloseTab(1);
    CloseTab(0);
}

bool CBrowserTabsModel::SelectPrevious() {
    if (m_tabs.empty() || m_current <= 0) return false;
    --m_current;
    ActivateCurrentTab();
    return true;
}

bool CBrowserTabsModel::SelectNext() {
    if (m_tabs.empty() || size_t(m_current) + 1 >= m_tabs.size()) return false;
    ++m_current;
    ActivateCurrentTab();
    return true;
}

void CBrowserTabsModel::MoveTab(int32_t from, int32_t to) {
    const int32_t count = int32_t(m_tabs.size());
    if (from < 0 || to < 0 || from >= count || to >= count || from == to) return;
    BrowserTabItem item = m_tabs[size_t(from)];
    m_tabs.erase(m_tabs.begin() + from);
    m_tabs.insert(m_tabs.begin() + to, std::move(item));
    // The selection follows its tab. Moving tab 0 to 2 with 1 selected shifts the selection to 0;
    // moving tab 3 to 1 with 1 selected shifts it to 2.
    if (m_current == from) {
        m_current = to;
    } else if (from < m_current && to >= m_current) {
        --m_current;
    } else if (from > m_current && to <= m_current) {
        ++m_current;
    }
    m_sink.TabsChanged();
}

void CBrowserTabsModel::StopTab(int32_t tab) {
    if (tab < 0 || size_t(tab) >= m_tabs.size()) return;
    m_sink.StopView(m_tabs[size_t(tab)].view->id);
    m_tabs[size_t(tab)].image = kTabStopped;
    m_sink.TabsChanged();
}

void CBrowserTabsModel::RefreshTab(int32_t tab) {
    if (tab >= 0 && size_t(tab) < m_tabs.size()) m_sink.RefreshView(m_tabs[size_t(tab)].view->id);
}

int32_t CBrowserTabsModel::FindTab(const BrowserView* view) const {
    for (size_t i = 0; i < m_tabs.size(); ++i)
        if (m_tabs[i].view == view) return int32_t(i);
    return -2;
}

BrowserView* CBrowserTabsModel::FindView(int32_t id) const {
    for (const auto& v : m_views)
        if (v->id == id) return v.get();
    return nullptr;
}

int32_t CBrowserTabsModel::TabWidth(int32_t barWidth, size_t tabItems) {
    if (tabItems == 0) return 82;
    // Five tabs in a bar of 400 get 400 / 5 - 11 = 69. Ten in a bar of 100 would get -1, which the
    // clamp raises to 5.
    const int64_t width = int64_t(barWidth) / int64_t(tabItems) - 11;
    return int32_t(std::clamp<int64_t>(width, 5, 82));
}

int32_t CBrowserTabsModel::TabBandHeight(int32_t tabHeight, int32_t rows) {
    // With no reported height and no rows this gives 1 * (19 + 3) = 22; two rows of 20 give 46.
    return std::max(rows, 1) * ((tabHeight > 0 ? tabHeight : 19) + 3);
}

std::string CBrowserTabsModel::CutCaption(const std::string& caption) {
    return CutUtf8(caption, kTabCaptionBytes);
}

std::vector<MenuItem> BrowserTabMenu(int32_t tabUnderPointer) {
    // Any negative index counts as no tab, including the -2 of FindTab.
    if (tabUnderPointer < 0) return {};
    auto item = [](int id, const char* caption, const char* shortcut = "") {
        MenuItem entry;
        entry.commandId = id;
        entry.caption = caption;
        entry.shortcut = shortcut;
        return entry;
    };
    MenuItem separator;
    separator.kind = MenuItem::Kind::kSeparator;
    return {item(kCmdMenuClose, "&Close", "Ctrl+W"),
            separator,
            item(kCmdMenuRefresh, "&Refresh"),
            item(kCmdMenuStop, "&Stop"),
            separator,
            item(kCmdCloseAll, "Close &all")};
}
