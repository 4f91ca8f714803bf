// The record of pieces verified since the last status file: written in
// batches only after their data is synced, replayed after a crash (each
// piece verified again), cut at a torn or damaged line, folded into the next
// status file, and keeping the files' times current for the change test.
// ctest-labels: tsan
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/crypto_helpers.h"
#include "core/encoding.h"
#include "core/paths.h"
#include "platform/atomic_file.h"
#include "platform/clock.h"
#include "platform/sync.h"
#include "tests/storage/storage_io_fixture.h"

using storagetest::RandomBytes;
using storagetest::ReadAll;
namespace ps = piece_state;

namespace {

constexpr int32_t kPiece = 32768;

// A record line as the store writes it.
std::string Line(const std::string& body) {
    return HexEncode(Sha1Digest(body).substr(0, 8)) + " " + body + "\n";
}

class VerifiedRecordTest : public storagetest::StorageIoTest {
protected:
    void SetUp() override {
        platform::SetClock(&m_clock);
        // Eight pieces over two files; piece 3 lies in both.
        MakeTorrent(RandomBytes(8 * kPiece, 9), kPiece, {3 * kPiece + 100, 5 * kPiece - 100});
        Store().GetPlacement().SetStatusFilePath(StatusPath());
        ASSERT_TRUE(m_storage->Open());
        m_emptyStatus = SaveStatusFile();
    }
    void TearDown() override {
        CVerifiedRecord::SetSyncHookForTest({});
        m_storage.reset();
        platform::SetClock(nullptr);
    }

    std::string StatusPath() const { return m_dir / "status.xml"; }
    std::string File(const std::string& name) const { return m_dir / ("t/" + name); }
    std::string Record() const { return StatusPath() + ".verified"; }

    // The status file as the task writes it; its text.
    std::string SaveStatusFile() {
        CXmlDocument doc;
        EXPECT_TRUE(doc.LoadXml("<Varnowen/>"));
        EXPECT_TRUE(m_storage->SaveResumeData(doc, doc.GetRootElement()));
        EXPECT_TRUE(m_storage->WriteStatusFile(doc));
        return doc.GetXml();
    }

    void Download(std::initializer_list<int32_t> pieces) {
        for (const int32_t piece : pieces) Feed(piece);
        Settle();
    }

    // The process dies (nothing saved) and starts again from `status`.
    void CrashAndRestart(const std::string& status) {
        NewStorage(false);
        Store().GetPlacement().SetStatusFilePath(StatusPath());
        CXmlDocument doc;
        ASSERT_TRUE(doc.LoadXml(status));
        ASSERT_TRUE(m_storage->LoadResumeData(doc, SaveLocation(), m_metainfo));
        ASSERT_TRUE(Store().InitFromMetainfo(m_metainfo, false));
    }

    std::vector<int32_t> Had() const {
        std::vector<int32_t> had;
        for (int32_t i = 0; i < Store().GetPieceCount(); ++i)
            if (Status(i) == ps::kHave) had.push_back(i);
        return had;
    }

    platform::CFakeClock m_clock;
    std::string m_emptyStatus;
};

}  // namespace

TEST_F(VerifiedRecordTest, PiecesAreRecordedInBatchesAfterTheirDataIsSyncedAndFoundAfterACrash) {
    int syncs = 0;
    CVerifiedRecord::SetSyncHookForTest([&](const std::string& path) {
        ++syncs;
        // The line naming the new pieces is not there before their data.
        const std::string record = ReadAll(Record());
        EXPECT_EQ(std::count(record.begin(), record.end(), '\n'), syncs <= 1 ? 0 : 1) << path;
        return true;
    });
    Download({0});
    EXPECT_EQ(syncs, 1);  // the first piece starts a batch at once
    Download({1, 6, 3});
    EXPECT_EQ(syncs, 1);  // the others wait for the interval
    EXPECT_EQ(Store().GetVerifiedRecord().GetWaitingCount(), 3u);
    m_clock.Advance(CVerifiedRecord::kBatchIntervalMs);
    Store().GetVerifiedRecord().WriteBatch(false);
    Settle();
    // One sync per file the batch touches (3 lies in both), not per piece.
    EXPECT_EQ(syncs, 3);
    EXPECT_EQ(Store().GetVerifiedRecord().GetWaitingCount(), 0u);
    const std::string record = ReadAll(Record());
    EXPECT_EQ(std::count(record.begin(), record.end(), '\n'), 2);
    const std::string second = record.substr(record.find('\n') + 1);
    for (const char* entry : {"1@1", "3@3", "6@6", ";0:", ",1:"})
        EXPECT_NE(second.find(entry), std::string::npos) << entry << " in " << record;

    // A piece verified but not yet in a batch is downloaded again.
    Download({4});
    CVerifiedRecord::SetSyncHookForTest({});
    CrashAndRestart(m_emptyStatus);
    EXPECT_EQ(Status(6), ps::kHaveUnchecked);
    EXPECT_EQ(Status(4), ps::kMissing);
    // Their bytes were downloaded after the status file: the task counts them.
    EXPECT_EQ(m_storage->GetReplayedBytes(), 4 * kPiece);
    ASSERT_TRUE(m_storage->Open());
    EXPECT_EQ(Had(), (std::vector<int32_t>{0, 1, 3, 6}));

    // The next status file holds them; the record goes.
    const std::string next = SaveStatusFile();
    EXPECT_FALSE(FileExists(Record()));
    EXPECT_NE(next.find("<BitField>d2</BitField>"), std::string::npos) << next;
    CrashAndRestart(next);
    EXPECT_EQ(m_storage->GetReplayedBytes(), 0) << "counted in the status file already";
    ASSERT_TRUE(m_storage->Open());
    EXPECT_EQ(Had(), (std::vector<int32_t>{0, 1, 3, 6}));
}

