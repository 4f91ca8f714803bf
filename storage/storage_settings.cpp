/*
 * Looks up each storage setting by a key fixed at compile time, on/off keys as flags and sizes as
 * integers. Nothing is kept here between calls.
 */
#include "storage/storage_settings.h"

#include "core/settings.h"

bool StorageSettings::AllocateBeforeDownload() {
    return SettingFlag<Setting::AllocateBeforeDownload>();
}

bool StorageSettings::UnfinishedAddExtension() {
    return SettingFlag<Setting::UnfinishedAddExtension>();
}

// CSlotHasher asks once, in its constructor, and keeps the answer for its whole life.
bool StorageSettings::EnableSystemCache() {
    return SettingFlag<Setting::EnableSystemCache>();
}

bool StorageSettings::DiskWriteVerify() {
    return SettingFlag<Setting::DiskWriteVerify>();
}

// In MiB: scale to bytes in 64 bits, since 2048 MiB is 2^31 and overflows int32_t.
int32_t StorageSettings::DiskCacheMinSizeMB() {
    return SettingInt<Setting::DiskCacheMinSizeMB>();
}

int32_t StorageSettings::DiskCacheMaxSizeMB() {
    return SettingInt<Setting::DiskCacheMaxSizeMB>();
}

int32_t StorageSettings::MinFreePhysMemMB() {
    return SettingInt<Setting::MinFreePhysMemMB>();
}

bool StorageSettings::EnableReadCache() {
    return SettingFlag<Setting::EnableReadCache>();
}

bool StorageSettings::AutoResizeCache() {
    return SettingFlag<Setting::AutoResizeCache>();
}

bool StorageSettings::HashThreadLowPriority() {
    return SettingFlag<Setting::HashThreadLowPriority>();
}
