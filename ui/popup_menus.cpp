/*
 * Maps the item names of the layout documents to presenter commands and shows the popup made from
 * them. ShowDocumentPopup loads the document path into a menu model with such a map, has MakeMenu
 * build the wx menu and runs it over the window.
 */
#include "ui/popup_menus.h"

#include <wx/menu.h>
#include <wx/window.h>

#include <memory>

#include "core/language.h"
#include "shell/detail_list_presenter.h"
#include "shell/task_list_presenter.h"
#include "ui/menu_builder.h"

XmlMenuItemMap TaskListPopupItems() {
    using P = CTaskListPresenter;
    XmlMenuItemMap items = {
        {"Start", {"", 0, P::kStart}},       {"Stop", {"", 0, P::kStop}},
        {"Pause", {"", 0, P::kPause}},       {"Resume", {"", 0, P::kResume}},
        {"Announce", {"", 0, P::kAnnounce}}, {"HashCheck", {"", 0, P::kHashCheck}},
        {"Delete", {"", 0, P::kDelete}},     {"DeleteInclFiles", {"", 0, P::kDeleteInclFiles}},
        {"OpenDir", {"", 0, P::kOpenDir}},   {"SaveAs", {"", 0, P::kSaveAs}},
        {"Property", {"", 0, P::kProperty}},
    };
    for (int n = 0; n <= 9; ++n) {
        // The ten priority commands must be consecutive numbers: "Priority3" gets kPriority0 + 3.
        items["Priority" + std::to_string(n)] = {"", 0, P::kPriority0 + n};
    }
    return items;
}

XmlMenuItemMap DetailListPopupItems() {
    using D = CDetailListPresenter;
    return {
        {"OpenFile", {"", 0, D::kOpenFile}},
        {"OpenDir", {"", 0, D::kOpenDir}},
        {"PriorityVeryHigh", {"", 0, D::kPriorityVeryHigh}},
        {"PriorityHigh", {"", 0, D::kPriorityHigh}},
        {"PriorityNormal", {"", 0, D::kPriorityNormal}},
        {"PriorityBanned", {"", 0, D::kPriorityBanned}},
        {"Ban5m", {"", 0, D::kBan5m}},
        {"Ban1h", {"", 0, D::kBan1h}},
        {"Ban24h", {"", 0, D::kBan24h}},
        {"Copy", {"", 0, D::kCopy}},
    };
}

bool ShowDocumentPopup(wxWindow& window, const std::string& path, XmlMenuItemMap items,
                       int defaultCommand) {
    MenuModel model;
    // A failed load and a model without items end the same way, so an empty menu never opens.
    // Without a language object the loader gets a null document.
    if (!XmlMenu::LoadFromXml(model, path, std::move(items),
                              g_language ? g_language->GetDocument() : nullptr) ||
        model.items.empty()) {
        return false;
    }
    std::unique_ptr<wxMenu> menu(MakeMenu(model.items));
    // GTK menus have no default item; the default one is the first.
    (void)defaultCommand;
    // Blocks until the menu closes, so true means that it was shown, not that an item was chosen.
    window.PopupMenu(menu.get());
    return true;
}
