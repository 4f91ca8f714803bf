#pragma once
// The placement journal's syncs, taken off the engine thread. A move
// appends its entry at once (a process that dies keeps it), but the sync
// that makes it survive a power cut waits until a write is about to
// overwrite the slot the entry took back: the disk-write worker makes it
// then, and one sync covers every append before it. Shared by the engine
// thread (appends) and the worker (syncs).
#include <cstdint>
#include <mutex>
#include <string>

class CJournalSync {
public:
    explicit CJournalSync(std::string path) : m_path(std::move(path)) {}

    // An append reached the file: its mark.
    uint64_t NoteAppend();
    // The file was written whole and synced, or is gone because a status
    // file covers it: nothing is left to sync.
    void NoteAllSynced();
    // The journal lies elsewhere now (a new status path).
    void SetPath(std::string path);
    // Syncs the file unless every append up to `mark` is synced already;
    // a missing file counts as synced. False when the sync failed.
    bool SyncThrough(uint64_t mark);
    bool IsSynced(uint64_t mark);
    uint64_t GetAppended();

    // Called with the path before each sync the file needs (tests).
    using SyncHook = void (*)(const std::string& path);
    static void SetSyncHookForTest(SyncHook hook);

private:
    std::mutex m_lock;
    std::string m_path;
    uint64_t m_appended = 0;
    uint64_t m_synced = 0;
};
