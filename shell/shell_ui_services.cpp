/*
 * Hands messages, notices and window requests to two headless helpers, and does work of its own
 * only for the desktop integration. Registration reconciles the default-client setting with what
 * the desktop reports and keeps the result in the profile for the next start. Restoring undoes the
 * parts the caller names.
 */
#include "shell/shell_ui_services.h"

#include "core/profile_document.h"
#include "core/settings.h"

void CShellUiServices::ShowMessage(const std::string& text, MessageKind kind) {
    m_headless.ShowMessage(text, kind);
}

void CShellUiServices::ShowCommandLineText(const std::string& text) {
    m_headless.ShowCommandLineText(text);
}

void CShellUiServices::NotifyTaskComplete(const std::string& taskId) {
    m_headless.NotifyTaskComplete(taskId);
}

void CShellUiServices::PostUpdateAllViews() {
    m_headless.PostUpdateAllViews();
}

bool CShellUiServices::RunTaskPropertySheet(const std::string& taskId,
                                            const std::string& torrentFolder, int32_t& addPaused) {
    return m_headlessWindows.RunTaskPropertySheet(taskId, torrentFolder, addPaused);
}

bool CShellUiServices::RunTorrentMakerSheet(const std::string& source, const std::string& target) {
    return m_headlessWindows.RunTorrentMakerSheet(source, target);
}

void CShellUiServices::ShowAddedTask(const std::string& taskId) {
    m_headlessWindows.ShowAddedTask(taskId);
}

void CShellUiServices::RegisterDesktopIntegration(const std::string& unfinishedFileType,
                                                  bool makeVerbs, const std::string& fileVerb,
                                                  const std::string& folderVerb) {
    // Another application that is the default stays so, and the Options
    // row says that this program is not; ticked again by the user, the row
    // takes the default.
    using Handler = CDesktopIntegration::DefaultHandler;
    const bool wanted = SettingFlag<Setting::DefaultBtClient>();
    // A stored handler name means an earlier start gave the default up and cleared the setting. If
    // the setting is on again, the user has ticked it since, so the default is taken rather than
    // claimed only when free.
    const bool ticked =
        wanted && !GetProfileText(kIntegrationSection, kLeftDefaultEntry, "").empty();
    const Handler handler = !wanted ? Handler::kLeave : ticked ? Handler::kTake : Handler::kIfFree;
    // Cleared before registering, so the next start is back to kIfFree; a failure below writes the
    // name again.
    if (ticked) WriteProfileText(kIntegrationSection, kLeftDefaultEntry, "");
    // Registration stands first in the condition because it must run even when the default is not
    // wanted, then with kLeave. Only a wanted default that was not obtained switches the setting
    // off.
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
    // Unlike the two steps above, this one acts either way: false removes the start-up entry.
    if (runAtStartup) {
        m_desktop.RegisterRunAtStartup();
    } else {
        m_desktop.UnregisterRunAtStartup();
    }
}
