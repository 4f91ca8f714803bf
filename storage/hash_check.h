#pragma once
// The hash check of one piece store (which pieces its files hold, and in
// which slots) and the hash build (the piece hashes of files being
// published), each on a thread of its own that owns the store while it runs.
// The slots are read and hashed on a thread per usable core (CSlotHasher);
// the check's thread takes the digests in slot order and does all the rest,
// so the results and the moves are those of hashing one slot after another.
//
// What the thread needs of the task (its id for the end notice, the thread
// priority setting) is taken when the check starts, so the thread never
// reads the task or the settings.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "platform/sync.h"
#include "storage/piece_store_part.h"

class CBitField;
namespace platform {
class CEventLoop;
}

class CHashCheck : private CPieceStorePart {
public:
    static constexpr int32_t kModeFiles = 0;
    static constexpr int32_t kModeBuild = 1;

    // The reading and hashing threads of a check: one per usable core.
    static constexpr int32_t kThreadsPerCore = -1;

    explicit CHashCheck(CPieceStore& store) : CPieceStorePart(store) {}

    // How many threads read and hash for the checks and builds started from
    // now on: kThreadsPerCore, or a count (0: the check's own thread reads
    // and hashes). Whatever the count, the results are the same.
    void SetHashThreads(int32_t count) { m_hashThreadsWanted = count; }

    // Starts the check thread; false while one runs on this store. At its
    // end WMU_ENGINE_NOTIFY (kNotifyHashCheckEnded, the owner's info hash) is posted to the
    // loop given.
    bool Start(int32_t mode, platform::CEventLoop* notify);
    bool IsRunning() const;
    // Asks the check to stop and waits for its thread without a time limit.
    void Stop();
    // The last check was stopped (or the build failed).
    bool WasAborted() const;
    // Per mille of the slots visited.
    int32_t GetProgress() const { return m_progress.load(std::memory_order_relaxed); }
    // The check's work, on its thread: false when stopped.
    bool CheckFiles();
    // The build's: false when stopped or a piece cannot be read.
    bool BuildHashes();

private:
    bool IsAbortRequested() const;
    int32_t GetThreadCount() const;
    platform::ThreadPriority GetThreadPriority() const;
    void SetProgress(int32_t index, int32_t count);
    void FinishCheck(bool stopped, int32_t visited, const CBitField& found);

    // The check's control, under the lock.
    mutable std::mutex m_lock;
    bool m_running = false;
    bool m_abort = false;
    int32_t m_mode = 0;
    platform::CEventLoop* m_notifyLoop = nullptr;
    // Taken at the start, for the thread.
    std::string m_infoHash;
    bool m_lowPriority = false;
    int32_t m_hashThreads = kThreadsPerCore;
    int32_t m_hashThreadsWanted = kThreadsPerCore;
    std::atomic<int32_t> m_progress{0};
    std::thread m_thread;
};
