/*
 * Fills a wx toolbar from a layout table and adds what wx does not do for drop-down tools.
 * RebuildButtons drops all the tools and makes them again for a mode, with ids that WxId maps on
 * the way in and CommandId turns back in the handlers. A click opens the Delete menu here or is
 * skipped on to the windows above. The checked look of a drop-down tool is set straight on its GTK
 * button, so it is lost with the button at a rebuild and comes back when UpdateWindowUI next runs
 * the update events.
 */
#include "ui/main_tool_bar.h"

#include <gtk/gtk.h>
#include <wx/artprov.h>

#include <map>

#include "core/settings.h"
#include "shell/main_menu.h"
#include "shell/task_list_presenter.h"
#include "ui/menu_builder.h"
#include "ui/theme_images.h"

namespace {

// The image strip's positions and the icon names of the freedesktop theme.
const std::map<int, const char*>& ThemeIcons() {
    // Positions without a name here (7, 11, 12 and 15) get the drawn mark of ToolbarImage.
    static const std::map<int, const char*> icons = {
        {0, "document-open"},        {1, "media-playback-start"},
        {2, "media-playback-pause"}, {3, "media-playback-stop"},
        {4, "folder-open"},          {5, "document-properties"},
        {6, "edit-delete"},          {8, "go-up"},
        {9, "go-down"},              {10, "preferences-system"},
        {13, "document-new"},        {14, "network-transmit-receive"},
        {16, "go-previous"},         {17, "go-next"},
        {18, "view-refresh"},        {19, "process-stop"},
        {20, "user-available"},      {21, "applications-games"},
        {22, "web-browser"},         {23, "user-bookmarks"},
        {24, "system-search"},
    };
    return icons;
}

// The first button under the widget: a drop-down tool's own button (its
// arrow is the second).
GtkWidget* FirstButton(GtkWidget* widget) {
    // Searches depth first and stops at the first hit. The list of children is a fresh one that
    // must be freed, but the widgets in it stay the container's, so the result is borrowed.
    if (!widget) return nullptr;
    if (GTK_IS_BUTTON(widget)) return widget;
    if (!GTK_IS_CONTAINER(widget)) return nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    GtkWidget* found = nullptr;
    for (GList* it = children; it && !found; it = it->next) found = FirstButton(GTK_WIDGET(it->data));
    g_list_free(children);
    return found;
}

GtkWidget* ToolButton(const wxToolBar* bar, int toolId) {
    // Takes the wx id, not the command id. The position found here is valid for GTK too only while
    // both hold the same items in the same order.
    const int position = bar->GetToolPos(toolId);
    if (position == wxNOT_FOUND) return nullptr;
    // wx puts the GTK bar in an event box; its items are wx's tools in order.
    GtkWidget* outer = bar->GetHandle();
    // A handle that is no GtkBin is tried as the toolbar itself; the type check below then
    // decides.
    GtkWidget* inner = GTK_IS_BIN(outer) ? gtk_bin_get_child(GTK_BIN(outer)) : outer;
    if (!inner || !GTK_IS_TOOLBAR(inner)) return nullptr;
    GtkToolItem* item = gtk_toolbar_get_nth_item(GTK_TOOLBAR(inner), position);
    return item ? FirstButton(GTK_WIDGET(item)) : nullptr;
}

}  // namespace

wxBitmap ToolbarImage(int image, const wxSize& size) {
    // The mark is reached in two ways: the position has no name in the map, or the theme in use
    // has no icon of that name.
    auto it = ThemeIcons().find(image);
    if (it != ThemeIcons().end()) {
        wxBitmap bitmap = wxArtProvider::GetBitmap(it->second, wxART_TOOLBAR, size);
        if (bitmap.IsOk()) return bitmap;
    }
    // No theme icon: a plain mark, so that the button still has a face.
    return NumberMark(size, image, 2, 4, 0);
}

CMainToolBar::CMainToolBar(wxWindow* parent)
    : wxToolBar(
          parent, wxID_ANY, wxDefaultPosition, wxDefaultSize,
          wxTB_FLAT | wxTB_HORIZONTAL | (SettingFlag<Setting::ShowToolbarText>() ? wxTB_TEXT : 0)) {
    // Must come before RebuildButtons, which asks for images of this size.
    SetToolBitmapSize(wxSize(24, 24));
    // A press on the bar between its buttons reaches the program too (the
    // link popup hides on any press in the window).
    gtk_widget_add_events(GetHandle(), GDK_BUTTON_PRESS_MASK);
    Bind(wxEVT_TOOL_DROPDOWN, &CMainToolBar::OnDropDown, this);
    Bind(wxEVT_TOOL, &CMainToolBar::OnTool, this);
    RebuildButtons(ToolbarMode::kTask);
}

