/*
 * Tracks whether the link popup is shown, gives out its page once, and splits its navigations into
 * page commands and ordinary loads.
 */
#include "shell/link_popup_model.h"

#include "shell/web_addresses.h"

bool CLinkPopupModel::Show(std::string& firstPage) {
    firstPage.clear();
    if (!m_created) {
        const std::string page = PortalPage("/bookmarks.php");
        // m_created is still false here, so the next Show asks for the page again.
        if (page.empty()) return false;
        m_created = true;
        firstPage = page;
    }
    m_visible = true;
    return true;
}

bool CLinkPopupModel::OnHover(bool overWebButton, std::string& firstPage) {
    firstPage.clear();
    if (!overWebButton) return false;
    return Show(firstPage);
}

bool CLinkPopupModel::OnBeforeNavigate(const std::string& address, IPageCommandTarget& commands) {
    if (!IsPageCommandAddress(address)) {
        m_gate.OnNavigationStarting(address);
        return false;
    }
    // The navigation is cancelled even when RunPageCommand returns false; the popup then keeps its
    // state.
    if (RunPageCommand(address, m_gate, commands, true)) m_visible = false;
    return true;
}
