#include "shell/shell_ui_services.h"

void CShellUiServices::RegisterDesktopIntegration(const std::string& unfinishedFileType,
                                                  bool makeVerbs, const std::string& fileVerb,
                                                  const std::string& folderVerb) {
    m_desktop.RegisterTorrentFileType(unfinishedFileType);
    if (makeVerbs) m_desktop.RegisterExplorerMakeVerbs(fileVerb, folderVerb);
}

void CShellUiServices::RestoreDesktopIntegration(bool removeMakeVerbs, bool restoreFileType,
                                                 bool runAtStartup) {
    if (removeMakeVerbs) m_desktop.UnregisterExplorerMakeVerbs();
    if (restoreFileType) m_desktop.RestoreTorrentFileType();
    if (runAtStartup) {
        m_desktop.RegisterRunAtStartup();
    } else {
        m_desktop.UnregisterRunAtStartup();
    }
}
