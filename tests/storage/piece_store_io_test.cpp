// Block reads and writes through the cache and the workers, verification,
// and the placement of pieces as they are first written.
// ctest-labels: tsan
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <thread>
#include <set>
#include <mutex>
#include <functional>

#include "core/paths.h"
#include "platform/atomic_file.h"
#include "platform/clock.h"
#include "platform/file_handle.h"
#include "platform/sync.h"
#include "storage/journal_sync.h"
#include "tests/storage/storage_io_fixture.h"

using storagetest::RandomBytes;
using storagetest::ReadAll;
namespace ps = piece_state;

namespace {

constexpr int32_t kPiece = 32768;  // two blocks

// Holds the disk-write worker at its next write until released.
platform::CEvent g_writeGate(true, true);
std::atomic<int64_t> g_failFrom{-1};  // file offsets whose writes fail
std::atomic<int64_t> g_failTo{-1};
std::atomic<int> g_failures{0};
// The failing writes report success without writing, as a failing disk may.
std::atomic<bool> g_loseWrites{false};
// Writes that reach file offsets in [from, to) wait for this gate.
platform::CEvent g_rangeGate(true, true);
std::atomic<int64_t> g_holdFrom{-1};
std::atomic<int64_t> g_holdTo{-1};
// The placement journal's syncs so far, and how many there had been when
// the first write reached file offsets in [from, to).
std::atomic<int> g_journalSyncs{0};
std::atomic<bool> g_journalSyncedHere{false};
std::thread::id g_testThread;
std::atomic<int64_t> g_watchFrom{-1};
std::atomic<int64_t> g_watchTo{-1};
std::atomic<int> g_syncsAtWatchedWrite{-1};

void CountJournalSync(const std::string&) {
    ++g_journalSyncs;
    if (std::this_thread::get_id() == g_testThread) g_journalSyncedHere = true;
}

int GateHook(platform::FileFaultOp op, const std::string& path, int64_t offset, int64_t length) {
    if (op != platform::FileFaultOp::Write) return 0;
    if (path.size() >= 7 && path.compare(path.size() - 7, 7, "blocker") == 0) g_writeGate.Wait();
    if (offset < g_holdTo.load() && offset + length > g_holdFrom.load()) g_rangeGate.Wait();
    if (offset < g_watchTo.load() && offset + length > g_watchFrom.load()) {
        int none = -1;
        g_syncsAtWatchedWrite.compare_exchange_strong(none, g_journalSyncs.load());
    }
    if (offset < g_failTo.load() && offset + length > g_failFrom.load()) {
        ++g_failures;
        return g_loseWrites ? platform::kFaultLoseWrite : EIO;
    }
    return 0;
}

class PieceStoreIoTest : public storagetest::StorageIoTest {
protected:
    void SetUp() override {
        g_writeGate.Set();
        g_rangeGate.Set();
        g_holdFrom = -1;
        g_holdTo = -1;
        g_watchFrom = -1;
        g_watchTo = -1;
        g_syncsAtWatchedWrite = -1;
        g_journalSyncs = 0;
        g_journalSyncedHere = false;
        g_testThread = std::this_thread::get_id();
        CJournalSync::SetSyncHookForTest(CountJournalSync);
        g_failFrom = -1;
        g_failTo = -1;
        g_failures = 0;
        g_loseWrites = false;
        platform::SetFileFaultHookForTest(GateHook);
    }
    void TearDown() override {
        g_writeGate.Set();
        g_rangeGate.Set();
        m_storage.reset();
        GetWriteWorker()->WaitForJobs(&m_blocker, -1);
        platform::SetFileFaultHookForTest(nullptr);
        CJournalSync::SetSyncHookForTest(nullptr);
    }

    CFileSet m_blocker;

