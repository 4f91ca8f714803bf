/*
 * Tests the piece store's bookkeeping: how file sizes and a piece length become pieces, and how
 * file priorities, piece statuses and file errors show in each piece's state byte, the counts and
 * the byte totals. A test usually fills the file set, sets the geometry, has the piece priorities
 * worked out and then changes statuses or priorities. Files may share a piece, so changing one
 * file can change a piece its neighbour also uses. Several tests end by recounting the state
 * bytes, because the store's running counts must agree with them after each kind of change.
 */
#include "storage/piece_store.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/bencode_map.h"
#include "core/crypto_helpers.h"
#include "core/engine_log.h"
#include "storage/bit_field.h"
#include "tests/storage/fake_storage_owner.h"
#include "tests/storage/test_data.h"
#include "tests/storage/test_settings.h"
#include "tests/storage/torrent_builder.h"
#include "tests/support/temp_dir.h"

using storagetest::CFakeStorageOwner;
using storagetest::CTorrentBuilder;
namespace ps = piece_state;

namespace {

// Holds one store and the owner it reports to, built anew for each test. Tests that need a second
// store, or one without an owner, create it locally.
class PieceStoreTest : public ::testing::Test {
protected:
    // Files of the given sizes (all low priority) and the geometry, as the
    // metainfo load leaves them.
    void MakeStore(std::initializer_list<int64_t> sizes, int32_t pieceLength) {
        // Files are named f0, f1 and so on in order of size, and the error log test relies on the
        // name f1.
        int n = 0;
        for (int64_t size : sizes) m_store.GetFileSet().AppendFile("f" + std::to_string(n++), size);
        // Files come first because their total length feeds the geometry, and the priorities come
        // after both because they map files onto pieces. A failed assertion here leaves only this
        // helper, not the test that called it.
        ASSERT_TRUE(m_store.SetGeometry(pieceLength, m_store.GetFileSet().GetTotalLength()));
        m_store.UpdatePiecePriorities();
        m_store.SetGeometryKnown(true);
    }

    // Sets the priority on the file first and then has the store update the pieces of the range,
    // given as first and last file, both included. A piece shared with a neighbour depends on the
    // priorities of all its files.
    void SetFilePriority(int32_t file, int32_t priority) {
        m_store.GetFileSet().GetFile(file)->SetPriority(priority);
        m_store.SetPriorityForFiles(file, file, priority);
    }

    PieceState State(int32_t piece) const { return m_store.GetPieceState(piece); }

    // The counts the store keeps equal those over its state bytes.
    void ExpectCountsMatchStates() const {
        // Recounts from the state bytes alone. IsPieceMissing is compared directly with the wanted
        // missing count, so it has to be false for a skipped piece.
        int32_t wanted = 0;
        int32_t missing = 0;
        for (PieceState s : m_store.GetPieceStates()) {
            wanted += IsPieceWanted(s);
            missing += IsPieceMissing(s);
        }
        EXPECT_EQ(m_store.GetWantedCount(), wanted);
        EXPECT_EQ(m_store.GetWantedMissingCount(), missing);
    }

    storagetest::CTestSettings m_settings;
    CFakeStorageOwner m_owner;
    // Declared after the owner whose address it takes, so the owner is built before the store and
    // destroyed after it.
    CPieceStore m_store{&m_owner};
};

}  // namespace

