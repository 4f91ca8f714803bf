#include "storage/storage_settings.h"

#include <atomic>

namespace {

constexpr bool kDefaults[] = {false, true, false, false};
std::atomic<bool> g_values[] = {kDefaults[0], kDefaults[1], kDefaults[2], kDefaults[3]};

bool Get(StorageSetting s) {
    return g_values[static_cast<int>(s)].load(std::memory_order_relaxed);
}

}  // namespace

bool StorageSettings::AllocateBeforeDownload() {
    return Get(StorageSetting::AllocateBeforeDownload);
}
bool StorageSettings::UnfinishedAddExtension() {
    return Get(StorageSetting::UnfinishedAddExtension);
}
bool StorageSettings::EnableSystemCache() {
    return Get(StorageSetting::EnableSystemCache);
}
bool StorageSettings::DiskWriteVerify() {
    return Get(StorageSetting::DiskWriteVerify);
}

void SetStorageSetting(StorageSetting setting, bool value) {
    g_values[static_cast<int>(setting)].store(value, std::memory_order_relaxed);
}

void ResetStorageSettings() {
    for (int i = 0; i < 4; ++i) g_values[i].store(kDefaults[i], std::memory_order_relaxed);
}