    // Every thread of the disk-write worker stalls on a job of another
    // torrent until the gate opens; this torrent's jobs queue up behind them.
    void HoldWriteWorker() {
        g_writeGate.Reset();
        if (m_blocker.GetFileCount() == 0) {
            m_blocker.AppendFile("blocker", 4096);
            m_blocker.SetSaveLocation(m_dir / "blocker");
            ASSERT_TRUE(m_blocker.PrepareFiles());
        }
        for (int i = 0; i < kWriteThreads; ++i) {
            WriteJob job;
            job.owner = &m_blocker;
            job.offset = 16 * i;  // apart, so that they do not wait for each other
            job.length = 16;
            job.buffer = CPageBufferRef::Adopt(CPageBuffer::Create(16));
            job.data = job.buffer.GetData();
            ASSERT_TRUE(GetWriteWorker()->Push(std::move(job)));
        }
    }

    void OpenSingle(int32_t pieces, int32_t pieceLength = kPiece) {
        MakeTorrent(RandomBytes(static_cast<size_t>(pieces) * pieceLength, 7), pieceLength,
                    {static_cast<int64_t>(pieces) * pieceLength});
        ASSERT_TRUE(m_storage->Open());
    }

    std::string Have() {
        CXmlDocument doc;
        EXPECT_TRUE(doc.LoadXml("<Varnowen/>"));
        Store().GetResumeData().Save(doc, doc.GetRootElement());
        XmlNode node;
        EXPECT_TRUE(doc.SelectSingleNode("//Varnowen[0]/BitFieldStatus[0]/BitField[0]", node));
        std::string text;
        XmlGetText(node, text);
        return text;
    }
};

}  // namespace

