#pragma once
// The settings the piece storage reads, each at its use. The disk-write
// worker reads them too; integer settings may be read from any thread.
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

    // The disk cache: its floor and ceiling in MiB (defaults 6 and 50; a
    // floor of 0 turns the cache off), the free memory it leaves alone, and
    // whether it caches pieces read for upload (default 1) and drops pieces
    // unused for two minutes while above its floor (default 1).
    static int32_t DiskCacheMinSizeMB();
    static int32_t DiskCacheMaxSizeMB();
    static int32_t MinFreePhysMemMB();
    static bool EnableReadCache();
    static bool AutoResizeCache();
    // The hash check runs at idle priority (default 1).
    static bool HashThreadLowPriority();
};
