// The placement on its own, against a fake of what it needs of a piece
// store: which pieces lose their data when the placement pairs disagree
// with what lies at home, when a swap on disk fails, where the data of a
// piece moved out of a newcomer's way comes from, and the journal of moves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine_log.h"
#include "core/paths.h"
#include "platform/atomic_file.h"
#include "storage/checked_line.h"
#include "storage/file_set.h"
#include "storage/piece_placement.h"
#include "tests/storage/test_data.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr int32_t kPieceLength = 16384;

// States and the block maps' bits only; the one file is never opened, so
// every read of piece data (and with it every move from disk) fails. Reads
// are counted; writes succeed when `writes` is given and are kept there.
class CFakePlacementStore : public IPlacementStore {
public:
    // 'N' had, 'b' with a block map, 'n' missing; all wanted.
    explicit CFakePlacementStore(std::string_view layout) {
        for (const char c : layout) {
            PieceState s = piece_state::kPriorityNormal;
            if (c == 'N') s |= piece_state::kHave;
            if (c == 'b') s |= piece_state::kHasBlockMap;
            m_states.push_back(s);
        }
        m_files.AppendFile("data.bin", static_cast<int64_t>(layout.size()) * kPieceLength);
    }

    int32_t GetPieceCount() const override { return static_cast<int32_t>(m_states.size()); }
    int32_t GetPieceLength() const override { return kPieceLength; }
    int32_t GetPieceLength(int32_t) const override { return kPieceLength; }
    int64_t GetSlotOffset(int32_t slot) const override {
        return static_cast<int64_t>(slot) * kPieceLength;
    }
    std::vector<PieceState>& GetMutablePieceStates() override { return m_states; }
    bool IsOpen() const override { return true; }
    CPieceBlocks* GetBlockMap(int32_t) const override { return nullptr; }
    void DropBlockMap(int32_t piece) override {
        dropped.insert(piece);
        m_states[static_cast<size_t>(piece)] &= static_cast<PieceState>(~piece_state::kHasBlockMap);
    }
    void MakePieceMissing(int32_t piece) override { madeMissing.insert(piece); }
    CFileSet& GetFileSet() override { return m_files; }
    bool ReadPieceData(int32_t, uint8_t*, int32_t, int32_t) override {
        ++reads;
        return false;
    }
    CPageBufferRef ShareWholeCachedPiece(int32_t piece) const override {
        const auto it = cached.find(piece);
        return it == cached.end() ? CPageBufferRef() : it->second;
    }
    bool WritePieceData(const uint8_t* data, int32_t piece, int32_t offset, int32_t length, bool,
                        CPageBufferRef, bool) override {
        if (writes == nullptr) return false;
        (*writes)[piece].replace(static_cast<size_t>(offset), static_cast<size_t>(length),
                                 reinterpret_cast<const char*>(data),
                                 static_cast<size_t>(length));
        return true;
    }
    void WaitWriteJobs(int32_t) override {}

    bool Had(int32_t piece) const { return IsPieceHad(m_states[static_cast<size_t>(piece)]); }

    std::set<int32_t> dropped;
    std::set<int32_t> madeMissing;
    std::map<int32_t, CPageBufferRef> cached;
    int32_t reads = 0;
    std::map<int32_t, std::string>* writes = nullptr;

private:
    std::vector<PieceState> m_states;
    CFileSet m_files;
};

TEST(PlacementOnFakeStore, APairOverwrittenByItsSlotsOwnDataIsDropped) {
    // The pairs say slot 1 holds piece 3, but piece 1 has data of its own
    // and no slot elsewhere: it is at home, so piece 3's data there is gone.
    CFakePlacementStore store("nbnN");
    CPiecePlacement placement(store);
    ASSERT_TRUE(placement.ParsePlacementText("1:3,"));
    placement.ResetPlacementMaps();
    placement.ApplyPlacement();
    EXPECT_EQ(placement.GetPieceInSlot(1), 1);
    EXPECT_EQ(placement.GetSlotOfPiece(1), 1);
    EXPECT_EQ(placement.GetSlotOfPiece(3), -1);
    EXPECT_FALSE(store.Had(3));
    EXPECT_EQ(store.dropped, (std::set<int32_t>{3}));
    // The placement's pairs no longer name the lost piece.
    placement.CollectPlacementPairs();
    EXPECT_TRUE(placement.GetPlacementPairs().empty());
}

