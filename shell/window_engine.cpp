#include "shell/window_engine.h"

#include "engine/add_flow.h"
#include "engine/engine_notify.h"
#include "engine/task.h"
#include "engine/task_manager.h"
#include "engine/web_job.h"
#include "shell/shown_tasks.h"
#include "shell/web_addresses.h"

bool HasTaskManager() {
    return g_taskManager != nullptr;
}

int32_t GetCurrentCategory() {
    return g_taskManager && g_shownTasks ? g_shownTasks->GetCategory() : 0;
}

void SetCurrentCategory(int32_t category) {
    if (g_taskManager && g_shownTasks) g_shownTasks->SetCategory(category);
}

void InvalidateAllTaskRows() {
    if (g_taskManager && g_shownTasks) g_shownTasks->InvalidateAll();
}

int32_t CurrentListRowOf(const std::string& taskId) {
    return g_taskManager && g_shownTasks ? g_shownTasks->RowOf(taskId) : -1;
}

std::string OpenDialogFolder() {
    return LastTorrentFolder();
}

void AddOpenedTorrents(const std::vector<std::string>& files) {
    OpenTorrentFiles(files);
}

void FetchTorrentUrl(const std::string& url) {
    if (g_urlFetchList && IsOpenableAddress(url)) g_urlFetchList->Fetch(url);
}

bool DownloadInfoHash(const std::string& infoHash) {
    return g_hashDownloadList && g_hashDownloadList->Download(infoHash);
}

void HandleEngineNotice(const EngineNotice& notice) {
    HandleEngineNotify(notice);
}
