/*
 * Builds the menu bar, the tray popup and the Delete drop-down by handing LoadFromXml a path in
 * the language document and a table from item names to commands. BuildMainMenu then puts the
 * Language sub-menu behind Options, and AppendWebLinksMenu can add or replace the links sub-menu
 * on a finished bar. Apart from these, MenuAcceleratorText matches a shortcut hint against the
 * keys listed for the window.
 */
#include "shell/main_menu.h"

#include <algorithm>
#include <cctype>

#include "core/language.h"
#include "shell/command_ids.h"
#include "shell/task_list_presenter.h"
#include "shell/web_links.h"

namespace {

// The check comes first because the document is read through g_language. A missing language object
// gives nullopt, which a caller can tell from a menu without items.
std::optional<MenuModel> Build(const char* path, XmlMenuItemMap items) {
    if (!g_language) return std::nullopt;
    MenuModel menu;
    XmlMenu::LoadFromXml(menu, path, std::move(items), g_language->GetDocument());
    return menu;
}

MenuItem LanguagePopup() {
    MenuItem popup;
    popup.kind = MenuItem::Kind::kPopup;
    popup.caption = "Language";
    for (const LanguageMenuItem& language : GetLanguageMenuItems()) {
        MenuItem item;
        item.commandId = language.commandId;
        item.caption = language.caption;
        popup.items.push_back(std::move(item));
    }
    return popup;
}

// Inserts after the first Options item; false when there is none.
bool InsertAfterOptions(std::vector<MenuItem>& items, MenuItem& popup) {
    // Each top item is tried before its own sub-items, and nothing deeper than that one level is
    // searched. An insert invalidates the iterators, so a return follows at once; popup is moved
    // from only when a place was found.
    for (auto it = items.begin(); it != items.end(); ++it) {
        if (it->kind == MenuItem::Kind::kString && it->commandId == kCmdOptions) {
            items.insert(it + 1, std::move(popup));
            return true;
        }
        if (it->kind == MenuItem::Kind::kPopup) {
            for (auto sub = it->items.begin(); sub != it->items.end(); ++sub) {
                if (sub->kind == MenuItem::Kind::kString && sub->commandId == kCmdOptions) {
                    it->items.insert(sub + 1, std::move(popup));
                    return true;
                }
            }
        }
    }
    return false;
}

}  // namespace

const std::vector<std::string>& MainWindowAcceleratorTexts() {
    static const std::vector<std::string> kKeys = {"Ctrl+O", "Ctrl+P"};
    return kKeys;
}

std::string MenuAcceleratorText(const std::string& shortcut) {
    std::string key;
    for (char c : shortcut) {
        if (c != '(' && c != ')' && c != ' ') key += c;
    }
    for (const std::string& bound : MainWindowAcceleratorTexts()) {
        // The sizes are compared first because this form of std::equal reads as many characters of
        // bound as key has. "( ctrl+o )" is stripped to "ctrl+o" and comes back in the bound
        // spelling, "Ctrl+O".
        if (key.size() == bound.size() &&
            std::equal(key.begin(), key.end(), bound.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) ==
                       std::tolower(static_cast<unsigned char>(b));
            })) {
            return bound;
        }
    }
    return {};
}

XmlMenuItemMap MainMenuItems() {
    return {{"OpenTorrent", {"", 0, kCmdFileOpen}},
            {"MakeTorrent", {"", 0, kCmdMakeTorrent}},
            {"Options", {"", 0, kCmdOptions}},
            {"ExitApp", {"", 0, kCmdExitApp}},
            {"ViewToolBar", {"", kMenuCheckItem, kCmdViewToolBar}},
            {"ViewStatusBar", {"", kMenuCheckItem, kCmdViewStatusBar}},
            {"About", {"", 0, kCmdAbout}},
            {"HomePage", {"", 0, kCmdHomePage}},
            {"Forums", {"", 0, kCmdForums}}};
}

XmlMenuItemMap TrayMenuItems() {
    return {{"RestoreWindow", {"", 0, kCmdRestoreWindow}},
            {"EnableBalloon", {"", kMenuCheckItem, kCmdEnableBalloon}},
            {"PauseAll", {"", 0, kCmdPauseAll}},
            {"ResumeAll", {"", 0, kCmdResumeAll}},
            {"ExitApp", {"", 0, kCmdExitApp}},
            {"About", {"", 0, kCmdAbout}},
            {"Options", {"", 0, kCmdOptions}},
            {"OpenTorrent", {"", 0, kCmdFileOpen}},
            {"MakeTorrent", {"", 0, kCmdMakeTorrent}}};
}

// kDelete is also the id of the toolbar's Delete button, so the button and the first row here
// stand for the same command.
XmlMenuItemMap DeleteDropDownItems() {
    return {{"Delete", {"", 0, CTaskListPresenter::kDelete}},
            {"DeleteInclFiles", {"", 0, CTaskListPresenter::kDeleteInclFiles}}};
}

std::optional<MenuModel> BuildMainMenu() {
    std::optional<MenuModel> bar = Build("//Varnowen[0]/MainMenu[0]/*", MainMenuItems());
    if (!bar) return bar;
    MenuItem languages = LanguagePopup();
    // An empty language list adds no sub-menu, and a bar without an Options item is returned
    // without one.
    if (!languages.items.empty()) InsertAfterOptions(bar->items, languages);
    return bar;
}

std::optional<MenuModel> BuildTrayMenu() {
    return Build("//Varnowen[0]/TrayMenu[0]/*", TrayMenuItems());
}

std::optional<MenuModel> BuildDeleteDropDown() {
    return Build("//Varnowen[0]/ToolbarDropdown[0]/Delete[0]/*", DeleteDropDownItems());
}

void AppendWebLinksMenu(MenuModel& bar, const CWebLinks* links, bool& appended) {
    // The flag says that the last item is the links sub-menu, so it must be false for a freshly
    // built bar, or one of its own menus is popped. Removal precedes the checks on links, so null
    // or empty links still take the old sub-menu away.
    if (appended && !bar.items.empty()) {
        bar.items.pop_back();
        appended = false;
    }
    if (!links || !links->linksMenu || links->linksMenu->items.empty()) return;
    // Only the first links item is used, and only if it is a popup. push_back copies it, so
    // linksMenu keeps its own.
    const MenuItem& first = links->linksMenu->items.front();
    if (first.kind != MenuItem::Kind::kPopup) return;
    bar.items.push_back(first);
    appended = true;
}