// The syncs of a batch wait for the device: the file worker makes them while
// the engine thread goes on, and a piece written meanwhile joins the next
// batch.
TEST_F(VerifiedRecordTest, ABatchIsSyncedOffTheEngineThreadAndPiecesArrivingMeanwhileWait) {
    const std::thread::id engine = std::this_thread::get_id();
    std::atomic<bool> onEngineThread{false};
    std::atomic<int> syncs{0};
    platform::CEvent release(true, false);
    CVerifiedRecord::SetSyncHookForTest([&](const std::string&) {
        if (std::this_thread::get_id() == engine) {
            onEngineThread = true;
        } else if (syncs == 0) {
            release.Wait();
        }
        ++syncs;
        return true;
    });
    Feed(0);
    // Everything but the file worker's jobs, which wait for the release.
    Settle(false);
    ASSERT_FALSE(onEngineThread) << "the first piece's batch was synced on the engine thread";
    EXPECT_TRUE(Store().GetVerifiedRecord().IsBatchUnderWay());
    m_clock.Advance(CVerifiedRecord::kBatchIntervalMs);
    Feed(6);
    Settle(false);
    EXPECT_EQ(Store().GetVerifiedRecord().GetWaitingCount(), 2u);
    release.Set();
    Settle();
    // The batch took piece 0; piece 6 came after it was made.
    EXPECT_EQ(Store().GetVerifiedRecord().GetWaitingCount(), 1u);
    EXPECT_EQ(ReadAll(Record()).find("6@6"), std::string::npos);
    m_clock.Advance(CVerifiedRecord::kBatchIntervalMs);
    Store().GetVerifiedRecord().WriteBatch(false);
    Settle();
    EXPECT_EQ(Store().GetVerifiedRecord().GetWaitingCount(), 0u);
    const std::string record = ReadAll(Record());
    EXPECT_EQ(std::count(record.begin(), record.end(), '\n'), 2) << record;
    EXPECT_NE(record.find("0@0;"), std::string::npos) << record;
    EXPECT_NE(record.find("6@6;"), std::string::npos) << record;
    EXPECT_FALSE(onEngineThread);
}

TEST_F(VerifiedRecordTest, ASyncThatFailsWritesNoLineAndThePiecesWaitForTheNextTry) {
    bool syncWorks = false;
    CVerifiedRecord::SetSyncHookForTest([&](const std::string&) { return syncWorks; });
    Download({2});
    EXPECT_FALSE(FileExists(Record()) && !ReadAll(Record()).empty());
    EXPECT_EQ(Store().GetVerifiedRecord().GetWaitingCount(), 1u);
    syncWorks = true;
    m_clock.Advance(CVerifiedRecord::kBatchIntervalMs);
    EXPECT_TRUE(Store().GetVerifiedRecord().WriteBatch(false));
    Settle();
    EXPECT_NE(ReadAll(Record()).find("2@2;"), std::string::npos);
}

TEST_F(VerifiedRecordTest, ReplayStopsAtTheFirstLineThatIsNotWholeAndVerifiesWhatItTakes) {
    // Piece 5's bytes on disk are wrong: named in the record, it is not had.
    std::string onDisk = m_data;
    onDisk[5 * kPiece + 9] ^= 1;
    ASSERT_TRUE(platform::WriteFileAtomic(File("f0"), onDisk.substr(0, 3 * kPiece + 100)));
    ASSERT_TRUE(platform::WriteFileAtomic(File("f1"), onDisk.substr(3 * kPiece + 100)));
    struct Case {
        const char* what;
        std::string tail;
    };
    const Case cases[] = {
        {"torn line", Line("2@2;").substr(0, 10)},
        {"line without its end", Line("2@2;").substr(0, Line("2@2;").size() - 1)},
        {"wrong checksum", "0123456789abcdef 2@2;\n" + Line("7@7;")},
        {"garbage", std::string("\0\0\xff zz\n", 7) + Line("7@7;")},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(platform::WriteFileAtomic(Record(), Line("0@0,5@5;") + Line("1@1;") + c.tail));
        CrashAndRestart(m_emptyStatus);
        ASSERT_TRUE(m_storage->Open());
        EXPECT_EQ(Had(), (std::vector<int32_t>{0, 1})) << c.what;
        // The next line goes after the whole ones, not after the tail.
        Download({4});
        CrashAndRestart(m_emptyStatus);
        ASSERT_TRUE(m_storage->Open());
        EXPECT_EQ(Had(), (std::vector<int32_t>{0, 1, 4})) << c.what;
    }
}

