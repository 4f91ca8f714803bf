// The placement of pieces in slots: swaps that bring pieces home, the pairs
// that keep the placement while the store is closed, and a restart after a
// kill whatever became of the journal of the moves since the status file.
#include "storage/piece_placement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iomanip>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/xml_document.h"
#include "platform/atomic_file.h"
#include "storage/piece_store.h"
#include "tests/storage/fake_storage_owner.h"
#include "tests/storage/storage_io_fixture.h"
#include "tests/storage/test_data.h"
#include "tests/storage/test_settings.h"
#include "tests/support/temp_dir.h"

using storagetest::CFakeStorageOwner;
using storagetest::RandomBytes;
using storagetest::ReadAll;
namespace ps = piece_state;

namespace {

class PlacementTest : public ::testing::Test {
protected:
    // Ten pieces of 1000 bytes in one file of random data, the store open.
    void SetUp() override {
        CFileSet& files = m_store.GetFileSet();
        files.AppendFile("f0", 10 * 1000);
        ASSERT_TRUE(m_store.SetGeometry(1000, files.GetTotalLength()));
        m_store.UpdatePiecePriorities();
        m_store.SetGeometryKnown(true);
        files.SetSaveLocation(m_dir / "data.bin");
        files.PrepareFileNames();
        ASSERT_TRUE(files.PrepareFiles());
        m_data = RandomBytes(10000, 9);
        ASSERT_TRUE(files.WriteRange(m_data.data(), 0, 10000, false));
        ASSERT_TRUE(m_store.Open());
    }
    void TearDown() override { m_store.GetFileSet().CloseFiles(); }

    std::string Slot(int32_t slot) {
        std::string out(1000, '\0');
        EXPECT_TRUE(m_store.GetFileSet().ReadRange(out.data(), slot * 1000, 1000));
        return out;
    }
    std::string Original(int32_t slot) {
        return m_data.substr(static_cast<size_t>(slot) * 1000, 1000);
    }

    PieceState State(int32_t piece) const { return m_store.GetPieceState(piece); }

    storagetest::CTestSettings m_settings;
    CFakeStorageOwner m_owner;
    CPieceStore m_store{&m_owner};
    testsupport::CTempDir m_dir;
    std::string m_data;
};

}  // namespace

TEST_F(PlacementTest, SwapBringsBothPiecesHome) {
    m_store.GetPlacement().PlacePiece(7, 5);  // only recorded: no data moves
    EXPECT_EQ(m_store.GetPlacement().GetSlotOfPiece(7), 5);
    EXPECT_EQ(Slot(5), Original(5));
    m_store.GetPlacement().PlacePiece(5, 7);
    EXPECT_EQ(m_store.GetPlacement().GetSlotOfPiece(5), 5);
    EXPECT_EQ(m_store.GetPlacement().GetSlotOfPiece(7), 7);
    EXPECT_EQ(Slot(5), Original(7));
    EXPECT_EQ(Slot(7), Original(5));
    m_store.GetPlacement().CollectPlacementPairs();
    EXPECT_TRUE(m_store.GetPlacement().GetPlacementPairs().empty());
    m_store.GetPlacement().PlacePiece(-1, 3);
    EXPECT_EQ(m_store.GetPlacement().GetPieceInSlot(3), -1);
}

TEST_F(PlacementTest, PairsComeBackAtOpenAndHadPiecesClaimTheirHome) {
    m_store.GetPlacement().PlacePiece(2, 6);
    m_store.GetPlacement().PlacePiece(4, 1);
    ASSERT_TRUE(m_store.Close());
    EXPECT_EQ(m_store.GetPlacement().GetPlacementPairs(), (std::vector<int32_t>{1, 4, 6, 2}));
    // Piece 6 is had at home: the pair that puts piece 2 there loses, and
    // piece 2 with it.
    m_store.SetPieceStatus(6, ps::kHave);
    m_store.SetPieceStatus(2, ps::kHave);
    ASSERT_TRUE(m_store.Open());
    EXPECT_EQ(m_store.GetPlacement().GetSlotOfPiece(4), 1);
    EXPECT_EQ(m_store.GetPlacement().GetSlotOfPiece(6), 6);
    EXPECT_FALSE(IsPieceHad(State(2)));
    EXPECT_EQ(m_store.GetPlacement().GetPieceInSlot(2), -1);
    ASSERT_TRUE(m_store.Close());

    // Damaged pairs (own slot, a slot or piece twice, out of range) are dropped.
    m_store.GetPlacement().SetPlacementPairs({3, 3, 1, 4, 1, 5, 8, 4, 20, 1, 9, -1});
    ASSERT_TRUE(m_store.Open());
    EXPECT_EQ(m_store.GetPlacement().GetSlotOfPiece(4), 1);
    EXPECT_EQ(m_store.GetPlacement().GetSlotOfPiece(5), -1);
    EXPECT_EQ(m_store.GetPlacement().GetPieceInSlot(8), -1);
    for (int32_t p = 0; p < 10; ++p) {
        const int32_t s = m_store.GetPlacement().GetSlotOfPiece(p);
        if (s != -1) {
            EXPECT_EQ(m_store.GetPlacement().GetPieceInSlot(s), p);
        }
    }
}

