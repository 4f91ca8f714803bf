/*
 * Carries column widths and order between a stored list set and a wxDataViewCtrl, and widens
 * columns to their texts. AppendListColumns adds the columns in display order but binds each to
 * its index in the set, so ReadListColumns can turn the positions on screen back into an order of
 * the same indexes.
 */
#include "ui/rows_model.h"

#include "shell/list_columns.h"

void AppendListColumns(wxDataViewCtrl& control, const ListColumnSet& loaded,
                       const ColumnRendererFn& renderer) {
    // A header is never cut: the width the window saves back then fits it.
    ListColumnSet set = loaded;
    FitColumnsToHeaders(set, [&control](const std::string& header) {
        return int32_t(control.GetTextExtent(wxString::FromUTF8(header)).x);
    });
    std::vector<int> order = set.order;
    // An order of another length than the columns falls back to 0, 1, 2 and so on. The entries of
    // an order that is kept must be valid column indexes.
    if (order.size() != set.columns.size()) {
        order.clear();
        for (size_t i = 0; i < set.columns.size(); ++i) order.push_back(int(i));
    }
    for (int index : order) {
        const ListColumn& column = set.columns[size_t(index)];
        const wxAlignment align = column.align == ColumnAlign::kRight    ? wxALIGN_RIGHT
                                  : column.align == ColumnAlign::kCenter ? wxALIGN_CENTER
                                                                         : wxALIGN_LEFT;
        const int width = std::max(column.width, kMinColumnWidth);
        const int flags = wxDATAVIEW_COL_RESIZABLE | wxDATAVIEW_COL_REORDERABLE;
        // The new column takes ownership of the renderer, so the function must give a fresh one at
        // each call. An empty function or a null result means a plain text column.
        if (wxDataViewRenderer* own = renderer ? renderer(unsigned(index)) : nullptr) {
            control.AppendColumn(new wxDataViewColumn(wxString::FromUTF8(column.header), own,
                                                      unsigned(index), width, align, flags));
            continue;
        }
        control.AppendTextColumn(wxString::FromUTF8(column.header), unsigned(index),
                                 wxDATAVIEW_CELL_INERT, width, align, flags);
    }
}

void ReadListColumns(const wxDataViewCtrl& control, ListColumnSet& set) {
    const unsigned count = control.GetColumnCount();
    // Indexed by screen position, with -1 where no column was found. With three columns and the
    // last dragged to the front, it becomes 2, 0, 1.
    std::vector<int> order(count, -1);
    for (unsigned i = 0; i < count; ++i) {
        wxDataViewColumn* column = control.GetColumn(i);
        const unsigned model = column->GetModelColumn();
        if (model < set.columns.size()) {
            set.columns[model].width = std::max(column->GetWidth(), int(kMinColumnWidth));
        }
        const int position = control.GetColumnPosition(column);
        if (position >= 0 && unsigned(position) < count) order[size_t(position)] = int(model);
    }
    // Only a full permutation is a display order.
    if (count == set.columns.size() && ParseColumnOrder([&] {
            // Joined as text ("2,0,1") so that the parser of column orders checks it. If fewer
            // entries come back, the set keeps its old order, though the widths above are already
            // updated.
            std::string text;
            for (int v : order) {
                if (!text.empty()) text += ',';
                text += std::to_string(v);
            }
            return text;
        }(), count).size() == count) {
        set.order = order;
    }
}

int CellWidthFor(const wxWindow& control, const wxString& text) {
    // The cell renderer's padding on both sides and the column's own.
    return control.GetTextExtent(text).x + control.FromDIP(16);
}

void FitColumnsToCells(wxDataViewCtrl& control, const std::vector<unsigned>& rows,
                       const CellTextFn& text, const std::function<bool(unsigned)>& skip) {
    if (rows.empty()) return;
    for (unsigned i = 0; i < control.GetColumnCount(); ++i) {
        wxDataViewColumn* column = control.GetColumn(i);
        const unsigned model = column->GetModelColumn();
        if (column->IsHidden() || (skip && skip(model))) continue;
        // Stays 0 when all the cells are empty, which leaves the column as it is.
        int widest = 0;
        for (unsigned row : rows) {
            // Asked for each given row in each column that is not left out, so the cost grows with
            // rows times columns.
            const std::string cell = text(row, model);
            if (!cell.empty()) widest = std::max(widest, CellWidthFor(control, wxString::FromUTF8(cell)));
        }
        if (widest > column->GetWidth()) column->SetWidth(widest);
    }
}
