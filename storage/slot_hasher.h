#pragma once
// Reads the slots of a torrent's files in order and hashes them on
// several threads at once, for the hash check and the hash build. The caller
// takes the digests one slot after the other, in slot order, whatever order
// the threads finished them in, so what it does with them is what it would
// do hashing slot by slot itself.
//
// Memory: one ring of slots of about kBudgetBytes in all (at least two
// pieces), whatever the thread count. A slot is read into the ring only
// while it lies within the ring's length of the slot the caller takes next.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/sync.h"
#include "storage/page_buffer.h"

class CFileSet;

class CSlotHasher {
public:
    // About this many bytes a read: a direct read of a few MiB costs little
    // more than one of a single piece, and one above the device's largest
    // request goes out as several requests at once.
    static constexpr int64_t kReadBytes = 8 << 20;
    // The ring's size, for every thread together.
    static constexpr int64_t kBudgetBytes = 32 << 20;
    // Reads under way at most, so that the disk always has one queued while
    // the rest of the threads hash.
    static constexpr int32_t kReaders = 2;

    // One thread per usable core, and at least two, so that one reads while
    // another hashes even on a single core.
    static int32_t DefaultThreadCount();

    // The `count` slots of `files`, slot i at i x `pieceLength`, the last
    // one ending at `totalLength`. Starts `threads` threads at `priority`
    // (none with 0: then Take reads and hashes on the caller). With
    // `zeroHint` a slot of zero bytes may be answered without hashing (see
    // Sha1Digest).
    CSlotHasher(const CFileSet& files, int32_t count, int32_t pieceLength, int64_t totalLength,
                int32_t threads, platform::ThreadPriority priority, bool zeroHint);
    // Ends every thread: each finishes the read or hash it is in, no more.
    ~CSlotHasher();
    CSlotHasher(const CSlotHasher&) = delete;
    CSlotHasher& operator=(const CSlotHasher&) = delete;

    // The ring was allocated.
    bool IsValid() const { return static_cast<bool>(m_ring); }
    // The threads that did start.
    int32_t GetThreadCount() const { return static_cast<int32_t>(m_threads.size()); }

    // The SHA-1 of `slot` (over the length of the piece of that index) into
    // `digest`; false, and `digest` empty, when the slot could not be read.
    // Slots are taken in rising order, each once (after Resume(from), from
    // `from` on).
    bool Take(int32_t slot, std::string& digest);

    // Waits for the reads and hashes under way and starts no new one: the
    // slots may be written meanwhile.
    void Pause();
    // Goes on after Pause; with `from` >= 0, what was read ahead is stale and
    // reading starts again at that slot.
    void Resume(int32_t from);

private:
    struct Entry {
        int32_t slot = -1;
        bool done = false;  // read and hashed
        bool ok = false;    // read
        std::string digest;
    };
    struct Range {
        int32_t first;
        int32_t count;
    };

    Entry& EntryOf(int32_t slot) { return m_entries[static_cast<size_t>(slot % m_ringSlots)]; }
    uint8_t* DataOf(int32_t slot) const;
    int64_t OffsetOf(int32_t slot) const { return int64_t{slot} * m_pieceLength; }
    int32_t LengthOf(int32_t slot) const;
    // A read may start; under the lock.
    bool CanRead() const;
    // Claims the next slots to read, under the lock; false when none may be.
    bool ClaimRead(Range& range);
    // Claims read slots to hash, lowest first, under the lock.
    bool ClaimHash(Range& range);
    void Read(const Range& range);
    void Hash(const Range& range);
    // One read or hash on this thread; false when there was none to do.
    bool WorkOnce(std::unique_lock<std::mutex>& lock);
    void Run();

    const CFileSet& m_files;
    const bool m_zeroHint;
    const int32_t m_end;
    const int64_t m_totalLength;
    int32_t m_pieceLength = 1;
    int32_t m_readSlots = 1;  // slots a read
    int32_t m_hashSlots = 1;  // slots a thread hashes before it looks again
    int32_t m_ringSlots = 2;
    CPageBufferRef m_ring;
    std::vector<Entry> m_entries;
    std::vector<std::thread> m_threads;

    std::mutex m_lock;
    std::condition_variable m_work;  // the threads wait for a read or a hash to do
    std::condition_variable m_done;  // the caller waits for a slot, or for Pause
    std::vector<Range> m_read;       // read, not yet hashed, in slot order
    int32_t m_next = 0;              // the next slot to read
    int32_t m_taken = 0;             // the next slot the caller takes
    int32_t m_reading = 0;           // reads under way
    int32_t m_hashing = 0;           // hashes under way
    bool m_paused = false;
    bool m_quit = false;
};
