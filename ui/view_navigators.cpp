/*
 * Fills two trees from model records and turns tree events back into model calls.
 * FillNavigatorTree makes one item per record and stores the record's index in it, so an event's
 * item leads to its record, while m_items leads from a record to its item. The models act through
 * the host methods that end each class, which pass the work to the frame, its panes or the engine.
 * Selection events are dropped while m_filling is set. In a task drag, DragOver highlights,
 * DropTasks assigns and EndDrag clears.
 */
#include "ui/view_navigators.h"

#include "core/language.h"
#include "shell/favourites.h"
#include "shell/launcher.h"
#include "shell/web_addresses.h"
#include "shell/window_engine.h"
#include "ui/theme_images.h"
#include "ui/view_detail_list.h"
#include "ui/view_edit.h"
#include "ui/view_torrent_list.h"

#include <gtk/gtk.h>
#include <wx/dnd.h>

namespace {

// The tree owns this data and deletes it together with its item.
class CRecordData : public wxTreeItemData {
public:
    explicit CRecordData(int32_t record) : record(record) {}
    int32_t record;
};

// Gives -1 for an invalid item and for one without data, such as the hidden root.
int32_t RecordOfItem(const wxTreeCtrl& tree, const wxTreeItemId& item) {
    if (!item.IsOk()) return -1;
    auto* data = static_cast<CRecordData*>(tree.GetItemData(item));
    return data ? data->record : -1;
}

constexpr long kTreeStyle = wxTR_HAS_BUTTONS | wxTR_HIDE_ROOT | wxTR_LINES_AT_ROOT |
                            wxTR_SINGLE | wxTR_FULL_ROW_HIGHLIGHT;

// Tasks from the task list, in its private format: the drop takes the
// list's selection, the data only says the drag is ours.
class CTaskDropTarget : public wxDropTarget {
public:
    // The base class takes ownership of the data object.
    explicit CTaskDropTarget(CView_MainLeftTree& tree)
        : wxDropTarget(new wxCustomDataObject(wxDataFormat(kTaskDragFormat))), m_tree(tree) {}
    // The suggested action: the native list offers copy only.
    wxDragResult OnDragOver(wxCoord x, wxCoord y, wxDragResult suggested) override {
        // Over a catalog, a suggestion of none or error becomes copy, while a suggested move stays
        // a move.
        if (!m_tree.DragOver({x, y})) return wxDragNone;
        return suggested == wxDragNone || suggested == wxDragError ? wxDragCopy : suggested;
    }
    // Only asks whether an item takes the drop; the tasks are assigned in OnData, which wx calls
    // after a true answer.
    bool OnDrop(wxCoord x, wxCoord y) override { return m_tree.DropTargetAt({x, y}).IsOk(); }
    wxDragResult OnData(wxCoord x, wxCoord y, wxDragResult result) override {
        // GetData must succeed before DropTasks runs. EndDrag follows in either case, so no
        // highlight outlives the drop.
        if (!GetData() || !m_tree.DropTasks({x, y})) result = wxDragNone;
        m_tree.EndDrag();
        return result;
    }
    void OnLeave() override { m_tree.EndDrag(); }

private:
    CView_MainLeftTree& m_tree;
};

// The toolkit shows a tree's tip below the pointer, over the next row: a
// click there would land on the tip and be lost. Each tip window, as it is
// shown, takes no pointer input, so the click goes to the row under it.
gboolean OnWidgetMapped(GSignalInvocationHint*, guint, const GValue* values, gpointer) {
    // The first value of an emission is its sender, here whichever widget is being mapped, so all
    // but tip windows are passed over.
    auto* widget = GTK_WIDGET(g_value_get_object(&values[0]));
    if (!GTK_IS_WINDOW(widget) ||
        gtk_window_get_type_hint(GTK_WINDOW(widget)) != GDK_WINDOW_TYPE_HINT_TOOLTIP)
        return TRUE;
    // An empty input region lets the pointer through while the window stays visible. GDK keeps its
    // own copy, so the region can go at once.
    if (GdkWindow* window = gtk_widget_get_window(widget)) {
        cairo_region_t* none = cairo_region_create();
        gdk_window_input_shape_combine_region(window, none, 0, 0);
        cairo_region_destroy(none);
    }
    return TRUE;  // stays for every later tip
}

// The hook sees the map signal of every widget in the process. Both navigators call this, and the
// flag keeps a second hook from being added.
void LetClicksThroughTips() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    // The lookup finds the signal only once the widget class is loaded; the callers' base
    // constructors have run by then.
    g_signal_add_emission_hook(g_signal_lookup("map", GTK_TYPE_WIDGET), 0, OnWidgetMapped, nullptr,
                               nullptr);
}

