#pragma once
// The task list on a wxDataViewCtrl over a virtual model: the rows, order,
// sort, selection, commands and enablers are the presenter's; the window
// draws the rows it is given and forwards header clicks, selections and
// double clicks.
#include <wx/dataview.h>

#include <memory>
#include <optional>
#include <string>

#include "shell/torrent_list_presenter.h"

class CDesktopSheets;
class CRowsModel;

class CView_TorrentList : public wxDataViewCtrl, private ITaskListHost {
public:
    // postUpdate: the frame's coalesced refresh.
    CView_TorrentList(wxWindow* parent, std::function<void()> postUpdate);
    ~CView_TorrentList() override;

    // Reads the rows again and redraws those that changed.
    void Refresh_();
    int GetRowCount() const;
    std::string GetCellText(int row, int column) const;
    void SelectTask(int32_t taskIndex);
    void ScrollToEnd();
    // Column widths and order, and the upper row's height, into the layout
    // document.
    void SaveLayout(int32_t paneSize);
    // The columns of the layout document again (another language).
    void ReloadColumns();

    bool OnCommand(int command);
    // The sheets Property and Submit open (none: the commands do nothing).
    void SetSheets(CDesktopSheets* sheets) { m_sheets = sheets; }
    std::optional<bool> IsEnabled(int command) { return m_presenter.IsEnabled(command); }
    CTaskListPresenter& GetPresenter() { return m_presenter; }

private:
    // ITaskListHost
    void PostUpdateAllViews() override;
    void OpenAddress(const std::string& url) override;
    bool AskOkCancel(const std::string& text) override;
    bool HasNavigator() override { return false; }
    bool AcceptsCatalog(const std::string&) override { return false; }

    void ReloadAll();
    void AppendColumns();
    void OnSelectionChanged();
    void OnKey(wxKeyEvent& event);
    void SaveTorrentAs();

    std::function<void()> m_postUpdate;
    CEngineTaskListOps m_ops;
    CTaskListPresenter m_presenter;
    CRowsModel* m_model = nullptr;
    bool m_settingSelection = false;
    CDesktopSheets* m_sheets = nullptr;
};