// The last piece takes what remains: 3 * 16384 + 1 bytes make four pieces, the last one byte long.
// An empty torrent still has one piece, of length 0.
TEST_F(PieceStoreTest, GeometryGivesPieceCountAndLastLength) {
    struct Case {
        int32_t pieceLength;
        int64_t total;
        int32_t count;
        int32_t lastLength;
    } cases[] = {
        {16384, 0, 1, 0},
        {16384, 3 * 16384, 3, 16384},
        {16384, 3 * 16384 + 1, 4, 1},
        {1 << 30, 5LL << 30, 5, 1 << 30},  // offsets beyond 4 GiB
    };
    for (const Case& c : cases) {
        CPieceStore store(nullptr);
        ASSERT_TRUE(store.SetGeometry(c.pieceLength, c.total));
        EXPECT_EQ(store.GetPieceCount(), c.count);
        EXPECT_EQ(store.GetPieceLength(c.count - 1), c.lastLength);
        // The cast comes before the multiplication because slot 4 of the 1 GiB case starts at 4 *
        // 2^30 = 2^32, which 32 bits can't hold.
        EXPECT_EQ(store.GetSlotOffset(c.count - 1),
                  static_cast<int64_t>(c.count - 1) * c.pieceLength);
    }
    EXPECT_FALSE(CPieceStore::IsValidGeometry(0, 100));
    EXPECT_FALSE(CPieceStore::IsValidGeometry(-16384, 100));
    EXPECT_FALSE(CPieceStore::IsValidGeometry(16384, -1));
    EXPECT_FALSE(CPieceStore::IsValidGeometry(1, 1LL << 31));  // more pieces than an index holds
    EXPECT_TRUE(CPieceStore::IsValidGeometry(1, INT32_MAX));
    EXPECT_FALSE(CPieceStore::IsValidGeometry(1LL << 31, 1LL << 40));
    // A refused geometry leaves the store reporting a single piece.
    CPieceStore store(nullptr);
    EXPECT_FALSE(store.SetGeometry(0, 100));
    EXPECT_EQ(store.GetPieceCount(), 1);
}

// Pieces shared by files take the highest priority of their files and are
// servable only when every one of them is wanted.
TEST_F(PieceStoreTest, FilePrioritiesBecomePiecePriorities) {
    // The files cover bytes 0-149, 150, 151-199 and 200-499, which gives five pieces. Raising the
    // one-byte file 1 therefore raises piece 1 and no other.
    MakeStore({150, 1, 49, 300}, 100);  // piece 1 holds parts of files 0, 1 and 2
    for (int32_t k = 0; k < 5; ++k) EXPECT_EQ(State(k), ps::kPriorityLow | ps::kServable) << k;
    SetFilePriority(1, CDiskFile::kPriorityHigh);
    EXPECT_EQ(State(1), ps::kPriorityHigh | ps::kServable);
    EXPECT_EQ(State(2), ps::kPriorityLow | ps::kServable);
    // Piece 0 lies wholly in file 0 and loses every bit. Piece 1 stays high through file 1 but can
    // no longer be served, so four of the five pieces remain wanted.
    SetFilePriority(0, CDiskFile::kPrioritySkip);
    EXPECT_EQ(State(0), 0);
    EXPECT_EQ(State(1), ps::kPriorityHigh);  // wanted, not servable
    EXPECT_EQ(m_store.GetWantedCount(), 4);
    ExpectCountsMatchStates();
    // With every file skipped, the store counts as complete though no piece is had, since
    // completeness looks only at wanted pieces.
    SetFilePriority(3, CDiskFile::kPrioritySkip);
    SetFilePriority(2, CDiskFile::kPrioritySkip);
    SetFilePriority(1, CDiskFile::kPrioritySkip);
    EXPECT_EQ(m_store.GetWantedCount(), 0);
    EXPECT_TRUE(m_store.IsComplete());
    EXPECT_EQ(m_store.GetSelectedBytes(), 0);
    EXPECT_EQ(m_store.GetLeftBytes(), 0);
}

// File 0 ends at byte 99 and piece 1 starts at byte 100, so skipping the file must leave piece 1
// untouched.
TEST_F(PieceStoreTest, RangeEndingOnAPieceBoundaryOwnsItsLastPiece) {
    MakeStore({100, 100, 300}, 100);
    SetFilePriority(0, CDiskFile::kPrioritySkip);
    EXPECT_EQ(State(0), 0);  // wholly inside: no look at the neighbours
    EXPECT_EQ(State(1), ps::kPriorityLow | ps::kServable);
    // One byte more changes the result: file a now ends at byte 100, inside piece 1. The piece
    // stays wanted through file b but is no longer servable.
    CPieceStore store(nullptr);
    store.GetFileSet().AppendFile("a", 101);
    store.GetFileSet().AppendFile("b", 399);
    ASSERT_TRUE(store.SetGeometry(100, 500));
    store.UpdatePiecePriorities();
    store.GetFileSet().GetFile(0)->SetPriority(CDiskFile::kPrioritySkip);
    store.SetPriorityForFiles(0, 0, CDiskFile::kPrioritySkip);
    EXPECT_EQ(store.GetPieceState(0), 0);
    EXPECT_EQ(store.GetPieceState(1), ps::kPriorityLow);  // its first byte is file a's last
}

