/*
 * Keeps both navigator trees as flat lists of records read from XML, and turns a selected or
 * activated record into calls on the host. A record refers to its parent by index, so the lists
 * are only appended to between two fills. In the main navigator a selection also sets the catalog
 * filter, which AcceptsCatalog later applies to the tasks' catalogs. The detail navigator keeps
 * the last member count, from which the text and icon of its Chat item are derived.
 */
#include "shell/navigator_model.h"

#include "core/xml_document.h"

namespace {

void AddItem(XmlNode node, int32_t parent, std::vector<NavigatorItem>& items) {
    if (node.type() != pugi::node_element) return;
    NavigatorItem item;
    XmlGetNodeName(node, item.name);
    XmlGetAttributeString(node, "display", item.display);
    XmlGetAttributeString(node, "type", item.type);
    XmlGetAttributeString(node, "value", item.value);
    XmlGetAttributeString(node, "infotip", item.infotip);
    XmlGetAttributeInt(node, "icon", item.icon);
    XmlGetAttributeBool(node, "expend", item.expand);
    item.parent = parent;
    items.push_back(item);
    // The index is taken before the recursion appends more records, and an index stays valid when
    // the vector grows, where a pointer would not. Parents thus stand before their children: a
    // root at 0 with two leaf children gives 1 and 2, both with parent 0.
    const auto self = int32_t(items.size()) - 1;
    for (XmlNode child : node.children()) AddItem(child, self, items);
}

// Category of the task manager for a queue item; -1 for another name.
int32_t QueueCategory(const std::string& name) {
    static const char* const kQueues[] = {"All", "Leech", "Seed", "Reseed", "Rooms"};
    // The position in kQueues is the category number, so "Reseed" gives 3. The limit must follow
    // the length of the table.
    for (int32_t i = 0; i < 5; ++i) {
        if (name == kQueues[i]) return i;
    }
    return -1;
}

// Must equal the position of "Seed" in kQueues, since OnSelect uses either one for the same
// category.
constexpr int32_t kSeedCategory = 2;

}  // namespace

void LoadNavigatorItems(const CXmlDocument* document, const std::string& path, int32_t parent,
                        std::vector<NavigatorItem>& items) {
    XmlNodeList nodes;
    // A null document or a failed selection appends nothing and leaves the records already in
    // items alone.
    if (!document || !document->SelectNodes(path, nodes)) return;
    for (XmlNode node : nodes) AddItem(node, parent, items);
}

std::string NavigatorTip(const NavigatorItem& item) {
    return item.infotip.empty() ? item.display : item.infotip;
}

bool SaveNavigatorWidth(CXmlDocument* document, const std::string& elementPath, int32_t width) {
    XmlNode node;
    if (!document || !document->SelectSingleNode(elementPath, node)) return false;
    return XmlSetAttributeInt64(node, "size", width);
}

// --- main navigator ---

const NavigatorItem* CMainNavigatorModel::Item(int32_t item) const {
    return item >= 0 && item < int32_t(m_items.size()) ? &m_items[size_t(item)] : nullptr;
}

void CMainNavigatorModel::Fill(const CXmlDocument* layout, bool favourites,
                               const CXmlDocument* userFavourites,
                               const CXmlDocument* languageFavourites) {
    // Old indices and pointers from Item end here, so tree items have to be made again after a
    // fill.
    m_items.clear();
    LoadNavigatorItems(layout, "//Varnowen[0]/LeftTree[0]/*", -1, m_items);
    if (!favourites) return;
    LoadNavigatorItems(userFavourites, "//Varnowen[0]/Favourite[0]/*", -1, m_items);
    LoadNavigatorItems(languageFavourites, "//Varnowen[0]/Favourite[0]/*", -1, m_items);
    int32_t seed = -1;
    // Takes the first record named "Seed" at any depth; without one, the user's catalogs have no
    // parent and are not loaded.
    for (size_t i = 0; i < m_items.size() && seed < 0; ++i) {
        if (m_items[i].name == "Seed") seed = int32_t(i);
    }
    if (seed < 0) return;
    LoadNavigatorItems(userFavourites, "//Varnowen[0]/Catalog[0]/*", seed, m_items);
    // The layout document gives the catalogs their texts in the language.
    std::vector<NavigatorItem> texts;
    LoadNavigatorItems(layout, "//Varnowen[0]/Catalog[0]/*", -1, texts);
    // Catalogs are paired by element name, and only non-empty texts replace the user's. A catalog
    // that the layout document does not name keeps its own display and infotip.
    for (NavigatorItem& item : m_items) {
        if (item.type != "catalog") continue;
        for (const NavigatorItem& text : texts) {
            if (text.type != "catalog" || text.name != item.name) continue;
            if (!text.display.empty()) item.display = text.display;
            if (!text.infotip.empty()) item.infotip = text.infotip;
        }
    }
}

std::vector<int32_t> CMainNavigatorModel::GetExpandedItems() const {
    std::vector<int32_t> expanded;
    for (size_t i = 0; i < m_items.size(); ++i) {
        if (m_items[i].expand) expanded.push_back(int32_t(i));
    }
    return expanded;
}

void CMainNavigatorModel::OnSelect(int32_t item) {
    const NavigatorItem* record = Item(item);
    if (!record || (record->type != "queue" && record->type != "catalog") ||
        !m_host.HasTaskManager()) {
        return;
    }
    // record points into m_items and is read again after this call, so the host must not refill
    // the model from within it.
    m_host.ShowTaskList();
    const bool catalog = record->type == "catalog";
    if (catalog) {
        // The filter is set before the category and the view update, so that both already find the
        // new one. Queues other than "Seed" leave it as it is.
        m_catalogFilter = record->name;
    } else if (record->name == "Seed") {
        m_catalogFilter.clear();
    }
    // A catalog is a part of the seeding tasks, so it selects category 2. An unknown queue name
    // gives -1: the category stays, but the views are still updated.
    const int32_t category = catalog ? kSeedCategory : QueueCategory(record->name);
    if (category >= 0) m_host.SetCategory(category);
    m_host.PostUpdateAllViews();
}

