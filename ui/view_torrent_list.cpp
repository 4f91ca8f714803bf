#include "ui/view_torrent_list.h"

#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/msgdlg.h>

#include "core/language.h"
#include "core/settings.h"
#include "dialogs/desktop_sheets.h"
#include "dialogs/wx_dialog_handle.h"
#include "engine/task_list.h"
#include "shell/launcher.h"
#include "shell/list_columns.h"
#include "ui/menu_builder.h"
#include "ui/popup_menus.h"
#include "ui/rows_model.h"

CView_TorrentList::CView_TorrentList(wxWindow* parent, std::function<void()> postUpdate)
    : wxDataViewCtrl(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                     wxDV_MULTIPLE | wxDV_ROW_LINES),
      m_postUpdate(std::move(postUpdate)),
      m_presenter(m_ops, *this) {
    m_model = new CRowsModel(TaskListRow::kColumns, [this](unsigned row, unsigned column) {
        const auto& rows = m_presenter.GetRows();
        if (row >= rows.size() || column >= unsigned(TaskListRow::kColumns)) return std::string();
        return rows[row].cells[column];
    });
    AssociateModel(m_model);
    m_model->DecRef();  // the control holds it

    AppendColumns();

    Bind(wxEVT_DATAVIEW_COLUMN_HEADER_CLICK, [this](wxDataViewEvent& event) {
        wxDataViewColumn* column = event.GetDataViewColumn();
        if (!column) return;
        m_presenter.OnHeaderClick(int32_t(column->GetModelColumn()));
        ReloadAll();
    });
    Bind(wxEVT_DATAVIEW_SELECTION_CHANGED, [this](wxDataViewEvent&) { OnSelectionChanged(); });
    Bind(wxEVT_DATAVIEW_ITEM_ACTIVATED, [this](wxDataViewEvent&) { m_presenter.OnDoubleClick(); });
    Bind(wxEVT_DATAVIEW_ITEM_CONTEXT_MENU, [this](wxDataViewEvent&) {
        if (m_presenter.GetSelectedRows().empty()) return;
        ShowDocumentPopup(*this, CTaskListPresenter::kPopupPath, TaskListPopupItems());
    });
    Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) { OnKey(event); });
    Refresh_();
}

CView_TorrentList::~CView_TorrentList() = default;

void CView_TorrentList::AppendColumns() {
    ListColumnSet set;
    LoadListColumns(set, g_language ? g_language->GetDocument() : nullptr,
                    CTaskListPresenter::kColumnsPath);
    if (set.columns.size() > size_t(TaskListRow::kColumns)) set.columns.resize(TaskListRow::kColumns);
    if (set.order.size() != set.columns.size()) set.order.clear();
    AppendListColumns(*this, set);
}

void CView_TorrentList::ReloadColumns() {
    ClearColumns();
    AppendColumns();
    ReloadAll();
}

void CView_TorrentList::ReloadAll() {
    m_settingSelection = true;
    m_model->Reset(unsigned(m_presenter.GetRows().size()));
    wxDataViewItemArray items;
    for (int32_t row : m_presenter.GetSelectedRows()) items.push_back(m_model->GetItem(unsigned(row)));
    SetSelections(items);
    m_settingSelection = false;
}

void CView_TorrentList::Refresh_() {
    const size_t before = m_presenter.GetRows().size();
    const std::vector<int32_t> changed = m_presenter.Refresh();
    if (m_presenter.GetRows().size() != before) {
        ReloadAll();
        return;
    }
    for (int32_t taskIndex : changed) {
        const int32_t row = m_presenter.FindRow(taskIndex);
        if (row >= 0) m_model->RowChanged(unsigned(row));
    }
}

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
        case 'A':
            key = Key::kA;
            break;
        case WXK_MENU:
            key = Key::kMenu;
            break;
        default:
            break;
    }
    const int32_t action = CTaskListPresenter::KeyCommand(key, event.ControlDown(), event.AltDown());
    if (action == CTaskListPresenter::kNoAction) {
        event.Skip();
        return;
    }
    if (action == CTaskListPresenter::kSelectAll) {
        std::vector<int32_t> all;
        for (int32_t row = 0; row < GetRowCount(); ++row) all.push_back(row);
        m_presenter.SetSelectedRows(all);
        ReloadAll();
    } else if (action == CTaskListPresenter::kContextMenu) {
        ShowDocumentPopup(*this, CTaskListPresenter::kPopupPath, TaskListPopupItems());
    } else if (action > 0) {
        // Commands go the way of the menus', through the frame.
        wxCommandEvent command(wxEVT_MENU, WxId(action));
        wxPostEvent(wxGetTopLevelParent(this), command);
    } else {
        event.Skip();
    }
}

