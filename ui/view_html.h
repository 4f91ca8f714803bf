#pragma once
// One browser view: a wxWebView that reports its navigations, titles and
// loads to the tabs model, turns "app:" addresses into page commands (which
// the model lets through only from the portal's pages), and hands
// new-window requests to the owner as background tabs.
#include <wx/panel.h>
#include <wx/webview.h>

#include <functional>
#include <string>
#include <utility>

#include "shell/browser_tabs_model.h"

class CView_HTML : public wxPanel {
public:
    // `openNewWindow` gets the address of a page that asked for a new window.
    CView_HTML(wxWindow* parent, CBrowserTabsModel& tabs, int32_t viewId,
               IPageCommandTarget& commands, std::function<void(const std::string&)> openNewWindow);
    ~CView_HTML() override;

    void NavigateTo(const std::string& address);
    void Stop() { m_web->Stop(); }
    void Reload() { m_web->Reload(); }
    void GoBack() { if (m_web->CanGoBack()) m_web->GoBack(); }
    void GoForward() { if (m_web->CanGoForward()) m_web->GoForward(); }
    wxWebView* Web() const { return m_web; }

private:
    BrowserView* Model() const { return m_tabs.FindView(m_viewId); }
    void OnNavigating(wxWebViewEvent& event);
    void OnNavigated(wxWebViewEvent& event);
    void OnLoaded(wxWebViewEvent& event);
    void OnError(wxWebViewEvent& event);
    void OnTitle(wxWebViewEvent& event);
    void OnNewWindow(wxWebViewEvent& event);
    // The main frame's answer was a torrent (`asked`: the address first
    // asked for, before redirects).
    void OnTorrentLink(const std::string& address, const std::string& asked);

    CBrowserTabsModel& m_tabs;
    int32_t m_viewId;
    IPageCommandTarget& m_commands;
    std::function<void(const std::string&)> m_openNewWindow;
    wxWebView* m_web = nullptr;
    // The widget's own first blank page is no navigation of the view's.
    bool m_started = false;
    bool m_loaded = false;  // the current page finished loading
    unsigned long m_commandWatch = 0, m_torrentWatch = 0;
    // The torrent taken from the last navigation (its address and the one
    // first asked for), whose load WebKit reports as failed.
    std::pair<std::string, std::string> m_withdrawn;
};

// A wxWebView under the parent. The "app" scheme is served (an empty page)
// from the first one on; a view refuses every such page, so an "app:"
// address, in a frame or as an image, loads nothing.
wxWebView* CreateWebView(wxWindow* parent);

// Calls onCommand with each "app:" address the web view's main frame asked
// for (a frame's never), once the app scheme answered it; a navigation to
// such an address must be let through for that (not vetoed). The handle
// ends the watch; it ends with the web view anyway.
unsigned long WatchMainFrameCommands(wxWebView* web,
                                     std::function<void(const std::string&)> onCommand);
void StopWatchingMainFrameCommands(wxWebView* web, unsigned long watch);

// Runs a script whose result nobody reads. The toolkit's own asynchronous
// run hands its result to the window that asked, even when that window was
// destroyed while the script ran; this one hands it to nobody, so a view may
// go at any moment.
void RunScriptAndForget(wxWebView* web, const std::string& script);
