/*
 * Shows the presenter's task rows in a list control and sends clicks, keys, drags and menu
 * commands back to the presenter. The control's model reads its cell texts from the presenter on
 * demand, so after the presenter changes the model has to be told: ReloadAll does it when the
 * number or order of rows may differ, Redraw when some cells changed. The selection is held by
 * both sides, and m_settingSelection keeps a selection set by code from being taken for the
 * user's. The name column packs icon, name and link into one string, which is split again for
 * drawing and measuring.
 */
#include "ui/view_torrent_list.h"

#include <wx/dcclient.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/msgdlg.h>
// After the base class it derives from.
#include <wx/generic/msgdlgg.h>

#include "core/language.h"
#include "core/settings.h"
#include "dialogs/desktop_sheets.h"
#include "dialogs/wx_dialog_handle.h"
#include "shell/launcher.h"
#include "shell/list_columns.h"
#include "shell/navigator_model.h"
#include "ui/menu_builder.h"
#include "ui/popup_menus.h"
#include "ui/rows_model.h"
#include "ui/theme_images.h"

namespace {

// The name cell is the state icon's number, this character, the name and,
// after the second one, the publisher link (a name never holds either: they
// are taken out).
constexpr char kIconSeparator = 0x1e;
constexpr char kLinkSeparator = 0x1f;
constexpr int kLinkGap = 6;
constexpr int kIconGap = 4;
// Where the name starts within its cell. Render, GetSize and LinkRectIn share it, so the drawn
// text, the measured width and the clickable area stay in step.
constexpr int kNameOffset = kSmallImageSize + kIconGap;
const wxColour kLinkColour(0, 0, 255);

// Icon 3, name "a" and publisher text "[p]" give "3", 0x1e, "a", 0x1f, "[p]". Without publisher
// text the part from 0x1f on is left out, which SplitNameCell reports as an empty link.
std::string NameCellValue(const TaskListRow& row) {
    std::string name = row.cells[0];
    std::replace(name.begin(), name.end(), kLinkSeparator, ' ');
    std::replace(name.begin(), name.end(), kIconSeparator, ' ');
    name = std::to_string(row.icon) + kIconSeparator + name;
    if (row.publisherText.empty()) return name;
    return name + kLinkSeparator + row.publisherText;
}

// Undoes NameCellValue. The icon stays -1 when its mark is missing or the text before it is no
// number; without a link mark the whole rest is the name.
void SplitNameCell(const wxString& value, int& icon, wxString& name, wxString& link) {
    wxString rest = value;
    icon = -1;
    if (const int mark = rest.Find(wxUniChar(kIconSeparator)); mark != wxNOT_FOUND) {
        long number = -1;
        if (rest.Left(size_t(mark)).ToLong(&number)) icon = int(number);
        rest = rest.Mid(size_t(mark) + 1);
    }
    const int at = rest.Find(wxUniChar(kLinkSeparator), true);
    if (at == wxNOT_FOUND) {
        name = rest;
        link.clear();
        return;
    }
    name = rest.Left(size_t(at));
    link = rest.Mid(size_t(at) + 1);
}

// The link stands right after the name, clipped by the cell.
wxRect LinkRectIn(const wxRect& cell, const wxSize& nameSize, const wxSize& linkSize) {
    const int x = cell.x + kNameOffset + nameSize.x + kLinkGap;
    // GetRight is the last pixel inside the cell, hence the + 1. In a cell ending at pixel 199, a
    // link starting at 150 has 50 pixels left, so one 70 wide is cut to 50. If the name already
    // fills the cell the width is zero or less, and the empty rectangle means there is no link to
    // draw or click.
    const int width = std::min(linkSize.x, cell.GetRight() + 1 - x);
    if (width <= 0) return {};
    return {x, cell.y + (cell.height - linkSize.y) / 2, width, linkSize.y};
}

// Column 0: the name, then the blue "[publisher]" link.
class CNameRenderer : public wxDataViewCustomRenderer {
public:
    CNameRenderer() : wxDataViewCustomRenderer(wxS("string"), wxDATAVIEW_CELL_INERT) {}