TEST_F(PieceStoreIoTest, StoresVerifiedPiecesAndCountsThemOnlyOnceTheirWritesCameBack) {
    OpenSingle(4);
    HoldWriteWorker();
    for (int32_t piece : {0, 1}) {
        EXPECT_EQ(Feed(piece), (std::vector<BlockWriteResult>(2, BlockWriteResult::kStored)));
    }
    Store().WaitHashJobs(-1);
    Store().CollectHashResults();
    // Verified, but still in the queue: not announced, not served from disk,
    // and not claimed by the status file.
    EXPECT_EQ(Status(0), ps::kHave);
    EXPECT_TRUE(Store().IsPieceWritePending(0));
    EXPECT_TRUE(m_owner.completed.empty());
    EXPECT_EQ(m_storage->GetBitFieldBytes(), std::string(1, '\0'));
    EXPECT_EQ(Have(), "00");
    g_writeGate.Set();
    Settle();
    EXPECT_FALSE(Store().IsPieceWritePending(0));
    EXPECT_EQ(m_owner.completed, (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(m_owner.announced, (std::vector<bool>{true, true}));
    EXPECT_EQ(Have(), "c0");
    EXPECT_EQ(static_cast<uint8_t>(m_storage->GetBitFieldBytes()[0]), 0xC0);
    m_storage->Close();
    EXPECT_EQ(ReadAll(m_dir / "t.vn!").substr(0, 2 * kPiece), m_data.substr(0, 2 * kPiece));
    EXPECT_EQ(CDiskCache::GetEntryCount(), 0);
}

TEST_F(PieceStoreIoTest, WhileWritesQueueThePageBuffersStayNearTheCacheAndTheDataArrives) {
    // A peer faster than the disk: it sends while the backlog test lets it,
    // and the disk-write worker is held until the peer has to stop.
    constexpr int64_t kMiB = 1048576;
    constexpr int32_t kPieces = 160;  // 5 MiB against a cache of 1 MiB
    m_settings.Set(Setting::DiskCacheMinSizeMB, 1);
    m_settings.Set(Setting::DiskCacheMaxSizeMB, 1);
    OpenSingle(kPieces);
    const int64_t base = CPageBuffer::GetTotalBytes();
    int32_t stops = 0;
    HoldWriteWorker();
    for (int32_t piece = 0; piece < kPieces;) {
        if (!m_storage->IsWriteBacklogLow()) {
            ++stops;
            g_writeGate.Set();
            Settle();
            HoldWriteWorker();
            continue;
        }
        ASSERT_EQ(Feed(piece), (std::vector<BlockWriteResult>(2, BlockWriteResult::kStored)));
        ++piece;
        // The cache, the backlog that never stops a request, and the piece
        // just received.
        ASSERT_LE(CPageBuffer::GetTotalBytes() - base, 1 * kMiB + 2 * kMiB + kPiece) << piece;
    }
    EXPECT_GT(stops, 0);
    g_writeGate.Set();
    Settle();
    EXPECT_EQ(m_owner.completed.size(), size_t(kPieces));
    m_storage->Close();
    const std::string stored = ReadAll(m_dir / "t");  // complete: named as it is meant to be
    EXPECT_EQ(stored.size(), m_data.size());
    for (size_t at = 0; at < m_data.size(); at += kBlockSize) {
        if (stored.compare(at, kBlockSize, m_data, at, kBlockSize) != 0) ADD_FAILURE() << "block at " << at;
    }
}

// Verified pieces whose final writes wait stay in the cache: the writes
// they wait for count in the backlog all the same, so a peer faster than
// the disk is held back at 30 MiB queued, not once the cache is full.
TEST_F(PieceStoreIoTest, QueuedFinalWritesOfCachedPiecesCountInTheBacklog) {
    constexpr int64_t kMiB = 1048576;
    constexpr int32_t kPieceBytes = int32_t(kMiB);
    OpenSingle(48, kPieceBytes);
    const int64_t base = CPageBuffer::GetTotalBytes();
    HoldWriteWorker();
    int32_t piece = 0;
    while (m_storage->IsWriteBacklogLow() && piece < 48) {
        Feed(piece++);
        Store().WaitHashJobs(-1);
        Store().CollectHashResults();  // verified: its final write queued
    }
    EXPECT_LT(piece, 48);
    EXPECT_GE(GetQueuedWriteBytes(), 30 * kMiB);
    EXPECT_LE(GetQueuedWriteBytes(), 31 * kMiB + kPieceBytes);
    EXPECT_LE(CPageBuffer::GetTotalBytes() - base, 32 * kMiB);
    g_writeGate.Set();
    Settle();
    EXPECT_EQ(GetQueuedWriteBytes(), 0);
    EXPECT_TRUE(m_storage->IsWriteBacklogLow());
    EXPECT_EQ(m_owner.completed.size(), size_t(piece));
}

TEST_F(PieceStoreIoTest, WriteCodesForUnrequestedDuplicateAndLastOutstandingBlocks) {
    OpenSingle(2);
    const auto* data = reinterpret_cast<const uint8_t*>(m_data.data());
    // No block map, or a range that is no block of ours.
    EXPECT_EQ(Store().WriteBlock(data, 0, 0, kBlockSize, 1), BlockWriteResult::kNoSuchBlock);
    Request(0);
    EXPECT_EQ(Store().WriteBlock(data, 0, 1, kBlockSize, 1), BlockWriteResult::kNoSuchBlock);
    EXPECT_EQ(Store().WriteBlock(data, 0, 0, 100, 1), BlockWriteResult::kNoSuchBlock);
    EXPECT_EQ(Store().WriteBlock(data, 0, 0, kBlockSize, 1), BlockWriteResult::kStored);
    // The same block again: it holds data and was not asked for again.
    EXPECT_EQ(Store().WriteBlock(data, 0, 0, kBlockSize, 1), BlockWriteResult::kUnexpected);
    EXPECT_EQ(Status(0), ps::kDownloading);

    // Only one of two blocks asked for: once it is in, nothing is
    // outstanding and the piece is no longer downloading.
    CPieceBlocks* blocks = Store().CreateBlockMap(1);
    blocks->SetState(0, CPieceBlocks::kRequested);
    Store().SetPieceStatus(1, ps::kDownloading);
    EXPECT_EQ(Store().WriteBlock(data + kPiece, 1, 0, kBlockSize, 1), BlockWriteResult::kStored);
    EXPECT_EQ(Status(1), ps::kMissing);
    EXPECT_EQ(Store().WriteBlock(data + kPiece, 1, kBlockSize, kBlockSize, 1),
              BlockWriteResult::kUnexpected);
}

TEST_F(PieceStoreIoTest, WithoutTheCacheCompletePiecesWaitForTheirWritesBeforeTheCheck) {
    m_settings.Set(Setting::DiskCacheMinSizeMB, 0);
    OpenSingle(2);
    const uint64_t diskWritesBefore = CDiskCache::GetCounters().diskWrites;
    HoldWriteWorker();
    Feed(0);
    // Its blocks went to write jobs that are still queued: the piece is not
    // read back before they have landed.
    EXPECT_EQ(Store().GetPendingVerifications(), (std::vector<int32_t>{0}));
    EXPECT_EQ(Store().GetBlockMap(0)->GetState(0), CPieceBlocks::kWriting);
    g_writeGate.Set();
    Settle();
    EXPECT_EQ(Status(0), ps::kHave);
    EXPECT_TRUE(Store().GetPendingVerifications().empty());
    EXPECT_EQ(CDiskCache::GetEntryCount(), 0);
    EXPECT_EQ(CDiskCache::GetCounters().diskWrites - diskWritesBefore, 2u * 16384u);
    EXPECT_EQ(m_owner.completed, (std::vector<int32_t>{0}));
}

TEST_F(PieceStoreIoTest, APieceIsCheckedOnlyWithTheWritesThatFinishedMeanwhileCollected) {
    OpenSingle(3);
    CFileSet* files = &Store().GetFileSet();
    // Piece 0 verified; its writes go to disk and are collected later.
    Feed(0);
    Store().WaitHashJobs(-1);
    Store().CollectHashResults();
    ASSERT_EQ(Status(0), ps::kHave);
    // Piece 1's first block leaves the cache on its way to disk (as the
    // cache makes room) and its write stalls; the second block comes.
    g_rangeGate.Reset();
    g_holdFrom = kPiece;
    g_holdTo = kPiece + kBlockSize;
    Request(1);
    const auto* data = reinterpret_cast<const uint8_t*>(m_data.data()) + kPiece;
    ASSERT_EQ(Store().WriteBlock(data, 1, 0, kBlockSize, 100000), BlockWriteResult::kStored);
    ASSERT_TRUE(CDiskCache::FlushPiece(Store(), 1, false));
    CDiskCache::DropPiece(Store(), 1, false);
    ASSERT_EQ(Store().WriteBlock(data + kBlockSize, 1, kBlockSize, kBlockSize, 100000),
              BlockWriteResult::kStored);
    ASSERT_EQ(Store().GetPendingVerifications(), (std::vector<int32_t>{1}));
    Store().WaitWriteJobs(0);
    // While piece 0's results are taken, piece 1's write finishes too.
    m_owner.onComplete = [files](int32_t piece) {
        if (piece != 0) return;
        g_rangeGate.Set();
        GetWriteWorker()->WaitForJobs(files, 1);
    };
    Store().SubmitPendingVerifications();
    g_rangeGate.Set();
    Settle();
    EXPECT_TRUE(m_owner.hashFailed.empty());
    EXPECT_EQ(Status(1), ps::kHave);
    EXPECT_EQ(m_owner.completed, (std::vector<int32_t>{0, 1}));
}

TEST_F(PieceStoreIoTest, APieceThatFailsItsCheckIsMissingAndItsCachedBytesGo) {
    OpenSingle(2);
    const std::string bad = RandomBytes(kPiece, 99);
    Feed(1, 100000, &bad);
    Settle();
    EXPECT_EQ(Status(1), ps::kMissing);
    EXPECT_EQ(Store().GetBlockMap(1), nullptr);
    EXPECT_EQ(m_owner.hashFailed, (std::vector<int32_t>{1}));
    EXPECT_EQ(Store().GetPieceState(1) & ps::kCached, 0);
    EXPECT_TRUE(m_owner.completed.empty());
    // Downloaded again, it passes.
    Feed(1);
    Settle();
    EXPECT_EQ(Status(1), ps::kHave);
}

TEST_F(PieceStoreIoTest, AFailedWriteNeverLeavesAPieceHad) {
    OpenSingle(2);
    g_failFrom = 0;
    g_failTo = kPiece;
    Feed(0);
    Settle();
    EXPECT_GT(g_failures.load(), 0);
    EXPECT_FALSE(IsPieceHad(Store().GetPieceState(0)));
    EXPECT_TRUE(m_owner.completed.empty());
    EXPECT_EQ(Have(), "00");
    EXPECT_NE(Store().GetFileFault().code, StorageFault::kNone);
}

TEST_F(PieceStoreIoTest, ReadsForUploadComeFromTheCacheAndCheckUncheckedPiecesFirst) {
    MakeTorrent(RandomBytes(3 * kPiece, 3), kPiece, {3 * kPiece});
    // Pieces 0 and 1 are on disk; 1 is damaged. All are taken as present.
    std::string onDisk = m_data;
    onDisk[kPiece + 5] ^= 1;
    ASSERT_TRUE(platform::WriteFileAtomic(m_dir / "t", onDisk));
    NewStorage();
    m_storage->MarkAllPiecesHave(false);
    ASSERT_TRUE(m_storage->Open());
    ASSERT_EQ(Status(0), ps::kHaveUnchecked);

    uint8_t* slot = nullptr;
    EXPECT_EQ(Store().ReadBlock(0, kBlockSize, kBlockSize, 5000, slot), BlockReadResult::kDone);
    EXPECT_EQ(Status(0), ps::kHave);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(slot), kBlockSize),
              m_data.substr(kBlockSize, kBlockSize));
    std::string copy(100, '\0');
    slot = reinterpret_cast<uint8_t*>(copy.data());
    EXPECT_EQ(Store().ReadBlock(0, 10, 100, 5000, slot), BlockReadResult::kDone);
    EXPECT_EQ(copy, m_data.substr(10, 100));

    slot = nullptr;
    EXPECT_EQ(Store().ReadBlock(1, 0, kBlockSize, 5000, slot), BlockReadResult::kCheckFailed);
    EXPECT_EQ(Status(1), ps::kMissing);
    EXPECT_EQ(m_owner.hashFailed, (std::vector<int32_t>{1}));
    EXPECT_EQ(Store().ReadBlock(1, 0, kBlockSize, 5000, slot), BlockReadResult::kNotServable);
    EXPECT_EQ(Store().ReadBlock(7, 0, kBlockSize, 5000, slot), BlockReadResult::kNotServable);
    EXPECT_FALSE(m_storage->IsPieceServable(7));
    EXPECT_FALSE(m_storage->IsPieceServable(-1));
}