// Piece 1 covers bytes 100-199, half in each file. Had while file 0 is skipped, it adds 50 done
// bytes to file 1. Once file 0 is wanted again the piece must be fetched anew, so its status and
// those 50 bytes are taken back.
TEST_F(PieceStoreTest, WantingASkippedFileAgainDropsItsHalfStoredPieces) {
    MakeStore({150, 350}, 100);
    SetFilePriority(0, CDiskFile::kPrioritySkip);
    ASSERT_EQ(State(1), ps::kPriorityLow);  // shared with the skipped file
    m_store.SetPieceStatus(1, ps::kHave);
    m_store.OnPieceWritten(1);
    EXPECT_EQ(m_store.GetFileSet().GetFile(1)->GetDoneBytes(), 50);
    SetFilePriority(0, CDiskFile::kPriorityLow);
    EXPECT_FALSE(IsPieceHad(State(1)));
    EXPECT_EQ(m_store.GetFileSet().GetFile(1)->GetDoneBytes(), 0);
    EXPECT_EQ(m_store.GetFileSet().GetFile(0)->GetDoneBytes(), 0);
    ExpectCountsMatchStates();

    // Not while all priorities are recomputed.
    SetFilePriority(0, CDiskFile::kPrioritySkip);
    m_store.SetPieceStatus(1, ps::kHave);
    // The files are changed directly, without SetPriorityForFiles, so only the full recompute sees
    // the new values. It keeps the piece as had and gives it the higher priority, normal.
    m_store.GetFileSet().GetFile(0)->SetPriority(CDiskFile::kPriorityLow);
    m_store.GetFileSet().GetFile(1)->SetPriority(CDiskFile::kPriorityNormal);
    m_store.UpdatePiecePriorities();
    EXPECT_TRUE(IsPieceHad(State(1)));
    EXPECT_EQ(State(1) & ps::kPriorityMask, ps::kPriorityNormal);
    EXPECT_EQ(m_store.GetFileSet().GetFile(1)->GetDoneBytes(), 50);
    ExpectCountsMatchStates();
}

TEST_F(PieceStoreTest, ByteTotalsCountTheShortLastPieceAtItsLength) {
    MakeStore({250}, 100);  // pieces of 100, 100 and 50
    EXPECT_EQ(m_store.GetSelectedBytes(), 250);
    EXPECT_EQ(m_store.GetLeftBytes(), 250);
    m_store.SetPieceStatus(0, ps::kHave);
    EXPECT_EQ(m_store.GetLeftBytes(), 150);
    // An unchecked piece counts as done too, and the last one takes off its real 50 bytes, so 150
    // left becomes 100.
    m_store.SetPieceStatus(2, ps::kHaveUnchecked);
    EXPECT_EQ(m_store.GetLeftBytes(), 100);
    // The arguments are an offset and a length. Bytes 50-249 take 50 from piece 0, none from the
    // missing piece 1 and 50 from piece 2.
    EXPECT_EQ(m_store.GetCompletedBytesInRange(50, 200), 50 + 50);
    EXPECT_EQ(m_store.GetCompletedBytesInRange(10, 20), 20);
    EXPECT_FALSE(m_store.IsComplete());
    m_store.SetPieceStatus(1, ps::kHave);
    EXPECT_TRUE(m_store.IsComplete());
    EXPECT_EQ(m_store.GetLeftBytes(), 0);
}

