#include "storage/disk_cache.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "core/rate_meter.h"
#include "platform/clock.h"
#include "storage/cached_piece_store.h"
#include "storage/piece_blocks.h"
#include "storage/storage_settings.h"
#include "storage/storage_workers.h"

namespace {

constexpr int64_t kMiB = 1048576;
// Below this much memory left to commit the cache gives memory back.
constexpr int64_t kMinFreeCommit = 41943040;
constexpr int32_t kCounterUnit = 16384;
constexpr int64_t kIdleSeconds = 20;
constexpr int64_t kOldSeconds = 120;
// Queued writes beyond the cache that never hold back a request: enough to
// keep the disk-write worker busy until the next requests are answered.
constexpr int64_t kBacklogFloor = 2 * kMiB;

struct CacheEntry {
    ICachedPieceStore* store;
    int32_t piece;
    CPageBufferRef buffer;  // the whole piece at offset 0
    int32_t priority;       // of the request that made the entry
    int64_t lastUse;        // monotonic seconds
    bool old;
    bool idle;
    uint64_t sequence;  // order of creation
    // Written as a verified piece and not asked for since: kept only for an
    // upload that may never come.
    bool spent = false;
};

struct CacheState {
    std::recursive_mutex lock;
    std::vector<CacheEntry> entries;
    int64_t cachedBytes = 0;
    uint64_t nextSequence = 0;
    CRateMeter readRequests;
    CRateMeter diskReads;
    CRateMeter writeRequests;
    CRateMeter diskWrites;
    std::optional<platform::MemoryStatus> testMemory;
};

CacheState& State() {
    // Never destroyed: a store that goes at exit still finds it.
    static CacheState* state = new CacheState();
    return *state;
}

CacheEntry* FindEntry(const ICachedPieceStore& store, int32_t piece) {
    for (CacheEntry& e : State().entries) {
        if (e.store == &store && e.piece == piece) return &e;
    }
    return nullptr;
}

bool IsCached(const ICachedPieceStore& store, int32_t piece) {
    return piece >= 0 && piece < store.GetPieceCount() && store.IsPieceCached(piece);
}

platform::MemoryStatus CurrentMemory() {
    CacheState& s = State();
    if (s.testMemory) return *s.testMemory;
    platform::MemoryStatus memory;
    if (!platform::GetMemoryStatus(memory)) {
        // Nothing known: do not let the unknown shrink the cache.
        memory.availablePhysical = UINT64_MAX / 4;
        memory.availableCommit = UINT64_MAX / 4;
    }
    return memory;
}

bool IsRangeInPiece(const ICachedPieceStore& store, int32_t piece, int32_t offset, int32_t length) {
    return piece >= 0 && piece < store.GetPieceCount() && offset >= 0 && length >= 0 &&
           static_cast<int64_t>(offset) + length <= store.GetPieceLength(piece);
}

// Bytes of page buffers outside the cache: those that queued hash and write
// jobs hold, among them the buffers of pieces evicted before their writes
// were done.
int64_t HeldBeyondCache(const CacheState& s) {
    return std::max<int64_t>(0, CPageBuffer::GetTotalBytes() - s.cachedBytes);
}

bool CacheEnabled() {
    return StorageSettings::DiskCacheMinSizeMB() != 0;
}

// The most evictable entries sort last: not idle before idle, then not old
// before old, then higher priority before lower. Among equals the one used
// last, then the one made last, stays longest: a piece read ahead for a
// request still to come must not be the first to go when the next one comes
// in (equal priorities are the rule, as a link's rate changes once a second).
bool EvictsLater(const CacheEntry& a, const CacheEntry& b) {
    if (a.idle != b.idle) return !a.idle;
    if (a.old != b.old) return !a.old;
    if (a.priority != b.priority) return a.priority > b.priority;
    if (a.lastUse != b.lastUse) return a.lastUse > b.lastUse;
    return a.sequence > b.sequence;
}

}  // namespace

std::recursive_mutex& CDiskCache::GetLock() {
    return State().lock;
}

