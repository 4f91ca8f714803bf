/*
 * Shows the presenter's rows in a wxDataViewCtrl and passes selection, double click, popup menu
 * and commands back to the presenter. The model keeps no text: it asks the presenter for each
 * cell, so after a Refresh it must be told which rows changed, which OnUpdate does. SetMode saves
 * the columns of the old mode, loads those of the new one and then updates the rows. Column
 * layouts are read from and written to the language's document under a path, and m_columnsPath
 * remembers the one loaded last.
 */
#include "ui/view_detail_list.h"

#include <wx/clipbrd.h>

#include "core/language.h"
#include "shell/launcher.h"
#include "shell/list_columns.h"
#include "ui/popup_menus.h"
#include "ui/rows_model.h"

namespace {

constexpr unsigned kMaxColumns = 32;

}  // namespace

CView_DetailList::CView_DetailList(wxWindow* parent)
    : wxDataViewCtrl(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                     wxDV_MULTIPLE | wxDV_ROW_LINES),
      m_presenter(m_source, *this) {
    m_model = new CRowsModel(kMaxColumns, [this](unsigned row, unsigned column) {
        const auto& rows = m_presenter.GetRows();
        // The presenter's rows can change before the model is told, so a cell outside them gives
        // an empty text and not a bad index.
        if (row >= rows.size() || column >= rows[row].size()) return std::string();
        return rows[row][column];
    });
    AssociateModel(m_model);
    // AssociateModel took its own reference; this drops the one from new, and the control then
    // keeps the model alive.
    m_model->DecRef();
    Bind(wxEVT_DATAVIEW_SELECTION_CHANGED, [this](wxDataViewEvent&) {
        wxDataViewItemArray items;
        GetSelections(items);
        std::vector<int32_t> rows;
        for (const wxDataViewItem& item : items) rows.push_back(int32_t(m_model->GetRow(item)));
        // The selection need not come in row order: rows 5 and 2 are passed on as 2 and 5.
        std::sort(rows.begin(), rows.end());
        m_presenter.SetSelectedRows(rows);
    });
    Bind(wxEVT_DATAVIEW_ITEM_ACTIVATED, [this](wxDataViewEvent&) { m_presenter.OnDoubleClick(); });
    Bind(wxEVT_DATAVIEW_ITEM_CONTEXT_MENU, [this](wxDataViewEvent&) {
        const std::string path = m_presenter.GetPopupPath();
        if (path.empty()) return;
        // The peer rows hold still while the menu is open.
        m_presenter.SetMenuOpen(true);
        XmlMenuItemMap items = DetailListPopupItems();
        m_presenter.MarkCheckedItems(items);
        ShowDocumentPopup(*this, path, std::move(items), m_presenter.GetDefaultCommand());
        m_presenter.SetMenuOpen(false);
    });
}

void CView_DetailList::LoadColumns(const std::string& path) {
    ClearColumns();
    ListColumnSet set;
    LoadListColumns(set, g_language ? g_language->GetDocument() : nullptr, path);
    if (set.columns.size() > kMaxColumns) set.columns.resize(kMaxColumns);
    // An order list that does not fit the columns is dropped, for example 40 entries after the
    // columns were cut to 32.
    if (set.order.size() != set.columns.size()) set.order.clear();
    AppendListColumns(*this, set);
    m_presenter.SetColumnCount(int32_t(set.columns.size()));
    m_columnsPath = path;
}

void CView_DetailList::SaveColumns(const std::string& path) {
    CXmlDocument* document = g_language ? g_language->GetDocument() : nullptr;
    ListColumnSet set;
    if (path.empty() || !LoadListColumns(set, document, path)) return;
    // A count that differs from the document's means the view does not show this path's columns,
    // so nothing is written over them.
    if (set.columns.size() != GetColumnCount()) return;
    ReadListColumns(*this, set);
    SaveListColumns(set, document, path, 0);
}

void CView_DetailList::SetMode(int32_t mode) {
    const CDetailListPresenter::ModeSwitch change = m_presenter.SetMode(mode);
    // Saving comes first because LoadColumns clears the control, and the user's widths would be
    // lost with it.
    if (!change.savePath.empty()) SaveColumns(change.savePath);
    if (!change.loadPath.empty()) LoadColumns(change.loadPath);
    OnUpdate();
}

void CView_DetailList::OnUpdate() {
    m_presenter.Refresh();
    std::vector<unsigned> shown;
    if (m_presenter.TakeCountChanged()) {
        // Reset covers every row, so the list of changed rows is taken and thrown away; left
        // there, it would name rows of the earlier list at the next update.
        m_presenter.TakeChangedRows();
        m_model->Reset(unsigned(m_presenter.GetRows().size()));
        for (unsigned row = 0; row < m_presenter.GetRows().size(); ++row) shown.push_back(row);
    } else {
        for (int32_t row : m_presenter.TakeChangedRows()) {
            m_model->RowChanged(unsigned(row));
            shown.push_back(unsigned(row));
        }
    }
    // A column is as wide as the widest text it shows ("Average Download
    // Rate", a peer's whole client name).
    FitColumnsToCells(*this, shown, [this](unsigned row, unsigned column) {
        return GetCellText(int(row), int(column));
    });
}

std::string CView_DetailList::GetCellText(int row, int column) const {
    const auto& rows = m_presenter.GetRows();
    if (row < 0 || row >= int(rows.size()) || column < 0 || column >= int(rows[size_t(row)].size())) {
        return {};
    }
    return rows[size_t(row)][size_t(column)];
}

void CView_DetailList::SaveLayout() { SaveColumns(m_columnsPath); }

void CView_DetailList::ReloadColumns() {
    const int32_t mode = m_presenter.GetMode();
    if (mode == CDetailListPresenter::kNone || mode == CDetailListPresenter::kReload) return;
    m_source.ClearPeerKey();
    SetMode(CDetailListPresenter::kReload);
}

bool CView_DetailList::OnCommand(int command) {
    if (command == CDetailListPresenter::kCopy) {
        // Copy counts as handled even when there is no text or the clipboard does not open, so it
        // returns true on each path.
        std::optional<std::string> text = m_presenter.GetCopyText();
        if (!text) return true;
        if (wxTheClipboard->Open()) {
            // The clipboard takes ownership of the data object, so it is not deleted here.
            wxTheClipboard->SetData(new wxTextDataObject(wxString::FromUTF8(*text)));
            wxTheClipboard->Close();
        }
        return true;
    }
    return m_presenter.OnCommand(command);
}

void CView_DetailList::OpenPath(const std::string& path, const std::string&) {
    ::OpenPath(path);
}
