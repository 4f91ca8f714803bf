#pragma once
// The UI services of the desktop program before it has windows: the headless
// answers of the engine's services and of the flows' windows (held, and
// forwarded to), plus the desktop integration the engine start-up and
// shutdown ask for (written under the user's XDG folders).
#include "engine/flow_windows.h"
#include "engine/headless_flow_windows.h"
#include "engine/headless_ui_services.h"
#include "shell/desktop_integration.h"

class CShellUiServices : public IUiServices, public IFlowWindows {
public:
    explicit CShellUiServices(DesktopFolders folders = DesktopFolders::FromEnvironment(),
                              platform::CEventLoop* loop = nullptr)
        : m_desktop(std::move(folders), loop) {}

    // IUiServices and IFlowWindows: one message box for both.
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
    CHeadlessUiServices m_headless;
    CHeadlessFlowWindows m_headlessWindows;
    CDesktopIntegration m_desktop;
};