    bool SetValue(const wxVariant& value) override {
        m_value = value.GetString();
        return true;
    }
    bool GetValue(wxVariant& value) const override {
        value = m_value;
        return true;
    }
    // Adds up the same parts that Render lays out: icon, gap, name and, if there is one, the
    // second gap and the link. A change to the layout has to be made in both places.
    wxSize GetSize() const override {
        int icon = 0;
        wxString name, link;
        SplitNameCell(m_value, icon, name, link);
        wxSize size = GetTextExtent(name);
        size.x += kNameOffset;
        size.y = std::max(size.y, kSmallImageSize);
        if (!link.empty()) size.x += kLinkGap + GetTextExtent(link).x;
        return size;
    }
    bool Render(wxRect cell, wxDC* dc, int state) override {
        int icon = 0;
        wxString name, link;
        SplitNameCell(m_value, icon, name, link);
        RenderText(name, kNameOffset, cell, dc, state);
        // The icon after the text: the toolkit's text cell takes the DC's
        // clipping with it.
        dc->DrawBitmap(TaskStateBitmap(icon), cell.x,
                       cell.y + std::max(0, (cell.height - kSmallImageSize) / 2), true);
        if (link.empty()) return true;
        const wxRect rect = LinkRectIn(cell, dc->GetTextExtent(name), dc->GetTextExtent(link));
        if (rect.IsEmpty()) return true;
        // DrawText takes a position and no width, so it is the clipper that cuts a long link at
        // the cell's edge. The clipper and the colour changer put the DC back when they go out of
        // scope.
        wxDCClipper clip(*dc, cell);
        wxDCTextColourChanger colour(*dc, kLinkColour);
        dc->DrawText(link, rect.x, rect.y);
        return true;
    }

private:
    wxString m_value;
};

}  // namespace

CProgressBarRenderer::CProgressBarRenderer()
    : wxDataViewCustomRenderer(wxS("string"), wxDATAVIEW_CELL_INERT, wxALIGN_RIGHT) {}

bool CProgressBarRenderer::SetValue(const wxVariant& value) {
    m_value = value.GetString();
    return true;
}

bool CProgressBarRenderer::GetValue(wxVariant& value) const {
    value = m_value;
    return true;
}

wxSize CProgressBarRenderer::GetSize() const {
    // The bar spans the whole cell: wx narrows the cell to this width.
    wxSize size = GetTextExtent(m_value);
    // GetOwner is null while the renderer belongs to no column; the text's own width is used then.
    if (const wxDataViewColumn* column = GetOwner()) size.x = std::max(size.x, column->GetWidth());
    return size;
}

// The filled part of the bar, inside the same margins as the track. A cell 102 wide leaves 100
// pixels: 455 permille fills 45, 1000 or more fills 100, and 5 rounds down to 0, which gives an
// empty rectangle. The product is taken in 64 bits so that it can't overflow.
wxRect CProgressBarRenderer::FilledRect(const wxRect& cell, int32_t permille) {
    if (permille <= 0) return {};
    wxRect bar = cell;
    bar.Deflate(1, 2);
    bar.width = int(int64_t(bar.width) * std::min<int32_t>(permille, 1000) / 1000);
    return bar.width > 0 ? bar : wxRect();
}

bool CProgressBarRenderer::Render(wxRect cell, wxDC* dc, int) {
    // The bar's length is read back from the cell's own text. A negative result means there is no
    // bar, and the text is drawn alone.
    const int32_t permille = ProgressCellPermille(std::string(m_value.utf8_str()));
    if (permille >= 0) {
        // Light colours, so the text over the bar stays readable.
        wxRect track = cell;
        track.Deflate(1, 2);
        wxDCPenChanger pen(*dc, wxColour(176, 196, 222));
        wxDCBrushChanger brush(*dc, wxColour(240, 244, 248));
        dc->DrawRectangle(track);
        const wxRect filled = FilledRect(cell, permille);
        if (!filled.IsEmpty()) {
            // Replaces the track's brush directly; the changer above still restores the brush the
            // DC had before both.
            dc->SetBrush(wxColour(150, 200, 150));
            dc->DrawRectangle(filled);
        }
    }
    // Dark text on the light bar, in a selected row too.
    const wxSize text = dc->GetTextExtent(m_value);
    wxDCClipper clip(*dc, cell);
    wxDCTextColourChanger colour(*dc, *wxBLACK);
    // The text ends 3 pixels short of the right edge. When it is wider than the cell, its
    // beginning is clipped and its end stays visible.
    dc->DrawText(m_value, cell.GetRight() - 3 - text.x, cell.y + (cell.height - text.y) / 2);
    return true;
}

