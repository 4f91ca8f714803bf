/*
 * Walks XML depth first and turns each element into one tree item and one record, a parent before
 * its children. LoadTreeItems selects the starting nodes by path, and LoadTreeItem calls itself
 * for what lies below them. Both append to the same records, so an item's data stays valid only
 * while that order is kept.
 */
#include "shell/tree_items.h"

bool LoadTreeItems(ITreeItemSink& tree, const std::string& path, TreeItemHandle parent,
                   std::vector<TreeItemRecord>& records, const CXmlDocument* document) {
    XmlNodeList nodes;
    if (!document || !document->SelectNodes(path, nodes)) return false;
    for (const XmlNode& node : nodes) LoadTreeItem(tree, node, parent, records);
    return true;
}

void LoadTreeItem(ITreeItemSink& tree, XmlNode node, TreeItemHandle parent,
                  std::vector<TreeItemRecord>& records) {
    if (node.type() != pugi::node_element) return;
    TreeItemRecord record;
    record.name = node.name();
    XmlGetAttribute(node, "display", record.display);
    XmlGetAttribute(node, "type", record.type);
    XmlGetAttribute(node, "value", record.value);
    XmlGetAttribute(node, "infotip", record.infotip);
    record.icon = -1;
    XmlGetAttributeInt(node, "icon", record.icon);
    XmlGetAttributeBool(node, "expend", record.expend);
    if (record.icon == -1) {
        record.icon = record.type == "url"           ? kUrlIcon
                      : record.type == "torrent_url" ? kTorrentUrlIcon
                                                     : 0;
    }
    // Read before push_back, so with 3 records present the new one gets index 3.
    const int64_t index = static_cast<int64_t>(records.size());
    record.item = tree.InsertItem(parent, record.display, record.icon, index);
    // Copied out because record is moved from next, and the recursion may reallocate records.
    const TreeItemHandle item = record.item;
    records.push_back(std::move(record));
    for (XmlNode child = node.first_child(); child; child = child.next_sibling()) {
        LoadTreeItem(tree, child, item, records);
    }
}
