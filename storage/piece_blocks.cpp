/*
 * Holds one state byte per block of a piece and answers questions about them by scanning the whole
 * vector. The disk cache's side works with runs: CollectRuns joins neighbouring blocks that pass a
 * test into byte ranges, and MarkWriting and FinishWriting turn such ranges back into blocks
 * through ForBlocksOf. A write moves a block from cached to writing and then to on disk, with the
 * cached bit kept apart from the other two.
 */
#include "storage/piece_blocks.h"

#include <algorithm>

#include "platform/random.h"
#include "storage/bit_field.h"

CPieceBlocks::CPieceBlocks(int32_t blockSize, int32_t pieceLength)
    : m_pieceLength(std::max(pieceLength, 0)), m_blockSize(std::max(blockSize, 0)) {
    // A piece of 40000 bytes in blocks of 16384 rounds up to 3 blocks. The sum is made in 64 bits
    // because a length near the top of int32_t would overflow.
    int64_t count = 1;
    if (m_pieceLength > 0 && m_blockSize > 0) {
        count = (static_cast<int64_t>(m_pieceLength) + m_blockSize - 1) / m_blockSize;
    }
    m_states.assign(static_cast<size_t>(count), kFree);
}

int32_t CPieceBlocks::GetBlockLength(int32_t block) const {
    // With 40000 bytes and blocks of 16384, block 2 gets 40000 - 32768 = 7232.
    if (block == GetBlockCount() - 1) {
        return m_pieceLength - static_cast<int32_t>(static_cast<int64_t>(block) * m_blockSize);
    }
    return m_blockSize;
}

int32_t CPieceBlocks::GetBlockIndex(int32_t offset) const {
    return m_blockSize == 0 ? 0 : offset / m_blockSize;
}

bool CPieceBlocks::IsEmpty() const {
    return std::all_of(m_states.begin(), m_states.end(), [](uint8_t s) { return s == kFree; });
}

bool CPieceBlocks::IsComplete() const {
    return std::all_of(m_states.begin(), m_states.end(), HasData);
}

bool CPieceBlocks::IsPartlyOnDisk() const {
    bool onDisk = false;
    bool missing = false;
    for (uint8_t s : m_states) {
        onDisk |= (s & kOnDisk) != 0;
        missing |= !HasData(s);
    }
    return onDisk && missing;
}

int32_t CPieceBlocks::FindFirstFree() const {
    auto it = std::find(m_states.begin(), m_states.end(), kFree);
    return it == m_states.end() ? -1 : static_cast<int32_t>(it - m_states.begin());
}

int32_t CPieceBlocks::FindFirstRequested() const {
    auto it = std::find(m_states.begin(), m_states.end(), kRequested);
    return it == m_states.end() ? -1 : static_cast<int32_t>(it - m_states.begin());
}

int32_t CPieceBlocks::PickRandomRequested() const {
    const auto count = std::count(m_states.begin(), m_states.end(), kRequested);
    if (count == 0) return -1;
    auto wanted = static_cast<int64_t>(platform::RandBelow(static_cast<uint32_t>(count)));
    for (size_t i = 0; i < m_states.size(); ++i) {
        // The countdown runs on requested blocks alone, since && skips the decrement for others: a
        // draw of 2 returns the third requested block.
        if (m_states[i] == kRequested && wanted-- == 0) return static_cast<int32_t>(i);
    }
    return -1;
}

std::string CPieceBlocks::GetSliceBits() const {
    std::string bits(BitFieldByteCount(GetBlockCount()), '\0');
    for (size_t i = 0; i < m_states.size(); ++i) {
        if (m_states[i] & kOnDisk) bits[i / 8] |= static_cast<char>(0x80u >> (i % 8));
    }
    return bits;
}

