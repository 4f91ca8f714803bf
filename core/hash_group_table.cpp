/*
 * Keeps one verified bit per group in 32-bit words, beside the hashes held by the base table. The
 * verify functions set or clear these bits, and Resize keeps both sizes equal.
 */
#include "core/hash_group_table.h"

void CHashGroupTable::Resize(size_t count) {
    CPieceHashTable::Resize(count);
    const size_t words = (count + 31) / 32;
    // Shrinking from 40 to 35 entries keeps bits 0 to 2 of word 1: the mask is (1 << 3) - 1 = 7.
    if (count < m_bitCount && count % 32 != 0) {
        // Clear the bits beyond the new count, so that growing again starts them at 0.
        m_bits[count / 32] &= (1u << (count % 32)) - 1;
    }
    m_bits.resize(words, 0);
    m_bitCount = count;
}

void CHashGroupTable::SetVerified(size_t g, bool verified) {
    if (g >= m_bitCount) return;
    const uint32_t mask = 1u << (g % 32);
    if (verified)
        m_bits[g / 32] |= mask;
    else
        m_bits[g / 32] &= ~mask;
}

void VerifyHashGroup(const CPieceHashTable& pieceHashes, size_t g, CHashGroupTable& groups) {
    if (g >= groups.GetCount()) return;
    const std::string digest = pieceHashes.GetGroupHash(g);
    // An empty digest never verifies a group, even when the table's entry is empty too.
    groups.SetVerified(g, !digest.empty() && digest == groups.GetHash(g));
}

void VerifyAllHashGroups(CHashGroupTable& groups, const CPieceHashTable& pieceHashes) {
    for (size_t g = 0; g < groups.GetCount(); ++g) VerifyHashGroup(pieceHashes, g, groups);
}
