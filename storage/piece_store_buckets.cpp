// Bucket 0 only: the missing pieces, in a shuffled order, with their
// positions, so that the wanted-missing count is right while the store is
// open. The picker's availability buckets and sections replace this file.
#include <utility>

#include "platform/random.h"
#include "storage/piece_store.h"

// A position of -1 means the piece is not in the bucket, so adding it twice changes nothing. New
// pieces go at the end, unshuffled.
void CPieceStore::AddPieceToBuckets(int32_t piece) {
    if (m_buckets.empty()) return;
    PieceBucket& bucket = m_buckets[0];
    int32_t& position = m_wantedPositions[static_cast<size_t>(piece)];
    if (position == -1) {
        position = static_cast<int32_t>(bucket.pieces.size());
        bucket.pieces.push_back(piece);
    }
    m_wantedMissingCount = static_cast<int32_t>(bucket.pieces.size());
}

void CPieceStore::RemovePieceFromBuckets(int32_t piece) {
    if (m_buckets.empty()) return;
    PieceBucket& bucket = m_buckets[0];
    int32_t& position = m_wantedPositions[static_cast<size_t>(piece)];
    if (position != -1) {
        // The last piece fills the gap, so nothing else shifts: removing 4 from {4, 7, 9} leaves
        // {9, 7}, with 9 now at position 0.
        const int32_t moved = bucket.pieces.back();
        bucket.pieces[static_cast<size_t>(position)] = moved;
        m_wantedPositions[static_cast<size_t>(moved)] = position;
        bucket.pieces.pop_back();
        // Comes last because a piece at the end is its own replacement, and the line that records
        // the moved position must not receive -1.
        position = -1;
    }
    m_wantedMissingCount = static_cast<int32_t>(bucket.pieces.size());
}

void CPieceStore::UpdatePickerPiece(int32_t piece) {
    if (!IsOpen()) return;
    // Reads the state as already stored, so update m_states before calling.
    if (IsPieceMissing(m_states[static_cast<size_t>(piece)])) {
        AddPieceToBuckets(piece);
    } else {
        RemovePieceFromBuckets(piece);
    }
}

void CPieceStore::ShuffleWantedBucket() {
    if (m_buckets.empty()) return;
    std::vector<int32_t>& pieces = m_buckets[0].pieces;
    for (size_t i = 1; i < pieces.size(); ++i) {
        std::swap(pieces[i], pieces[platform::RandBelow(static_cast<uint32_t>(i + 1))]);
    }
    // The swaps left the positions stale, and a removal would then overwrite the wrong entry.
    for (size_t i = 0; i < pieces.size(); ++i) {
        m_wantedPositions[static_cast<size_t>(pieces[i])] = static_cast<int32_t>(i);
    }
}
