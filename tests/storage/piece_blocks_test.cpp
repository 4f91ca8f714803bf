/*
 * Checks how a piece divides into blocks and how each block's state bits drive the queries and
 * bulk changes made on the whole piece. Most cases start from WithStates, which sets the leading
 * blocks one by one, and then compare runs, packed bits or single states with values worked out by
 * hand. Cached and on-disk are separate bits, so a block may carry both, which the tests write as
 * 3.
 */
#include "storage/piece_blocks.h"

#include <gtest/gtest.h>

#include <set>

namespace {

// The list must not be longer than the block count of pieceLength, since each entry is stored at
// the next index.
CPieceBlocks WithStates(int32_t pieceLength, std::initializer_list<uint8_t> states) {
    CPieceBlocks blocks(kBlockSize, pieceLength);
    int32_t i = 0;
    for (uint8_t s : states) blocks.SetState(i++, s);
    return blocks;
}

}  // namespace

TEST(CPieceBlocks, BlockCountAndLengths) {
    struct Case {
        int32_t pieceLength;
        int32_t blocks;
        int32_t lastLength;
    } cases[] = {
        {16384, 1, 16384}, {16385, 2, 1}, {0, 1, 0}, {65536, 4, 16384}, {40000, 3, 7232},
    };
    // A length of 40000 needs three blocks, the last holding 40000 - 2 * 16384 = 7232 bytes. An
    // empty piece still counts one block, of length 0.
    for (const Case& c : cases) {
        CPieceBlocks blocks(kBlockSize, c.pieceLength);
        EXPECT_EQ(blocks.GetBlockCount(), c.blocks) << c.pieceLength;
        EXPECT_EQ(blocks.GetBlockLength(c.blocks - 1), c.lastLength) << c.pieceLength;
    }
    EXPECT_EQ(CPieceBlocks(kBlockSize, 40000).GetBlockIndex(32768), 2);
    // A block size of 0 must give index 0 instead of a division by zero.
    EXPECT_EQ(CPieceBlocks(0, 40000).GetBlockIndex(32768), 0);
}

TEST(CPieceBlocks, RunsOfDirtyAndDiskBlocks) {
    using S = CPieceBlocks;
    std::vector<BlockRun> runs;
    CPieceBlocks dirty = WithStates(5 * kBlockSize, {S::kCached, S::kCached, 3, S::kCached, 0});
    dirty.GetDirtyRuns(runs);
    // Block 2 is cached but also on disk, so it is not dirty and splits the run: blocks 0 and 1
    // give 32768 bytes, block 3 starts at 3 * 16384 = 49152.
    EXPECT_EQ(runs, (std::vector<BlockRun>{{0, 32768}, {49152, 16384}}));
    // A run that reaches the last block ends with that block's true length.
    CPieceBlocks shortLast = WithStates(2 * kBlockSize + 100, {0, S::kOnDisk, S::kOnDisk});
    shortLast.GetDiskRuns(runs);
    EXPECT_EQ(runs, (std::vector<BlockRun>{{16384, 16484}}));
    // The vector still holds the disk run from the call before, so an empty result also shows that
    // old contents are cleared.
    shortLast.GetDirtyRuns(runs);
    EXPECT_TRUE(runs.empty());
}

TEST(CPieceBlocks, SliceBitsRoundTripAndKeepTheCachedBit) {
    using S = CPieceBlocks;
    CPieceBlocks blocks = WithStates(10 * kBlockSize, {S::kOnDisk, 0, 0, 0, 0, 0, 0, 0, 0, 3});
    // The highest bit of a byte stands for its lowest block: block 0 is 0x80 of the first byte,
    // block 9 is 0x40 of the second.
    EXPECT_EQ(blocks.GetSliceBits(), std::string("\x80\x40", 2));
    CPieceBlocks restored(kBlockSize, 10 * kBlockSize);
    EXPECT_FALSE(restored.SetSliceBits(std::string(1, '\xFF')));  // too short
    EXPECT_TRUE(restored.IsEmpty());
    restored.SetState(9, S::kCached);
    ASSERT_TRUE(restored.SetSliceBits(blocks.GetSliceBits()));
    EXPECT_EQ(restored.GetState(0), S::kOnDisk);
    EXPECT_EQ(restored.GetState(9), S::kCached | S::kOnDisk);
    EXPECT_TRUE(restored.IsPartlyOnDisk());
    EXPECT_FALSE(restored.IsComplete());
}

TEST(CPieceBlocks, FindsAndPicksBlocksByState) {
    using S = CPieceBlocks;
    CPieceBlocks blocks = WithStates(4 * kBlockSize, {S::kCached, S::kRequested, 0, S::kRequested});
    EXPECT_EQ(blocks.FindFirstFree(), 2);
    EXPECT_EQ(blocks.FindFirstRequested(), 1);
    std::set<int32_t> picked;
    // With 200 draws a fair choice between two blocks practically never misses one of them.
    for (int i = 0; i < 200; ++i) picked.insert(blocks.PickRandomRequested());
    EXPECT_EQ(picked, (std::set<int32_t>{1, 3}));
    CPieceBlocks none = WithStates(2 * kBlockSize, {S::kOnDisk, 0});
    EXPECT_EQ(none.PickRandomRequested(), -1);
    EXPECT_EQ(none.FindFirstRequested(), -1);
}

TEST(CPieceBlocks, WholePieceMarksTouchOnlyBlocksWithData) {
    using S = CPieceBlocks;
    CPieceBlocks blocks = WithStates(3 * kBlockSize, {S::kOnDisk, S::kRequested, S::kCached});
    blocks.MarkCached();
    EXPECT_EQ(blocks.GetState(0), 3);
    EXPECT_EQ(blocks.GetState(1), S::kRequested);
    blocks.MarkOnDisk();
    EXPECT_EQ(blocks.GetState(2), 3);
    blocks.ClearCached();
    EXPECT_EQ(blocks.GetState(0), S::kOnDisk);
    EXPECT_EQ(blocks.GetState(2), S::kOnDisk);
    EXPECT_EQ(blocks.GetState(1), S::kRequested);
}
