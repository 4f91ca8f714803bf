#pragma once
// Why a task's torrent could not be used. The task keeps one of these in its
// error field: the task sets it while it reads the .torrent, the piece store
// while it takes the files, geometry and piece hashes. CTask::GetErrorText
// gives the text of each.
#include <cstdint>

enum class MetainfoError : int32_t {
    kNone = 0,
    kDecodeFailed = 1,
    kTooLarge = 2,
    kUnreadable = 3,
    // The files or geometry are unusable, or the copy read holds another
    // torrent than the task's.
    kBadContents = 4,
    kNoInfoHash = 5,
    kNoPieceHashes = 6,
    kBadPieceHashes = 7,  // "pieces" of the wrong length
    kBadCompactHashes = 8,  // "pieces_compact" of the wrong length
};
