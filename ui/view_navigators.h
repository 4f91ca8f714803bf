#pragma once
// The two navigator trees on wxTreeCtrl: the main navigator in the left
// column (categories, catalogs, favourites) and the detail navigator beside
// the lower right pane (what that pane shows). Each tree item carries its
// record's index in the model; the model decides what a selection does.
#include <wx/treectrl.h>

#include <functional>
#include <vector>

#include "shell/navigator_model.h"
#include "shell/task_list_presenter.h"
#include "ui/navigator_frame.h"

// Fills a tree from navigator records; returns the items by record index.
std::vector<wxTreeItemId> FillNavigatorTree(wxTreeCtrl& tree,
                                            const std::vector<NavigatorItem>& items);

class CView_MainLeftTree : public wxTreeCtrl, private IMainNavigatorHost {
public:
    CView_MainLeftTree(wxWindow* parent, INavigatorFrame& frame);
    void Fill();
    // Tasks dragged from the task list: the catalog item under the point gets
    // the highlight (and opens); the drop gives the selected tasks its
    // catalog. False where no item takes them.
    bool DragOver(const wxPoint& point);
    bool DropTasks(const wxPoint& point);
    void EndDrag();
    // The tree item that takes dropped tasks, invalid for none.
    wxTreeItemId DropTargetAt(const wxPoint& point);
    wxTreeItemId FindItemByName(const std::string& name) const;
    CMainNavigatorModel& GetModel() { return m_model; }
    void SaveWidth(int32_t width);

private:
    bool HasTaskManager() override;
    int32_t GetCurrentCategory() override;
    void SetCategory(int32_t category) override;
    void ShowTaskList() override;
    void PostUpdateAllViews() override;
    void OpenAddress(const std::string& url) override;
    void FetchTorrentUrl(const std::string& url) override;
    int32_t RecordOf(const wxTreeItemId& item) const;

    INavigatorFrame& m_frame;
    CMainNavigatorModel m_model;
    std::vector<wxTreeItemId> m_items;
    CDropHighlightHistory m_dropHighlights;
    bool m_filling = false;
};

class CView_LeftTree : public wxTreeCtrl, private IDetailNavigatorHost {
public:
    CView_LeftTree(wxWindow* parent, INavigatorFrame& frame);
    void Fill();
    // The chat members of the selected task, shown on the Chat item.
    void UpdateChatMembers(int32_t members);
    void SaveWidth(int32_t width);
    CDetailNavigatorModel& GetModel() { return m_model; }

private:
    bool HasDetailList() override;
    PaneKind GetPaneKind() override;
    void ShowLowerPane(int32_t alternative, PaneKind kind) override;
    void SetDetailMode(int32_t mode) override;
    void RefreshDetailList() override;
    void RefreshChat() override;
    void SetEditMode(int32_t mode) override;
    void RefreshEdit() override;

    INavigatorFrame& m_frame;
    CDetailNavigatorModel m_model;
    std::vector<wxTreeItemId> m_items;
    bool m_filling = false;
};
