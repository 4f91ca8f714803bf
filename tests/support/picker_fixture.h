#pragma once
// Piece stores for picker tests and benchmarks, built from compact layouts:
// one character per piece, each piece its own file so that the file
// priority is the piece priority.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "storage/bit_field.h"
#include "storage/disk_file.h"
#include "storage/piece_store.h"
#include "storage/storage_owner.h"
#include "tests/storage/fake_storage_owner.h"

namespace picker_fixture {

using storagetest::CFakeStorageOwner;

// The file priority of a layout character: '-' skip, 'l' low, 'n' normal,
// 'h' high; the upper-case letters give the same priority to a piece that
// is already had.
inline int32_t FilePriorityOf(char c) {
    switch (c) {
        case 'l':
        case 'L':
            return CDiskFile::kPriorityLow;
        case 'n':
        case 'N':
            return CDiskFile::kPriorityNormal;
        case 'h':
        case 'H':
            return CDiskFile::kPriorityHigh;
        default:
            return CDiskFile::kPrioritySkip;
    }
}

// An open store of layout.size() pieces of `pieceLength` bytes; the last
// one `lastPieceLength` bytes when that is above 0.
inline std::unique_ptr<CPieceStore> MakeStore(IStorageOwner* owner, std::string_view layout,
                                              int32_t pieceLength, int32_t lastPieceLength = 0) {
    auto store = std::make_unique<CPieceStore>(owner);
    const auto count = static_cast<int32_t>(layout.size());
    int64_t total = 0;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t length =
            i == count - 1 && lastPieceLength > 0 ? lastPieceLength : pieceLength;
        CDiskFile* file = store->GetFileSet().AppendFile(std::to_string(i) + ".bin", length);
        file->SetPriority(FilePriorityOf(layout[static_cast<size_t>(i)]));
        total += length;
    }
    store->SetGeometry(pieceLength, total);
    store->UpdatePiecePriorities();
    for (int32_t i = 0; i < count; ++i) {
        const char c = layout[static_cast<size_t>(i)];
        if (c >= 'A' && c <= 'Z') store->SetPieceStatus(i, piece_state::kHave);
    }
    store->Open();
    return store;
}

// '1' has the piece, anything else lacks it.
inline CBitField Bits(std::string_view pattern) {
    CBitField bits(static_cast<int32_t>(pattern.size()));
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '1') bits.Set(static_cast<int32_t>(i));
    }
    return bits;
}

}  // namespace picker_fixture