TEST(PlacementOnFakeStore, AFailedSwapLeavesBothPiecesMissingAndUnplaced) {
    CFakePlacementStore store("NNnn");
    CPiecePlacement placement(store);
    placement.ResetPlacementMaps();
    ASSERT_TRUE(placement.PlacePiece(1, 0));  // piece 1's data lies in slot 0
    EXPECT_EQ(placement.GetMoveCount(), 0u);
    // Piece 0's data turns up in slot 1: the swap that would bring both home
    // cannot read the files, so neither slot is known to hold anything.
    EXPECT_FALSE(placement.PlacePiece(0, 1));
    EXPECT_EQ(placement.GetMoveCount(), 1u);
    for (const int32_t piece : {0, 1}) {
        EXPECT_EQ(placement.GetSlotOfPiece(piece), -1) << piece;
        EXPECT_EQ(placement.GetPieceInSlot(piece), -1) << piece;
        EXPECT_FALSE(store.Had(piece)) << piece;
    }
    EXPECT_EQ(store.dropped, (std::set<int32_t>{0, 1}));
}

// Piece 2 lies in slot 1 and newcomer 1 wants its slot: a verified piece
// the cache holds whole moves from there, without a read of the files; one
// it does not hold is read, and here that read fails and loses it.
TEST(PlacementOnFakeStore, APieceMovedOutOfTheWayComesFromTheCacheWhenItHoldsIt) {
    for (const bool inCache : {true, false}) {
        SCOPED_TRACE(inCache);
        CFakePlacementStore store("nnNn");
        std::map<int32_t, std::string> writes;
        store.writes = &writes;
        const std::string bytes(kPieceLength, 'x');
        if (inCache) {
            CPageBufferRef buffer = CPageBufferRef::Adopt(CPageBuffer::Create(kPieceLength));
            ASSERT_TRUE(buffer);
            std::memcpy(buffer.GetData(), bytes.data(), bytes.size());
            store.cached[2] = buffer;
        }
        CPiecePlacement placement(store);
        placement.ResetPlacementMaps();
        ASSERT_TRUE(placement.PlacePiece(2, 1));
        writes[2] = std::string(kPieceLength, '\0');
        EXPECT_TRUE(placement.MovePieceOut(2, 1, 1));
        EXPECT_EQ(placement.GetPieceInSlot(1), 1);
        if (inCache) {
            EXPECT_EQ(store.reads, 0);
            EXPECT_EQ(placement.GetSlotOfPiece(2), 2);
            EXPECT_EQ(writes[2], bytes);
            EXPECT_TRUE(store.madeMissing.empty());
        } else {
            EXPECT_EQ(store.reads, 1);
            EXPECT_EQ(writes[2], std::string(kPieceLength, '\0'));
            EXPECT_EQ(store.madeMissing, (std::set<int32_t>{2}));
        }
    }
}