// Nine pieces need two bytes, with the lowest piece in the highest bit: piece 0 is 0x80 of the
// first byte and piece 8 is 0x80 of the second. The strings are built with an explicit length
// because a zero byte would otherwise end them.
TEST_F(PieceStoreTest, BitFieldsRoundTripAndIgnoreSpareBits) {
    MakeStore({9 * 100}, 100);
    m_store.SetPieceStatus(0, ps::kHave);
    m_store.SetPieceStatus(8, ps::kHaveUnchecked);
    m_store.SetPieceStatus(3, ps::kDownloading);
    EXPECT_EQ(m_store.GetHaveBitField(), std::string("\x80\x00", 2));
    EXPECT_EQ(m_store.GetUncheckedBitField(), std::string("\x00\x80", 2));
    // Had and unchecked pieces both appear here, while downloading piece 3 appears in none of the
    // three fields.
    EXPECT_EQ(m_store.GetServableBitField(), std::string("\x80\x80", 2));

    CPieceStore other(nullptr);
    other.GetFileSet().AppendFile("f", 900);
    ASSERT_TRUE(other.SetGeometry(100, 900));
    EXPECT_FALSE(other.ApplyHaveBitField(std::string(1, '\xFF')));  // too short
    // A field longer than needed is accepted, unlike a short one. Piece 8 is marked unchecked
    // first so that the have field applied next has to override it.
    ASSERT_TRUE(other.ApplyUncheckedBitField(m_store.GetUncheckedBitField() + "\xFF"));
    ASSERT_TRUE(other.ApplyHaveBitField(std::string("\x80\xFF", 2)));  // spare bits set
    other.UpdatePiecePriorities();
    EXPECT_EQ(GetPieceStatus(other.GetPieceState(0)), ps::kHave);
    EXPECT_EQ(GetPieceStatus(other.GetPieceState(8)), ps::kHave);  // have wins over unchecked
    for (int32_t k = 1; k < 8; ++k) EXPECT_EQ(GetPieceStatus(other.GetPieceState(k)), 0) << k;
    EXPECT_EQ(other.GetWantedMissingCount(), 7);
    // This is a copy, so the two helpers below change these bytes and not the store. Clearing the
    // have bits must leave priority and servable in place.
    std::vector<PieceState> states = other.GetPieceStates();
    MarkHavePiecesUnchecked(states);
    EXPECT_EQ(GetPieceStatus(states[0]), ps::kHaveUnchecked);
    ClearHaveBits(states[0]);
    EXPECT_EQ(states[0], ps::kPriorityLow | ps::kServable);
}

// Opens are counted, so two Open calls need two Close calls, and only the first Open and the last
// Close return true. The missing count must hold before, during and after that span.
TEST_F(PieceStoreTest, OpenBuildsTheMissingBucketAndCloseReleasesHashes) {
    CBencodeMap map;
    ASSERT_TRUE(CTorrentBuilder().PieceLength(100).AddFile({"a"}, 1000).Parse(map));
    ASSERT_TRUE(m_store.InitFromMetainfo(map, true));
    m_store.SetPieceStatus(2, ps::kHave);
    EXPECT_EQ(m_store.GetWantedMissingCount(), 9);
    EXPECT_TRUE(m_store.Open());
    EXPECT_FALSE(m_store.Open());  // only counted
    EXPECT_EQ(m_store.GetWantedMissingCount(), 9);
    // One piece is gained and another lost, so the count stays at 9.
    m_store.SetPieceStatus(5, ps::kHave);
    m_store.SetPieceStatus(2, ps::kMissing);
    EXPECT_EQ(m_store.GetWantedMissingCount(), 9);
    SetFilePriority(0, CDiskFile::kPrioritySkip);
    EXPECT_EQ(m_store.GetWantedMissingCount(), 0);
    // Piece 5 is still had after the file was skipped and wanted again: nine pieces are missing,
    // not ten. It is not shared with another file, so nothing of it was left unstored.
    SetFilePriority(0, CDiskFile::kPriorityHigh);
    EXPECT_EQ(m_store.GetWantedMissingCount(), 9);
    ExpectCountsMatchStates();
    EXPECT_FALSE(m_store.Close());
    EXPECT_EQ(m_store.GetPieceHashes().GetCount(), 10u);
    EXPECT_TRUE(m_store.Close());
    EXPECT_FALSE(m_store.IsOpen());
    EXPECT_EQ(m_store.GetPieceHashes().GetCount(), 0u);
    m_store.SetPieceStatus(5, ps::kMissing);
    ExpectCountsMatchStates();
}