int64_t CDiskCache::ComputeLimit(int64_t cachedBytes, const platform::MemoryStatus& memory) {
    const int64_t maxBytes = static_cast<int64_t>(StorageSettings::DiskCacheMaxSizeMB()) * kMiB;
    const int64_t minBytes = static_cast<int64_t>(StorageSettings::DiskCacheMinSizeMB()) * kMiB;
    const int64_t minFree = static_cast<int64_t>(StorageSettings::MinFreePhysMemMB()) * kMiB;
    const auto clampU = [](uint64_t v) {
        return static_cast<int64_t>(std::min<uint64_t>(v, INT64_MAX / 4));
    };
    const int64_t physical = clampU(memory.availablePhysical);
    const int64_t commit = clampU(memory.availableCommit);
    int64_t limit = maxBytes;
    if (physical < minFree) limit = std::max<int64_t>(0, cachedBytes + physical - minFree);
    limit = std::max(limit, minBytes);
    limit = std::min(limit, maxBytes);
    if (commit < kMinFreeCommit) {
        // This one may go below the floor: the system is short of memory.
        limit = std::max<int64_t>(0, cachedBytes + commit - kMinFreeCommit);
    }
    return limit;
}

void CDiskCache::SetMemoryStatusForTest(const platform::MemoryStatus* memory) {
    std::lock_guard<std::recursive_mutex> guard(GetLock());
    if (memory) {
        State().testMemory = *memory;
    } else {
        State().testMemory.reset();
    }
}

bool CDiskCache::MakeRoom(int64_t bytes, int32_t priority, CPageBufferRef* reuse,
                          int64_t counted) {
    CacheState& s = State();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    const int64_t limit = ComputeLimit(s.cachedBytes, CurrentMemory());
    const int64_t now = platform::MonotonicSeconds();
    for (CacheEntry& e : s.entries) {
        e.idle = now - e.lastUse > kIdleSeconds;
        e.old = now - e.lastUse > kOldSeconds;
    }
    std::stable_sort(s.entries.begin(), s.entries.end(), EvictsLater);
    const int64_t minBytes = static_cast<int64_t>(StorageSettings::DiskCacheMinSizeMB()) * kMiB;
    const bool autoResize = StorageSettings::AutoResizeCache();
    // A download through one cache would otherwise fill it with verified
    // pieces nobody reads: choosing the size, the cache keeps those only up
    // to its floor, oldest out first, their buffers serving the new pieces.
    int64_t spentBytes = 0;
    for (const CacheEntry& e : s.entries) {
        if (e.spent) spentBytes += e.store->GetPieceLength(e.piece);
    }
    CPageBufferRef taken;
    // The buffers that queued jobs hold take their room in the limit too: an
    // evicted piece whose writes are still queued frees nothing yet, and the
    // page buffers together stay within what the cache may use.
    const auto used = [&] { return s.cachedBytes + HeldBeyondCache(s) - counted; };
    for (size_t i = s.entries.size(); i-- > 0;) {
        if (i >= s.entries.size()) continue;  // entries went on the way
        const CacheEntry& e = s.entries[i];
        const bool over = taken ? used() - bytes > limit : used() + bytes > limit;
        const bool surplusSpent = autoResize && spentBytes > minBytes;
        if (!over && !(autoResize && s.cachedBytes >= minBytes && e.old) &&
            !(surplusSpent && e.spent)) {
            // Spent pieces further on may still have to go.
            if (surplusSpent) continue;
            break;
        }
        // The busier, more valuable piece stays (within the limit only old
        // and spent pieces go, and neither is busy).
        if (over && !taken && !e.idle && e.priority > priority) return false;
        ICachedPieceStore& store = *e.store;
        const int32_t piece = e.piece;
        const bool keep =
            !taken && reuse != nullptr && bytes != 0 && store.GetPieceLength(piece) == bytes;
        if (e.spent) spentBytes -= store.GetPieceLength(piece);
        FlushPiece(store, piece, false);
        CPageBufferRef dropped = DropPiece(store, piece, keep);
        if (keep && dropped) taken = std::move(dropped);
    }
    if (taken) {
        *reuse = std::move(taken);
        return true;
    }
    return used() + bytes <= limit;
}

bool CDiskCache::GetBuffer(ICachedPieceStore& store, int32_t piece, int32_t priority,
                           uint8_t*& data) {
    CacheState& s = State();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    if (piece < 0 || piece >= store.GetPieceCount()) return false;
    if (IsCached(store, piece)) {
        CacheEntry* e = FindEntry(store, piece);
        if (e == nullptr) return false;
        e->lastUse = platform::MonotonicSeconds();
        e->spent = false;
        data = e->buffer.GetData();
        return true;
    }
    if (priority == -1) return false;
    const int32_t length = store.GetPieceLength(piece);
    CPageBufferRef buffer;
    if (!MakeRoom(length, priority, &buffer)) return false;
    if (!buffer) buffer = CPageBufferRef::Adopt(CPageBuffer::Create(length));
    if (!buffer) return false;
    data = buffer.GetData();
    s.entries.push_back({&store, piece, std::move(buffer), priority, platform::MonotonicSeconds(),
                         false, false, s.nextSequence++});
    s.cachedBytes += length;
    store.SetCachedBit(piece, true);
    return true;
}

