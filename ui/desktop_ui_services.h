#pragma once
// What the engine tells the user interface and the flows ask of it,
// answered with the main window: message boxes, the added task shown in the
// task list, the completion balloon and the views' refresh through the
// controller, and the task property and maker sheets in windows once the
// main window is there. Without a window, and for what the engine log and
// the desktop files keep, it forwards to the program's services without
// windows (CShellUiServices), which it holds. Tasks go by id.
#include <memory>

#include "dialogs/desktop_sheets.h"
#include "shell/shell_ui_services.h"

class CMainFrame;
class CShellController;

class CDesktopUiServices : public IUiServices, public IFlowWindows {
public:
    explicit CDesktopUiServices(DesktopFolders folders = DesktopFolders::FromEnvironment(),
                                platform::CEventLoop* loop = nullptr);
    ~CDesktopUiServices() override;

    // Also gives the task list the sheets of its Property and Submit.
    void SetWindow(CMainFrame* frame, CShellController* controller);

    // IUiServices and IFlowWindows
    void ShowMessage(const std::string& text, MessageKind kind) override;
    // IUiServices
    void ShowCommandLineText(const std::string& text) override;
    void NotifyTaskComplete(const std::string& taskId) override;
    void PostUpdateAllViews() override;
    void RegisterDesktopIntegration(const std::string& unfinishedFileType, bool makeVerbs,
                                    const std::string& fileVerb,
                                    const std::string& folderVerb) override;
    void RestoreDesktopIntegration(bool removeMakeVerbs, bool restoreFileType,
                                   bool runAtStartup) override;
    // IFlowWindows
    bool RunTaskPropertySheet(const std::string& taskId, const std::string& torrentFolder,
                              int32_t& addPaused) override;
    bool RunTorrentMakerSheet(const std::string& source, const std::string& target) override;
    void ShowAddedTask(const std::string& taskId) override;

private:
    bool HasWindow() const;

    CShellUiServices m_shell;
    CMainFrame* m_frame = nullptr;
    CShellController* m_controller = nullptr;
    std::unique_ptr<CDesktopSheets> m_sheets;
};
