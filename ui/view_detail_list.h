#pragma once
// The detail list under the task list: summary, trackers, files or peers of
// the selected task, on a wxDataViewCtrl over the presenter's rows. Each
// mode has its own columns, saved when the mode changes and at close.
#include <wx/dataview.h>

#include "shell/detail_list_presenter.h"

class CRowsModel;

class CView_DetailList : public wxDataViewCtrl, private IPathLauncher {
public:
    explicit CView_DetailList(wxWindow* parent);

    void SetMode(int32_t mode);
    int32_t GetMode() const { return m_presenter.GetMode(); }
    void OnUpdate();
    int GetRowCount() const { return int(m_presenter.GetRows().size()); }
    std::string GetCellText(int row, int column) const;
    void SaveLayout();
    // The current mode's columns again (another language).
    void ReloadColumns();

    bool OnCommand(int command);
    std::optional<bool> IsEnabled(int command) { return m_presenter.IsEnabled(command); }

private:
    void OpenPath(const std::string& path, const std::string& workingFolder) override;
    void LoadColumns(const std::string& path);
    void SaveColumns(const std::string& path);

    CEngineDetailListSource m_source;
    CDetailListPresenter m_presenter;
    CRowsModel* m_model = nullptr;
    std::string m_columnsPath;
};
