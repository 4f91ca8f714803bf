#include "ui/view_torrent_list.h"

#include <array>

#include "core/language.h"
#include "engine/task_list.h"
#include "engine/task_manager.h"
#include "engine/task_snapshot.h"
#include "shell/list_columns.h"

namespace {

constexpr const char kColumnsPath[] = "//Varnowen[0]/TorrentList[0]";

}  // namespace

// Rows as the engine gives them, keyed by the task's index in the current
// category list.
class CTaskListModel : public wxDataViewVirtualListModel {
public:
    static constexpr int kColumns = 11;
    using Row = std::array<std::string, kColumns>;

    unsigned GetColumnCount() const override { return kColumns; }
    wxString GetColumnType(unsigned) const override { return wxS("string"); }
    void GetValueByRow(wxVariant& variant, unsigned row, unsigned column) const override {
        if (row < m_rows.size() && column < kColumns) {
            variant = wxString::FromUTF8(m_rows[row][column]);
        } else {
            variant = wxString();
        }
    }
    bool SetValueByRow(const wxVariant&, unsigned, unsigned) override { return false; }

    void Reload() {
        std::vector<Row> rows;
        if (g_taskManager) {
            const int32_t count = TaskListGetCount();
            for (int32_t i = 0; i < count; ++i) {
                TaskSnapshot snapshot;
                int32_t error = 0;
                if (!TaskListGetInfo(CTaskManager::kCurrent, i, snapshot, &error)) continue;
                Row row;
                row[0] = snapshot.ShowName;
                row[1] = std::to_string(snapshot.TotalSize);
                row[2] = std::to_string(snapshot.Progress / 10) + "." +
                         std::to_string(snapshot.Progress % 10) + "%";
                rows.push_back(std::move(row));
            }
        }
        if (rows.size() != m_rows.size()) {
            m_rows = std::move(rows);
            Reset(unsigned(m_rows.size()));
            return;
        }
        for (size_t i = 0; i < rows.size(); ++i) {
            if (rows[i] != m_rows[i]) {
                m_rows[i] = std::move(rows[i]);
                RowChanged(unsigned(i));
            }
        }
    }
    const std::vector<Row>& Rows() const { return m_rows; }

private:
    std::vector<Row> m_rows;
};

CView_TorrentList::CView_TorrentList(wxWindow* parent)
    : wxDataViewCtrl(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                     wxDV_MULTIPLE | wxDV_ROW_LINES) {
    m_model = new CTaskListModel;
    AssociateModel(m_model);
    m_model->DecRef();  // the control holds it

    ListColumnSet set;
    const CXmlDocument* document = g_language ? g_language->GetDocument() : nullptr;
    LoadListColumns(set, document, kColumnsPath);
    m_order = set.order;
    if (m_order.size() != set.columns.size()) {
        m_order.clear();
        for (size_t i = 0; i < set.columns.size(); ++i) m_order.push_back(int(i));
    }
    for (int index : m_order) {
        const ListColumn& column = set.columns[size_t(index)];
        if (index >= CTaskListModel::kColumns) continue;
        const wxAlignment align = column.align == ColumnAlign::kRight    ? wxALIGN_RIGHT
                                  : column.align == ColumnAlign::kCenter ? wxALIGN_CENTER
                                                                         : wxALIGN_LEFT;
        AppendTextColumn(wxString::FromUTF8(column.header), unsigned(index), wxDATAVIEW_CELL_INERT,
                         std::max(column.width, kMinColumnWidth), align,
                         wxDATAVIEW_COL_RESIZABLE | wxDATAVIEW_COL_REORDERABLE);
    }
    Refresh_();
}

CView_TorrentList::~CView_TorrentList() = default;

void CView_TorrentList::Refresh_() { m_model->Reload(); }

int CView_TorrentList::GetRowCount() const { return int(m_model->Rows().size()); }

std::string CView_TorrentList::GetCellText(int row, int column) const {
    const auto& rows = m_model->Rows();
    if (row < 0 || row >= int(rows.size()) || column < 0 || column >= CTaskListModel::kColumns) {
        return {};
    }
    return rows[size_t(row)][size_t(column)];
}

void CView_TorrentList::SelectTask(int32_t taskIndex) {
    if (taskIndex < 0 || taskIndex >= GetRowCount()) return;
    const wxDataViewItem item = m_model->GetItem(unsigned(taskIndex));
    UnselectAll();
    Select(item);
    EnsureVisible(item);
}

void CView_TorrentList::ScrollToEnd() {
    if (GetRowCount() > 0) EnsureVisible(m_model->GetItem(unsigned(GetRowCount() - 1)));
}

void CView_TorrentList::SaveLayout() {
    CXmlDocument* document = g_language ? g_language->GetDocument() : nullptr;
    if (!document) return;
    ListColumnSet set;
    if (!LoadListColumns(set, document, kColumnsPath)) return;
    // Widths by model column, order from the shown positions.
    std::vector<int> order;
    for (unsigned pos = 0; pos < GetColumnCount(); ++pos) {
        wxDataViewColumn* column = GetColumn(pos);
        const unsigned modelColumn = column->GetModelColumn();
        if (modelColumn < set.columns.size()) {
            set.columns[modelColumn].width = std::max(column->GetWidth(), int(kMinColumnWidth));
        }
    }
    for (unsigned pos = 0; pos < GetColumnCount(); ++pos) {
        // GetColumnPosition gives where each column is shown now.
        for (unsigned i = 0; i < GetColumnCount(); ++i) {
            if (GetColumnPosition(GetColumn(i)) == int(pos)) {
                order.push_back(int(GetColumn(i)->GetModelColumn()));
            }
        }
    }
    if (order.size() == set.columns.size()) set.order = order;
    SaveListColumns(set, document, kColumnsPath, 0);
}
