#pragma once
// The link popup under the Web button without its window: its bookmarks
// page loaded once at creation, shown on kCmdShowLinkPopup or when the pointer
// rests on the button, hidden by any mouse press and after an opened
// bookmark. Its page gives only "app:Navigate" commands, and only while it
// is the portal's; it never opens windows.
#include <string>

#include "shell/page_commands.h"

class CLinkPopupModel {
public:
    static constexpr unsigned kHoverDelayMs = 500;

    // The popup is wanted (command or hover). The first time, the popup is
    // made and `firstPage` names the page to load into it; else it is empty.
    // Without a portal (PortalUrl empty) there is no page to show: false,
    // and the popup stays hidden.
    bool Show(std::string& firstPage);
    // A mouse press anywhere in the program.
    void OnMousePress() { m_visible = false; }
    // Escape, a close request of the window manager, a change of mode or
    // a question of the program's: hidden, never destroyed.
    void Hide() { m_visible = false; }
    // The hover report over the toolbar: on the Web button it shows the
    // popup and is consumed (true).
    bool OnHover(bool overWebButton, std::string& firstPage);
    bool IsVisible() const { return m_visible; }

    // A navigation of the popup's page; true cancels it. An opened bookmark
    // hides the popup.
    bool OnBeforeNavigate(const std::string& address, IPageCommandTarget& commands);
    void OnDocumentComplete(const std::string& address) { m_gate.OnPageLoaded(address); }
    void OnNavigationFailed() { m_gate.OnNavigationFailed(); }
    // Whether a command now could run (the page is the portal's, loaded).
    bool AllowsCommands() const { return m_gate.AllowsCommands(); }
    static bool AllowsNewWindow() { return false; }

private:
    CPageCommandGate m_gate;
    bool m_created = false;
    bool m_visible = false;
};