// The tip of an item (the Part's info tip).
void SetNavigatorTip(wxTreeEvent& event, const std::string& tip) {
    event.SetToolTip(wxString::FromUTF8(tip));
}

}  // namespace

// A parent must stand before its children: ids holds only the items made so far. With three made,
// parent 2 is found, while parent 3 or -1 puts the item under the root.
std::vector<wxTreeItemId> FillNavigatorTree(wxTreeCtrl& tree,
                                            const std::vector<NavigatorItem>& items) {
    // Earlier item ids are invalid from here on, so callers replace the ones they stored with the
    // result.
    tree.DeleteAllItems();
    // The tree owns an assigned list; a refill keeps the one it has.
    if (!tree.GetImageList()) tree.AssignImageList(NewTreeImageList());
    const int images = tree.GetImageList()->GetImageCount();
    const wxTreeItemId root = tree.AddRoot(wxString());
    std::vector<wxTreeItemId> ids;
    for (size_t i = 0; i < items.size(); ++i) {
        const NavigatorItem& item = items[i];
        const wxTreeItemId parent =
            item.parent >= 0 && size_t(item.parent) < ids.size() ? ids[size_t(item.parent)] : root;
        // An image the list does not have shows none.
        const int image = item.icon >= 0 && item.icon < images ? int(item.icon) : -1;
        // One push per record keeps ids[i] the item of record i. The image is given twice, for the
        // normal and the selected state.
        ids.push_back(tree.AppendItem(parent, wxString::FromUTF8(item.display), image, image,
                                      new CRecordData(int32_t(i))));
    }
    return ids;
}

// --- the main navigator ---

CView_MainLeftTree::CView_MainLeftTree(wxWindow* parent, INavigatorFrame& frame)
    : wxTreeCtrl(parent, wxID_ANY, wxDefaultPosition, wxSize(100, 100), kTreeStyle),
      m_frame(frame),
      m_model(*this) {
    LetClicksThroughTips();
    // Without the flag, selection changes caused by a rebuild would reach the model like the
    // user's own.
    Bind(wxEVT_TREE_SEL_CHANGED, [this](wxTreeEvent& event) {
        if (!m_filling) m_model.OnSelect(RecordOf(event.GetItem()));
    });
    Bind(wxEVT_TREE_ITEM_ACTIVATED, [this](wxTreeEvent& event) {
        m_model.OnActivate(RecordOf(event.GetItem()));
    });
    SetDropTarget(new CTaskDropTarget(*this));
    Bind(wxEVT_TREE_ITEM_GETTOOLTIP, [this](wxTreeEvent& event) {
        const int32_t record = RecordOf(event.GetItem());
        if (record >= 0 && size_t(record) < m_model.GetItems().size())
            SetNavigatorTip(event, NavigatorTip(m_model.GetItems()[size_t(record)]));
    });
}

// DragOver, OnDrop and DropTasks all ask here, so the highlight and the drop agree on which item
// takes tasks.
wxTreeItemId CView_MainLeftTree::DropTargetAt(const wxPoint& point) {
    int flags = 0;
    const wxTreeItemId item = HitTest(point, flags);
    // Anywhere on the item's row (the tree highlights full rows).
    if (!item.IsOk() || (flags & wxTREE_HITTEST_NOWHERE)) return {};
    return m_model.IsDropTarget(RecordOf(item)) ? item : wxTreeItemId();
}

