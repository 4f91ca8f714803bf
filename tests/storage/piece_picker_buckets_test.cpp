// The picker's availability counts and buckets of missing pieces.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "platform/random.h"
#include "tests/support/bucket_checker.h"
#include "tests/support/picker_fixture.h"

namespace {

using picker_fixture::Bits;
using picker_fixture::BucketsAreSound;
using picker_fixture::MakeStore;

constexpr int32_t kPiece = 32768;

std::set<int32_t> Section(const PieceBucket& b, PieceState priority) {
    const auto n = static_cast<int32_t>(b.pieces.size());
    const int32_t highBegin = b.highStart == -1 ? n : b.highStart;
    const int32_t normalBegin = b.normalStart == -1 ? highBegin : b.normalStart;
    int32_t from = 0, to = normalBegin;
    if (priority == piece_state::kPriorityNormal) from = normalBegin, to = highBegin;
    if (priority == piece_state::kPriorityHigh) from = highBegin, to = n;
    return {b.pieces.begin() + from, b.pieces.begin() + to};
}

class PieceBucketsTest : public ::testing::Test {
protected:
    void SetUp() override { platform::SeedRand(7); }
    picker_fixture::CFakeStorageOwner m_owner;
};

TEST_F(PieceBucketsTest, InsertAndRemoveKeepTheSections) {
    auto store = MakeStore(&m_owner, "hhnl", kPiece);
    store->GetPicker().InsertIntoBucket(5, 0);
    store->GetPicker().InsertIntoBucket(5, 1);
    // A normal piece goes just before the high section.
    store->GetPicker().InsertIntoBucket(5, 2);
    const PieceBucket& b = store->GetPicker().GetBucket(5);
    EXPECT_EQ(b.pieces[0], 2);
    EXPECT_EQ(b.normalStart, 0);
    EXPECT_EQ(b.highStart, 1);
    // A low piece goes first.
    store->GetPicker().InsertIntoBucket(5, 3);
    EXPECT_EQ(b.pieces[0], 3);
    EXPECT_EQ(b.pieces[1], 2);
    EXPECT_EQ(b.normalStart, 1);
    EXPECT_EQ(b.highStart, 2);
    EXPECT_EQ(Section(b, piece_state::kPriorityHigh), (std::set<int32_t>{0, 1}));
    store->GetPicker().InsertIntoBucket(5, 3);  // already there
    EXPECT_EQ(b.pieces.size(), 4u);

    // Removing the only normal piece leaves no normal section and the high one intact.
    EXPECT_TRUE(store->GetPicker().RemoveFromBucket(5, 2));
    EXPECT_EQ(b.normalStart, -1);
    EXPECT_EQ(Section(b, piece_state::kPriorityLow), (std::set<int32_t>{3}));
    EXPECT_EQ(Section(b, piece_state::kPriorityHigh), (std::set<int32_t>{0, 1}));
    EXPECT_FALSE(store->GetPicker().RemoveFromBucket(5, 2));
    // A piece of another bucket is not taken out of this one.
    store->GetPicker().InsertIntoBucket(6, 2);
    EXPECT_FALSE(store->GetPicker().RemoveFromBucket(5, 2));
    EXPECT_EQ(b.pieces.size(), 3u);
}

TEST_F(PieceBucketsTest, SectionsSurviveEveryOrderOfMoves) {
    // Every insertion and removal order of a mixed bucket keeps the sections.
    const std::string layout = "lnhlnhhnll";
    auto store = MakeStore(&m_owner, layout, kPiece);
    platform::CRandom random(11);
    std::vector<bool> in(layout.size(), false);
    for (int step = 0; step < 2000; ++step) {
        const auto p = static_cast<int32_t>(random.Below(static_cast<uint32_t>(layout.size())));
        if (in[static_cast<size_t>(p)]) {
            ASSERT_TRUE(store->GetPicker().RemoveFromBucket(3, p));
        } else {
            store->GetPicker().InsertIntoBucket(3, p);
        }
        in[static_cast<size_t>(p)] = !in[static_cast<size_t>(p)];
        // The bucket went with its last piece.
        if (store->GetPicker().GetBucketCount() <= 3) continue;
        const PieceBucket& b = store->GetPicker().GetBucket(3);
        std::set<int32_t> expected[3];
        for (size_t i = 0; i < layout.size(); ++i) {
            if (in[i]) expected[layout[i] == 'l' ? 0 : layout[i] == 'n' ? 1 : 2].insert(int32_t(i));
        }
        ASSERT_EQ(Section(b, piece_state::kPriorityLow), expected[0]) << step;
        ASSERT_EQ(Section(b, piece_state::kPriorityNormal), expected[1]) << step;
        ASSERT_EQ(Section(b, piece_state::kPriorityHigh), expected[2]) << step;
    }
}

TEST_F(PieceBucketsTest, BucketListGrowsAndShrinksAtItsEnd) {
    auto store = MakeStore(&m_owner, "nnnn", kPiece);
    EXPECT_EQ(store->GetPicker().GetBucketCount(), 10);
    for (int i = 0; i < 9; ++i) store->GetPicker().OnPeerHasPiece(0);
    EXPECT_EQ(store->GetPicker().GetBucketCount(), 10);
    store->GetPicker().OnPeerHasPiece(0);  // availability 9 -> 10 adds bucket 10
    EXPECT_EQ(store->GetPicker().GetBucketCount(), 11);
    EXPECT_EQ(store->GetPicker().GetBucket(10).pieces, std::vector<int32_t>{0});
    EXPECT_TRUE(BucketsAreSound(*store));

    store->GetPicker().OnPeerLostPiece(0);  // bucket 10 empties and goes
    EXPECT_EQ(store->GetPicker().GetBucketCount(), 10);
    store->GetPicker().OnPeerHasPiece(1);
    store->GetPicker().OnPeerLostPiece(0);  // bucket 9 empties and goes; the empty middle stays
    EXPECT_EQ(store->GetPicker().GetBucketCount(), 9);
    EXPECT_TRUE(store->GetPicker().GetBucket(2).pieces.empty());
    EXPECT_EQ(store->GetPicker().GetBucket(1).pieces, std::vector<int32_t>{1});
    EXPECT_TRUE(BucketsAreSound(*store));
}

// A complete store's picker holds its ten buckets without making them; the
// first piece that goes missing makes them, and every move works from there.
TEST_F(PieceBucketsTest, AStoreWithNothingMissingStartsItsBucketsAtTheFirstMissingPiece) {
    auto store = MakeStore(&m_owner, "NNNN", kPiece);
    CPiecePicker& picker = store->GetPicker();
    EXPECT_EQ(picker.GetBucketCount(), 10);
    for (int32_t k = 0; k < picker.GetBucketCount(); ++k) {
        EXPECT_TRUE(picker.GetBucket(k).pieces.empty()) << k;
    }
    picker.AddPeerBitField(Bits("1111"));
    picker.OnPeerHasPiece(1);
    picker.RemovePeerBitField(Bits("1000"));
    EXPECT_FALSE(picker.HasWantedPiece(Bits("1111")));
    EXPECT_EQ(store->GetWantedMissingCount(), 0);

    store->SetPieceStatus(1, piece_state::kMissing);  // piece 1 fails a later check
    EXPECT_EQ(picker.GetBucketCount(), 10);
    EXPECT_EQ(picker.GetBucket(0).pieces, std::vector<int32_t>{1});
    EXPECT_EQ(picker.GetBucket(2).pieces, std::vector<int32_t>{1});  // two peers have it
    EXPECT_EQ(store->GetWantedMissingCount(), 1);
    EXPECT_TRUE(picker.HasWantedPiece(Bits("0100")));
    EXPECT_TRUE(BucketsAreSound(*store));
    picker.OnPeerLostPiece(1);
    EXPECT_EQ(picker.GetBucket(1).pieces, std::vector<int32_t>{1});
    EXPECT_TRUE(BucketsAreSound(*store));
}

TEST_F(PieceBucketsTest, PeersMovePiecesBetweenBuckets) {
    auto store = MakeStore(&m_owner, "nnnnN-", kPiece);
    const CBitField a = Bits("110011"), b = Bits("101011");
    store->GetPicker().AddPeerBitField(a);
    store->GetPicker().AddPeerBitField(b);
    EXPECT_EQ(store->GetPicker().GetPieceAvailability(0), 2);
    EXPECT_EQ(store->GetPicker().GetPieceAvailability(3), 0);
    // Pieces we have or do not want are counted but in no bucket.
    EXPECT_EQ(store->GetPicker().GetPieceAvailability(4), 2);
    EXPECT_EQ(store->GetPicker().GetPieceAvailability(5), 2);
    EXPECT_EQ(store->GetPicker().GetBucket(2).pieces, std::vector<int32_t>{0});
    EXPECT_TRUE(BucketsAreSound(*store));

    store->GetPicker().RemovePeerBitField(a);
    EXPECT_EQ(store->GetPicker().GetPieceAvailability(0), 1);
    EXPECT_EQ(store->GetPicker().GetPieceAvailability(1), 0);  // left only in bucket 0
    EXPECT_EQ(store->GetPicker().GetPieceAvailability(2), 1);
    EXPECT_TRUE(BucketsAreSound(*store));

    store->GetPicker().OnPeerHasPiece(4);  // not missing: no bucket changes
    EXPECT_EQ(store->GetPicker().GetPieceAvailability(4), 2);
    EXPECT_TRUE(BucketsAreSound(*store));
    store->GetPicker().OnPeerHasPiece(-1);  // outside the piece count: ignored
    store->GetPicker().OnPeerHasPiece(6);
    EXPECT_TRUE(BucketsAreSound(*store));

    EXPECT_TRUE(store->GetPicker().HasWantedPiece(b));
    EXPECT_FALSE(store->GetPicker().HasWantedPiece(Bits("000011")));
    // A short bit field reads as lacking the pieces beyond it.
    EXPECT_TRUE(store->GetPicker().HasWantedPiece(Bits("1")));
    EXPECT_FALSE(store->GetPicker().HasWantedPiece(CBitField(0)));
}

TEST_F(PieceBucketsTest, PriorityChangesMoveAPieceBetweenSections) {
    auto store = MakeStore(&m_owner, "lnhn", kPiece);
    store->GetPicker().AddPeerBitField(Bits("1111"));
    EXPECT_TRUE(BucketsAreSound(*store));
    store->SetPriorityForFiles(0, 0, CDiskFile::kPriorityHigh);
    EXPECT_EQ(Section(store->GetPicker().GetBucket(1), piece_state::kPriorityHigh),
              (std::set<int32_t>{0, 2}));
    store->SetPriorityForFiles(2, 2, CDiskFile::kPrioritySkip);
    EXPECT_TRUE(BucketsAreSound(*store));
    EXPECT_EQ(store->GetPicker().GetBucket(0).pieces.size(), 3u);
}

TEST_F(PieceBucketsTest, AvailabilityFigure) {
    auto store = MakeStore(&m_owner, "nnN", kPiece);
    store->GetPicker().AddPeerBitField(Bits("110"));
    store->GetPicker().AddPeerBitField(Bits("010"));
    EXPECT_EQ(store->GetPicker().GetAvailability(), 150);  // 1 and 2 copies
    store->GetPicker().RemovePeerBitField(Bits("110"));
    EXPECT_EQ(store->GetPicker().GetAvailability(), 50);  // one of two pieces available at all

    auto done = MakeStore(&m_owner, "NN", kPiece);
    done->GetPicker().AddPeerBitField(Bits("11"));
    EXPECT_EQ(done->GetPicker().GetAvailability(), 100);  // over all pieces once nothing is missing
    done->Close();
    EXPECT_EQ(done->GetPicker().GetAvailability(), 0);
    EXPECT_EQ(done->GetPicker().GetPieceAvailability(0), 0);
}

TEST_F(PieceBucketsTest, OpenShufflesWithinSectionsOnly) {
    const std::string layout(60, 'n');
    std::set<std::vector<int32_t>> orders;
    for (uint64_t seed = 1; seed <= 5; ++seed) {
        platform::SeedRand(seed);
        auto store =
            MakeStore(&m_owner, layout + std::string(20, 'h') + std::string(20, 'l'), kPiece);
        EXPECT_TRUE(BucketsAreSound(*store));
        orders.insert(store->GetPicker().GetBucket(0).pieces);
    }
    EXPECT_EQ(orders.size(), 5u);
}

}  // namespace
