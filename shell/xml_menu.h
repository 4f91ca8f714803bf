#pragma once
// Menus described by the layout document: a definition's children in order,
// "SEPARATOR" a separator, "POPUP" a sub-menu captioned by its `value`, any
// other element an item named by its element name. Which items appear, and
// with which command, is the program's choice (the item map), never the
// document's: a name the map does not hold is not shown.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/xml_document.h"

struct MenuItem {
    enum class Kind { kString, kSeparator, kPopup };
    Kind kind = Kind::kString;
    int commandId = 0;
    uint32_t flags = 0;
    std::string caption;          // before a tab
    std::string shortcut;         // after the first tab, such as "(Ctrl+O)"
    std::vector<MenuItem> items;  // of a popup
};

struct MenuModel {
    std::vector<MenuItem> items;
};

// Menu flags a caller may ask for. A check item shows a check mark whose
// state its owner gives each time the menu is shown (kMenuChecked alone
// makes a check item that starts checked).
inline constexpr uint32_t kMenuGrayed = 0x1;
inline constexpr uint32_t kMenuChecked = 0x8;
inline constexpr uint32_t kMenuCheckItem = 0x100;

struct XmlMenuItemSpec {
    std::string defaultCaption;
    uint32_t flags = 0;
    int commandId = 0;
};
// Keyed by item name, compared byte by byte.
using XmlMenuItemMap = std::map<std::string, XmlMenuItemSpec>;

class XmlMenu {
public:
    // Appends the nodes the path selects; false (menu untouched) when there
    // is no document or the selection fails.
    static bool LoadFromXml(MenuModel& menu, const std::string& path, XmlMenuItemMap items,
                            const CXmlDocument* document);
    // Each map entry is used up by its first item, so a name that occurs
    // twice in one definition shows only once.
    static bool AppendItems(std::vector<MenuItem>& menu, const XmlNodeList& nodes,
                            XmlMenuItemMap& items);
};