// Each move adds a line at the end of the journal (a piece that moves again
// is named again, and its last entry counts), so the file is never written
// whole for it; one read back takes every piece once.
TEST(PlacementOnFakeStore, MovesAreAddedToTheJournalAndItsLastEntryOfAPieceCounts) {
    testsupport::CTempDir dir;
    CFakePlacementStore store("NNNNNNNN");
    CPiecePlacement placement(store);
    placement.SetStatusFilePath(dir / "t.status");
    placement.OnStatusFileWritten("5e");
    EXPECT_EQ(storagetest::CheckedLines(placement.GetJournalPath()),
              (std::vector<std::string>{"status 5e", "end 0"}));
    ASSERT_TRUE(placement.JournalUnchecked({{3, 5}}));
    ASSERT_TRUE(placement.JournalUnchecked({{4, 6}, {1, -1}}));
    ASSERT_TRUE(placement.JournalUnchecked({{3, 7}}));
    ASSERT_TRUE(placement.JournalUnchecked({{4, 6}}));  // nothing new
    EXPECT_EQ(storagetest::CheckedLines(placement.GetJournalPath()),
              (std::vector<std::string>{"status 5e", "3@5", "4@6,1", "3@7", "end 3"}));

    CFakePlacementStore next("NNNNNNNN");
    CPiecePlacement reread(next);
    reread.SetStatusFilePath(dir / "t.status");
    reread.ReadJournal("5e");
    EXPECT_EQ(reread.GetJournalledSlot(3), 7);
    EXPECT_EQ(reread.GetJournalledSlot(4), 6);
    EXPECT_EQ(reread.GetJournalledSlot(1), -1);
    std::vector<int32_t> recheck = reread.TakeRecheckPieces();
    std::sort(recheck.begin(), recheck.end());
    EXPECT_EQ(recheck, (std::vector<int32_t>{1, 3, 4}));
    EXPECT_EQ(GetPieceStatus(next.GetMutablePieceStates()[3]), piece_state::kHaveUnchecked);
    EXPECT_EQ(GetPieceStatus(next.GetMutablePieceStates()[0]), piece_state::kHave);

    // A status file that covers them leaves the header; one after which no
    // move can come (no token) leaves no journal.
    reread.OnStatusSaved();
    reread.OnStatusFileWritten("6f");
    EXPECT_EQ(storagetest::CheckedLines(reread.GetJournalPath()),
              (std::vector<std::string>{"status 6f", "end 0"}));
    reread.OnStatusSaved();
    reread.OnStatusFileWritten("");
    EXPECT_FALSE(FileExists(reread.GetJournalPath()));
}

// The journal of the last run may end in a torn line: the first move of
// this run writes the file whole instead of adding to it, which would have
// left the new line behind the torn one, where no reader gets.
TEST(PlacementOnFakeStore, AJournalLeftByAnEarlierRunIsWrittenWholeBeforeItGrows) {
    testsupport::CTempDir dir;
    const std::string status = dir / "t.status";
    ASSERT_TRUE(platform::WriteFileAtomic(
        status + ".journal", MakeCheckedLine("status 5e") + MakeCheckedLine("3@5") + "0a1b 4@"));
    CFakePlacementStore store("NNNNNNNN");
    CPiecePlacement placement(store);
    placement.SetStatusFilePath(status);
    placement.ReadJournal("5e");
    EXPECT_EQ(placement.GetJournalledSlot(3), 5);
    ASSERT_TRUE(placement.JournalUnchecked({{6, 1}}));
    EXPECT_EQ(storagetest::CheckedLines(placement.GetJournalPath()),
              (std::vector<std::string>{"status 5e", "3@5,6@1", "end 1"}));
    ASSERT_TRUE(placement.JournalUnchecked({{2, 0}}));
    EXPECT_EQ(storagetest::CheckedLines(placement.GetJournalPath()),
              (std::vector<std::string>{"status 5e", "3@5,6@1", "2@0", "end 2"}));
}

