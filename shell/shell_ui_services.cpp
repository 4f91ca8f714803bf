#include "shell/shell_ui_services.h"

#include "core/profile_document.h"
#include "core/settings.h"

void CShellUiServices::RegisterDesktopIntegration(const std::string& unfinishedFileType,
                                                  bool makeVerbs, const std::string& fileVerb,
                                                  const std::string& folderVerb) {
    // Another application that is the default stays so, and the Options
    // row says that this program is not; ticked again by the user, the row
    // takes the default.
    using Handler = CDesktopIntegration::DefaultHandler;
    const bool wanted = SettingFlag<Setting::DefaultBtClient>();
    const bool ticked =
        wanted && !GetProfileText(kIntegrationSection, kLeftDefaultEntry, "").empty();
    const Handler handler = !wanted ? Handler::kLeave : ticked ? Handler::kTake : Handler::kIfFree;
    if (ticked) WriteProfileText(kIntegrationSection, kLeftDefaultEntry, "");
    if (!m_desktop.RegisterTorrentFileType(unfinishedFileType, handler) && wanted) {
        StoreSettingInt<Setting::DefaultBtClient>(0);
        WriteProfileText(kIntegrationSection, kLeftDefaultEntry, m_desktop.CurrentTorrentHandler());
    }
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
