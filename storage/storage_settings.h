#pragma once
// The settings the piece storage reads, each at its use (the disk-write
// worker reads them too, so each read is one load of an integer).
#include <cstdint>

struct StorageSettings {
    // Reserve a file's blocks when it is opened for writing, and keep its full
    // length at closing (default 0: files grow sparse and are cut back).
    static bool AllocateBeforeDownload();
    // Unfinished files carry the suffix ".vn!" (default 1).
    static bool UnfinishedAddExtension();
    // Go through the page cache (default 0: direct I/O where possible).
    static bool EnableSystemCache();
    // Read every write back and compare it (default 0).
    static bool DiskWriteVerify();
};

// Until the settings store is wired in: the values above, settable by tests.
enum class StorageSetting {
    AllocateBeforeDownload,
    UnfinishedAddExtension,
    EnableSystemCache,
    DiskWriteVerify
};
void SetStorageSetting(StorageSetting setting, bool value);
void ResetStorageSettings();
