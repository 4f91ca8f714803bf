#pragma once
// The settings the piece storage reads, each at its use. The disk-write
// worker reads them too; integer settings may be read from any thread.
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