namespace {

// Reads of the torrent's file: the threads they ran on, a gate that holds
// them, and a failure to give.
std::mutex g_readLock;
std::set<std::thread::id> g_readThreads;
platform::CEvent g_readGate(true, true);
std::atomic<int> g_readError{0};

int ReadHook(platform::FileFaultOp op, const std::string& path, int64_t, int64_t) {
    if (op != platform::FileFaultOp::Read || path.size() < 2 ||
        path.compare(path.size() - 2, 2, "/t") != 0) {
        return 0;
    }
    {
        std::lock_guard<std::mutex> guard(g_readLock);
        g_readThreads.insert(std::this_thread::get_id());
    }
    g_readGate.Wait();
    return g_readError.load();
}

class ReadAheadTest : public PieceStoreIoTest {
protected:
    void SetUp() override {
        PieceStoreIoTest::SetUp();
        m_settings.Set(Setting::DiskCacheMinSizeMB, 6);
        m_settings.Set(Setting::EnableReadCache, 1);
        MakeTorrent(RandomBytes(8 * kPiece, 5), kPiece, {8 * kPiece});
        ASSERT_TRUE(platform::WriteFileAtomic(m_dir / "t", m_data));
        NewStorage();
        m_storage->MarkAllPiecesHave(true);
        ASSERT_TRUE(m_storage->Open());
        g_readGate.Set();
        g_readError = 0;
        ClearReadThreads();
        platform::SetFileFaultHookForTest(ReadHook);
    }
    void TearDown() override {
        g_readGate.Set();
        PieceStoreIoTest::TearDown();
    }
    static void ClearReadThreads() {
        std::lock_guard<std::mutex> guard(g_readLock);
        g_readThreads.clear();
    }
    static std::set<std::thread::id> ReadThreads() {
        std::lock_guard<std::mutex> guard(g_readLock);
        return g_readThreads;
    }
    bool Cached(int32_t piece) const {
        return (Store().GetPieceState(piece) & ps::kCached) != 0;
    }
    void Collect() {
        Store().WaitReadJobs(-1);
        Store().CollectReadResults();
    }
};

}  // namespace

