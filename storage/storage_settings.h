#pragma once
// The settings the piece storage reads, each at its use (the key table's
// default while there is no store). The disk-write worker reads them too;
// integer settings may be read from any thread.
#include <cstdint>

struct StorageSettings {
    // Reserve a file's blocks when it is opened for writing, and keep its full
    // length at closing (else files grow sparse and are cut back).
    static bool AllocateBeforeDownload();
    // Unfinished files carry the suffix ".vn!".
    static bool UnfinishedAddExtension();
    // Go through the page cache (else direct I/O where possible).
    static bool EnableSystemCache();
    // Read every write back and compare it.
    static bool DiskWriteVerify();

    // The disk cache: its floor and ceiling in MiB (a floor of 0 turns the
    // cache off), the free memory it leaves alone, and whether it caches
    // pieces read for upload and drops pieces unused for two minutes while
    // above its floor.
    static int32_t DiskCacheMinSizeMB();
    static int32_t DiskCacheMaxSizeMB();
    static int32_t MinFreePhysMemMB();
    static bool EnableReadCache();
    static bool AutoResizeCache();
    // The hash check runs at idle priority.
    static bool HashThreadLowPriority();
};