bool CDiskCache::AdoptPiece(ICachedPieceStore& store, int32_t piece, int32_t priority,
                            CPageBufferRef buffer, CPageBufferRef* freed) {
    CacheState& s = State();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    if (piece < 0 || piece >= store.GetPieceCount() || !buffer) return false;
    if (IsCached(store, piece)) return true;
    const int32_t length = store.GetPieceLength(piece);
    if (buffer.Get()->GetSize() < length) return false;
    // A buffer an eviction frees is not needed here (this one holds the
    // bytes already); the caller may read the next piece into it.
    CPageBufferRef reuse;
    if (!MakeRoom(length, priority, &reuse, buffer.Get()->GetSize())) return false;
    if (freed != nullptr) *freed = std::move(reuse);
    s.diskReads.Add(kCounterUnit);
    s.entries.push_back({&store, piece, std::move(buffer), priority, platform::MonotonicSeconds(),
                         false, false, s.nextSequence++});
    s.cachedBytes += length;
    store.SetCachedBit(piece, true);
    return true;
}

bool CDiskCache::Read(ICachedPieceStore& store, uint8_t*& slot, int32_t piece, int32_t offset,
                      int32_t length, int32_t priority) {
    CacheState& s = State();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    s.readRequests.Add(kCounterUnit);
    if (!IsRangeInPiece(store, piece, offset, length)) return false;
    const bool wasCached = IsCached(store, piece);
    uint8_t* buffer = nullptr;
    if (CacheEnabled()) {
        GetBuffer(store, piece, StorageSettings::EnableReadCache() ? priority : -1, buffer);
    }
    if (buffer == nullptr) {
        if (slot == nullptr) return false;
        s.diskReads.Add(kCounterUnit);
        return store.ReadPieceData(piece, slot, offset, length);
    }
    std::vector<BlockRun> runs;
    if (CPieceBlocks* blocks = store.GetBlockMap(piece)) {
        blocks->GetDiskRuns(runs);
    } else if (!wasCached) {
        runs.push_back({0, store.GetPieceLength(piece)});
    }
    if (!runs.empty()) {
        s.diskReads.Add(kCounterUnit);
        bool ok = true;
        for (const BlockRun& run : runs) {
            ok &= store.ReadPieceData(piece, buffer + run.offset, run.offset, run.length);
        }
        if (!ok) {
            // A new entry must not keep bytes that were never read: a later
            // request would take them for the piece.
            if (!wasCached) DropPiece(store, piece, false);
            return false;
        }
        if (CPieceBlocks* blocks = store.GetBlockMap(piece)) blocks->MarkCached();
    }
    if (slot != nullptr) {
        std::copy_n(buffer + offset, length, slot);
    } else {
        slot = buffer + offset;
    }
    return true;
}

bool CDiskCache::Write(ICachedPieceStore& store, const uint8_t* source, int32_t piece,
                       int32_t offset, int32_t length, int32_t priority) {
    CacheState& s = State();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    s.writeRequests.Add(kCounterUnit);
    if (!IsRangeInPiece(store, piece, offset, length)) return false;
    uint8_t* buffer = nullptr;
    if (CacheEnabled() && GetBuffer(store, piece, priority, buffer)) {
        std::copy_n(source, length, buffer + offset);
        if (CPieceBlocks* blocks = store.GetBlockMap(piece)) {
            const int32_t block = blocks->GetBlockIndex(offset);
            const uint8_t former = blocks->GetState(block);
            blocks->SetState(block, static_cast<uint8_t>(
                                        CPieceBlocks::kCached |
                                        (former & (CPieceBlocks::kOnDisk | CPieceBlocks::kWriting))));
        }
        return true;
    }
    s.diskWrites.Add(kCounterUnit);
    CPageBufferRef copy = CPageBufferRef::Adopt(CPageBuffer::Create(length));
    if (!copy) return false;
    std::copy_n(source, length, copy.GetData());
    const uint8_t* data = copy.GetData();
    if (!store.WritePieceData(data, piece, offset, length, false, std::move(copy), false)) {
        return false;
    }
    if (CPieceBlocks* blocks = store.GetBlockMap(piece)) blocks->MarkWriting(offset, length);
    return true;
}

