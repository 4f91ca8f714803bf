#include "shell/shell_ui_services.h"

#include "core/settings.h"

void CShellUiServices::RegisterDesktopIntegration(const std::string& unfinishedFileType,
                                                  bool makeVerbs, const std::string& fileVerb,
                                                  const std::string& folderVerb) {
    // Another application that is the default stays so, and the Options
    // row says that this program is not.
    const bool takeDefault = SettingFlag<Setting::DefaultBtClient>();
    if (!m_desktop.RegisterTorrentFileType(unfinishedFileType, takeDefault) && takeDefault)
        StoreSettingInt<Setting::DefaultBtClient>(0);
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
