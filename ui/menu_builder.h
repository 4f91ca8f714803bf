#pragma once
// wx menus from the shell's menu models. The text after a caption's tab
// ("(Ctrl+O)") is shown after the caption but never reaches wx's accelerator
// parser, which would take it for a key of its own; the accelerators are the
// frame's table. The languages' items are radio items.
#include <wx/menu.h>

#include "shell/xml_menu.h"

wxString MenuLabel(const MenuItem& item);
wxMenu* MakeMenu(const std::vector<MenuItem>& items);
wxMenuBar* MakeMenuBar(const MenuModel& model);

// wx takes item ids below 0x7fff only; the program's command ids reach
// 59500. The windows use these ids and turn them back in their handlers.
int WxId(int command);
int CommandId(int wxId);