TEST_F(ReadAheadTest, AnUncachedPieceIsReadOnTheWorkerAndServedFromTheCacheAfterTheWakeUp) {
    g_readGate.Reset();
    EXPECT_TRUE(Store().WaitsForRead(2, 5000));
    EXPECT_TRUE(Store().IsReadingAhead(2));
    // Asked again while under way: still waiting, one read.
    EXPECT_TRUE(Store().WaitsForRead(2, 5000));
    EXPECT_FALSE(Cached(2));
    EXPECT_TRUE(m_owner.readable.empty());
    const uint64_t diskReads = CDiskCache::GetCounters().diskReads;
    g_readGate.Set();
    Collect();
    EXPECT_EQ(m_owner.readable, (std::vector<int32_t>{2}));
    EXPECT_TRUE(Cached(2));
    EXPECT_FALSE(Store().IsReadingAhead(2));
    EXPECT_EQ(CDiskCache::GetCounters().diskReads, diskReads + 16384);

    EXPECT_FALSE(Store().WaitsForRead(2, 5000));
    std::string copy(kBlockSize, '\0');
    uint8_t* slot = reinterpret_cast<uint8_t*>(copy.data());
    EXPECT_EQ(Store().ReadBlock(2, kBlockSize, kBlockSize, 5000, slot), BlockReadResult::kDone);
    EXPECT_EQ(copy, PieceData(2).substr(kBlockSize, kBlockSize));
    // Served from memory: no further read, and none ever on this thread.
    EXPECT_EQ(CDiskCache::GetCounters().diskReads, diskReads + 16384);
    const std::set<std::thread::id> threads = ReadThreads();
    EXPECT_EQ(threads.size(), 1u);
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
}

