/*
 * Passes the windows' requests on to the shown task list, the add flow and the engine. Category
 * and row calls go through Shown(), so without tasks to show they answer kAll or -1, or do
 * nothing. Torrent and notice calls are handed on directly.
 */
#include "shell/window_engine.h"

#include "engine/add_flow.h"
#include "engine/engine_api.h"
#include "engine/engine_notify.h"
#include "engine/task_api.h"
#include "engine/web_job.h"
#include "shell/shown_tasks.h"
#include "shell/web_addresses.h"

namespace {

// The list the user sees, while there are tasks to show.
CShownTasks* Shown() {
    // The pointer itself may be null too, so callers test the result rather than
    // tasks::Available().
    return tasks::Available() ? g_shownTasks : nullptr;
}

}  // namespace

bool HasTaskManager() {
    return tasks::Available();
}

int32_t GetCurrentCategory() {
    return Shown() ? Shown()->GetCategory() : tasks::kAll;
}

void SetCurrentCategory(int32_t category) {
    if (CShownTasks* shown = Shown()) shown->SetCategory(category);
}

void InvalidateAllTaskRows() {
    if (CShownTasks* shown = Shown()) shown->InvalidateAll();
}

int32_t CurrentListRowOf(const std::string& taskId) {
    return Shown() ? Shown()->RowOf(taskId) : -1;
}

std::string OpenDialogFolder() {
    return LastTorrentFolder();
}

void AddOpenedTorrents(const std::vector<std::string>& files) {
    OpenTorrentFiles(files);
}

void FetchTorrentUrl(const std::string& url) {
    // Other addresses are dropped without telling the caller.
    if (IsOpenableAddress(url)) engine_api::FetchTorrent(url);
}

bool DownloadInfoHash(const std::string& infoHash) {
    return engine_api::DownloadInfoHash(infoHash);
}

void HandleEngineNotice(const EngineNotice& notice) {
    HandleEngineNotify(notice);
}