CView_TorrentList::CView_TorrentList(wxWindow* parent, std::function<void()> postUpdate,
                                     std::function<void(const std::string&)> openAddress)
    : wxDataViewCtrl(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                     wxDV_MULTIPLE | wxDV_ROW_LINES),
      m_postUpdate(std::move(postUpdate)),
      m_openAddress(std::move(openAddress)),
      m_presenter(m_ops, *this) {
    m_model = new CRowsModel(TaskListRow::kColumns, [this](unsigned row, unsigned column) {
        const auto& rows = m_presenter.GetRows();
        // The presenter's rows can shrink before the model is reset, so a request for a row that
        // is gone gets an empty text instead of reading past the end.
        if (row >= rows.size() || column >= unsigned(TaskListRow::kColumns)) return std::string();
        if (column == 0) return NameCellValue(rows[row]);
        return rows[row].cells[column];
    });
    AssociateModel(m_model);
    m_model->DecRef();  // the control holds it

    AppendColumns();

    Bind(wxEVT_DATAVIEW_COLUMN_HEADER_CLICK, [this](wxDataViewEvent& event) {
        wxDataViewColumn* column = event.GetDataViewColumn();
        if (!column) return;
        // The model column is passed, not the position on screen, so the number stays right after
        // columns are moved. The click may reorder the rows, hence the full reload.
        m_presenter.OnHeaderClick(int32_t(column->GetModelColumn()));
        ReloadAll();
    });
    Bind(wxEVT_DATAVIEW_SELECTION_CHANGED, [this](wxDataViewEvent&) { OnSelectionChanged(); });
    Bind(wxEVT_DATAVIEW_ITEM_ACTIVATED, [this](wxDataViewEvent&) { m_presenter.OnDoubleClick(); });
    Bind(wxEVT_DATAVIEW_ITEM_CONTEXT_MENU, [this](wxDataViewEvent&) {
        if (m_presenter.GetSelectedRows().empty()) return;
        ShowPopup();
    });
    Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) { OnKey(event); });
    // Rows drag onto the main navigator's catalogs; the drop takes the
    // selection, the data carries the selected task indices.
    EnableDragSource(wxDataFormat(kTaskDragFormat));
    Bind(wxEVT_DATAVIEW_ITEM_BEGIN_DRAG, [this](wxDataViewEvent& event) {
        const std::vector<int32_t> tasks = m_presenter.GetSelectedTasks();
        if (tasks.empty()) {
            event.Veto();
            return;
        }
        std::string text;
        // Tasks 4 and 7 travel as "4\n7\n". They are task indices, not row numbers, so they don't
        // depend on the order of the rows.
        for (int32_t task : tasks) text += std::to_string(task) + "\n";
        auto* data = new wxCustomDataObject(wxDataFormat(kTaskDragFormat));
        data->SetData(text.size(), text.data());
        event.SetDataObject(data);
    });
    GetMainWindow()->Bind(wxEVT_MOTION, &CView_TorrentList::OnMouseMove, this);
    // The native list keeps the button press to itself; the release is the
    // link's click.
    GetMainWindow()->Bind(wxEVT_LEFT_UP, &CView_TorrentList::OnMouseUp, this);
    GetMainWindow()->Bind(wxEVT_LEAVE_WINDOW, [this](wxMouseEvent& event) {
        if (m_handCursor) GetMainWindow()->SetCursor(wxNullCursor);
        // Cleared together with the cursor: OnMouseMove sets a cursor when this flag changes, so a
        // stale value would keep the hand from showing when the pointer comes back.
        m_handCursor = false;
        event.Skip();
    });
    // The first fill; it needs the model and the columns set up above.
    OnUpdate();
}

