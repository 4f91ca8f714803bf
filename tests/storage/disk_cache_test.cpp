// The disk cache: its limit, what it evicts for whom, buffer reuse, and the
// cache turned off.
#include "storage/disk_cache.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/clock.h"
#include "tests/storage/storage_io_fixture.h"

using storagetest::RandomBytes;

namespace {

constexpr int64_t kMiB = 1048576;
constexpr int32_t kPiece = 1048576;

platform::MemoryStatus Memory(int64_t physical, int64_t commit) {
    platform::MemoryStatus m;
    m.availablePhysical = static_cast<uint64_t>(physical);
    m.availableCommit = static_cast<uint64_t>(commit);
    return m;
}

class DiskCacheTest : public storagetest::StorageIoTest {
protected:
    void SetUp() override {
        platform::SetClock(&m_clock);
        const platform::MemoryStatus plenty = Memory(8192 * kMiB, 8192 * kMiB);
        CDiskCache::SetMemoryStatusForTest(&plenty);
        m_settings.Set(Setting::DiskCacheMinSizeMB, 1);
        m_settings.Set(Setting::DiskCacheMaxSizeMB, 2);
        MakeTorrent(RandomBytes(6 * kPiece, 2), kPiece, {6 * kPiece});
        ASSERT_TRUE(m_storage->Open());
    }
    void TearDown() override {
        m_storage.reset();
        CDiskCache::SetMemoryStatusForTest(nullptr);
        platform::SetClock(nullptr);
    }

    bool Get(int32_t piece, int32_t priority) {
        uint8_t* data = nullptr;
        return CDiskCache::GetBuffer(Store(), piece, priority, data) && data != nullptr;
    }
    bool Cached(int32_t piece) {
        return (Store().GetPieceState(piece) & piece_state::kCached) != 0;
    }

    platform::CFakeClock m_clock;
};

}  // namespace

TEST_F(DiskCacheTest, TheLimitFollowsTheSettingsAndTheFreeMemory) {
    struct Case {
        int64_t cached, physical, commit, limit;
    } cases[] = {
        {0, 8192 * kMiB, 8192 * kMiB, 2 * kMiB},       // the ceiling
        {8 * kMiB, 30 * kMiB, 8192 * kMiB, 1 * kMiB},  // short of memory: the floor
        {8 * kMiB, 30 * kMiB, 30 * kMiB, 0},           // short of commit: below the floor
        {8 * kMiB, 8192 * kMiB, 42 * kMiB, 2 * kMiB},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CDiskCache::ComputeLimit(c.cached, Memory(c.physical, c.commit)), c.limit)
            << c.cached << " " << c.physical << " " << c.commit;
    }
}

TEST_F(DiskCacheTest, ABusierPieceOfHigherPriorityStaysUntilItIsIdle) {
    ASSERT_TRUE(Get(0, 500));
    ASSERT_TRUE(Get(1, 500));
    EXPECT_EQ(CDiskCache::GetCachedBytes(), 2 * kMiB);
    m_clock.Advance(5000);
    EXPECT_FALSE(Get(2, 100));  // used 5 s ago, worth more: the request fails
    EXPECT_TRUE(Cached(0));
    m_clock.Advance(16000);  // 21 s: idle
    uint8_t* before = nullptr;
    ASSERT_TRUE(CDiskCache::GetBuffer(Store(), 1, -1, before));
    m_clock.Advance(1000);
    ASSERT_TRUE(Get(2, 100));
    // Piece 0 was the most evictable; its buffer of the same length was
    // taken over.
    EXPECT_FALSE(Cached(0));
    EXPECT_TRUE(Cached(1));
    EXPECT_TRUE(Cached(2));
    EXPECT_EQ(CDiskCache::GetCachedBytes(), 2 * kMiB);
    EXPECT_FALSE(Get(3, -1));  // -1 only finds what is cached
}

TEST_F(DiskCacheTest, AgesRunOnTheTickWhenTheWallClockStepsBack) {
    ASSERT_TRUE(Get(0, 500));
    ASSERT_TRUE(Get(1, 500));
    m_clock.SetNow(m_clock.Now() - 3600);
    m_clock.Advance(21000);  // idle by the tick
    uint8_t* kept = nullptr;
    ASSERT_TRUE(CDiskCache::GetBuffer(Store(), 1, -1, kept));
    m_clock.Advance(1000);
    ASSERT_TRUE(Get(2, 100));
    EXPECT_FALSE(Cached(0));
    EXPECT_TRUE(Cached(1));
}

TEST_F(DiskCacheTest, ABufferAJobHoldsIsNeverHandedToAnotherPiece) {
    ASSERT_TRUE(Get(0, 100));
    ASSERT_TRUE(Get(1, 100));
    const CPageBufferRef held = CDiskCache::ShareBuffer(Store(), 0);
    ASSERT_TRUE(held);
    m_clock.Advance(30000);
    ASSERT_TRUE(Get(1, -1));  // piece 1 stays in use
    uint8_t* data = nullptr;
    ASSERT_TRUE(CDiskCache::GetBuffer(Store(), 2, 100, data));
    EXPECT_FALSE(Cached(0));
    EXPECT_NE(data, held.GetData());
}

