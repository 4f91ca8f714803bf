#include "storage/storage_settings.h"

#include "core/settings.h"

namespace {

// Before the settings store exists (and in tools without one), the defaults.
int32_t Int(Setting setting, int32_t fallback) {
    return g_settings ? g_settings->GetInt(setting) : fallback;
}

bool Flag(Setting setting, bool fallback) {
    return Int(setting, fallback ? 1 : 0) != 0;
}

}  // namespace

bool StorageSettings::AllocateBeforeDownload() {
    return Flag(Setting::AllocateBeforeDownload, false);
}

bool StorageSettings::UnfinishedAddExtension() {
    return Flag(Setting::UnfinishedAddExtension, true);
}

bool StorageSettings::EnableSystemCache() {
    return Flag(Setting::EnableSystemCache, false);
}

bool StorageSettings::DiskWriteVerify() {
    return Flag(Setting::DiskWriteVerify, false);
}

int32_t StorageSettings::DiskCacheMinSizeMB() {
    return Int(Setting::DiskCacheMinSizeMB, 6);
}

int32_t StorageSettings::DiskCacheMaxSizeMB() {
    return Int(Setting::DiskCacheMaxSizeMB, 50);
}

int32_t StorageSettings::MinFreePhysMemMB() {
    return Int(Setting::MinFreePhysMemMB, 50);
}

bool StorageSettings::EnableReadCache() {
    return Flag(Setting::EnableReadCache, true);
}

bool StorageSettings::AutoResizeCache() {
    return Flag(Setting::AutoResizeCache, true);
}

bool StorageSettings::HashThreadLowPriority() {
    return Flag(Setting::HashThreadLowPriority, true);
}
