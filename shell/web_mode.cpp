/*
 * Turns the main window's browser, tab and help commands into work on the tabs or into addresses
 * to open. OnCommand is the entry: site and help commands build an address and pass it through
 * OpenOrExplain, and one that is not empty goes on to OpenAddress, which filters it and picks a
 * tab or the user's browser. No mode is stored here: web mode is the host not showing the task
 * list, so it changes through ShowWebPane and ShowTaskList.
 */
#include "shell/web_mode.h"

#include "core/settings.h"
#include "shell/main_toolbar_layout.h"
#include "shell/shell_controller.h"
#include "shell/web_addresses.h"

namespace {

bool IsHelpCommand(int32_t c) {
    return c == kCmdHelpIndex || c == kCmdContextHelp || c == kCmdHelp || c == kCmdDefaultHelp;
}

// A page on one of the hosts; "" while the host's setting is empty.
std::string HostPage(WebHost host, std::string_view path) {
    std::string base = WebHostAddress(host);
    // The path must not be returned alone: OpenOrExplain knows an unset host only by an empty
    // address.
    if (base.empty()) return base;
    // One slash is dropped where both sides have one, so "host/" and "/chat.php" give
    // "host/chat.php". None is added where both lack it.
    if (base.back() == '/' && !path.empty() && path.front() == '/') base.pop_back();
    return base + std::string(path);
}

}  // namespace

ClipboardTarget ChooseClipboardTarget(int32_t command, bool addressBoxFocused, bool webMode) {
    // The range test relies on the clipboard ids lying together between kCmdCopy and
    // kCmdSelectAll.
    if (command < kCmdCopy || command > kCmdSelectAll) return ClipboardTarget::None;
    // The focused address box comes first, even in web mode. With neither it nor the web view,
    // only Select All has a target.
    if (addressBoxFocused) return ClipboardTarget::AddressBox;
    if (webMode) return ClipboardTarget::WebView;
    return command == kCmdSelectAll ? ClipboardTarget::TaskList : ClipboardTarget::None;
}

void CWebMode::ShowWebMode() {
    m_host.ShowWebPane();
    m_host.ShowWebBands();
}

void CWebMode::Enter() {
    // In web mode already, the command must not navigate again and replace the page being read.
    if (!m_host.IsTaskListShown()) return;
    m_host.ShowWebPane();
    if (m_host.IsNavigatorColumnVisible()) m_host.RunFavouritesCommand();
    m_host.ShowWebBands();
    BrowserView* active = m_tabs.ActiveView();
    // Without a view the pane and bands stay shown, just with nothing loaded.
    if (!active) return;
    if (m_tabs.Tabs().empty()) {
        // Without a portal the first tab says which setting to fill.
        const std::string portal = PortalPage("/web.php");
        m_tabs.NavigateTo(*active, portal.empty() ? UnsetSettingPage(Setting::PortalUrl) : portal);
    } else if (m_tabs.Tabs().size() == 1 && m_tabs.Tabs().front().view->address == kBlankPage) {
        std::string welcome = SettingString<Setting::WebsiteWelcome>();
        if (welcome.empty()) return;
        // Only an address containing this text gets the version and language query; others are
        // opened exactly as set.
        if (welcome.find("varnowen") != std::string::npos)
            welcome += "?ver=1.1&intl=" + m_host.GetLanguageCode();
        m_tabs.NavigateTo(*active, welcome);
    }
}

void CWebMode::Toggle() {
    if (m_host.IsTaskListShown())
        Enter();
    else
        m_host.ShowTaskList();
}

void CWebMode::OpenInWebTab(const std::string& address, bool searchMark) {
    ShowWebMode();
    m_tabs.OpenInTab(address, searchMark);
    // With no tabs the index below would be -1. Otherwise the last tab is taken as the one to
    // show, index 2 of three.
    if (m_tabs.Tabs().empty()) return;
    m_tabs.SelectTab(int32_t(m_tabs.Tabs().size()) - 1);
    m_tabs.ActivateCurrentTab();
}

void CWebMode::OpenOrExplain(const std::string& address, Setting setting) {
    // The program's own page needs the built-in browser, whatever
    // UrlOpenInVN says.
    if (address.empty())
        OpenInWebTab(UnsetSettingPage(setting));
    else
        OpenAddress(address);
}