void CView_TorrentList::OnSelectionChanged() {
    if (m_settingSelection) return;
    wxDataViewItemArray items;
    GetSelections(items);
    std::vector<int32_t> rows;
    for (const wxDataViewItem& item : items) rows.push_back(int32_t(m_model->GetRow(item)));
    std::sort(rows.begin(), rows.end());
    m_presenter.SetSelectedRows(rows);
}

int CView_TorrentList::GetRowCount() const { return int(m_presenter.GetRows().size()); }

std::string CView_TorrentList::GetCellText(int row, int column) const {
    const auto& rows = m_presenter.GetRows();
    if (row < 0 || row >= int(rows.size()) || column < 0 || column >= TaskListRow::kColumns) {
        return {};
    }
    return rows[size_t(row)].cells[size_t(column)];
}

void CView_TorrentList::SelectTask(int32_t taskIndex) {
    Refresh_();
    const int32_t row = m_presenter.FindRow(taskIndex);
    if (row < 0) return;
    m_presenter.SetSelectedRows({row});
    ReloadAll();
    EnsureVisible(m_model->GetItem(unsigned(row)));
}

void CView_TorrentList::ScrollToEnd() {
    if (GetRowCount() > 0) EnsureVisible(m_model->GetItem(unsigned(GetRowCount() - 1)));
}

void CView_TorrentList::SaveLayout(int32_t paneSize) {
    CXmlDocument* document = g_language ? g_language->GetDocument() : nullptr;
    ListColumnSet set;
    if (!LoadListColumns(set, document, CTaskListPresenter::kColumnsPath)) return;
    if (set.columns.size() > size_t(TaskListRow::kColumns)) return;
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
        if (!m_sheets || task < 0) return true;
        const bool applied = command == CTaskListPresenter::kProperty
                                 ? m_sheets->ShowTaskPropertiesAt(task)
                                 : m_sheets->SubmitTaskAt(task);
        if (applied) Refresh_();
        return true;
    }
    return m_presenter.OnCommand(command);
}

void CView_TorrentList::SaveTorrentAs() {
    const std::string last = SettingString<Setting::LastTorrentDirectory>();
    const std::string proposal = m_presenter.ProposeSaveAsPath(last);
    const int32_t task = m_presenter.GetFirstSelectedTask();
    if (proposal.empty() || task < 0) return;
    const wxFileName name(wxString::FromUTF8(proposal));
    wxFileDialog dialog(this, wxS("Save Torrent As"), name.GetPath(), name.GetFullName(),
                        wxS("BitTorrent File (*.torrent)|*.torrent"),
                        wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    if (ShowModalRegistered(dialog) != wxID_OK) return;
    // The dialog ran the loop: the task may be gone.
    if (m_presenter.GetFirstSelectedTask() != task) return;
    const std::string path = dialog.GetPath().utf8_string();
    int32_t error = 0;
    if (TaskListSaveTorrentAs(task, &error, path) && g_settings) {
        g_settings->SetString(Setting::LastTorrentDirectory,
                              wxFileName(dialog.GetPath()).GetPath().utf8_string());
    }
}

void CView_TorrentList::PostUpdateAllViews() {
    if (m_postUpdate) m_postUpdate();
}

void CView_TorrentList::OpenAddress(const std::string& url) { OpenUrl(url); }

bool CView_TorrentList::AskOkCancel(const std::string& text) {
    wxMessageDialog dialog(this, wxString::FromUTF8(text), wxS("Halvern"),
                           wxOK | wxCANCEL | wxCANCEL_DEFAULT | wxICON_QUESTION);
    return dialog.ShowModal() == wxID_OK;
}
