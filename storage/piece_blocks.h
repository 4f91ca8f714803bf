#pragma once
// The block map of a partly downloaded piece: one state byte per 16 KiB block.
// The picker marks blocks requested, the block writer and the disk cache mark
// them cached or on disk, the resume data saves which are on disk.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

constexpr int32_t kBlockSize = 16384;

// A run of blocks, relative to the start of the piece.
struct BlockRun {
    int32_t offset;
    int32_t length;
    bool operator==(const BlockRun&) const = default;
};

class CPieceBlocks {
public:
    // Block states. Bit 0 = in the disk cache, bit 1 = on disk, bit 2 = handed
    // to a write job that has not come back (on disk only once it has, so
    // nothing counts a block as stored before it is); a block has data when
    // any of them is set. Requested is never combined with the others.
    static constexpr uint8_t kFree = 0;
    static constexpr uint8_t kCached = 1;
    static constexpr uint8_t kOnDisk = 2;
    static constexpr uint8_t kWriting = 4;
    static constexpr uint8_t kRequested = 0x10;

    static bool HasData(uint8_t state) { return (state & (kCached | kOnDisk | kWriting)) != 0; }

    // All blocks free. ceil(piece length / block size) blocks when both are
    // above 0, else one.
    CPieceBlocks(int32_t blockSize, int32_t pieceLength);

    int32_t GetBlockCount() const { return static_cast<int32_t>(m_states.size()); }
    int32_t GetPieceLength() const { return m_pieceLength; }
    int32_t GetBlockSize() const { return m_blockSize; }
    // The block size; the last block holds the rest of the piece.
    int32_t GetBlockLength(int32_t block) const;
    // offset / block size; 0 when the block size is 0.
    int32_t GetBlockIndex(int32_t offset) const;

    // The caller keeps `block` inside 0..count-1.
    uint8_t GetState(int32_t block) const { return m_states[static_cast<size_t>(block)]; }
    void SetState(int32_t block, uint8_t state) { m_states[static_cast<size_t>(block)] = state; }

    bool IsEmpty() const;     // every block free
    bool IsComplete() const;  // every block has data
    // At least one block on disk and at least one without data: worth saving
    // as a partial piece.
    bool IsPartlyOnDisk() const;
    int32_t FindFirstFree() const;       // -1 when none
    int32_t FindFirstRequested() const;  // -1 when none
    // A requested block chosen uniformly at random, -1 when none.
    int32_t PickRandomRequested() const;

    // Wire order (block 0 = bit 7 of byte 0): set for every block on disk.
    std::string GetSliceBits() const;
    // False when too short; else every set bit puts its block on disk,
    // keeping its cached bit.
    bool SetSliceBits(std::string_view bits);

    // Runs of blocks on disk and not cached (to be read into the cache).
    void GetDiskRuns(std::vector<BlockRun>& runs) const;
    // Runs of blocks cached and neither on disk nor being written (to be
    // written).
    void GetDirtyRuns(std::vector<BlockRun>& runs) const;
    // Runs of blocks on disk or being written, cached or not (what a piece
    // that moves to another slot must take along from the disk).
    void GetStoredRuns(std::vector<BlockRun>& runs) const;

    // Applied to every block: cached bit set on blocks on disk (after the
    // disk runs were read into the cache); on-disk bit set on blocks with
    // data; cached bit cleared.
    void MarkCached();
    void MarkOnDisk();
    void ClearCached();

    // The blocks of a byte range of the piece were handed to a write job.
    void MarkWriting(int32_t offset, int32_t length);
    // That job came back: its blocks are on disk when it wrote them; when it
    // failed they keep only what the cache holds (free when nothing).
    void FinishWriting(int32_t offset, int32_t length, bool written);

private:
    template <typename Apply>
    void ForBlocksOf(int32_t offset, int32_t length, Apply apply);
    template <typename Qualifies>
    void CollectRuns(std::vector<BlockRun>& runs, Qualifies qualifies) const;

    std::vector<uint8_t> m_states;
    int32_t m_pieceLength;
    int32_t m_blockSize;
};
