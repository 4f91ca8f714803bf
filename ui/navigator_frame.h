#pragma once
// What the navigator trees ask of the main window: its panes, the views in
// them and its controller. The window implements it, so the trees never
// include the window that holds them. User-interface thread only.
#include <string>

#include "shell/pane_kind.h"
#include "shell/shell_controller.h"

class CView_DetailList;
class CView_Edit;
class CView_TorrentList;

class INavigatorFrame {
public:
    virtual CShellController* GetController() const = 0;
    // The window is going: it takes no more commands.
    virtual bool IsMarkedDestroyed() const = 0;
    virtual void ShowPane(PaneKind kind) = 0;
    virtual PaneKind GetLowerPaneKind() const = 0;
    virtual void UpdateView(ShellView view) = 0;
    virtual CView_TorrentList* GetTaskList() const = 0;
    virtual CView_DetailList* GetDetailList() const = 0;
    virtual CView_Edit* GetLogView() const = 0;
    virtual void OpenAddress(const std::string& url) = 0;

protected:
    ~INavigatorFrame() = default;
};
