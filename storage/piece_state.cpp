/*
 * Maps a file's priority onto bits 4-5 of the state byte, and turns have into have-unchecked (2 |
 * 3 = 3).
 */
#include "storage/piece_state.h"

PieceState FilePriorityToBits(int32_t priority) {
    if (priority < 0) return 0;
    if (priority == 0) return piece_state::kPriorityLow;
    if (priority == 1) return piece_state::kPriorityNormal;
    return piece_state::kPriorityHigh;
}

void MarkHavePiecesUnchecked(std::vector<PieceState>& states) {
    for (PieceState& s : states) {
        if (GetPieceStatus(s) == piece_state::kHave) s |= piece_state::kHaveUnchecked;
    }
}