CView_TorrentList::~CView_TorrentList() = default;

void CView_TorrentList::AppendColumns() {
    ListColumnSet set;
    LoadListColumns(set, g_language ? g_language->GetDocument() : nullptr,
                    CTaskListPresenter::kColumnsPath);
    // A row has kColumns cells, so further columns in the document would have nothing to show.
    if (set.columns.size() > size_t(TaskListRow::kColumns))
        set.columns.resize(TaskListRow::kColumns);
    // An order that doesn't match the number of columns, as after the cut above, can name columns
    // that are not there, so it is dropped whole.
    if (set.order.size() != set.columns.size()) set.order.clear();
    AppendListColumns(*this, set, [](unsigned model) -> wxDataViewRenderer* {
        if (model == 0) return new CNameRenderer;
        if (model == 2) return new CProgressBarRenderer;
        return nullptr;
    });
}

// Works out the link's place from the same packed text and the same LinkRectIn as the renderer, so
// a click counts where the link is drawn. The result is empty for a row out of range, a row
// without a publisher, a hidden name column or a row without a rectangle on screen.
wxRect CView_TorrentList::GetPublisherLinkRect(int row) const {
    const auto& rows = m_presenter.GetRows();
    if (row < 0 || row >= int(rows.size()) || rows[size_t(row)].publisherText.empty()) return {};
    wxDataViewColumn* nameColumn = nullptr;
    for (unsigned i = 0; i < GetColumnCount(); ++i) {
        // Searched by model column, since the user may have moved the name column away from the
        // first position.
        if (GetColumn(i)->GetModelColumn() == 0) nameColumn = GetColumn(i);
    }
    if (!nameColumn || nameColumn->IsHidden()) return {};
    const wxRect cell = GetItemRect(m_model->GetItem(unsigned(row)), nameColumn);
    if (cell.IsEmpty()) return {};
    int icon = 0;
    wxString name, link;
    SplitNameCell(wxString::FromUTF8(NameCellValue(rows[size_t(row)])), icon, name, link);
    return LinkRectIn(cell, GetTextExtent(name), GetTextExtent(link));
}

// Returns the row whose link lies under the point, or -1. HitTest finds the row, and the link's
// rectangle then decides, so a point elsewhere in that row gives -1 too.
int CView_TorrentList::PublisherLinkAt(const wxPoint& point) const {
    wxDataViewItem item;
    wxDataViewColumn* column = nullptr;
    HitTest(point, item, column);
    if (!item.IsOk()) return -1;
    const int row = int(m_model->GetRow(item));
    return GetPublisherLinkRect(row).Contains(point) ? row : -1;
}

// The native list gives mouse positions below its header; the item
// rectangles count from the control's top, as the pointer's position does.
wxPoint CView_TorrentList::PointerPosition() {
    return GetMainWindow()->ScreenToClient(wxGetMousePosition());
}

void CView_TorrentList::OnMouseMove(wxMouseEvent& event) {
    const bool overLink = PublisherLinkAt(PointerPosition()) >= 0;
    // The cursor is set when the pointer enters or leaves a link, not at each movement.
    if (overLink != m_handCursor) {
        GetMainWindow()->SetCursor(overLink ? wxCursor(wxCURSOR_HAND) : wxNullCursor);
        m_handCursor = overLink;
    }
    event.Skip();
}

void CView_TorrentList::OnMouseUp(wxMouseEvent& event) {
    const int row = PublisherLinkAt(PointerPosition());
    // The row is selected as with any click; the link opens after.
    event.Skip();
    if (row < 0) return;
    // By the task: the rows may have moved by then.
    const int32_t task = m_presenter.GetRows()[size_t(row)].taskIndex;
    CallAfter([this, task] { m_presenter.OnPublisherClick(m_presenter.FindRow(task)); });
}

