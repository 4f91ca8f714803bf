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
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/sync.h"
#include "storage/piece_state.h"
#include "storage/piece_store_part.h"

class CBitField;
class CFileSet;
class CPieceHashTable;
class CPiecePlacement;
class CSlotHasher;
class IStorageOwner;
namespace platform {
class CEventLoop;
}

// What the check and the build need of their piece store, which their
// thread owns while they run: the geometry, the files, the piece hashes,
// the state bytes and the placement they rewrite, and the counts that
// follow from the states.
class IHashCheckStore {
public:
    virtual int32_t GetPieceCount() const = 0;
    // The nominal piece length, and that of piece i.
    virtual int32_t GetPieceLength() const = 0;
    virtual int32_t GetPieceLength(int32_t piece) const = 0;
    virtual int64_t GetSlotOffset(int32_t slot) const = 0;
    virtual IStorageOwner* GetOwner() const = 0;
    virtual CFileSet& GetFileSet() = 0;
    virtual CPiecePlacement& GetPlacement() = 0;
    virtual CPieceHashTable& GetPieceHashes() = 0;
    virtual bool HasPieceHash(int32_t piece) const = 0;
    virtual bool MatchesPieceHash(int32_t piece, std::string_view digest) const = 0;
    virtual std::vector<PieceState>& GetMutablePieceStates() = 0;
    virtual void ClearBlockMaps() = 0;
    virtual bool IsComplete() const = 0;
    // The state bytes were rewritten: the picker's buckets, the counts and
    // every file's done bytes are taken from them again.
    virtual void RecountFromStates() = 0;

protected:
    ~IHashCheckStore() = default;
};

class CHashCheck : private CPieceStorePart<IHashCheckStore> {
public:
    static constexpr int32_t kModeFiles = 0;
    static constexpr int32_t kModeBuild = 1;

    // The reading and hashing threads of a check: one per usable core.
    static constexpr int32_t kThreadsPerCore = -1;

    explicit CHashCheck(IHashCheckStore& store) : CPieceStorePart(store) {}

    // How many threads read and hash for the checks and builds started from
    // now on: kThreadsPerCore, or a count (0: the check's own thread reads
    // and hashes). Whatever the count, the results are the same.
    void SetHashThreads(int32_t count) { m_hashThreadsWanted = count; }

    // Starts the check thread; false while one runs on this store. At its
    // end HashCheckEnded (with the owner's info hash) is posted to the loop
    // given.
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
    // The reader and hasher of this store's slots, in `hasher`.
    void StartSlotHasher(std::optional<CSlotHasher>& hasher, bool zeroHint);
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
