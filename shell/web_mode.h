#pragma once
// Web mode of the main window without its widgets: entering and leaving it,
// the Web button's check, the browser and help commands, and the ways an
// address is opened (a tab, or the user's browser). The window's part is
// behind IWebModeHost; the tabs are a CBrowserTabsModel.
#include <cstdint>
#include <string>

#include "core/settings.h"
#include "shell/browser_tabs_model.h"

class IWebModeHost {
public:
    virtual ~IWebModeHost() = default;
    // The upper pane shows the task list (and the task-list mode flag is set).
    virtual bool IsTaskListShown() = 0;
    // The web pane shown, the task-list mode flag cleared.
    virtual void ShowWebPane() = 0;
    // The Transfer command: back to the task list.
    virtual void ShowTaskList() = 0;
    virtual bool IsNavigatorColumnVisible() = 0;
    virtual void RunFavouritesCommand() = 0;
    // The tab and address bands shown, the toolbar laid out for web mode.
    virtual void ShowWebBands() = 0;
    // The user's own browser.
    virtual void OpenInUserBrowser(const std::string& address) = 0;
    virtual std::string GetLanguageCode() = 0;
    virtual void Log(const std::string& text) = 0;
    // Browser commands of the active view.
    virtual void GoBack(int32_t viewId) = 0;
    virtual void GoForward(int32_t viewId) = 0;
    virtual void ShowFind(int32_t viewId) = 0;
};

// Where Ctrl+C, Ctrl+X, Ctrl+V and Ctrl+A go.
enum class ClipboardTarget : int32_t { None, AddressBox, WebView, TaskList };
ClipboardTarget ChooseClipboardTarget(int32_t command, bool addressBoxFocused, bool webMode);

class CWebMode {
public:
    CWebMode(IWebModeHost& host, CBrowserTabsModel& tabs) : m_host(host), m_tabs(tabs) {}

    // The Web command; only from the task list.
    void Enter();
    // Ctrl+Tab: into web mode from the task list, back from web mode.
    void Toggle();
    bool IsWebButtonChecked() { return !m_host.IsTaskListShown(); }

    void OpenInWebTab(const std::string& address) { OpenInWebTab(address, false); }
    void OpenSearchResult(const std::string& address) { OpenInWebTab(address, true); }
    // Only http and https; UrlOpenInVN picks a tab or the user's browser.
    // Anything else is logged and dropped.
    void OpenAddress(const std::string& address);

    // The browser, tab-menu and help commands; false for other ids.
    // `menuTab` is the tab under the tab context menu.
    bool OnCommand(int32_t command, int32_t menuTab = -1);
    bool IsCommandEnabled(int32_t command);

private:
    void OpenInWebTab(const std::string& address, bool searchMark);
    // The address, or where it is empty the program's page that says which
    // setting to fill.
    void OpenOrExplain(const std::string& address, Setting setting);
    void ShowWebMode();

    IWebModeHost& m_host;
    CBrowserTabsModel& m_tabs;
};