namespace {

// A download whose pieces were moved after its status file was written,
// stopped without a word (the process killed) at three moments, and
// started again with its journal damaged in every way a crash, a full disk
// or a hand can leave it; the rest is then downloaded.
class JournalDamageTest : public storagetest::StorageIoTest {
protected:
    static constexpr int32_t kPiece = 32768;
    static constexpr int32_t kCount = 12;

    // Every file under the test folder, by path below it.
    using Snapshot = std::map<std::string, std::string>;

    std::string StatusPath() const { return m_dir / "status.xml"; }
    std::string JournalPath() const { return StatusPath() + ".journal"; }

    Snapshot Take() const {
        Snapshot files;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(m_dir.Path())) {
            if (!entry.is_regular_file()) continue;
            const std::string path = entry.path().string();
            // The kill comes before the record of verified pieces is
            // written: the journal alone tells of the moves.
            if (path.ends_with(".verified")) continue;
            files[path.substr(m_dir.Path().size())] = ReadAll(path);
        }
        return files;
    }

    void Restore(const Snapshot& files) {
        for (const auto& entry : std::filesystem::directory_iterator(m_dir.Path()))
            std::filesystem::remove_all(entry.path());
        for (const auto& [name, bytes] : files) {
            const std::string path = m_dir.Path() + name;
            std::filesystem::create_directories(std::filesystem::path(path).parent_path());
            ASSERT_TRUE(platform::WriteFileAtomic(path, bytes));
        }
    }

    void SaveStatus() {
        CXmlDocument doc;
        ASSERT_TRUE(doc.LoadXml("<Varnowen/>"));
        ASSERT_TRUE(m_storage->SaveResumeData(doc, doc.GetRootElement()));
        ASSERT_TRUE(m_storage->WriteStatusFile(doc));
    }

    // A restart from the status file on disk.
    void Restart() {
        NewStorage(false);
        Store().GetPlacement().SetStatusFilePath(StatusPath());
        CXmlDocument doc;
        ASSERT_TRUE(doc.Load(StatusPath()));
        ASSERT_TRUE(m_storage->LoadResumeData(doc, SaveLocation(), m_metainfo));
        ASSERT_TRUE(Store().InitFromMetainfo(m_metainfo, false));
        ASSERT_TRUE(m_storage->Open());
    }

    struct Moments {
        Snapshot during;    // the last move journalled, its data not moved yet
        Snapshot after;     // just after it
        Snapshot idle;      // a status file written since
        std::string older;  // the journal as it was before that status file
    };

    // The first status file places pieces moved[k] in slots 8, 9 and 10,
    // had; 0 and 1 are had at home. A run brings moved[0] home (piece 8
    // arrives) and writes the status file the kills come after; the next
    // brings moved[1] and moved[2] home the same way.
    Moments Run(const std::string& data, const std::vector<int32_t>& moved) {
        Moments m;
        MakeTorrent(data, kPiece, {5 * kPiece + 1000, 7 * kPiece - 1100});
        for (const auto& entry : std::filesystem::directory_iterator(m_dir.Path()))
            std::filesystem::remove_all(entry.path());
        Store().GetPlacement().SetStatusFilePath(StatusPath());
        for (const int32_t piece : {0, 1, moved[0], moved[1], moved[2]})
            Store().SetPieceStatus(piece, ps::kHave);
        Store().GetPlacement().SetPlacementPairs({8, moved[0], 9, moved[1], 10, moved[2]});
        EXPECT_TRUE(m_storage->Open());
        const std::string zeros(kCount * kPiece, '\0');
        EXPECT_TRUE(Store().GetFileSet().WriteRange(zeros.data(), 0,
                                                    int32_t(Store().GetTotalLength()), false));
        for (const auto& [slot, piece] : std::vector<std::pair<int32_t, int32_t>>{
                 {0, 0}, {1, 1}, {8, moved[0]}, {9, moved[1]}, {10, moved[2]}}) {
            EXPECT_TRUE(Store().GetFileSet().WriteRange(
                PieceData(piece).data(), Store().GetSlotOffset(slot), kPiece, false));
        }
        SaveStatus();
        m_storage->Close();

        Restart();
        Feed(8);
        Settle();
        m.older = ReadAll(JournalPath());
        SaveStatus();
        Feed(9);
        Settle();
        const Snapshot beforeLast = Take();
        Feed(10);
        const std::string journalled = ReadAll(JournalPath());
        Settle();
        m.after = Take();
        m.during = beforeLast;
        m.during["/status.xml.journal"] = journalled;
        // Every piece went home on disk.
        for (const int32_t piece : {moved[0], moved[1], moved[2], 8, 9, 10}) {
            EXPECT_EQ(ReadSlot(piece), PieceData(piece)) << piece;
        }
        SaveStatus();
        m.idle = Take();
        m_storage->Close();
        return m;
    }

