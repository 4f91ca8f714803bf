#pragma once
// The disk cache: one process-wide cache of whole pieces of all torrents,
// each held in one page buffer. Received blocks are collected in it until
// their piece is complete and verified, uploads read from it, and it keeps
// within a limit computed from the settings and the free memory, evicting
// idle, old and low-priority pieces first.
//
// Invariants: a piece's cached bit (0x80 of its state) is set exactly while
// it has an entry; the cached bytes are the sum of the entries' piece
// lengths; an entry holds one count of its buffer, and jobs may hold more, so
// a buffer can outlive its entry. Engine thread only; the lock (reentrant) is
// held across flushes, drops, synchronous file I/O and job queueing. Lock
// order: the cache lock, then a worker queue's or a disk file's lock.
#include <cstdint>
#include <mutex>

#include "platform/virtual_memory.h"
#include "storage/page_buffer.h"

class ICachedPieceStore;

struct DiskCacheCounters {
    // Totals in bytes (16384 per event) and rates in bytes per second.
    uint64_t readRequests = 0;
    uint64_t diskReads = 0;
    uint64_t writeRequests = 0;
    uint64_t diskWrites = 0;
    int32_t readRequestRate = 0;
    int32_t diskReadRate = 0;
    int32_t writeRequestRate = 0;
    int32_t diskWriteRate = 0;
};

class CDiskCache {
public:
    // The lock every piece-level I/O operation of a store holds.
    static std::recursive_mutex& GetLock();

    // The piece's cached buffer (its data address in `data`), created when
    // the priority allows; priority -1 only finds a piece cached already.
    static bool GetBuffer(ICachedPieceStore& store, int32_t piece, int32_t priority,
                          uint8_t*& data);
    // Evicts until `bytes` more fit under the limit, never a busier piece of
    // higher priority than `priority`. A buffer of exactly `bytes` that an
    // eviction freed is handed over in `reuse` (when given) instead.
    // `counted`: bytes of the newcomer that page buffers hold already (a
    // piece read elsewhere), so that they are not counted twice.
    static bool MakeRoom(int64_t bytes, int32_t priority, CPageBufferRef* reuse = nullptr,
                         int64_t counted = 0);
    // A whole piece read off the engine thread becomes the piece's entry, as
    // GetBuffer would have made it for this priority (room made the same
    // way), and counts as one read that went to disk. False, nothing cached,
    // when no room could be made; true without a change when the piece is
    // cached already. A buffer of the same length that an eviction freed is
    // handed over in `freed` (when given), for the next read.
    static bool AdoptPiece(ICachedPieceStore& store, int32_t piece, int32_t priority,
                           CPageBufferRef buffer, CPageBufferRef* freed = nullptr);
    // Reads through the cache. With `slot` set, the bytes are copied there;
    // with it null, it receives the address inside the cached piece, valid
    // until the cache next drops that piece.
    static bool Read(ICachedPieceStore& store, uint8_t*& slot, int32_t piece, int32_t offset,
                     int32_t length, int32_t priority);
    // Stores a received block: into the cached piece, or through a write job.
    static bool Write(ICachedPieceStore& store, const uint8_t* source, int32_t piece,
                      int32_t offset, int32_t length, int32_t priority);
    // Hands the piece's cached blocks that are not on disk to write jobs;
    // `final` marks the write of a verified piece. `queued` counts the jobs.
    static bool FlushPiece(ICachedPieceStore& store, int32_t piece, bool final,
                           int32_t* queued = nullptr);
    // Removes the piece; with `keep`, its buffer is returned when nothing
    // else holds it.
    static CPageBufferRef DropPiece(ICachedPieceStore& store, int32_t piece, bool keep);
    // Another count of the cached piece's buffer; empty when not cached.
    static CPageBufferRef ShareBuffer(const ICachedPieceStore& store, int32_t piece);

    // A piece moved between slots goes through the disk directly.
    static void CountDiskRead();
    static void CountDiskWrite();

    static int64_t GetCachedBytes();
    static int32_t GetEntryCount();
    static DiskCacheCounters GetCounters();

    // The limit for these cached bytes and this memory status (the settings
    // give the rest).
    static int64_t ComputeLimit(int64_t cachedBytes, const platform::MemoryStatus& memory);
    // Tests: a fixed memory status (nullptr: the system's again).
    static void SetMemoryStatusForTest(const platform::MemoryStatus* memory);
};

// Downloading pauses while the page buffers outside the cache (those of
// queued hash and write jobs) hold more than 30 MiB, and while they hold
// more than 2 MiB with all page buffers above the cache's largest size.
bool IsWriteBacklogLow();
