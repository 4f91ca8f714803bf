#pragma once
// The context menus of the lists: which layout-document items they show and
// with which commands.
#include "shell/xml_menu.h"

XmlMenuItemMap TaskListPopupItems();
XmlMenuItemMap DetailListPopupItems();

class wxWindow;
// Shows the popup of the document path over the window at the mouse; its
// commands reach the window's frame as menu commands. False when the path
// gives no item.
bool ShowDocumentPopup(wxWindow& window, const std::string& path, XmlMenuItemMap items,
                       int defaultCommand = 0);