void CWebMode::OpenAddress(const std::string& address) {
    // The test precedes the choice below, so a refused address reaches neither a tab nor the
    // user's browser.
    if (!IsOpenableAddress(address)) {
        m_host.Log("Not opened (only http and https addresses are): " + address);
        return;
    }
    if (SettingInt<Setting::UrlOpenInVN>() != 0)
        OpenInWebTab(address);
    else
        m_host.OpenInUserBrowser(address);
}

// Only Back and Forward depend on the view, and both are off without one. Other ids, unknown ones
// included, read as enabled.
bool CWebMode::IsCommandEnabled(int32_t command) {
    BrowserView* view = m_tabs.ActiveView();
    if (command == kCmdBack) return view && view->backEnabled;
    if (command == kCmdForward) return view && view->forwardEnabled;
    return true;
}

// True means the id belongs here, not that something happened: Back without an active view still
// returns true.
bool CWebMode::OnCommand(int32_t command, int32_t menuTab) {
    const bool webMode = !m_host.IsTaskListShown();
    BrowserView* active = m_tabs.ActiveView();
    const std::string language = m_host.GetLanguageCode();
    switch (command) {
        case kCmdToolbarWeb:
            Enter();
            return true;
        case kCmdToggleWeb:
            Toggle();
            return true;
        case kCmdBack:
            if (active && active->backEnabled) m_host.GoBack(active->id);
            return true;
        case kCmdForward:
            if (active && active->forwardEnabled) m_host.GoForward(active->id);
            return true;
        case kCmdStop:
            m_tabs.StopTab(m_tabs.CurrentTab());
            return true;
        case kCmdRefresh:
            m_tabs.RefreshTab(m_tabs.CurrentTab());
            return true;
        case kCmdCloseTab:
            // Needs web mode, while Stop, Refresh and Close All also act while the task list is
            // shown.
            if (webMode) m_tabs.CloseTab(m_tabs.CurrentTab());
            return true;
        case kCmdNewTab:
            // Opens the active page's address a second time, without the select and activate steps
            // of OpenInWebTab.
            if (webMode && active) m_tabs.OpenInTab(active->address, false);
            return true;
        case kCmdFind:
            if (webMode && active) m_host.ShowFind(active->id);
            return true;
        case kCmdCloseAll:
            m_tabs.CloseAll();
            return true;
        case kCmdMenuRefresh:
            // The tab under the menu need not be the current one. Without a menu tab the default
            // -1 is passed on as it is.
            m_tabs.RefreshTab(menuTab);
            return true;
        case kCmdMenuStop:
            m_tabs.StopTab(menuTab);
            return true;
        case kCmdMenuClose:
            m_tabs.CloseTab(menuTab);
            return true;
        case kCmdPreviousTab:
            if (webMode) m_tabs.SelectPrevious();
            return true;
        case kCmdNextTab:
            if (webMode) m_tabs.SelectNext();
            return true;
        case kCmdHomePage:
        case kCmdHomeToolbar:
            // As every other address: a tab or the user's browser, as
            // UrlOpenInVN says.
            OpenOrExplain(WebHostAddress(WebHost::Home), Setting::HomePageUrl);
            return true;
        case kCmdForums:
            // The setting passed must be the one the address is built from, as the explaining page
            // names it when the address is empty.
            OpenOrExplain(HostPage(WebHost::Forum, "/forumdisplay.php?f=8"), Setting::ForumUrl);
            return true;
        case kCmdChangeLog:
            OpenOrExplain(DocPage("changelog", language), Setting::DocsUrl);
            return true;
        case kCmdFaq:
            OpenOrExplain(DocPage("faq", language), Setting::DocsUrl);
            return true;
        case kCmdTipsPage:
            OpenOrExplain(DocPage("tips", language), Setting::DocsUrl);
            return true;
        case kCmdGaming:
            OpenOrExplain(PortalPage("/gaming.php"), Setting::PortalUrl);
            return true;
        case kCmdChatSite:
            OpenOrExplain(HostPage(WebHost::ChatSite, "/chat.php"), Setting::ChatSiteUrl);
            return true;
        default:
            break;
    }
    // Several ids share the one help page; they are tested only after the switch has found no
    // case.
    if (IsHelpCommand(command)) {
        OpenOrExplain(DocPage("help", language), Setting::DocsUrl);
        return true;
    }
    return false;
}
