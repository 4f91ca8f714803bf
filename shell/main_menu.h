#pragma once
// The menus the main window builds from the layout document of the loaded
// language: the menu bar (with the Language sub-menu), the tray popup and the
// drop-down of the toolbar's Delete button. Each build makes fresh menus.
#include <optional>

#include "shell/xml_menu.h"

class CWebLinks;

XmlMenuItemMap MainMenuItems();
XmlMenuItemMap TrayMenuItems();
XmlMenuItemMap DeleteDropDownItems();

// The keys the main window binds (Ctrl+O opens a torrent, Ctrl+P the
// options), in the form GTK shows beside a menu item.
const std::vector<std::string>& MainWindowAcceleratorTexts();
// The accelerator a menu item shows for the hint after its caption's tab
// ("(Ctrl+O)" gives "Ctrl+O"); empty for a hint of a key the window does
// not bind, which would promise a key that does nothing.
std::string MenuAcceleratorText(const std::string& shortcut);

// None while there is no language object; empty while it has no document.
// The Language sub-menu follows the first Options item met among the top
// items and their sub-menus.
std::optional<MenuModel> BuildMainMenu();
std::optional<MenuModel> BuildTrayMenu();
std::optional<MenuModel> BuildDeleteDropDown();

// Appends the links sub-menu of the web links as the bar's last item,
// replacing one appended before; `appended` is the window's memory of that.
void AppendWebLinksMenu(MenuModel& bar, const CWebLinks* links, bool& appended);
