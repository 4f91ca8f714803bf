#pragma once
// wx menus from the shell's menu models. The hint after a caption's tab
// ("(Ctrl+O)") becomes the item's accelerator, drawn by GTK, when the main
// window binds that key (the frame's table handles the key first, so it
// runs once); a hint of an unbound key is dropped. The languages' items are
// radio items.
#include <wx/menu.h>

#include "shell/xml_menu.h"

wxString MenuLabel(const MenuItem& item);
wxMenu* MakeMenu(const std::vector<MenuItem>& items);
wxMenuBar* MakeMenuBar(const MenuModel& model);

// wx takes item ids below 0x7fff only; the program's command ids reach
// 59500. The windows use these ids and turn them back in their handlers.
int WxId(int command);
int CommandId(int wxId);
