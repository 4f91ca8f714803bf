/*
 * Passes each request from the Options pages straight on to a free function or an engine object,
 * keeping no state between calls.
 */
#include "shell/options_effects.h"

#include <limits>

#include "core/paths.h"
#include "core/settings.h"
#include "engine/engine_api.h"
#include "engine/task_api.h"
#include "net/connection_manager.h"
#include "net/ip_filter.h"
#include "net/network_policy.h"
#include "shell/window_engine.h"
#include "storage/disk_cache.h"

void CEngineOptionsEffects::StartListening() {
    if (CConnectionManager* cm = GetConnectionManager()) cm->StartListening();
}

// The leading :: picks the free function; without it the name would find this member, which takes
// no argument.
void CEngineOptionsEffects::ApplyNetworkPolicy() {
    ::ApplyNetworkPolicy(false);
}

void CEngineOptionsEffects::ApplyMaxDownloadingTask() {
    tasks::ApplyMaxDownloadingTask();
}

void CEngineOptionsEffects::InvalidateAllTasks() {
    InvalidateAllTaskRows();
}

void CEngineOptionsEffects::CreateFolder(const std::string& path) {
    CreateDirectorySafe(path);
}

void CEngineOptionsEffects::LoadIpFilter() {
    CConnectionManager* cm = GetConnectionManager();
    // The filter is tested apart from the manager, because a manager can be there without one.
    if (cm && cm->GetIpFilter()) cm->GetIpFilter()->Load();
}

// A request for 0 bytes makes the call purely a trim: nothing is about to be stored, so no extra
// space is asked for.
void CEngineOptionsEffects::ShrinkDiskCache() {
    // Room for nothing at the highest priority: only the new limits count.
    CDiskCache::MakeRoom(0, std::numeric_limits<int32_t>::max());
}

std::string CEngineOptionsEffects::GetBackupTrackersText(const std::string& separator) {
    return engine_api::BackupTrackersText(separator);
}

void CEngineOptionsEffects::SetBackupTrackers(const std::string& text,
                                              const std::string& separators) {
    engine_api::SetBackupTrackers(text, separators);
}
