// The group hashes of a torrent that carries only the compact form of its piece hashes, with
// one bit per group that says whether the group's piece hashes are known and verified.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/piece_hash_table.h"

class CHashGroupTable : public CPieceHashTable {
public:
    // Sets both the entry count and the bit count; bits that exist keep their values, new
    // bits are 0.
    void Resize(size_t count) override;

    bool IsVerified(size_t g) const {
        return g < m_bitCount && (m_bits[g / 32] >> (g % 32) & 1u) != 0;
    }
    void SetVerified(size_t g, bool verified);
    // Bit g is bit g mod 32 of word g / 32.
    const std::vector<uint32_t>& GetVerifiedWords() const { return m_bits; }

private:
    std::vector<uint32_t> m_bits;
    size_t m_bitCount = 0;
};

// Compares the SHA-1 of group g of the piece hashes with entry g of the group table and sets
// bit g when they are equal, else clears it (also when the piece hashes have no group g).
void VerifyHashGroup(const CPieceHashTable& pieceHashes, size_t g, CHashGroupTable& groups);
// VerifyHashGroup for every entry of the group table.
void VerifyAllHashGroups(CHashGroupTable& groups, const CPieceHashTable& pieceHashes);
