// The 20-byte SHA-1 digests of a torrent's pieces, stored back to back so that the "pieces"
// string, one hash group (50 digests, 1000 bytes) and a single digest are slices of one
// buffer.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

inline constexpr size_t kPieceHashSize = 20;
// Pieces per hash group, the unit of the compact form of the piece hashes.
inline constexpr size_t kHashGroupSize = 50;

class CPieceHashTable {
public:
    virtual ~CPieceHashTable() = default;

    // Afterwards the table holds count entries; new entries are 20 zero bytes, older ones
    // keep their values.
    virtual void Resize(size_t count);

    // Resize to length / 20 entries (bytes past the last whole entry are ignored), then copy
    // the entries in order.
    void SetFromBytes(const void* bytes, size_t length);
    void SetFromBytes(std::string_view bytes) { SetFromBytes(bytes.data(), bytes.size()); }

    // Copies n consecutive digests into entries index .. index + n - 1. False, nothing
    // written, when they would not lie inside the table.
    bool CopyIn(const void* source, size_t index, size_t n);

    size_t GetCount() const { return m_hashes.size() / kPieceHashSize; }
    // Entry i (20 bytes); i must be below GetCount.
    std::string_view GetHash(size_t i) const {
        return std::string_view(m_hashes).substr(i * kPieceHashSize, kPieceHashSize);
    }
    // n entries from index on, cut at the end of the table.
    std::string_view GetSlice(size_t index, size_t n) const;
    // All entries: the "pieces" string again.
    const std::string& GetAllHashes() const { return m_hashes; }

    // True with the index when exactly one entry equals the digest; false when none or
    // several do, index then untouched.
    bool FindUnique(std::string_view digest, size_t& index) const;

    size_t GetGroupCount() const { return (GetCount() + kHashGroupSize - 1) / kHashGroupSize; }
    // Entries in group g: 50, fewer for the last group, 0 past the end.
    size_t GetGroupSize(size_t g) const;
    // SHA-1 of group g's entries concatenated; empty when the group has no entries.
    std::string GetGroupHash(size_t g) const;
    // The compact form: the group hashes in group order.
    std::string GetGroupHashes() const;

private:
    std::string m_hashes;
};