TEST_F(DiskCacheTest, BuffersThatQueuedJobsHoldTakeTheirRoomInTheLimit) {
    // The limit is 2 MiB; what jobs hold outside the cache leaves less for
    // new pieces, so the page buffers together stay within it.
    struct Case {
        int32_t heldOutside;  // bytes of page buffers the cache does not hold
        int64_t piecesCached;
    } cases[] = {
        {0, 2},
        {kPiece / 2, 1},
        {kPiece, 1},
        {kPiece + 4096, 0},
        {2 * kPiece, 0},
    };
    ASSERT_EQ(CPageBuffer::GetTotalBytes(), 0);
    for (const Case& c : cases) {
        CPageBufferRef held;
        if (c.heldOutside > 0) held = CPageBufferRef::Adopt(CPageBuffer::Create(c.heldOutside));
        for (int32_t piece = 0; piece < 3; ++piece) Get(piece, 100);
        EXPECT_EQ(CDiskCache::GetCachedBytes(), c.piecesCached * kPiece) << c.heldOutside;
        EXPECT_LE(CPageBuffer::GetTotalBytes(), std::max<int64_t>(2 * kMiB, c.heldOutside))
            << c.heldOutside;
        held.Reset();
        ASSERT_TRUE(CDiskCache::MakeRoom(2 * kMiB, INT32_MAX));  // empties the cache
        ASSERT_EQ(CPageBuffer::GetTotalBytes(), 0);
    }
}

TEST_F(DiskCacheTest, AnEvictedPieceWhoseWritesAreQueuedFreesNoRoomUntilTheyAreDone) {
    ASSERT_TRUE(Get(0, 50));
    ASSERT_TRUE(Get(1, 100));
    CPageBufferRef job = CDiskCache::ShareBuffer(Store(), 0);  // as a queued write holds it
    ASSERT_TRUE(job);
    m_clock.Advance(30000);  // both idle; piece 0 is the most evictable
    // Evicting piece 0 frees nothing while the job holds it: piece 1 goes too.
    ASSERT_TRUE(Get(2, 100));
    EXPECT_FALSE(Cached(0));
    EXPECT_FALSE(Cached(1));
    EXPECT_EQ(CPageBuffer::GetTotalBytes(), 2 * kMiB);
    EXPECT_FALSE(Get(3, 50));  // piece 2 is in use and worth more
    job.Reset();               // the write is done
    EXPECT_TRUE(Get(3, 50));
    EXPECT_TRUE(Cached(2));
    EXPECT_EQ(CPageBuffer::GetTotalBytes(), 2 * kMiB);
}

TEST_F(DiskCacheTest, APieceReadElsewhereEntersAsARequestWouldAndTiesGoOldestFirst) {
    auto piece = [] { return CPageBufferRef::Adopt(CPageBuffer::Create(kPiece)); };
    const uint64_t diskReads = CDiskCache::GetCounters().diskReads;
    ASSERT_TRUE(CDiskCache::AdoptPiece(Store(), 0, 100, piece()));
    ASSERT_TRUE(CDiskCache::AdoptPiece(Store(), 1, 100, piece()));
    EXPECT_EQ(CDiskCache::GetCounters().diskReads, diskReads + 2 * 16384);
    EXPECT_EQ(CDiskCache::GetCachedBytes(), 2 * kMiB);
    // Cached already: nothing changes, nothing is counted.
    EXPECT_TRUE(CDiskCache::AdoptPiece(Store(), 1, 100, piece()));
    EXPECT_EQ(CDiskCache::GetEntryCount(), 2);
    EXPECT_EQ(CDiskCache::GetCounters().diskReads, diskReads + 2 * 16384);
    // A busier piece worth more stays: no room, nothing cached.
    EXPECT_FALSE(CDiskCache::AdoptPiece(Store(), 2, 50, piece()));
    EXPECT_FALSE(Cached(2));
    // Equal in priority and use: the one made first goes first, and its
    // buffer is handed back for the next read.
    CPageBufferRef freed;
    ASSERT_TRUE(CDiskCache::AdoptPiece(Store(), 2, 100, piece(), &freed));
    EXPECT_FALSE(Cached(0));
    EXPECT_TRUE(Cached(1));
    EXPECT_TRUE(Cached(2));
    EXPECT_TRUE(freed);
    EXPECT_EQ(CDiskCache::GetCachedBytes(), 2 * kMiB);
    ASSERT_TRUE(Get(3, 100));
    EXPECT_FALSE(Cached(1));
    EXPECT_TRUE(Cached(2));
}