void CMainNavigatorModel::OnActivate(int32_t item) {
    const NavigatorItem* record = Item(item);
    if (record && record->type == "url" && !record->value.empty()) {
        m_host.OpenAddress(record->value);
        return;
    }
    // A torrent address is fetched and then falls through to the task list, unlike a plain url,
    // which returns above. Other items and invalid indices also just show the list.
    if (record && record->type == "torrent_url" && !record->value.empty()) {
        m_host.FetchTorrentUrl(record->value);
    }
    m_host.ShowTaskList();
}

bool CMainNavigatorModel::AcceptsCatalog(const std::string& catalog) const {
    // With the filter "Films" only tasks of "Films" pass. With an empty filter, tasks without a
    // catalog pass here, and those whose catalog has no item pass at the end.
    if (catalog == m_catalogFilter) return true;
    if (!m_catalogFilter.empty()) return false;
    // The Seed item shows the seeding tasks of no known catalog.
    for (const NavigatorItem& item : m_items) {
        if (item.type == "catalog" && item.name == catalog) return false;
    }
    return true;
}

bool CMainNavigatorModel::IsDropTarget(int32_t item) const {
    const NavigatorItem* record = Item(item);
    // Only seeding tasks have catalogs to move between, so no item takes a drop in another
    // category. On "Seed" GetCatalogName gives an empty name, which matches that item's empty
    // filter.
    if (!record || !m_host.HasTaskManager() || m_host.GetCurrentCategory() != kSeedCategory) {
        return false;
    }
    return record->type == "catalog" || (record->type == "queue" && record->name == "Seed");
}

std::string CMainNavigatorModel::GetCatalogName(int32_t item) const {
    const NavigatorItem* record = Item(item);
    return record && record->type == "catalog" ? record->name : std::string();
}

// --- detail navigator ---

void CDetailNavigatorModel::Fill(const CXmlDocument* layout) {
    // Unlike the main navigator, a null layout keeps the records and the count. A real fill resets
    // the count to -1, so that the next count, even 0, is reported as new.
    if (!layout) return;
    m_items.clear();
    m_members = -1;
    LoadNavigatorItems(layout, "//Varnowen[0]/StatusLeftTree[0]/*", -1, m_items);
}

void CDetailNavigatorModel::OnSelect(int32_t item) {
    if (item < 0 || item >= int32_t(m_items.size())) return;
    const NavigatorItem& record = m_items[size_t(item)];
    if (record.type != "view" || !m_host.HasDetailList()) return;
    static const struct {
        const char* name;
        int32_t mode;
    } kDetailModes[] = {{"FileList", 3}, {"TrackerList", 2}, {"PeerList", 1}, {"Abstract", 4}};
    for (const auto& entry : kDetailModes) {
        if (record.name != entry.name) continue;
        // The pane is switched only when it shows something else, and before the mode and the
        // refresh, which are meant for the list in it. "PeerList" on the chat pane thus shows
        // alternative 1, sets mode 1 and refreshes.
        if (m_host.GetPaneKind() != PaneKind::kDetailList) m_host.ShowLowerPane(1, PaneKind::kDetailList);
        m_host.SetDetailMode(entry.mode);
        m_host.RefreshDetailList();
        return;
    }
    if (record.name == "Chat") {
        if (m_host.GetPaneKind() != PaneKind::kChat) m_host.ShowLowerPane(2, PaneKind::kChat);
        m_host.RefreshChat();
    } else if (record.name == "Log" || record.name == "Statistic") {
        if (m_host.GetPaneKind() != PaneKind::kLog) m_host.ShowLowerPane(0, PaneKind::kLog);
        // Log and Statistic share one pane and differ only in this mode, so it is set even when
        // the pane is already shown.
        m_host.SetEditMode(record.name == "Log" ? 5 : 6);
        m_host.RefreshEdit();
    }
}

int32_t CDetailNavigatorModel::FindChat() const {
    for (size_t i = 0; i < m_items.size(); ++i) {
        if (m_items[i].type == "view" && m_items[i].name == "Chat") return int32_t(i);
    }
    return -1;
}

bool CDetailNavigatorModel::UpdateChatMembers(int32_t members) {
    // Without a Chat item the count is not stored, and a repeated count returns false, which
    // spares the window a redraw.
    if (FindChat() < 0 || members == m_members) return false;
    m_members = members;
    return true;
}

std::string CDetailNavigatorModel::GetItemText(int32_t item) const {
    if (item < 0 || item >= int32_t(m_items.size())) return {};
    const NavigatorItem& record = m_items[size_t(item)];
    // The count shows only above zero: "Chat" with 3 members reads "Chat(3)".
    if (item == FindChat() && m_members > 0) {
        return record.display + "(" + std::to_string(m_members) + ")";
    }
    return record.display;
}

int32_t CDetailNavigatorModel::GetItemIcon(int32_t item) const {
    if (item < 0 || item >= int32_t(m_items.size())) return 0;
    const int32_t icon = m_items[size_t(item)].icon;
    // The image for a room with members must follow the item's own: icon 7 becomes 8 once
    // m_members is above 0.
    return item == FindChat() && m_members > 0 ? icon + 1 : icon;
}
