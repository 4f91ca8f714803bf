#include "shell/main_menu.h"

#include <algorithm>
#include <cctype>

#include "core/language.h"
#include "shell/web_links.h"

namespace {

constexpr int kOptionsCommand = 32801;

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
    for (auto it = items.begin(); it != items.end(); ++it) {
        if (it->kind == MenuItem::Kind::kString && it->commandId == kOptionsCommand) {
            items.insert(it + 1, std::move(popup));
            return true;
        }
        if (it->kind == MenuItem::Kind::kPopup) {
            for (auto sub = it->items.begin(); sub != it->items.end(); ++sub) {
                if (sub->kind == MenuItem::Kind::kString && sub->commandId == kOptionsCommand) {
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
    return {{"OpenTorrent", {"", 0, 57601}}, {"MakeTorrent", {"", 0, 32789}},
            {"Options", {"", 0, 32801}},     {"ExitApp", {"", 0, 57665}},
            {"ViewToolBar", {"", kMenuCheckItem, 59392}},
            {"ViewStatusBar", {"", kMenuCheckItem, 59393}},
            {"About", {"", 0, 57664}},       {"HomePage", {"", 0, 32802}},
            {"Forums", {"", 0, 32804}}};
}

XmlMenuItemMap TrayMenuItems() {
    return {{"RestoreWindow", {"", 0, 32792}}, {"EnableBalloon", {"", kMenuCheckItem, 32795}},
            {"PauseAll", {"", 0, 32796}},      {"ResumeAll", {"", 0, 32797}},
            {"ExitApp", {"", 0, 57665}},       {"About", {"", 0, 57664}},
            {"Options", {"", 0, 32801}},       {"OpenTorrent", {"", 0, 57601}},
            {"MakeTorrent", {"", 0, 32789}}};
}

XmlMenuItemMap DeleteDropDownItems() {
    return {{"Delete", {"", 0, 32780}}, {"DeleteInclFiles", {"", 0, 32785}}};
}

std::optional<MenuModel> BuildMainMenu() {
    std::optional<MenuModel> bar = Build("//Varnowen[0]/MainMenu[0]/*", MainMenuItems());
    if (!bar) return bar;
    MenuItem languages = LanguagePopup();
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
    if (appended && !bar.items.empty()) {
        bar.items.pop_back();
        appended = false;
    }
    if (!links || !links->linksMenu || links->linksMenu->items.empty()) return;
    const MenuItem& first = links->linksMenu->items.front();
    if (first.kind != MenuItem::Kind::kPopup) return;
    bar.items.push_back(first);
    appended = true;
}
