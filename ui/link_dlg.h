#pragma once
// The link popup under the Web button: a borderless window without caption
// or taskbar entry holding the portal's bookmarks page. Its web view is made
// the first time the popup is shown and loads the page once; without a
// portal it is never shown. Any mouse press in the program (a web page's
// too), Escape, a question of the program's and an opened bookmark hide it;
// a close request of the window manager only hides it, so the window lives
// as long as the process. The page may only open addresses ("app:Navigate",
// and only while it is the portal's) and never opens windows.
#include <wx/eventfilter.h>
#include <wx/frame.h>
#include <wx/timer.h>
#include <wx/toolbar.h>
#include <wx/webview.h>

#include <functional>
#include <memory>
#include <string>

#include "shell/link_popup_model.h"

class CPressWatch;

struct LinkDlgCallbacks {
    // A bookmark's address (OpenAddress: a web tab or the user's browser,
    // as UrlOpenInVN says).
    std::function<void(const std::string&)> openAddress;
    // The Web button's screen rectangle (its arrow included).
    std::function<wxRect()> webButton;
};

class CLinkDlg : public wxFrame, private IPageCommandTarget, private wxEventFilter {
public:
    CLinkDlg(wxWindow* parent, LinkDlgCallbacks callbacks);
    ~CLinkDlg() override;

    // kCmdShowLinkPopup: shown with its top-left corner at the bottom-left
    // corner of the Web button (`button`, in screen coordinates).
    void ShowUnder(const wxRect& button);
    // The pointer rested on the toolbar: shown when it is still within the
    // button's screen rectangle. True when shown.
    bool OnHover(const wxRect& button);
    // A mouse press anywhere in the program.
    void OnMousePress();
    // Escape, a change of mode, the main window going.
    void HidePopup();
    // A press on a widget of the program's, also one wx does not see (a web
    // page's), from the toolkit's emission hook.
    void OnNativePress(void* widget);
    // A press the X server reported, wherever it was (the pointer says).
    void OnServerPress();

    bool IsPopupVisible() const { return m_model.IsVisible(); }
    // Whether the last press hid the popup on the Web button, whose arrow
    // then asks for it again (asked once: the answer is cleared).
    bool TakeHidingPressOnButton();
    // Null until the popup is first shown.
    wxWebView* Web() const { return m_web; }

private:
    void MakeWebView();
    void SyncShown();
    void HideScrollBars();
    void OnNavigating(wxWebViewEvent& event);
    void OnLoaded(wxWebViewEvent& event);
    void OnError(wxWebViewEvent& event);
    void OnNewWindow(wxWebViewEvent& event);
    // IPageCommandTarget
    void OpenAddress(const std::string& address) override;
    bool DownloadInfoHash(const std::string&) override { return false; }
    // wxEventFilter: sees every event of the program.
    int FilterEvent(wxEvent& event) override;
    void OnCloseRequest(wxCloseEvent& event);
    void OnShown(wxShowEvent& event);

    LinkDlgCallbacks m_callbacks;
    CLinkPopupModel m_model;
    wxWebView* m_web = nullptr;
    unsigned long m_commandWatch = 0;
    unsigned long m_pressHook = 0, m_keyHook = 0;
    bool m_hidOnButton = false;
    std::unique_ptr<CPressWatch> m_pressWatch;  // where the display is X11
};

// A toolbar button's rectangle in screen coordinates (where the popup goes
// under the Web button); empty when the bar has no such tool or it is not
// laid out yet.
wxRect ToolScreenRect(wxToolBar* bar, int toolId);

// The pointer resting on the Web button: the frame feeds enter and leave of
// the button; 500 ms after an enter without a leave `onRest` runs once.
class CLinkPopupHover {
public:
    explicit CLinkPopupHover(std::function<void()> onRest);
    ~CLinkPopupHover();
    void OnEnter();
    void OnLeave();
    bool IsPending() const { return m_timer.IsRunning(); }

private:
    std::function<void()> m_onRest;
    wxTimer m_timer;
};
