/*
 * Keeps 20-byte digests in one contiguous string and computes the group digests from it on demand.
 * Entry i starts at byte i * 20, so single entries, ranges and groups are views into that string.
 * Such views stop being valid when the table is resized or refilled.
 */
#include "core/piece_hash_table.h"

#include <cstring>

#include "core/crypto_helpers.h"

void CPieceHashTable::Resize(size_t count) {
    m_hashes.resize(count * kPieceHashSize, '\0');
}

// bytes must not point into this table, since resizing may move the buffer before the copy.
void CPieceHashTable::SetFromBytes(const void* bytes, size_t length) {
    const size_t count = length / kPieceHashSize;
    Resize(count);  // virtual: a group table resizes its bits too
    if (count != 0) std::memcpy(m_hashes.data(), bytes, count * kPieceHashSize);
}

bool CPieceHashTable::CopyIn(const void* source, size_t index, size_t n) {
    const size_t count = GetCount();
    // Comparing n with the room left avoids index + n, which could wrap around for huge values.
    if (index > count || n > count - index) return false;
    if (n != 0) std::memcpy(m_hashes.data() + index * kPieceHashSize, source, n * kPieceHashSize);
    return true;
}

std::string_view CPieceHashTable::GetSlice(size_t index, size_t n) const {
    const size_t count = GetCount();
    if (index >= count) return {};
    if (n > count - index) n = count - index;
    return std::string_view(m_hashes).substr(index * kPieceHashSize, n * kPieceHashSize);
}

bool CPieceHashTable::FindUnique(std::string_view digest, size_t& index) const {
    if (digest.size() != kPieceHashSize) return false;
    const size_t count = GetCount();
    // count is no valid index, so it stands for "nothing found yet".
    size_t found = count;
    for (size_t i = 0; i < count; ++i) {
        if (std::memcmp(m_hashes.data() + i * kPieceHashSize, digest.data(), kPieceHashSize) != 0)
            continue;
        if (found != count) return false;  // a second match
        found = i;
    }
    if (found == count) return false;
    index = found;
    return true;
}

size_t CPieceHashTable::GetGroupSize(size_t g) const {
    const size_t count = GetCount();
    if (g >= GetGroupCount()) return 0;
    const size_t first = g * kHashGroupSize;
    // With 120 entries, group 2 starts at entry 100 and holds 20.
    return count - first < kHashGroupSize ? count - first : kHashGroupSize;
}

std::string CPieceHashTable::GetGroupHash(size_t g) const {
    // GetSlice cuts the last group short, so its digest covers only the entries it has, without
    // padding.
    std::string_view group = GetSlice(g * kHashGroupSize, kHashGroupSize);
    if (group.empty()) return {};
    return Sha1Digest(group);
}

std::string CPieceHashTable::GetGroupHashes() const {
    std::string out;
    const size_t groups = GetGroupCount();
    out.reserve(groups * kPieceHashSize);
    for (size_t g = 0; g < groups; ++g) out += GetGroupHash(g);
    return out;
}