// Compares the record's name, not the displayed text; of several equal names the first record
// wins.
wxTreeItemId CView_MainLeftTree::FindItemByName(const std::string& name) const {
    for (size_t i = 0; i < m_items.size() && i < m_model.GetItems().size(); ++i) {
        if (m_model.GetItems()[i].name == name) return m_items[i];
    }
    return {};
}

bool CView_MainLeftTree::DragOver(const wxPoint& point) {
    const wxTreeItemId target = DropTargetAt(point);
    if (!target.IsOk()) return false;
    // The history keeps items as plain numbers, cast back to ids here. Old highlights go before
    // the target's is set, so a target among them still ends up highlighted.
    for (CDropHighlightHistory::Item lost :
         m_dropHighlights.Highlight(CDropHighlightHistory::Item(target.GetID()))) {
        SetItemDropHighlight(wxTreeItemId(reinterpret_cast<void*>(lost)), false);
    }
    SetItemDropHighlight(target, true);
    // Hovering opens the item, so that catalogs below it can be reached.
    if (ItemHasChildren(target) && !IsExpanded(target)) Expand(target);
    return true;
}

bool CView_MainLeftTree::DropTasks(const wxPoint& point) {
    const wxTreeItemId target = DropTargetAt(point);
    CView_TorrentList* list = m_frame.GetTaskList();
    // Every check comes before the first change: without a target, a list or selected tasks,
    // nothing is assigned or selected.
    if (!target.IsOk() || !list || list->GetPresenter().GetSelectedTasks().empty()) return false;
    list->GetPresenter().OnDropOnCatalog(m_model.GetCatalogName(RecordOf(target)));
    // The catalog is shown with its new tasks.
    SelectItem(target);
    return true;
}

// Runs after a drop and when the drag leaves the tree.
void CView_MainLeftTree::EndDrag() {
    for (CDropHighlightHistory::Item lost : m_dropHighlights.Clear()) {
        SetItemDropHighlight(wxTreeItemId(reinterpret_cast<void*>(lost)), false);
    }
}

int32_t CView_MainLeftTree::RecordOf(const wxTreeItemId& item) const {
    return RecordOfItem(*this, item);
}

void CView_MainLeftTree::Fill() {
    m_filling = true;
    // The favourites files are read again at each fill: the user may have
    // edited them.
    if (g_favourites) {
        g_favourites->LoadUserFavourites();
        g_favourites->LoadLanguageFavourites();
    }
    // Without a language or favourites the model gets null pointers in their place.
    m_model.Fill(g_language ? g_language->GetDocument() : nullptr, g_favourites != nullptr,
                 g_favourites ? g_favourites->User() : nullptr,
                 g_favourites ? g_favourites->Language() : nullptr);
    m_items = FillNavigatorTree(*this, m_model.GetItems());
    for (int32_t record : m_model.GetExpandedItems()) {
        if (record >= 0 && size_t(record) < m_items.size()) Expand(m_items[size_t(record)]);
    }
    const int32_t selected = m_model.GetInitialSelection();
    m_filling = false;
    // The flag is already down, so the initial selection reaches OnSelect as a click would. With
    // three items, index 2 is selected, while -1 or 3 selects nothing.
    if (selected >= 0 && size_t(selected) < m_items.size()) SelectItem(m_items[size_t(selected)]);
}

void CView_MainLeftTree::SaveWidth(int32_t width) {
    SaveNavigatorWidth(g_language ? g_language->GetDocument() : nullptr,
                       CMainNavigatorModel::kWidthPath, width);
}

