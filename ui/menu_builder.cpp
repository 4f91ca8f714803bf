/*
 * Builds wx menus from the shell's menu models and maps command ids into the range wx accepts and
 * back. MakeMenuBar gives each top-level popup to MakeMenu, which calls itself for nested ones and
 * passes each entry's id through WxId. Handlers undo that with CommandId, so the two functions
 * must stay exact inverses: a range changed in one has to change in the other.
 */
#include "ui/menu_builder.h"

#include <set>

#include "core/language.h"
#include "shell/main_menu.h"

namespace {

// Gathered on the first call and kept, as MakeMenu looks here for each string item.
const std::set<int>& LanguageCommands() {
    static const std::set<int> ids = [] {
        std::set<int> set;
        for (const LanguageMenuItem& item : GetLanguageMenuItems()) set.insert(item.commandId);
        return set;
    }();
    return ids;
}

}  // namespace

wxString MenuLabel(const MenuItem& item) {
    wxString label = wxString::FromUTF8(item.caption);
    // GTK draws the accelerator right-aligned; wx parses it after the tab.
    const std::string accelerator = MenuAcceleratorText(item.shortcut);
    if (!accelerator.empty()) label += wxS("\t") + wxString::FromUTF8(accelerator);
    return label;
}

// The caller owns the returned menu until it is appended; a submenu or a menu of the bar then
// belongs to its parent.
wxMenu* MakeMenu(const std::vector<MenuItem>& items) {
    auto* menu = new wxMenu;
    for (const MenuItem& item : items) {
        switch (item.kind) {
            case MenuItem::Kind::kSeparator:
                menu->AppendSeparator();
                break;
            case MenuItem::Kind::kPopup:
                menu->AppendSubMenu(MakeMenu(item.items), MenuLabel(item));
                break;
            case MenuItem::Kind::kString: {
                wxItemKind kind = wxITEM_NORMAL;
                // Asked first, so a language item is a radio item whatever its check flags say. wx
                // makes neighbouring radio items one group.
                if (LanguageCommands().count(item.commandId)) {
                    kind = wxITEM_RADIO;
                } else if (item.flags & (kMenuChecked | kMenuCheckItem)) {
                    kind = wxITEM_CHECK;
                }
                wxMenuItem* entry =
                    menu->Append(WxId(item.commandId), MenuLabel(item), wxString(), kind);
                // kMenuCheckItem alone gives a checkable item that starts unchecked. Radio items
                // get no check here.
                if (kind == wxITEM_CHECK && (item.flags & kMenuChecked)) entry->Check(true);
                if (item.flags & kMenuGrayed) entry->Enable(false);
                break;
            }
        }
    }
    return menu;
}

wxMenuBar* MakeMenuBar(const MenuModel& model) {
    auto* bar = new wxMenuBar;
    for (const MenuItem& item : model.items) {
        // A wx menu bar holds menus only, so other top-level items are left out.
        if (item.kind == MenuItem::Kind::kPopup) {
            bar->Append(MakeMenu(item.items), MenuLabel(item));
        }
    }
    return bar;
}

// 32768-34999 become 16000-18231, 57600-59599 become 20000-21999; the rest
// (below 16000) stays: the program uses none of wx's own ids 4999-5999.
// 40000-40999 become 22000-22999.
int WxId(int command) {
    if (command >= 32768 && command < 35000) return command - 16768;
    if (command >= 57600 && command < 59600) return command - 37600;
    if (command >= 40000 && command < 41000) return command - 18000;
    return command;
}

int CommandId(int wxId) {
    // For example 32771 becomes 16003 in WxId and 32771 again here. A new command must not lie
    // inside a target range: 16010 would pass WxId unchanged and come back as 32778.
    if (wxId >= 16000 && wxId < 18232) return wxId + 16768;
    if (wxId >= 20000 && wxId < 22000) return wxId + 37600;
    if (wxId >= 22000 && wxId < 23000) return wxId + 18000;
    return wxId;
}
