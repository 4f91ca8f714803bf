#pragma once
// Reads the slots of a torrent's files and hashes them on several threads
// at once, for the hash check and the hash build. Each thread claims the next
// run of slots, reads it into its place in a ring and hashes it there, so the
// reads (from the page cache: copies) go on side by side and no slot passes
// from one thread to another. Direct reads, which wait for the device, are
// fewer: while one or two are under way the other threads hash the slots of
// those done, a step each. The caller takes the digests one slot after
// the other, in slot order, whatever order the threads finished them in, so
// what it does with them is what it would do hashing slot by slot itself.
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
    // At most this many bytes a claim through the page cache; less when the
    // ring would not hold four for each thread, down to one slot.
    static constexpr int64_t kReadBytes = 4 << 20;
    // A direct read (no page cache) costs little more for a few MiB than
    // for one piece, and one above the device's largest request goes out as
    // several requests at once.
    static constexpr int64_t kDirectReadBytes = 8 << 20;
    // Direct reads under way at most, so that the device always has one
    // queued while the other threads hash what was read.
    static constexpr int32_t kDirectReads = 2;
    // A claim through the page cache is read and hashed this many bytes at a
    // time (at least a slot): hashed right after the copy, the data is still
    // in the core's own cache, not in memory. A direct read's slots are
    // hashed in steps of this size by whichever threads are free.
    static constexpr int64_t kStepBytes = 512 << 10;
    // The ring's size, for every thread together.
    static constexpr int64_t kBudgetBytes = 32 << 20;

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
    // The slots the next claim would have: 0 when none may be claimed now.
    // Under the lock.
    int32_t NextClaim() const;
    // Claims the next slots to read, under the lock; false when none may be.
    bool Claim(Range& range);
    // Claims the next step of a direct read's slots to hash, under the lock.
    bool ClaimHash(Range& range);
    // Reads the slots, without the lock; through the page cache also hashes
    // those read.
    void Read(const Range& range);
    // Hashes the slots read, without the lock.
    void Hash(const Range& range);
    // One claim read (with `mayRead`) or hashed on this thread; false when
    // there was none.
    bool WorkOnce(std::unique_lock<std::mutex>& lock, bool mayRead);
    void Run();

    const CFileSet& m_files;
    const bool m_zeroHint;
    const int32_t m_end;
    const int64_t m_totalLength;
    int32_t m_pieceLength = 1;
    int32_t m_readSlots = 1;  // slots a claim
    int32_t m_stepSlots = 1;  // slots a read within a claim
    bool m_direct = false;    // the files are read past the page cache
    int32_t m_ringSlots = 2;
    CPageBufferRef m_ring;
    std::vector<Entry> m_entries;
    std::vector<std::thread> m_threads;

    std::mutex m_lock;
    std::condition_variable m_work;  // the threads wait for room in the ring
    std::condition_variable m_done;  // the caller waits for a slot, or for Pause
    int32_t m_next = 0;              // the next slot to claim
    int32_t m_taken = 0;             // the next slot the caller takes
    int32_t m_busy = 0;              // claims being read or hashed
    int32_t m_reading = 0;           // direct reads under way
    std::vector<Range> m_read;       // direct reads' slots left to hash, lowest first
    int32_t m_waited = -1;           // the slot the caller waits for
    bool m_paused = false;
    bool m_quit = false;
};
