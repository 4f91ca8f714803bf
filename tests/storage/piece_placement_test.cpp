// The placement of pieces in slots: swaps that bring pieces home, and the
// pairs that keep the placement while the store is closed.
#include "storage/piece_placement.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "storage/piece_store.h"
#include "tests/storage/fake_storage_owner.h"
#include "tests/storage/test_data.h"
#include "tests/storage/test_settings.h"
#include "tests/support/temp_dir.h"

using storagetest::CFakeStorageOwner;
using storagetest::RandomBytes;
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