// The metainfo's geometry is outside input: the torrent is refused with an
// error code before anything is sized from it.
TEST_F(PieceStoreTest, MetainfoWithUnusableGeometryOrHashesIsRefused) {
    // Twenty bytes is the length of one SHA-1 hash.
    const std::string h20(20, 'h');
    struct Case {
        const char* what;
        CTorrentBuilder torrent;
        MetainfoError error;
    } cases[] = {
        {"zero piece length", CTorrentBuilder().PieceLength(0).AddFile({"a"}, 10).Pieces(h20),
         MetainfoError::kBadContents},
        {"negative piece length", CTorrentBuilder().PieceLength(-16384).AddFile({"a"}, 10),
         MetainfoError::kBadContents},
        {"no piece length", CTorrentBuilder().NoPieceLength().AddFile({"a"}, 10).Pieces(h20),
         MetainfoError::kBadContents},
        {"piece length beyond 32 bits",
         CTorrentBuilder().PieceLength(1LL << 32).AddFile({"a"}, 10).Pieces(h20),
         MetainfoError::kBadContents},
        {"piece count overflows",
         CTorrentBuilder().PieceLength(1).AddFile({"a"}, 1LL << 40).Pieces(h20),
         MetainfoError::kBadContents},
        {"negative file length", CTorrentBuilder().AddFile({"a"}, 10).AddFile({"b"}, -10),
         MetainfoError::kBadContents},
        {"no name", CTorrentBuilder().NoName().AddFile({"a"}, 10), MetainfoError::kBadContents},
        {"no hashes", CTorrentBuilder().AddFile({"a"}, 10).NoPieces(),
         MetainfoError::kNoPieceHashes},
        {"hashes too short", CTorrentBuilder().AddFile({"a"}, 40000).Pieces(h20),
         MetainfoError::kBadPieceHashes},
        {"compact hashes too long",
         CTorrentBuilder().AddFile({"a"}, 40000).CompactPieces(h20 + h20),
         MetainfoError::kBadCompactHashes},
    };
    // Each case gets its own owner and store, so an error code can't carry over from the case
    // before. The torrent itself must parse, which shows that the refusal comes from
    // InitFromMetainfo.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CFakeStorageOwner owner;
        CPieceStore store(&owner);
        CBencodeMap map;
        ASSERT_TRUE(c.torrent.Parse(map));
        EXPECT_FALSE(store.InitFromMetainfo(map, true));
        EXPECT_EQ(owner.taskError, c.error);
        EXPECT_FALSE(store.IsGeometryKnown());
    }
}

TEST_F(PieceStoreTest, CompactHashesAreVerifiedAgainstTheCache) {
    // Groups hold 50 hashes, so 51 pieces give one full group and a second with a single hash.
    // Byte 20 * 50 = 1000 of the cache is the first byte of piece 50's hash.
    const int32_t pieces = 51;
    std::string hashes;
    for (int i = 0; i < pieces; ++i) hashes += Sha1Digest(std::to_string(i));
    CPieceHashTable table;
    table.SetFromBytes(hashes);
    std::string cache = hashes;
    cache[20 * 50] ^= 1;  // the second group's one hash is damaged
    CBencodeMap map;
    ASSERT_TRUE(CTorrentBuilder()
                    .PieceLength(100)
                    .AddFile({"a"}, 100 * pieces)
                    .CompactPieces(table.GetGroupHashes())
                    .PiecesCache(cache)
                    .Parse(map));
    // A damaged cache doesn't refuse the torrent. All 51 hashes are counted, and just the group
    // that fails its check stays unverified.
    ASSERT_TRUE(m_store.InitFromMetainfo(map, true));
    EXPECT_TRUE(m_store.IsGrouped());
    EXPECT_EQ(m_store.GetPieceHashes().GetCount(), 51u);
    EXPECT_TRUE(m_store.GetGroupHashes().IsVerified(0));
    EXPECT_FALSE(m_store.GetGroupHashes().IsVerified(1));
}