TEST_F(VerifiedRecordTest, ThePieceIsFoundAtTheSlotTheRecordNames) {
    // Piece 2's data lies in slot 6, as a placement chosen for growth puts it.
    std::string onDisk(8 * kPiece, '\0');
    onDisk.replace(6 * kPiece, kPiece, PieceData(2));
    ASSERT_TRUE(platform::WriteFileAtomic(File("f0"), onDisk.substr(0, 3 * kPiece + 100)));
    ASSERT_TRUE(platform::WriteFileAtomic(File("f1"), onDisk.substr(3 * kPiece + 100)));
    ASSERT_TRUE(platform::WriteFileAtomic(Record(), Line("2@6;")));
    CrashAndRestart(m_emptyStatus);
    ASSERT_TRUE(m_storage->Open());
    EXPECT_EQ(Had(), (std::vector<int32_t>{2}));
    EXPECT_EQ(Store().GetPlacement().GetSlotOfPiece(2), 6);
    EXPECT_NE(SaveStatusFile().find("<Placement>6:2,</Placement>"), std::string::npos);
}

TEST_F(VerifiedRecordTest, TheFilesTimesAfterTheLastBatchPassTheChangeTest) {
    // The crash below is the storage's end, which closes the files, and a
    // close cuts a file that was not allocated whole back to what was
    // written: a time after the batch's, which no crash would give it.
    m_settings.Set(Setting::AllocateBeforeDownload, true);
    Download({0, 7});
    m_clock.Advance(CVerifiedRecord::kBatchIntervalMs);
    ASSERT_TRUE(Store().GetVerifiedRecord().WriteBatch(false));
    Settle();
    // The status file on disk is from before any write: its times are old.
    CrashAndRestart(m_emptyStatus);
    EXPECT_FALSE(Store().GetFileSet().AnyFileChanged());
    for (int32_t i = 0; i < 2; ++i) {
        const CDiskFile* file = Store().GetFileSet().GetFile(i);
        EXPECT_EQ(file->GetLastWriteTime(),
                  static_cast<int64_t>(GetFileModifiedTime(file->GetCurrentPath())));
    }
    // Without the record the same status file sees the files changed.
    DeleteFileSafe(Record());
    CrashAndRestart(m_emptyStatus);
    EXPECT_TRUE(Store().GetFileSet().AnyFileChanged());
}

// A slow sync spaces the batches out (ten times the sync), but a piece whose
// HAVE has gone out never waits more than a second for its line: a crash
// after that finds it.
TEST_F(VerifiedRecordTest, ASlowSyncSpacesTheBatchesOutButNoPieceWaitsLongerThanASecond) {
    struct Case {
        const char* what;
        uint32_t syncMs;
        uint32_t pieceAfterMs;  // after the first batch
        uint32_t askedAfterMs;  // after that piece
        bool written;
    };
    const Case cases[] = {
        {"fast sync, within the interval", 5, 100, 800, false},
        {"fast sync, interval passed", 5, 100, 900, true},
        {"slow sync, within the spacing and the wait", 300, 100, 999, false},
        {"slow sync, waited a second", 300, 100, 1000, true},
        {"slow sync, piece long after the spacing", 300, 3000, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CrashAndRestart(m_emptyStatus);
        ASSERT_TRUE(m_storage->Open());
        int syncs = 0;
        CVerifiedRecord::SetSyncHookForTest([&](const std::string&) {
            ++syncs;
            m_clock.Advance(c.syncMs);
            return true;
        });
        Download({0});
        ASSERT_EQ(syncs, 1);
        m_clock.Advance(c.pieceAfterMs);
        Download({1});
        m_clock.Advance(c.askedAfterMs);
        Store().GetVerifiedRecord().WriteBatch(false);
        Settle();
        EXPECT_EQ(Store().GetVerifiedRecord().GetWaitingCount(), c.written ? 0u : 1u);
        CVerifiedRecord::SetSyncHookForTest({});
        DeleteFileSafe(Record());
    }
}
