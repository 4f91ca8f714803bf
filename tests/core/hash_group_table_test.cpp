/*
 * Checks how verified bits follow piece hashes and how they survive changes of size. One test
 * derives group hashes from piece hashes and then damages or shortens the pieces; the other
 * resizes the table directly and through its base class.
 */
#include "core/hash_group_table.h"

#include <gtest/gtest.h>

#include <string>

#include "core/crypto_helpers.h"

namespace {

TEST(HashGroupTable, VerifySetsAndClearsGroupBits) {
    CPieceHashTable pieces;
    std::string bytes;
    RandomBytes(bytes, 120 * 20);
    pieces.SetFromBytes(bytes);
    CHashGroupTable groups;
    groups.SetFromBytes(pieces.GetGroupHashes());
    ASSERT_EQ(groups.GetCount(), 3u);

    VerifyAllHashGroups(groups, pieces);
    for (size_t g = 0; g < 3; ++g) EXPECT_TRUE(groups.IsVerified(g)) << g;

    // A wrong hash in group 1 clears its bit alone.
    std::string wrong(20, 'x');
    pieces.CopyIn(wrong.data(), 75, 1);
    VerifyHashGroup(pieces, 1, groups);
    EXPECT_TRUE(groups.IsVerified(0));
    EXPECT_FALSE(groups.IsVerified(1));
    EXPECT_TRUE(groups.IsVerified(2));

    // Piece hashes that do not reach a group clear it.
    CPieceHashTable fewer;
    fewer.SetFromBytes(bytes.substr(0, 100 * 20));
    VerifyHashGroup(fewer, 2, groups);
    EXPECT_FALSE(groups.IsVerified(2));
}

TEST(HashGroupTable, ResizeKeepsOldBitsAndStartsNewOnesClear) {
    CHashGroupTable groups;
    groups.Resize(40);
    groups.SetVerified(3, true);
    groups.SetVerified(35, true);
    groups.Resize(36);
    EXPECT_TRUE(groups.IsVerified(3));
    EXPECT_TRUE(groups.IsVerified(35));
    // Shrinking to 34 drops bit 35, and growing again must not bring it back; bit 3 lies below
    // both sizes and stays.
    groups.Resize(34);
    groups.Resize(70);
    EXPECT_TRUE(groups.IsVerified(3));
    EXPECT_FALSE(groups.IsVerified(35));
    EXPECT_FALSE(groups.IsVerified(69));
    // The bits are packed 32 to a word: 70 groups need three words.
    EXPECT_EQ(groups.GetVerifiedWords().size(), 3u);
    EXPECT_EQ(groups.GetVerifiedWords()[0], 1u << 3);

    // The virtual Resize also runs when the table is filled from bytes.
    CPieceHashTable& base = groups;
    // 100 bytes at 20 a hash make five groups, so index 5 is just past the end and reads as clear.
    base.SetFromBytes(std::string(100, 'h'));
    EXPECT_EQ(groups.GetCount(), 5u);
    EXPECT_EQ(groups.GetVerifiedWords().size(), 1u);
    EXPECT_FALSE(groups.IsVerified(5));
}

}  // namespace