// What makes a journal damaged. The status file (token "5e") places piece 3
// in slot 2 and piece 6 in slot 7 and counts them had; piece 5 has blocks in
// slot 4, piece 1 is missing in slot 0 and piece 2 had at home. Whole, the
// journal names what to check; damaged, every piece with data away from
// home is checked too (the entries of its whole lines still say where to
// look), and that is logged once.
TEST(PlacementOnFakeStore, ADamagedJournalLeavesNoPieceAwayFromHomeTrusted) {
    const std::string header = MakeCheckedLine("status 5e");
    const std::string entry = MakeCheckedLine("6@6");
    const std::string end = MakeCheckedLine("end 1");
    const std::string whole = header + entry + end;
    struct Case {
        const char* what;
        std::optional<std::string> journal;
        std::vector<int32_t> recheck;
        int32_t slotOfSix;  // where the journal says piece 6 went
        const char* token = "5e";
    } cases[] = {
        {"whole", whole, {6}, 6},
        {"whole, no entry", header + MakeCheckedLine("end 0"), {}, -1},
        {"cut after the entry line", header + entry, {3, 5, 6}, 6},
        {"cut after the header", header, {3, 5, 6}, -1},
        {"cut inside the end line", whole.substr(0, whole.size() - 3), {3, 5, 6}, 6},
        {"cut inside the header", header.substr(0, 10), {3, 5, 6}, -1},
        {"an end line that miscounts", header + entry + MakeCheckedLine("end 2"), {3, 5, 6}, 6},
        {"more after the end line", whole + entry, {3, 5, 6}, 6},
        {"a line that fails its check", header + "0000000000000000 6@6\n" + end, {3, 5, 6}, -1},
        {"an entry out of range", header + MakeCheckedLine("9@1") + end, {3, 5, 6}, -1},
        {"another status file's", MakeCheckedLine("status 4d") + entry + end, {3, 5, 6}, -1},
        {"the format without lines", std::string("6@6,"), {3, 5, 6}, -1},
        {"zero-filled", std::string(whole.size(), '\0'), {3, 5, 6}, -1},
        {"empty", std::string(), {3, 5, 6}, -1},
        {"missing", std::nullopt, {3, 5, 6}, -1},
        // The first start after an upgrade: a status file without a token.
        {"an older program's", std::string("6@6,"), {3, 5, 6}, -1, ""},
        {"none beside an older program's status file", std::nullopt, {3, 5, 6}, -1, ""},
    };
    EngineLog().Open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::CTempDir dir;
        const std::string status = dir / "t.status";
        if (c.journal) {
            ASSERT_TRUE(platform::WriteFileAtomic(status + ".journal", *c.journal));
        }
        CFakePlacementStore store("nnNNnbNn");
        CPiecePlacement placement(store);
        placement.SetPlacementPairs({2, 3, 7, 6, 4, 5, 0, 1});
        placement.SetStatusFilePath(status);
        EngineLog().Take();
        placement.ReadJournal(c.token);
        std::vector<int32_t> recheck = placement.TakeRecheckPieces();
        std::sort(recheck.begin(), recheck.end());
        EXPECT_EQ(recheck, c.recheck);
        for (const int32_t piece : c.recheck) {
            const PieceState s = store.GetMutablePieceStates()[static_cast<size_t>(piece)];
            EXPECT_NE(GetPieceStatus(s), piece_state::kHave) << piece;
            EXPECT_EQ(s & piece_state::kHasBlockMap, 0) << piece;
        }
        EXPECT_EQ(GetPieceStatus(store.GetMutablePieceStates()[2]), piece_state::kHave);
        EXPECT_EQ(placement.GetJournalledSlot(6), c.slotOfSix);
        const bool damaged = c.recheck.size() > 1;
        const std::vector<std::string> log = EngineLog().Take();
        ASSERT_EQ(log.size(), damaged ? 1u : 0u);
        if (damaged) {
            EXPECT_NE(log[0].find(status + ".journal"), std::string::npos) << log[0];
        }
    }
    EngineLog().Close();
}

TEST(PlacementOnFakeStore, TheTextFormDropsPairsADamagedFileMayHold) {
    CFakePlacementStore store("nnnn");
    CPiecePlacement placement(store);
    // Out of range, at its own slot, a slot named twice, a piece named twice.
    ASSERT_TRUE(placement.ParsePlacementText("0:1,4:0,2:2,0:3,3:1,1:0,"));
    EXPECT_EQ(placement.GetPlacementPairs(), (std::vector<int32_t>{0, 1, 1, 0}));
}

}  // namespace