void CMainToolBar::RebuildButtons(ToolbarMode mode) {
    m_mode = mode;
    ClearTools();
    // Read again at each rebuild, so a changed option takes effect here. Without settings the
    // buttons have no text.
    const bool withText = g_settings && SettingFlag<Setting::ShowToolbarText>();
    SetWindowStyleFlag(withText ? (GetWindowStyleFlag() | wxTB_TEXT)
                                : (GetWindowStyleFlag() & ~long(wxTB_TEXT)));
    std::map<int, std::string> texts;
    for (auto& [id, text] : ToolbarButtonTexts(mode)) texts[id] = text;
    for (const ToolbarButton& button : ToolbarLayout(mode)) {
        if (button.separator) {
            AddSeparator();
            continue;
        }
        wxItemKind kind = wxITEM_NORMAL;
        if (button.style & kButtonCheck) kind = wxITEM_CHECK;
        // Tested last, so drop-down wins over check when a button has both styles: a wx tool has
        // one kind only, and the check is then drawn by DrawDropDownChecked.
        if (button.style & (kButtonDropDown | kButtonWholeDropDown)) kind = wxITEM_DROPDOWN;
        // A button missing from the texts gets an empty label, since operator[] adds an empty
        // string for it.
        const wxString label = withText ? wxString::FromUTF8(texts[button.id]) : wxString();
        const wxString tip = wxString::FromUTF8(ToolbarTooltip(button.id));
        AddTool(WxId(button.id), label, ToolbarImage(button.image, GetToolBitmapSize()), tip, kind);
    }
    // wx needs this after tools are added; until then the new tools are not laid out.
    Realize();
}

void CMainToolBar::DrawDropDownChecked(int toolId, bool checked) {
    GtkWidget* button = ToolButton(this, toolId);
    if (!button) return;
    // Checked and active together give the pressed look. The FALSE below adds them to the flags
    // already set, so states such as hover or disabled stay as they are.
    const auto flags = GtkStateFlags(GTK_STATE_FLAG_CHECKED | GTK_STATE_FLAG_ACTIVE);
    if (checked)
        gtk_widget_set_state_flags(button, flags, FALSE);
    else
        gtk_widget_unset_state_flags(button, flags);
}

bool CMainToolBar::IsDropDownDrawnChecked(int toolId) const {
    GtkWidget* button = ToolButton(this, toolId);
    return button && (gtk_widget_get_state_flags(button) & GTK_STATE_FLAG_CHECKED) != 0;
}

void CMainToolBar::UpdateWindowUI(long flags) {
    // The base class does the usual pass first. The loop then sends the drop-down tools an update
    // event of its own, so their update handlers run again in the same pass and should do no more
    // than answer.
    wxToolBar::UpdateWindowUI(flags);
    for (size_t i = 0; i < GetToolsCount(); ++i) {
        const wxToolBarToolBase* tool = GetToolByPos(int(i));
        if (!tool || !tool->IsButton() || tool->GetKind() != wxITEM_DROPDOWN) continue;
        wxUpdateUIEvent event(tool->GetId());
        event.SetEventObject(this);
        // A handler that sets no check leaves the drawn state alone; only an explicit answer, true
        // or false, changes it.
        if (GetEventHandler()->ProcessEvent(event) && event.GetSetChecked())
            DrawDropDownChecked(tool->GetId(), event.GetChecked());
    }
}

void CMainToolBar::OnDropDown(wxCommandEvent& event) {
    switch (ToolbarDropDown(CommandId(event.GetId()))) {
        case ToolbarDropDownAction::kDeleteMenu:
            ShowDeleteMenu();
            break;
        case ToolbarDropDownAction::kPostLinkPopup: {
            // Posted, not sent, so the popup command runs after this handler has returned.
            wxCommandEvent command(wxEVT_MENU, WxId(kCmdShowLinkPopup));
            wxPostEvent(GetParent(), command);
            break;
        }
        case ToolbarDropDownAction::kNone:
            event.Skip();
            break;
    }
}

void CMainToolBar::OnTool(wxCommandEvent& event) {
    // The whole Delete button opens its menu; the items then do the work.
    if (CommandId(event.GetId()) == CTaskListPresenter::kDelete) {
        ShowDeleteMenu();
        return;
    }
    // wxEVT_TOOL is the same event type as wxEVT_MENU, so a skipped click reaches the frame's menu
    // handlers.
    event.Skip();
}

void CMainToolBar::ShowDeleteMenu() {
    std::optional<MenuModel> model = BuildDeleteDropDown();
    if (!model || model->items.empty()) return;
    // PopupMenu returns only once the menu is closed, so this local owner outlives its use.
    std::unique_ptr<wxMenu> menu(MakeMenu(model->items));
    // Where the click was: over the button.
    PopupMenu(menu.get(), wxDefaultPosition);
}