TEST_F(DiskCacheTest, OldPiecesGoAboveTheFloorAndTheOptionsCallShrinksToTheLimit) {
    ASSERT_TRUE(Get(0, 100));
    m_clock.Advance(1000);
    ASSERT_TRUE(Get(1, 100));
    m_clock.Advance(121000);
    // Under the limit, but at least the floor is cached and piece 0 is old.
    ASSERT_TRUE(Get(1, 100));  // a hit keeps piece 1 young
    EXPECT_TRUE(CDiskCache::MakeRoom(0, 100));
    EXPECT_FALSE(Cached(0));
    EXPECT_TRUE(Cached(1));
    // New settings: everything goes, whatever its priority.
    ASSERT_TRUE(Get(2, INT32_MAX - 1));
    m_settings.Set(Setting::DiskCacheMaxSizeMB, 0);
    m_settings.Set(Setting::DiskCacheMinSizeMB, 0);
    EXPECT_TRUE(CDiskCache::MakeRoom(0, INT32_MAX));
    EXPECT_EQ(CDiskCache::GetCachedBytes(), 0);
}

TEST_F(DiskCacheTest, WithTheCacheOffEverythingGoesToDisk) {
    m_settings.Set(Setting::DiskCacheMinSizeMB, 0);
    const DiskCacheCounters before = CDiskCache::GetCounters();
    Feed(0);
    Settle();
    EXPECT_EQ(Status(0), piece_state::kHave);
    EXPECT_EQ(CDiskCache::GetEntryCount(), 0);
    uint8_t* slot = nullptr;
    // No destination and nothing cached: refused without reading.
    EXPECT_FALSE(CDiskCache::Read(Store(), slot, 0, 0, kBlockSize, 100));
    std::string copy(kBlockSize, '\0');
    slot = reinterpret_cast<uint8_t*>(copy.data());
    EXPECT_TRUE(CDiskCache::Read(Store(), slot, 0, 0, kBlockSize, 100));
    EXPECT_EQ(copy, m_data.substr(0, kBlockSize));
    const DiskCacheCounters after = CDiskCache::GetCounters();
    EXPECT_EQ(after.diskWrites - before.diskWrites, 64u * 16384u);
    EXPECT_EQ(after.writeRequests - before.writeRequests, 64u * 16384u);
    // The check read the piece twice (no cached copy, then into a buffer).
    EXPECT_EQ(after.readRequests - before.readRequests, 4u * 16384u);
    EXPECT_EQ(CDiskCache::GetEntryCount(), 0);
}

TEST_F(DiskCacheTest, VerifiedPiecesNobodyReadIsKeptOnlyUpToTheFloorWhileTheCacheChoosesItsSize) {
    // A download: pieces arrive, are verified and written; none is read.
    // Well under the ceiling, the cache keeps at most its floor (1 MiB) of
    // them and the oldest goes, its buffer serving the next piece; a piece
    // read since its write is an upload's and stays.
    m_settings.Set(Setting::DiskCacheMaxSizeMB, 5);
    const auto download = [&](int32_t piece) {
        ASSERT_EQ(Feed(piece), (std::vector<BlockWriteResult>(64, BlockWriteResult::kStored)));
        Settle();
        ASSERT_EQ(Status(piece), piece_state::kHave);
    };
    for (const bool autoResize : {true, false}) {
        SCOPED_TRACE(autoResize);
        m_settings.Set(Setting::AutoResizeCache, autoResize ? 1 : 0);
        MakeTorrent(RandomBytes(6 * kPiece, 3), kPiece, {6 * kPiece});
        ASSERT_TRUE(m_storage->Open());
        download(0);
        download(1);
        EXPECT_TRUE(Cached(0));  // 1 MiB of spent pieces: the floor
        download(2);
        EXPECT_EQ(Cached(0), !autoResize);
        EXPECT_TRUE(Cached(1));
        uint8_t* slot = nullptr;
        ASSERT_EQ(Store().ReadBlock(1, 0, 16384, 100, slot), BlockReadResult::kDone);
        ASSERT_NE(slot, nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(slot), 16384),
                  PieceData(1).substr(0, 16384));
        download(3);
        download(4);
        EXPECT_TRUE(Cached(1));  // read for an upload
        EXPECT_EQ(Cached(2), !autoResize);
        EXPECT_TRUE(Cached(4));
        EXPECT_EQ(CDiskCache::GetCachedBytes(), (autoResize ? 3 : 5) * kMiB);
        // An evicted piece is served from the disk as before.
        slot = nullptr;
        ASSERT_EQ(Store().ReadBlock(0, 16384, 16384, 100, slot), BlockReadResult::kDone);
        ASSERT_NE(slot, nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(slot), 16384),
                  PieceData(0).substr(16384, 16384));
        m_storage.reset();
        ASSERT_TRUE(CDiskCache::MakeRoom(5 * kMiB, INT32_MAX));
    }
}
