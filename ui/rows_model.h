#pragma once
// A virtual list model over rows a presenter holds: wxDataViewCtrl asks for
// the cells it draws, and the view tells it which rows changed.
#include <wx/dataview.h>

#include <functional>
#include <string>
#include <vector>

class CRowsModel : public wxDataViewVirtualListModel {
public:
    using CellFn = std::function<std::string(unsigned row, unsigned column)>;
    CRowsModel(unsigned columns, CellFn cell) : m_columns(columns), m_cell(std::move(cell)) {}

    unsigned GetColumnCount() const override { return m_columns; }
    wxString GetColumnType(unsigned) const override { return wxS("string"); }
    void GetValueByRow(wxVariant& variant, unsigned row, unsigned column) const override {
        variant = wxString::FromUTF8(m_cell(row, column));
    }
    bool SetValueByRow(const wxVariant&, unsigned, unsigned) override { return false; }
    void SetColumnCount(unsigned columns) { m_columns = columns; }

private:
    unsigned m_columns;
    CellFn m_cell;
};

// Appends the columns of a layout-document list set in their stored order,
// each bound to its model column; `renderer` may give a column's own renderer
// (nullptr: text).
struct ListColumnSet;
using ColumnRendererFn = std::function<wxDataViewRenderer*(unsigned modelColumn)>;
void AppendListColumns(wxDataViewCtrl& control, const ListColumnSet& set,
                       const ColumnRendererFn& renderer = {});
// Widths and order of the control's columns back into the set.
void ReadListColumns(const wxDataViewCtrl& control, ListColumnSet& set);

// Widens each column of the control (never narrows it) that is narrower
// than the widest of its texts in `rows`, measured with the control's font
// (the font its rows are drawn in), plus the cell's padding; `skip` is left
// as it is (a column that draws more than its text).
using CellTextFn = std::function<std::string(unsigned row, unsigned modelColumn)>;
void FitColumnsToCells(wxDataViewCtrl& control, const std::vector<unsigned>& rows,
                       const CellTextFn& text,
                       const std::function<bool(unsigned modelColumn)>& skip = {});
// The width a column needs to show `text` whole.
int CellWidthFor(const wxWindow& control, const wxString& text);