// The leading :: is needed: without it the method would call itself endlessly.
bool CView_MainLeftTree::HasTaskManager() { return ::HasTaskManager(); }
int32_t CView_MainLeftTree::GetCurrentCategory() { return ::GetCurrentCategory(); }
void CView_MainLeftTree::SetCategory(int32_t category) { SetCurrentCategory(category); }
void CView_MainLeftTree::ShowTaskList() { m_frame.ShowPane(PaneKind::kTaskList); }
void CView_MainLeftTree::PostUpdateAllViews() {
    // The controller may be null, and a frame marked destroyed gets no more updates.
    if (m_frame.GetController() && !m_frame.IsMarkedDestroyed()) {
        m_frame.GetController()->PostUpdateAllViews();
    }
}
void CView_MainLeftTree::OpenAddress(const std::string& url) { m_frame.OpenAddress(url); }
void CView_MainLeftTree::FetchTorrentUrl(const std::string& url) { ::FetchTorrentUrl(url); }

// --- the detail navigator ---

CView_LeftTree::CView_LeftTree(wxWindow* parent, INavigatorFrame& frame)
    : wxTreeCtrl(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, kTreeStyle),
      m_frame(frame),
      m_model(*this) {
    LetClicksThroughTips();
    Bind(wxEVT_TREE_SEL_CHANGED, [this](wxTreeEvent& event) {
        if (!m_filling) m_model.OnSelect(RecordOfItem(*this, event.GetItem()));
    });
    Bind(wxEVT_TREE_ITEM_GETTOOLTIP, [this](wxTreeEvent& event) {
        const int32_t record = RecordOfItem(*this, event.GetItem());
        if (record >= 0 && size_t(record) < m_model.GetItems().size())
            SetNavigatorTip(event, NavigatorTip(m_model.GetItems()[size_t(record)]));
    });
}

void CView_LeftTree::Fill() {
    m_filling = true;
    m_model.Fill(g_language ? g_language->GetDocument() : nullptr);
    m_items = FillNavigatorTree(*this, m_model.GetItems());
    for (size_t i = 0; i < m_model.GetItems().size(); ++i) {
        // There is one item per record, so i fits both lists.
        if (m_model.GetItems()[i].expand) Expand(m_items[i]);
    }
    // Nothing is selected after the flag falls, so unlike the main navigator's Fill this one
    // applies no initial selection.
    m_filling = false;
}

void CView_LeftTree::UpdateChatMembers(int32_t members) {
    // When the model answers false, the tree is left as it is.
    if (!m_model.UpdateChatMembers(members)) return;
    // Only the Chat item's text changes; setting an unchanged text is free.
    for (size_t i = 0; i < m_items.size(); ++i) {
        SetItemText(m_items[i], wxString::FromUTF8(m_model.GetItemText(int32_t(i))));
    }
}

void CView_LeftTree::SaveWidth(int32_t width) {
    SaveNavigatorWidth(g_language ? g_language->GetDocument() : nullptr,
                       CDetailNavigatorModel::kWidthPath, width);
}

bool CView_LeftTree::HasDetailList() { return m_frame.GetDetailList() != nullptr; }
PaneKind CView_LeftTree::GetPaneKind() { return m_frame.GetLowerPaneKind(); }
void CView_LeftTree::ShowLowerPane(int32_t, PaneKind kind) { m_frame.ShowPane(kind); }
// The pane may be absent; the mode is then dropped.
void CView_LeftTree::SetDetailMode(int32_t mode) {
    if (m_frame.GetDetailList()) m_frame.GetDetailList()->SetMode(mode);
}
void CView_LeftTree::RefreshDetailList() {
    if (m_frame.GetDetailList()) m_frame.GetDetailList()->OnUpdate();
}
// This leaves the control's text alone; RefreshEdit brings in the new text through OnUpdate.
void CView_LeftTree::SetEditMode(int32_t mode) {
    if (m_frame.GetLogView()) m_frame.GetLogView()->SetMode(mode);
}
void CView_LeftTree::RefreshChat() { m_frame.UpdateView(ShellView::kChat); }
void CView_LeftTree::RefreshEdit() {
    if (m_frame.GetLogView()) m_frame.GetLogView()->OnUpdate();
}