// A file in error keeps its pieces wanted and missing: the task never counts
// as complete, nothing is asked for or served from it until the files are
// retried, and no verified piece is lost, not even one it shares.
TEST_F(PieceStoreTest, FileErrorsKeepTheTaskIncomplete) {
    // Opened before the fault is provoked, so that the message is there to be counted further
    // down.
    EngineLog().Open();
    // File 0 covers bytes 0-249 and file 1 bytes 250-399. With pieces 0 to 2 had, piece 3 is the
    // only one missing, and it lies wholly in the file that will fail.
    MakeStore({250, 150}, 100);  // piece 2 is shared by both files
    for (int32_t k = 0; k < 3; ++k) m_store.SetPieceStatus(k, ps::kHave);
    EXPECT_FALSE(m_store.IsComplete());
    testsupport::CTempDir dir;
    CFileSet& files = m_store.GetFileSet();
    files.SetSaveLocation(dir.Path());
    files.PrepareFileNames();
    ASSERT_TRUE(files.PrepareFiles());
    ASSERT_TRUE(m_store.Open());
    // This peer has every piece, so when nothing can be requested from it the cause is the failed
    // file and not a lack of offers.
    CBitField seed(m_store.GetPieceCount());
    for (int32_t k = 0; k < seed.GetCount(); ++k) seed.Set(k);
    m_store.GetPicker().AddPeerBitField(seed);
    // The second file's folder entry turns into a folder: its next open fails.
    files.GetFile(1)->Close();
    // The file has to go before a folder can take its name, and a folder can't be opened for
    // writing.
    ASSERT_EQ(::unlink(files.GetFile(1)->GetCurrentPath().c_str()), 0);
    ASSERT_EQ(::mkdir(files.GetFile(1)->GetCurrentPath().c_str(), 0755), 0);
    EXPECT_FALSE(files.GetFile(1)->OpenWrite());
    ASSERT_NE(files.GetFile(1)->GetErrorCode(), StorageFault::kNone);
    // The second round meets the same fault again. It must change no count and add no second log
    // line.
    for (int round = 0; round < 2; ++round) {
        m_store.SkipFilesWithErrors();
        m_store.UpdatePiecePriorities();
        // The fault names the file and what failed there.
        EXPECT_EQ(m_store.GetFileFault(),
                  (FileFault{files.GetFile(1)->GetErrorCode(), FileOperation::kOpen, 1}));
        EXPECT_EQ(m_store.GetWantedMissingCount(), 1);
        EXPECT_EQ(State(3) & ps::kPriorityMask, ps::kPriorityLow);
        EXPECT_GT(m_store.GetLeftBytes(), 0);
        EXPECT_FALSE(m_store.IsComplete());
        EXPECT_FALSE(m_store.GetPicker().HasWantedPiece(seed));
        BlockRequest request;
        EXPECT_FALSE(m_store.GetPicker().PickRequest(seed, -1, request));
    }
    const auto log = CopyEngineLog();
    EXPECT_EQ(std::count_if(
                  log.begin(), log.end(),
                  [](const std::string& line) { return line.rfind("Error: f1: open: ", 0) == 0; }),
              1);
    // The shared piece stays had through a priority change next to it.
    SetFilePriority(0, CDiskFile::kPriorityHigh);
    EXPECT_TRUE(IsPieceHad(State(2)));
    EXPECT_TRUE(m_store.IsPieceInFailedFile(2));
    EXPECT_FALSE(m_store.IsPieceInFailedFile(1));
    ExpectCountsMatchStates();
    // Clearing the errors is enough to make piece 3 available to the picker again, though the
    // folder still stands where the file should be.
    m_store.ClearFileErrors();
    EXPECT_EQ(m_store.GetFileFault().code, StorageFault::kNone);
    EXPECT_FALSE(m_store.IsPieceInFailedFile(2));
    EXPECT_TRUE(m_store.GetPicker().HasWantedPiece(seed));
    BlockRequest request;
    EXPECT_TRUE(m_store.GetPicker().PickRequest(seed, -1, request));
    EXPECT_EQ(request.piece, 3);
    m_store.Close();
    files.CloseFiles();
    EngineLog().Close();
}

// Piece 3 starts at 98304, so it holds 1696 bytes and needs just one block. Creating its map again
// returns the existing one.
TEST_F(PieceStoreTest, BlockMapsSetTheirStateBit) {
    MakeStore({100000}, 32768);
    CPieceBlocks* blocks = m_store.CreateBlockMap(3);
    ASSERT_NE(blocks, nullptr);
    EXPECT_EQ(blocks->GetPieceLength(), 100000 - 3 * 32768);
    EXPECT_EQ(blocks->GetBlockCount(), 1);
    EXPECT_EQ(m_store.CreateBlockMap(3), blocks);
    EXPECT_NE(State(3) & ps::kHasBlockMap, 0);
    EXPECT_EQ(m_store.CreateBlockMap(4), nullptr);  // no such piece
    m_store.CreateBlockMap(0);
    m_store.DropBlockMap(3);
    EXPECT_EQ(m_store.GetBlockMap(3), nullptr);
    EXPECT_EQ(State(3) & ps::kHasBlockMap, 0);
    // Clearing all maps must also reset the state bit of piece 0, whose map was not dropped on its
    // own.
    m_store.ClearBlockMaps();
    EXPECT_TRUE(m_store.GetBlockMaps().empty());
    EXPECT_EQ(State(0) & ps::kHasBlockMap, 0);
}