TEST_F(ReadAheadTest, AFailedReadTakesTheUsualErrorPathWhereTheRequestIsServed) {
    g_readError = EIO;
    EXPECT_TRUE(Store().WaitsForRead(1, 5000));
    Collect();
    EXPECT_EQ(m_owner.readable, (std::vector<int32_t>{1}));
    EXPECT_FALSE(Cached(1));
    EXPECT_EQ(Store().GetFileFault().code, StorageFault::kNone);
    // Not read ahead again: the request reads where it is, and fails as a
    // read that fails there always did.
    EXPECT_FALSE(Store().WaitsForRead(1, 5000));
    uint8_t* slot = nullptr;
    EXPECT_EQ(Store().ReadBlock(1, 0, kBlockSize, 5000, slot), BlockReadResult::kFailed);
    EXPECT_FALSE(Cached(1));
    EXPECT_NE(Store().GetFileFault().code, StorageFault::kNone);
}

TEST_F(ReadAheadTest, PiecesThatAreNotReadAhead) {
    using Arrange = std::function<void(storagetest::CTestSettings&, CPieceStore&)>;
    struct Case {
        const char* what;
        Arrange arrange;
        int32_t piece;
    } cases[] = {
        {"the cache off",
         [](storagetest::CTestSettings& settings, CPieceStore&) {
             settings.Set(Setting::DiskCacheMinSizeMB, 0);
         },
         0},
        {"the read cache off",
         [](storagetest::CTestSettings& settings, CPieceStore&) {
             settings.Set(Setting::EnableReadCache, 0);
         },
         0},
        {"unchecked (checked where it is served)",
         [](storagetest::CTestSettings&, CPieceStore& store) {
             store.SetPieceStatus(0, ps::kHaveUnchecked);
         },
         0},
        {"missing",
         [](storagetest::CTestSettings&, CPieceStore& store) {
             store.SetPieceStatus(0, ps::kMissing);
         },
         0},
        {"cached already",
         [](storagetest::CTestSettings&, CPieceStore& store) {
             uint8_t* slot = nullptr;
             EXPECT_EQ(store.ReadBlock(0, 0, kBlockSize, 5000, slot), BlockReadResult::kDone);
         },
         0},
        {"outside the torrent", [](storagetest::CTestSettings&, CPieceStore&) {}, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        c.arrange(m_settings, Store());
        EXPECT_FALSE(Store().WaitsForRead(c.piece, 5000));
        EXPECT_FALSE(Store().ReadAhead(c.piece, 5000));
        EXPECT_FALSE(Store().IsReadingAhead(c.piece));
    }
}

TEST_F(ReadAheadTest, AtMostAFewReadsAreUnderWayAndTheNextRequestWaitsForOne) {
    g_readGate.Reset();
    const auto reads = static_cast<int32_t>(CPieceStore::kMaxReadsAhead);
    for (int32_t piece = 0; piece < reads; ++piece) EXPECT_TRUE(Store().ReadAhead(piece, 5000));
    EXPECT_FALSE(Store().ReadAhead(reads, 5000));
    // Its request waits for one of them to end instead of reading here.
    EXPECT_TRUE(Store().WaitsForRead(reads, 5000));
    EXPECT_FALSE(Store().IsReadingAhead(reads));
    g_readGate.Set();
    Collect();
    EXPECT_EQ(m_owner.readable.size(), CPieceStore::kMaxReadsAhead);
    EXPECT_TRUE(Store().WaitsForRead(reads, 5000));
    EXPECT_TRUE(Store().IsReadingAhead(reads));
    Collect();
    EXPECT_TRUE(Cached(reads));
    // Stopping drops what the cache holds of the store.
    m_storage->Close();
    EXPECT_EQ(CDiskCache::GetEntryCount(), 0);
}

// Pieces of 4 MiB in a 42 MiB and a 6 MiB file: a piece written far beyond
// the end of what is written goes to a slot nearer to it.
class StorePlacementTest : public PieceStoreIoTest {
protected:
    static constexpr int32_t kBig = 4194304;
    void SetUp() override { Open({42LL * 1048576, 6LL * 1048576}); }
    void Open(const std::vector<int64_t>& files) {
        PieceStoreIoTest::SetUp();
        // A clock of its own, minutes after the last test's: the growth rate
        // of earlier files is forgotten, so the steps are the long ones.
        static uint32_t tick = 1000;
        tick += 600000;
        m_clock.SetTick(tick);
        platform::SetClock(&m_clock);
        int64_t total = 0;
        for (const int64_t size : files) total += size;
        MakeTorrent(RandomBytes(size_t(total), uint32_t(files.size()) + 10), kBig, files);
        Store().GetPlacement().SetStatusFilePath(m_dir / "status.xml");
        ASSERT_TRUE(m_storage->Open());
    }
    void TearDown() override {
        PieceStoreIoTest::TearDown();
        platform::SetClock(nullptr);
    }

    platform::CFakeClock m_clock{1000};
};

TEST_F(StorePlacementTest, APieceFarAheadTakesANearerSlotAndIsMovedHomeWhenItsSlotIsWanted) {
    Feed(10);
    Settle();
    ASSERT_EQ(Status(10), ps::kHave);
    // The growth step from an empty file is 8 pieces.
    const int32_t slot = Store().GetPlacement().GetSlotOfPiece(10);
    EXPECT_EQ(slot, 8);
    EXPECT_EQ(ReadSlot(slot), PieceData(10));
    // Its part in the second file is also written where it belongs.
    EXPECT_EQ(ReadAll(m_dir / "t/f1.vn!").substr(0, 2 * 1048576),
              m_data.substr(42LL * 1048576, 2 * 1048576));

    // The piece whose home that slot is comes: piece 10 moves home first,
    // and is journalled, with the slot it goes to, so that an older status
    // file is not trusted about it.
    Feed(slot);
    Settle();
    EXPECT_EQ(Status(slot), ps::kHave);
    EXPECT_EQ(Status(10), ps::kHave);
    EXPECT_EQ(Store().GetPlacement().GetSlotOfPiece(slot), slot);
    EXPECT_EQ(Store().GetPlacement().GetSlotOfPiece(10), 10);
    EXPECT_EQ(ReadSlot(slot), PieceData(slot));
    EXPECT_EQ(ReadSlot(10), PieceData(10));
    EXPECT_EQ(storagetest::CheckedLines(Store().GetPlacement().GetJournalPath()),
              (std::vector<std::string>{"status -", "10@10", "end 1"}));

    // The last slot is never given to another piece.
    Feed(11);
    Settle();
    EXPECT_EQ(Store().GetPlacement().GetSlotOfPiece(11), 11);
}

// The writer may lag behind the pieces: what is queued counts as written,
// so a piece within a step of where the file will end goes home, where
// otherwise it would take a nearer slot and be moved again later.
TEST_F(StorePlacementTest, QueuedWritesCountAsWrittenWherePiecesArePlaced) {
    HoldWriteWorker();
    for (const int32_t piece : {0, 1, 2, 10}) {
        Feed(piece);
        Store().WaitHashJobs(-1);
        Store().CollectHashResults();
    }
    // 12 MiB queued, nothing written yet: 10 lies within the 32 MiB step.
    EXPECT_EQ(Store().GetFileSet().GetFile(0)->GetWrittenExtent(), 0);
    EXPECT_EQ(Store().GetPlacement().GetSlotOfPiece(10), 10);
    g_writeGate.Set();
    Settle();
    for (const int32_t piece : {0, 1, 2, 10}) {
        EXPECT_EQ(Status(piece), ps::kHave) << piece;
        EXPECT_EQ(ReadSlot(piece), PieceData(piece)) << piece;
    }
    EXPECT_EQ(m_owner.completed.size(), 4u);
}

TEST_F(StorePlacementTest, APieceWhoseMoveFailsIsMissingNotHad) {
    Feed(10);
    Settle();
    const int32_t slot = Store().GetPlacement().GetSlotOfPiece(10);
    ASSERT_LT(slot, 10);
    // Writes to piece 10's home are lost: its move there fails its
    // read-back.
    g_loseWrites = true;
    g_failFrom = 40LL * 1048576;
    g_failTo = 42LL * 1048576;
    Feed(slot);
    Settle();
    EXPECT_GT(g_failures.load(), 0);
    EXPECT_EQ(Status(slot), ps::kHave);
    EXPECT_EQ(ReadSlot(slot), PieceData(slot));
    EXPECT_FALSE(IsPieceHad(Store().GetPieceState(10)));
    EXPECT_EQ(m_owner.completed, (std::vector<int32_t>{10, slot}));
}

// Once the journal exists, a move's entry is appended at once but synced
// by the disk-write worker just before the newcomer's bytes overwrite the
// slot it took back: the engine thread does not wait for that sync.
class JournalSyncTest : public StorePlacementTest {
protected:
    void SetUp() override { Open({96LL * 1048576}); }
};

TEST_F(JournalSyncTest, AMovesAppendIsSyncedByTheWriterBeforeItsSlotIsOverwritten) {
    Feed(10);  // far ahead: slot 8
    Settle();
    Feed(8);  // 10 goes home; the first entry writes the journal whole
    Settle();
    ASSERT_EQ(storagetest::CheckedLines(Store().GetPlacement().GetJournalPath()),
              (std::vector<std::string>{"status -", "10@10", "end 1"}));
    Feed(20);
    Settle();
    const int32_t slot = Store().GetPlacement().GetSlotOfPiece(20);
    ASSERT_LT(slot, 20);
    g_watchFrom = int64_t(slot) * kBig;
    g_watchTo = int64_t(slot + 1) * kBig;
    Feed(slot);  // 20 goes home: an appended entry
    Settle();
    EXPECT_EQ(storagetest::CheckedLines(Store().GetPlacement().GetJournalPath()),
              (std::vector<std::string>{"status -", "10@10", "20@20", "end 2"}));
    EXPECT_GE(g_syncsAtWatchedWrite.load(), 1);
    EXPECT_FALSE(g_journalSyncedHere.load());
    for (const int32_t piece : {8, 10, slot, 20}) {
        EXPECT_EQ(Status(piece), ps::kHave) << piece;
        EXPECT_EQ(ReadSlot(piece), PieceData(piece)) << piece;
    }
}
