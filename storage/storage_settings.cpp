#include "storage/storage_settings.h"

#include "core/settings.h"

namespace {

// Before the settings store exists (and in tools without one), the defaults.
bool Flag(Setting setting, bool fallback) {
    return g_settings ? g_settings->GetInt(setting) != 0 : fallback;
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
