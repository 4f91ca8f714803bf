#pragma once
// The task list: one row per task of the current category, on a
// wxDataViewCtrl over a virtual model, with the columns of the layout
// document.
#include <wx/dataview.h>

#include <string>
#include <vector>

class CTaskListModel;

class CView_TorrentList : public wxDataViewCtrl {
public:
    explicit CView_TorrentList(wxWindow* parent);
    ~CView_TorrentList() override;

    // Reads the rows again and redraws those that changed.
    void Refresh_();
    int GetRowCount() const;
    std::string GetCellText(int row, int column) const;
    void SelectTask(int32_t taskIndex);
    void ScrollToEnd();
    // Column widths and order into the layout document.
    void SaveLayout();

private:
    CTaskListModel* m_model = nullptr;
    std::vector<int> m_order;
};
