#include "storage/journal_sync.h"

#include <atomic>
#include <cerrno>

#include "platform/file_handle.h"

namespace {

std::atomic<CJournalSync::SyncHook> g_syncHook{nullptr};

}  // namespace

void CJournalSync::SetSyncHookForTest(SyncHook hook) {
    g_syncHook.store(hook);
}

uint64_t CJournalSync::NoteAppend() {
    std::lock_guard<std::mutex> guard(m_lock);
    return ++m_appended;
}

void CJournalSync::NoteAllSynced() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_synced = m_appended;
}

void CJournalSync::SetPath(std::string path) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_path = std::move(path);
}

bool CJournalSync::IsSynced(uint64_t mark) {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_synced >= mark;
}

uint64_t CJournalSync::GetAppended() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_appended;
}

bool CJournalSync::SyncThrough(uint64_t mark) {
    std::string path;
    uint64_t through = 0;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_synced >= mark) return true;
        // Every append counted so far has reached the file.
        through = m_appended;
        path = m_path;
    }
    if (SyncHook hook = g_syncHook.load()) hook(path);
    // Any handle of the file syncs what every handle wrote to it.
    platform::CFileHandle file;
    const int error = file.Open(path, platform::FileOpenMode::Read, false);
    if (error == ENOENT) {
        // Gone: a status file that covers it is down.
    } else if (error != 0 || file.SyncData() != 0) {
        return false;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    if (through > m_synced) m_synced = through;
    return true;
}
