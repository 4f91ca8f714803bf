#pragma once
// Tree items from a tree definition of the layout document (or a favourites
// file): one item per element, nested elements under their parent, and one
// record per item whose index is the item's data.
#include <cstdint>
#include <string>
#include <vector>

#include "core/xml_document.h"

using TreeItemHandle = intptr_t;
inline constexpr TreeItemHandle kTreeRoot = 0;

struct TreeItemRecord {
    TreeItemHandle item = 0;
    std::string name;
    std::string display;
    std::string type;
    std::string value;
    std::string infotip;
    bool expend = false;
    int32_t icon = 0;
};

// The tree control the items go into.
class ITreeItemSink {
public:
    virtual ~ITreeItemSink() = default;
    // Inserts last under the parent; the image is the normal and the
    // selected one.
    virtual TreeItemHandle InsertItem(TreeItemHandle parent, const std::string& text, int32_t image,
                                      int64_t data) = 0;
};

// Missing icons by type.
inline constexpr int32_t kUrlIcon = 5;
inline constexpr int32_t kTorrentUrlIcon = 14;

// False without a document or when the path selects nothing it can read.
bool LoadTreeItems(ITreeItemSink& tree, const std::string& path, TreeItemHandle parent,
                   std::vector<TreeItemRecord>& records, const CXmlDocument* document);
void LoadTreeItem(ITreeItemSink& tree, XmlNode node, TreeItemHandle parent,
                  std::vector<TreeItemRecord>& records);