// The columns are built again from the language document, so a layout that SaveLayout has not
// written there is lost. The rows are reloaded to fit the new columns and to show the selection
// again.
void CView_TorrentList::ReloadColumns() {
    ClearColumns();
    AppendColumns();
    ReloadAll();
}

void CView_TorrentList::FitColumns(const std::vector<unsigned>& rows) {
    // A text column is as wide as the widest text it shows ("Connecting
    // Peer", "526KB/s<500>"); the name and the progress bar draw their own.
    FitColumnsToCells(
        *this, rows,
        [this](unsigned row, unsigned column) {
            const auto& cells = m_presenter.GetRows();
            if (row >= cells.size() || column >= unsigned(TaskListRow::kColumns)) return std::string();
            return cells[row].cells[column];
        },
        [](unsigned column) { return column == 0 || column == 2; });
}

void CView_TorrentList::ReloadAll() {
    // Raised before Reset, because selection events sent during the reload would otherwise make
    // OnSelectionChanged overwrite the presenter's selection. ShowSelectedRows then puts that
    // selection back into the control.
    m_settingSelection = true;
    m_model->Reset(unsigned(m_presenter.GetRows().size()));
    std::vector<unsigned> rows;
    for (unsigned row = 0; row < m_presenter.GetRows().size(); ++row) rows.push_back(row);
    FitColumns(rows);
    ShowSelectedRows();
    m_settingSelection = false;
}

void CView_TorrentList::ShowSelectedRows() {
    // The former value is restored at the end: called from ReloadAll, the flag has to stay set
    // until ReloadAll itself clears it.
    const bool setting = m_settingSelection;
    m_settingSelection = true;
    wxDataViewItemArray items;
    for (int32_t row : m_presenter.GetSelectedRows())
        items.push_back(m_model->GetItem(unsigned(row)));
    SetSelections(items);
    m_settingSelection = setting;
}

void CView_TorrentList::OnUpdate() {
    // Read before RefreshCells, which can change the rows. With a different count the model's row
    // numbers no longer fit, so single cells can't be redrawn and the list is reloaded.
    const size_t before = m_presenter.GetRows().size();
    std::vector<TaskListRedraw> changed = m_presenter.RefreshCells();
    if (m_presenter.GetRows().size() != before) {
        ReloadAll();
        return;
    }
    Redraw(changed);
}

void CView_TorrentList::Redraw(const std::vector<TaskListRedraw>& changed) {
    std::vector<unsigned> rows;
    for (const TaskListRedraw& redraw : changed) {
        const int32_t row = m_presenter.FindRow(redraw.taskIndex);
        // A task can be reported as changed and have no row in the list; there is nothing to draw
        // for it.
        if (row < 0) continue;
        rows.push_back(unsigned(row));
        if (redraw.cells == TaskListRedraw::kAllCells) {
            m_model->RowChanged(unsigned(row));
            continue;
        }
        for (unsigned column = 0; column < unsigned(TaskListRow::kColumns); ++column) {
            // Bit n stands for column n: a value of 5, binary 101, redraws columns 0 and 2.
            if (redraw.cells & (1u << column)) m_model->RowValueChanged(unsigned(row), column);
        }
    }
    FitColumns(rows);
}