bool CDiskCache::FlushPiece(ICachedPieceStore& store, int32_t piece, bool final, int32_t* queued) {
    CacheState& s = State();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    if (queued != nullptr) *queued = 0;
    if (!IsCached(store, piece)) return true;
    CPieceBlocks* blocks = store.GetBlockMap(piece);
    if (blocks == nullptr) return true;
    std::vector<BlockRun> runs;
    blocks->GetDirtyRuns(runs);
    if (runs.empty()) return true;
    CacheEntry* entry = FindEntry(store, piece);
    if (entry == nullptr) return true;
    s.diskWrites.Add(kCounterUnit);
    const CPageBufferRef buffer = entry->buffer;
    if (final) {
        const int64_t now = platform::MonotonicSeconds();
        entry->lastUse = std::min(now - kIdleSeconds, entry->lastUse);
        entry->spent = true;
    }
    bool failed = false;
    for (size_t r = 0; r < runs.size(); ++r) {
        const BlockRun& run = runs[r];
        const bool ok =
            store.WritePieceData(buffer.GetData() + run.offset, piece, run.offset, run.length,
                                 final, buffer, final && r + 1 == runs.size());
        failed |= !ok;
        // Writing may move other pieces, and a move that fails drops their
        // block maps: look this one up again.
        if (ok) {
            if (CPieceBlocks* b = store.GetBlockMap(piece)) b->MarkWriting(run.offset, run.length);
            if (queued != nullptr) ++*queued;
        }
    }
    return !failed || store.IsWriteFailureHarmless(piece);
}

CPageBufferRef CDiskCache::DropPiece(ICachedPieceStore& store, int32_t piece, bool keep) {
    CacheState& s = State();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    if (!IsCached(store, piece)) return {};
    store.SetCachedBit(piece, false);
    if (CPieceBlocks* blocks = store.GetBlockMap(piece)) blocks->ClearCached();
    CPageBufferRef buffer;
    for (auto it = s.entries.begin(); it != s.entries.end(); ++it) {
        if (it->store == &store && it->piece == piece) {
            buffer = std::move(it->buffer);
            s.entries.erase(it);
            s.cachedBytes -= store.GetPieceLength(piece);
            break;
        }
    }
    // Only a buffer nothing else holds may serve another piece.
    if (keep && buffer && buffer.Get()->GetRefCount() == 1) return buffer;
    return {};
}

CPageBufferRef CDiskCache::ShareBuffer(const ICachedPieceStore& store, int32_t piece) {
    std::lock_guard<std::recursive_mutex> guard(GetLock());
    if (!IsCached(store, piece)) return {};
    const CacheEntry* e = FindEntry(store, piece);
    return e != nullptr ? e->buffer : CPageBufferRef();
}

void CDiskCache::CountDiskRead() {
    std::lock_guard<std::recursive_mutex> guard(GetLock());
    State().diskReads.Add(kCounterUnit);
}

void CDiskCache::CountDiskWrite() {
    std::lock_guard<std::recursive_mutex> guard(GetLock());
    State().diskWrites.Add(kCounterUnit);
}

int64_t CDiskCache::GetCachedBytes() {
    std::lock_guard<std::recursive_mutex> guard(GetLock());
    return State().cachedBytes;
}

int32_t CDiskCache::GetEntryCount() {
    std::lock_guard<std::recursive_mutex> guard(GetLock());
    return static_cast<int32_t>(State().entries.size());
}

DiskCacheCounters CDiskCache::GetCounters() {
    CacheState& s = State();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    DiskCacheCounters c;
    c.readRequests = s.readRequests.GetTotal();
    c.diskReads = s.diskReads.GetTotal();
    c.writeRequests = s.writeRequests.GetTotal();
    c.diskWrites = s.diskWrites.GetTotal();
    c.readRequestRate = s.readRequests.GetRate();
    c.diskReadRate = s.diskReads.GetRate();
    c.writeRequestRate = s.writeRequests.GetRate();
    c.diskWriteRate = s.diskWrites.GetRate();
    return c;
}

bool IsWriteBacklogLow() {
    const int64_t total = CPageBuffer::GetTotalBytes();
    // What the queued jobs hold, their pieces cached or not: a verified
    // piece stays in the cache until its final write is done.
    const int64_t backlog =
        std::max(total - CDiskCache::GetCachedBytes(), GetQueuedWriteBytes());
    if (backlog > 31457280) return false;
    // Within that, the page buffers stay within the cache's largest size as
    // long as the backlog is more than the writer needs to keep busy.
    const int64_t maxBytes = static_cast<int64_t>(StorageSettings::DiskCacheMaxSizeMB()) * kMiB;
    return backlog <= kBacklogFloor || total <= maxBytes;
}
