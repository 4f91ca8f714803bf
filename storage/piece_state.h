#pragma once
// The state byte of a piece and its helpers: what the peers and the tasks
// need to read a piece's state without the whole piece store.
#include <cstdint>
#include <vector>

// One byte per piece.
using PieceState = uint8_t;

namespace piece_state {
constexpr PieceState kStatusMask = 0x03;  // bits 0-1:
constexpr PieceState kMissing = 0;
constexpr PieceState kDownloading = 1;    // at least one block requested
constexpr PieceState kHave = 2;           // verified
constexpr PieceState kHaveUnchecked = 3;  // taken as present without a check
constexpr PieceState kHasBlockMap = 0x04;
constexpr PieceState kPriorityMask = 0x30;  // 0 skip, 0x10 low, 0x20 normal, 0x30 high
constexpr PieceState kPriorityLow = 0x10;
constexpr PieceState kPriorityNormal = 0x20;
constexpr PieceState kPriorityHigh = 0x30;
constexpr PieceState kServable = 0x40;  // wanted, and its files wanted and free of errors
constexpr PieceState kCached = 0x80;    // held in the disk cache
}  // namespace piece_state

inline bool IsPieceWanted(PieceState s) {
    return (s & piece_state::kPriorityMask) != 0;
}
inline bool IsPieceHad(PieceState s) {
    return (s & 0x02) != 0;
}
inline bool IsPieceMissing(PieceState s) {
    return IsPieceWanted(s) && !IsPieceHad(s);
}
inline bool IsPieceServable(PieceState s) {
    return (s & piece_state::kServable) != 0 && IsPieceHad(s);
}
inline PieceState GetPieceStatus(PieceState s) {
    return s & piece_state::kStatusMask;
}
// A file priority (-1 skip .. 2 high) as priority bits.
PieceState FilePriorityToBits(int32_t priority);
// Every piece in state have becomes have-unchecked.
void MarkHavePiecesUnchecked(std::vector<PieceState>& states);
inline void ClearHaveBits(PieceState& s) {
    s &= static_cast<PieceState>(~piece_state::kStatusMask);
}