// Translates the key for the presenter's KeyCommand and carries out the answer. Skipping the event
// leaves the key to the control's own handling; where it is not skipped, the key ends here.
void CView_TorrentList::OnKey(wxKeyEvent& event) {
    using Key = CTaskListPresenter::Key;
    Key key = Key::kOther;
    switch (event.GetKeyCode()) {
        case WXK_RETURN:
        case WXK_NUMPAD_ENTER:
            key = Key::kEnter;
            break;
        case WXK_ESCAPE:
            key = Key::kEscape;
            break;
        case WXK_UP:
            key = Key::kUp;
            break;
        case WXK_DOWN:
            key = Key::kDown;
            break;
        case WXK_DELETE:
            key = Key::kDelete;
            break;
        // A key hook reports letters by their capital, with or without Shift.
        case 'A':
            key = Key::kA;
            break;
        case WXK_MENU:
            key = Key::kMenu;
            break;
        default:
            break;
    }
    const int32_t action =
        CTaskListPresenter::KeyCommand(key, event.ControlDown(), event.AltDown());
    if (action == CTaskListPresenter::kNoAction) {
        event.Skip();
        return;
    }
    // The two special actions are tested before the sign, so they are not posted as menu commands
    // whatever their values are.
    if (action == CTaskListPresenter::kSelectAll) {
        SelectAllRows();
    } else if (action == CTaskListPresenter::kContextMenu) {
        ShowPopup();
    } else if (action > 0) {
        // Commands go the way of the menus', through the frame.
        wxCommandEvent command(wxEVT_MENU, WxId(action));
        // Posted, not sent: the command runs from the event queue after this key handler has
        // returned.
        wxPostEvent(wxGetTopLevelParent(this), command);
    } else {
        event.Skip();
    }
}

void CView_TorrentList::ShowPopup() {
    XmlMenuItemMap items = TaskListPopupItems();
    // The check marks go into the map before it is moved into the popup; afterwards it is no
    // longer usable here.
    m_presenter.MarkCheckedItems(items);
    ShowDocumentPopup(*this, CTaskListPresenter::kPopupPath, std::move(items));
}

void CView_TorrentList::OnSelectionChanged() {
    // Ignores changes that ReloadAll and ShowSelectedRows make themselves, since those come from
    // the presenter already.
    if (m_settingSelection) return;
    wxDataViewItemArray items;
    GetSelections(items);
    std::vector<int32_t> rows;
    for (const wxDataViewItem& item : items) rows.push_back(int32_t(m_model->GetRow(item)));
    // The presenter gets ascending row numbers, whatever order the control lists its selection in.
    std::sort(rows.begin(), rows.end());
    m_presenter.SetSelectedRows(rows);
}

int CView_TorrentList::GetRowCount() const {
    return int(m_presenter.GetRows().size());
}

// Column 0 gives the plain name here, without the icon number and the link that the control's
// model packs in. Positions out of range give an empty text.
std::string CView_TorrentList::GetCellText(int row, int column) const {
    const auto& rows = m_presenter.GetRows();
    if (row < 0 || row >= int(rows.size()) || column < 0 || column >= TaskListRow::kColumns) {
        return {};
    }
    return rows[size_t(row)].cells[size_t(column)];
}

void CView_TorrentList::SelectTask(int32_t taskIndex) {
    // Brings the rows up to date first, so that a task added since the last update can be found.
    // The row is looked up after that, as rows may have moved. A task without a row leaves the
    // selection as it was.
    OnUpdate();
    const int32_t row = m_presenter.FindRow(taskIndex);
    if (row < 0) return;
    m_presenter.SetSelectedRows({row});
    ReloadAll();
    EnsureVisible(m_model->GetItem(unsigned(row)));
}

wxDataViewItem CView_TorrentList::GetRowItem(int row) const {
    return row >= 0 && row < GetRowCount() ? m_model->GetItem(unsigned(row)) : wxDataViewItem();
}

void CView_TorrentList::ScrollToEnd() {
    if (GetRowCount() > 0) EnsureVisible(m_model->GetItem(unsigned(GetRowCount() - 1)));
}

void CView_TorrentList::SaveLayout(int32_t paneSize) {
    CXmlDocument* document = g_language ? g_language->GetDocument() : nullptr;
    ListColumnSet set;
    if (!LoadListColumns(set, document, CTaskListPresenter::kColumnsPath)) return;
    // AppendColumns cuts such a set, so the control has fewer columns than the document lists, and
    // its layout can't be matched to the whole set.
    if (set.columns.size() > size_t(TaskListRow::kColumns)) return;
    // The set loaded from the document is the base; the control's present layout is read into it
    // before it is written back.
    ReadListColumns(*this, set);
    SaveListColumns(set, document, CTaskListPresenter::kColumnsPath, paneSize);
}

