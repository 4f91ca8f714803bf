#pragma once
// The words of the block path, shared by the piece store, its picker and
// the peers: a block handed out for a request, and what became of a block
// written or read.
#include <cstdint>

// A block the picker handed out for one peer.
struct BlockRequest {
    int32_t piece = -1;
    int32_t begin = 0;       // block index x 16384
    int32_t length = 0;      // 16384, or the rest of the piece for its last block
    bool duplicate = false;  // already requested from another peer (end game)
};

// What became of a block a peer sent us.
enum class BlockWriteResult : int32_t {
    kStored = 0,
    kNoSuchBlock = 2,  // no requested block of a downloading piece matches
    kUnexpected = 3,   // the piece is not downloading, or the block has data and no request
    kFailed = 5,       // the block could not be stored (disk error)
};

// What became of a block a peer asked for.
enum class BlockReadResult : int32_t {
    kDone = 1,
    kNotServable = 2,  // not servable, or not had (yet)
    kCheckFailed = 4,  // had but unchecked, and it failed its check now
    kFailed = 5,       // the read failed
};
