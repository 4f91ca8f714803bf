#include "shell/link_popup_model.h"

#include "shell/web_addresses.h"

void CLinkPopupModel::Show(std::string& firstPage) {
    m_visible = true;
    firstPage.clear();
    if (m_created) return;
    m_created = true;
    firstPage = PortalPage("/bookmarks.php");
}

bool CLinkPopupModel::OnHover(bool overWebButton, std::string& firstPage) {
    firstPage.clear();
    if (!overWebButton) return false;
    Show(firstPage);
    return true;
}

bool CLinkPopupModel::OnBeforeNavigate(const std::string& address, IPageCommandTarget& commands) {
    if (!IsPageCommandAddress(address)) {
        m_gate.OnNavigationStarting(address);
        return false;
    }
    if (RunPageCommand(address, m_gate, commands, true)) m_visible = false;
    return true;
}
