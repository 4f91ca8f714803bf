#pragma once
// The UI services of the desktop program before it has windows: the headless
// answers, plus the desktop integration the engine start-up and shutdown ask
// for (written under the user's XDG folders).
#include "shell/desktop_integration.h"
#include "shell/flow_windows.h"

class CShellUiServices : public CHeadlessFlowWindows {
public:
    explicit CShellUiServices(DesktopFolders folders = DesktopFolders::FromEnvironment(),
                              platform::CEventLoop* loop = nullptr)
        : m_desktop(std::move(folders), loop) {}

    void RegisterDesktopIntegration(const std::string& unfinishedFileType, bool makeVerbs,
                                    const std::string& fileVerb,
                                    const std::string& folderVerb) override;
    void RestoreDesktopIntegration(bool removeMakeVerbs, bool restoreFileType,
                                   bool runAtStartup) override;

private:
    CDesktopIntegration m_desktop;
};
