/*
 * Builds a menu by walking the layout's nodes in order and looking up item names in the map that
 * holds their commands and flags. LoadFromXml takes its own copy of the map, and AppendItems
 * shares that copy with its recursive calls for popups. A name is thus used up across the whole
 * tree, not per sub-menu.
 */
#include "shell/xml_menu.h"

#include "core/language.h"

namespace {

void SetCaption(MenuItem& item, const std::string& text) {
    // "Open\t(Ctrl+O)" splits into caption and shortcut; a second tab would stay in the shortcut.
    const std::string::size_type tab = text.find('\t');
    if (tab == std::string::npos) {
        item.caption = text;
        return;
    }
    item.caption = text.substr(0, tab);
    item.shortcut = text.substr(tab + 1);
}

}  // namespace

bool XmlMenu::LoadFromXml(MenuModel& menu, const std::string& path, XmlMenuItemMap items,
                          const CXmlDocument* document) {
    XmlNodeList nodes;
    if (!document || !document->SelectNodes(path, nodes)) return false;
    return AppendItems(menu.items, nodes, items);
}

bool XmlMenu::AppendItems(std::vector<MenuItem>& menu, const XmlNodeList& nodes,
                          XmlMenuItemMap& items) {
    for (const XmlNode& node : nodes) {
        if (node.type() != pugi::node_element) continue;
        const std::string name = node.name();
        if (name == "SEPARATOR") {
            MenuItem separator;
            separator.kind = MenuItem::Kind::kSeparator;
            menu.push_back(std::move(separator));
        } else if (name == "POPUP") {
            MenuItem popup;
            popup.kind = MenuItem::Kind::kPopup;
            // Children take their map entries before later siblings do. The popup is added even if
            // none of them matched.
            AppendItems(popup.items, XmlElementChildren(node), items);
            std::string value;
            XmlGetAttribute(node, "value", value);
            SetCaption(popup, RebrandText(value));
            menu.push_back(std::move(popup));
        } else {
            auto found = items.find(name);
            if (found == items.end()) continue;
            std::string text;
            XmlGetText(node, text);
            text = RebrandText(text);
            if (text.empty()) text = found->second.defaultCaption;
            if (text.empty()) text = name;
            MenuItem item;
            item.commandId = found->second.commandId;
            item.flags = found->second.flags;
            SetCaption(item, text);
            menu.push_back(std::move(item));
            // Erased last, because `found` is still read for the command, flags and default
            // caption above.
            items.erase(found);
        }
    }
    return true;
}
