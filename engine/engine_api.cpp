/*
 * Forwards each call to an engine global after testing it for null, so callers may use it before,
 * during and after the engine's life. Nothing is stored here; the state stays with the engine's
 * objects and the settings.
 */
#include "engine/engine_api.h"

#include "core/settings.h"
#include "engine/engine.h"
#include "engine/tracker_rules.h"
#include "engine/web_job.h"
#include "engine/web_job_submitter.h"

namespace engine_api {

bool Exists() {
    return g_engine != nullptr;
}

bool HasCore() {
    return g_engineCore != nullptr;
}

bool AutoRunPending() {
    return g_engine && g_engine->autoRunPending;
}

void SetAutoRunPending(bool pending) {
    if (g_engine) g_engine->autoRunPending = pending;
}

PeerId OwnPeerId() {
    return g_engineCore ? g_engineCore->GetOwnPeerId() : PeerId{};
}

std::string BackupTrackersText(const std::string& separator) {
    return g_trackerRules ? g_trackerRules->GetBackupTrackersText(separator) : std::string();
}

void SetBackupTrackers(const std::string& text, const std::string& separators) {
    if (g_trackerRules) {
        // With the rules present they take the text and its separators. Without them the text goes
        // into the settings unsplit, and with neither the call does nothing.
        g_trackerRules->SetBackupTrackers(text, separators);
    } else if (g_settings) {
        g_settings->SetString(Setting::BackupTrackers, text);
    }
}

void FetchTorrent(const std::string& url) {
    if (g_urlFetchList) g_urlFetchList->Fetch(url);
}

bool DownloadInfoHash(const std::string& infoHash) {
    return g_hashDownloadList && g_hashDownloadList->Download(infoHash);
}

void SubmitTorrent(CTask& task) {
    if (g_torrentSubmitter) g_torrentSubmitter->Submit(task);
}

}  // namespace engine_api