bool CPieceBlocks::SetSliceBits(std::string_view bits) {
    if (bits.size() < BitFieldByteCount(GetBlockCount())) return false;
    for (size_t i = 0; i < m_states.size(); ++i) {
        if (static_cast<uint8_t>(bits[i / 8]) & (0x80u >> (i % 8))) {
            // A requested mark is dropped here, as it may not stand beside a data bit.
            m_states[i] = static_cast<uint8_t>((m_states[i] & kCached) | kOnDisk);
        }
    }
    return true;
}

template <typename Qualifies>
void CPieceBlocks::CollectRuns(std::vector<BlockRun>& runs, Qualifies qualifies) const {
    runs.clear();
    const int32_t count = GetBlockCount();
    int32_t start = -1;
    // One step past the last block, where nothing qualifies, closes a run that reaches the end of
    // the piece.
    for (int32_t i = 0; i <= count; ++i) {
        const bool q = i < count && qualifies(m_states[static_cast<size_t>(i)]);
        if (q && start < 0) {
            start = i;
        } else if (!q && start >= 0) {
            // The blocks before the last count in full and the last by its own length, so a run
            // ending the piece is not too long. Blocks 1 and 2 of the 40000-byte piece give offset
            // 16384 and length 16384 + 7232 = 23616.
            runs.push_back(
                {start * m_blockSize, (i - start - 1) * m_blockSize + GetBlockLength(i - 1)});
            start = -1;
        }
    }
}

void CPieceBlocks::GetDiskRuns(std::vector<BlockRun>& runs) const {
    CollectRuns(runs, [](uint8_t s) { return (s & (kCached | kOnDisk)) == kOnDisk; });
}

void CPieceBlocks::GetDirtyRuns(std::vector<BlockRun>& runs) const {
    CollectRuns(runs, [](uint8_t s) { return (s & (kCached | kOnDisk | kWriting)) == kCached; });
}

void CPieceBlocks::GetStoredRuns(std::vector<BlockRun>& runs) const {
    CollectRuns(runs, [](uint8_t s) { return (s & (kOnDisk | kWriting)) != 0; });
}

void CPieceBlocks::MarkCached() {
    // Blocks still being written were not read; their cache bytes are stale.
    for (uint8_t& s : m_states) {
        if (s & kOnDisk) s |= kCached;
    }
}

void CPieceBlocks::MarkOnDisk() {
    for (uint8_t& s : m_states) {
        if (HasData(s)) s |= kOnDisk;
    }
}

void CPieceBlocks::ClearCached() {
    for (uint8_t& s : m_states) s &= static_cast<uint8_t>(~kCached);
}

template <typename Apply>
void CPieceBlocks::ForBlocksOf(int32_t offset, int32_t length, Apply apply) {
    if (length <= 0 || offset < 0 || m_blockSize <= 0) return;
    const int32_t first = offset / m_blockSize;
    // The last byte's block is included even when the range only touches it: offset 16384 with
    // length 16385 covers blocks 1 and 2. The clamp keeps a range beyond the piece inside the
    // vector.
    const int32_t last = std::min<int32_t>(
        static_cast<int32_t>((static_cast<int64_t>(offset) + length - 1) / m_blockSize),
        GetBlockCount() - 1);
    for (int32_t i = first; i <= last; ++i) apply(m_states[static_cast<size_t>(i)]);
}

void CPieceBlocks::MarkWriting(int32_t offset, int32_t length) {
    // The on-disk bit is cleared too, so a block being rewritten does not count as stored until
    // its job returns.
    ForBlocksOf(offset, length,
                [](uint8_t& s) { s = static_cast<uint8_t>((s & kCached) | kWriting); });
}

void CPieceBlocks::FinishWriting(int32_t offset, int32_t length, bool written) {
    ForBlocksOf(offset, length, [written](uint8_t& s) {
        // A block whose writing bit is gone, for instance reset through SetState, is left alone,
        // so a late job cannot mark it on disk.
        if ((s & kWriting) == 0) return;
        s = static_cast<uint8_t>(s & ~kWriting);
        if (written) s |= kOnDisk;
    });
}