bool CView_TorrentList::OnCommand(int command) {
    if (command == CTaskListPresenter::kSaveAs) {
        SaveTorrentAs();
        return true;
    }
    if (command == CTaskListPresenter::kProperty || command == CTaskListPresenter::kSubmit) {
        const int32_t task = m_presenter.GetFirstSelectedTask();
        // Returns true though nothing was done: the command belongs to this view even without
        // sheets or a selected task.
        if (!m_sheets || task < 0) return true;
        const bool applied = command == CTaskListPresenter::kProperty
                                 ? m_sheets->ShowTaskPropertiesAt(task)
                                 : m_sheets->SubmitTaskAt(task);
        if (applied) OnUpdate();
        return true;
    }
    // A move or a delete rewrites rows the window has drawn: they are drawn
    // again now, not when their tasks' figures next change.
    const bool handled = m_presenter.OnCommand(command);
    const std::vector<TaskListRedraw> rewritten = m_presenter.TakeCommandRedraws();
    // Compared with the model's count, which is what the control was last told, so rows added or
    // removed by the command lead to a full reload.
    if (m_presenter.GetRows().size() != m_model->GetCount()) {
        ReloadAll();
    } else {
        Redraw(rewritten);
        // A move takes the selection along with the moved rows.
        if (!rewritten.empty()) ShowSelectedRows();
    }
    return handled;
}

void CView_TorrentList::SaveTorrentAs() {
    const std::string last = SettingString<Setting::LastTorrentDirectory>();
    const std::string proposal = m_presenter.ProposeSaveAsPath(last);
    const int32_t task = m_presenter.GetFirstSelectedTask();
    // Without a proposed path or a selected task no dialog is shown.
    if (proposal.empty() || task < 0) return;
    const wxFileName name(wxString::FromUTF8(proposal));
    wxFileDialog dialog(this, wxS("Save Torrent As"), name.GetPath(), name.GetFullName(),
                        wxS("BitTorrent File (*.torrent)|*.torrent|All Files (*.*)|*"),
                        wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    if (ShowModalRegistered(dialog) != wxID_OK) return;
    // The dialog ran the loop: the task may be gone.
    if (m_presenter.GetFirstSelectedTask() != task) return;
    const std::string path = dialog.GetPath().utf8_string();
    // The folder is remembered for the next proposal after a successful save, so a cancelled or
    // failed one leaves the setting alone.
    if (m_presenter.SaveTorrentAs(task, path) && g_settings) {
        g_settings->SetString(Setting::LastTorrentDirectory,
                              wxFileName(dialog.GetPath()).GetPath().utf8_string());
    }
}

void CView_TorrentList::PostUpdateAllViews() {
    if (m_postUpdate) m_postUpdate();
}

bool CView_TorrentList::AcceptsCatalog(const std::string& catalog) {
    // Until a navigator is set, catalogs are refused.
    return m_navigator && m_navigator->AcceptsCatalog(catalog);
}

void CView_TorrentList::SelectAllRows() {
    std::vector<int32_t> all;
    for (int32_t row = 0; row < GetRowCount(); ++row) all.push_back(row);
    // Selected in the presenter and shown from there by ReloadAll, so both sides agree without
    // going through OnSelectionChanged.
    m_presenter.SetSelectedRows(all);
    ReloadAll();
}

void CView_TorrentList::OpenAddress(const std::string& url) {
    if (m_openAddress) m_openAddress(url);
}

void CView_TorrentList::OpenFolder(const std::string& folder) {
    OpenPath(folder);
}

bool CView_TorrentList::AskOkCancel(const std::string& text) {
    // wx's own box: GTK's shows no icon.
    wxGenericMessageDialog dialog(this, wxString::FromUTF8(text), wxS("Halvern"),
                                  wxOK | wxCANCEL | wxCANCEL_DEFAULT | wxICON_QUESTION);
    // Closing the box counts as Cancel, and Cancel is also the default button, so Enter alone
    // doesn't confirm.
    return dialog.ShowModal() == wxID_OK;
}
