#pragma once
// The task list on a wxDataViewCtrl over a virtual model: the rows, order,
// sort, selection, commands and enablers are the presenter's; the window
// draws the rows it is given and forwards header clicks, selections and
// double clicks.
#include <wx/dataview.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/task_list_presenter.h"

class CDesktopSheets;
class CRowsModel;
class CMainNavigatorModel;

// The private drag format of the list's rows.
inline constexpr char kTaskDragFormat[] = "application/x-halvern-tasks";

// The % column: a bar filled to the task's progress, its text over it.
class CProgressBarRenderer : public wxDataViewCustomRenderer {
public:
    CProgressBarRenderer();
    bool SetValue(const wxVariant& value) override;
    bool GetValue(wxVariant& value) const override;
    wxSize GetSize() const override;
    bool Render(wxRect cell, wxDC* dc, int state) override;
    // The part of a cell the bar fills for a per-mille progress; empty for none.
    static wxRect FilledRect(const wxRect& cell, int32_t permille);

private:
    wxString m_value;
};

class CView_TorrentList : public wxDataViewCtrl, private ITaskListHost {
public:
    // postUpdate: the frame's coalesced refresh; openAddress: the frame's
    // OpenAddress.
    CView_TorrentList(wxWindow* parent, std::function<void()> postUpdate,
                      std::function<void(const std::string&)> openAddress);
    ~CView_TorrentList() override;

    // Reads the rows again and redraws those that changed.
    void OnUpdate();
    int GetRowCount() const;
    std::string GetCellText(int row, int column) const;
    void SelectTask(int32_t taskIndex);
    wxDataViewItem GetRowItem(int row) const;
    void ScrollToEnd();
    // Every row selected (Ctrl+A).
    void SelectAllRows();
    // Column widths and order, and the upper row's height, into the layout
    // document.
    void SaveLayout(int32_t paneSize);
    // The columns of the layout document again (another language).
    void ReloadColumns();

    // Where row's "[publisher]" link stands in the control's coordinates;
    // empty without a link or when the name column is not shown.
    wxRect GetPublisherLinkRect(int row) const;
    // The row whose link is at the point; -1 for none.
    int PublisherLinkAt(const wxPoint& point) const;

    bool OnCommand(int command);
    // The sheets Property and Submit open (none: the commands do nothing).
    void SetSheets(CDesktopSheets* sheets) { m_sheets = sheets; }
    std::optional<bool> IsEnabled(int command) { return m_presenter.IsEnabled(command); }
    CTaskListPresenter& GetPresenter() { return m_presenter; }
    // The main navigator's model: the catalogs of the Seed list and the drop
    // targets.
    void SetNavigator(const CMainNavigatorModel* navigator) { m_navigator = navigator; }

private:
    // ITaskListHost
    void PostUpdateAllViews() override;
    void OpenAddress(const std::string& url) override;
    void OpenFolder(const std::string& folder) override;
    bool AskOkCancel(const std::string& text) override;
    bool HasNavigator() override { return m_navigator != nullptr; }
    bool AcceptsCatalog(const std::string& catalog) override;

    void ReloadAll();
    // The presenter's selected rows, selected in the widget too.
    void ShowSelectedRows();
    void FitColumns(const std::vector<unsigned>& rows);
    void AppendColumns();
    void OnSelectionChanged();
    void ShowPopup();
    void Redraw(const std::vector<TaskListRedraw>& changed);
    void OnKey(wxKeyEvent& event);
    void SaveTorrentAs();
    wxPoint PointerPosition();
    void OnMouseMove(wxMouseEvent& event);
    void OnMouseUp(wxMouseEvent& event);

    std::function<void()> m_postUpdate;
    std::function<void(const std::string&)> m_openAddress;
    CEngineTaskListOps m_ops;
    CTaskListPresenter m_presenter;
    CRowsModel* m_model = nullptr;
    bool m_settingSelection = false;
    CDesktopSheets* m_sheets = nullptr;
    bool m_handCursor = false;
    const CMainNavigatorModel* m_navigator = nullptr;
};
