/*
 * Checks a table of 20-byte SHA-1 entries kept as one run of bytes: filling it, resizing it,
 * copying ranges in, searching it, and deriving one digest for each group of 50 entries. The tests
 * take their input from MakeHashes and compare the table with slices of that same string, so entry
 * i is expected at byte 20 * i.
 */
#include "core/piece_hash_table.h"

#include <gtest/gtest.h>

#include <string>

#include "core/crypto_helpers.h"

namespace {

// Entry i is SHA-1 of the decimal index, so every entry differs.
std::string MakeHashes(size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) out += Sha1Digest(std::to_string(i));
    return out;
}

TEST(PieceHashTable, SetFromBytesKeepsWholeEntries) {
    const std::string bytes = MakeHashes(3);
    CPieceHashTable table;
    // 45 bytes are two whole entries and 5 spare bytes; the spare ones are dropped, which leaves
    // 40.
    table.SetFromBytes(bytes.data(), 45);
    EXPECT_EQ(table.GetCount(), 2u);
    EXPECT_EQ(table.GetAllHashes(), bytes.substr(0, 40));

    table.Resize(4);  // grows with zero entries, keeps the old ones
    EXPECT_EQ(table.GetHash(1), bytes.substr(20, 20));
    EXPECT_EQ(table.GetHash(3), std::string(20, '\0'));
    table.Resize(1);
    EXPECT_EQ(table.GetAllHashes(), bytes.substr(0, 20));
}

TEST(PieceHashTable, CopyInStaysInsideTheTable) {
    const std::string bytes = MakeHashes(3);
    CPieceHashTable table;
    table.Resize(3);
    EXPECT_TRUE(table.CopyIn(bytes.data() + 20, 1, 2));
    EXPECT_EQ(table.GetAllHashes(), std::string(20, '\0') + bytes.substr(20));
    // Entries 2 and 3 would be written, but the table ends at entry 2. The last comparison of this
    // test shows that a refused copy changes nothing.
    EXPECT_FALSE(table.CopyIn(bytes.data(), 2, 2));
    // Start 4 lies past the end of 3 entries, so even an empty copy is refused; start 3 with count
    // 0 still fits.
    EXPECT_FALSE(table.CopyIn(bytes.data(), 4, 0));
    EXPECT_TRUE(table.CopyIn(bytes.data(), 3, 0));
    EXPECT_EQ(table.GetAllHashes(), std::string(20, '\0') + bytes.substr(20));
}

TEST(PieceHashTable, FindUniqueNeedsExactlyOneMatch) {
    std::string bytes = MakeHashes(4);
    bytes.replace(60, 20, bytes.substr(20, 20));  // entry 3 repeats entry 1
    CPieceHashTable table;
    table.SetFromBytes(bytes);
    size_t index = 99;
    EXPECT_TRUE(table.FindUnique(bytes.substr(40, 20), index));
    EXPECT_EQ(index, 2u);
    // Set back to a marker value: a duplicate, an absent and a too short hash must each leave the
    // index alone.
    index = 99;
    EXPECT_FALSE(table.FindUnique(bytes.substr(20, 20), index));
    EXPECT_FALSE(table.FindUnique(Sha1Digest("absent"), index));
    EXPECT_FALSE(table.FindUnique("short", index));
    EXPECT_EQ(index, 99u);
}

TEST(PieceHashTable, GroupsOfFifty) {
    struct Case {
        size_t count, groups, lastGroupSize;
    } cases[] = {{0, 0, 0}, {1, 1, 1}, {50, 1, 50}, {51, 2, 1}, {120, 3, 20}};
    for (const auto& c : cases) {
        const std::string bytes = MakeHashes(c.count);
        CPieceHashTable table;
        table.SetFromBytes(bytes);
        const std::string compact = table.GetGroupHashes();
        ASSERT_EQ(compact.size(), 20 * c.groups) << c.count;
        for (size_t g = 0; g < c.groups; ++g) {
            // Only the last group may be short: 120 entries make groups of 50, 50 and 20, and
            // group g starts at byte 1000 * g.
            const size_t size = g + 1 == c.groups ? c.lastGroupSize : 50;
            EXPECT_EQ(table.GetGroupSize(g), size);
            EXPECT_EQ(compact.substr(20 * g, 20), Sha1Digest(bytes.substr(1000 * g, 20 * size)));
        }
        EXPECT_EQ(table.GetGroupSize(c.groups), 0u);
    }
}

}  // namespace
