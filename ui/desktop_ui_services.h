#pragma once
// What the engine tells the user interface and the shell's flows ask of it,
// answered with the main window: message boxes, the added task shown in the
// task list, the completion balloon and the views' refresh through the
// controller, and the task property and maker sheets in windows once the
// main window is there. Tasks go by id.
#include <memory>

#include "dialogs/desktop_sheets.h"
#include "shell/shell_ui_services.h"

class CMainFrame;
class CShellController;

class CDesktopUiServices : public CShellUiServices {
public:
    using CShellUiServices::CShellUiServices;
    ~CDesktopUiServices() override;

public:
    // Also gives the task list the sheets of its Property and Submit.
    void SetWindow(CMainFrame* frame, CShellController* controller);

    void ShowMessage(const std::string& text, MessageKind kind) override;
    void ShowCommandLineText(const std::string& text) override;
    void ShowAddedTask(const std::string& taskId) override;
    void NotifyTaskComplete(const std::string& taskId) override;
    void PostUpdateAllViews() override;
    bool RunTaskPropertySheet(const std::string& taskId, const std::string& torrentFolder,
                              int32_t& addPaused) override;
    bool RunTorrentMakerSheet(const std::string& source, const std::string& target) override;

private:
    bool HasWindow() const;

    CMainFrame* m_frame = nullptr;
    CShellController* m_controller = nullptr;
    std::unique_ptr<CDesktopSheets> m_sheets;
};