    // Starts from the files, downloads what is missing and tells how it
    // ended: "right" when complete with every byte right.
    std::string Finish(const Snapshot& files) {
        Restore(files);
        Restart();
        for (int round = 0; round < 3; ++round) {
            for (int32_t p = 0; p < kCount; ++p) {
                if (!IsPieceHad(Store().GetPieceState(p))) Feed(p);
            }
            Settle();
        }
        bool complete = true;
        std::string wrong;
        for (int32_t p = 0; p < kCount; ++p) {
            const bool had = IsPieceHad(Store().GetPieceState(p));
            complete = complete && had;
            std::string bytes(size_t(Store().GetPieceLength(p)), '\0');
            const bool right = Store().ReadPieceData(p, reinterpret_cast<uint8_t*>(bytes.data()), 0,
                                                     int32_t(bytes.size())) &&
                               bytes == PieceData(p) && ReadSlot(p) == PieceData(p);
            if (had && !right) wrong += (wrong.empty() ? "" : ",") + std::to_string(p);
        }
        m_storage->Close();
        if (!wrong.empty()) return (complete ? "COMPLETE, WRONG " : "WRONG ") + wrong;
        return complete ? "right" : "incomplete";
    }
};

// Where the journal's lines (or, without lines, its entries) end.
std::vector<size_t> Boundaries(const std::string& journal) {
    const char mark = journal.find('\n') != std::string::npos ? '\n' : ',';
    std::vector<size_t> at;
    for (size_t i = 0; i + 1 < journal.size(); ++i) {
        if (journal[i] == mark) at.push_back(i + 1);
    }
    return at;
}

}  // namespace

TEST_F(JournalDamageTest, NoDamageToTheJournalEndsInACompleteTaskWithWrongBytes) {
    // Another torrent of the same shape, whose journal names other pieces.
    const Moments other = Run(RandomBytes(12 * kPiece - 100, 51), {2, 3, 4});
    const Moments m = Run(RandomBytes(12 * kPiece - 100, 50), {5, 6, 7});
    using Damage = std::function<std::optional<std::string>(const std::string&, const Moments&)>;
    auto cutAt = [](double share) -> Damage {
        return [share](const std::string& j, const Moments&) {
            size_t at = size_t(double(j.size()) * share);
            const std::vector<size_t> b = Boundaries(j);
            if (at > 0 && std::find(b.begin(), b.end(), at) != b.end()) --at;
            return j.substr(0, at);
        };
    };
    auto cutAtBoundary = [](size_t k) -> Damage {
        return [k](const std::string& j, const Moments&) {
            const std::vector<size_t> b = Boundaries(j);
            return j.substr(0, b.empty() ? 0 : b[std::min(k, b.size() - 1)]);
        };
    };
    const std::pair<const char*, Damage> damages[] = {
        {"untouched", [](const std::string& j, const Moments&) { return j; }},
        {"cut at the 1st entry boundary", cutAtBoundary(0)},
        {"cut at the 2nd entry boundary", cutAtBoundary(1)},
        {"cut at 1/4", cutAt(0.25)},
        {"cut at 1/2", cutAt(0.5)},
        {"cut at 3/4", cutAt(0.75)},
        {"zero-filled",
         [](const std::string& j, const Moments&) { return std::string(j.size(), '\0'); }},
        {"emptied", [](const std::string&, const Moments&) { return std::string(); }},
        {"deleted",
         [](const std::string&, const Moments&) { return std::optional<std::string>(); }},
        {"random bytes",
         [](const std::string& j, const Moments&) { return RandomBytes(j.size(), 52); }},
        {"an older run's", [](const std::string&, const Moments& own) { return own.older; }},
        {"another torrent's", nullptr},
    };
    const char* const states[] = {"during a move", "just after one", "idle"};
    std::ostringstream table;
    table << std::left << std::setw(32) << "journal";
    for (const char* state : states) table << std::setw(20) << state;
    table << "\n";
    for (const auto& [what, damage] : damages) {
        table << std::setw(32) << what;
        for (int k = 0; k < 3; ++k) {
            const Snapshot& own = k == 0 ? m.during : k == 1 ? m.after : m.idle;
            const Snapshot& theirs = k == 0 ? other.during : k == 1 ? other.after : other.idle;
            Snapshot files = own;
            const auto it = own.find("/status.xml.journal");
            const std::string journal = it == own.end() ? std::string() : it->second;
            std::optional<std::string> damaged;
            if (damage) {
                damaged = damage(journal, m);
                if (it == own.end() && journal == damaged.value_or("")) damaged.reset();
            } else if (const auto t = theirs.find("/status.xml.journal"); t != theirs.end()) {
                damaged = t->second;
            }
            files.erase("/status.xml.journal");
            if (damaged) files["/status.xml.journal"] = *damaged;
            const std::string result = Finish(files);
            EXPECT_EQ(result.find("COMPLETE, WRONG"), std::string::npos)
                << what << ", " << states[k] << ": " << result;
            table << std::setw(20) << result;
        }
        table << "\n";
    }
    std::cout << table.str();
}
