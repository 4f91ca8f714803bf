#pragma once
// What the piece storage needs of the task that owns it. The task implements
// it; tests use a small fake. The storage never reaches the engine otherwise.
#include <cstdint>
#include <string>

#include "storage/metainfo_error.h"

class IStorageOwner {
public:
    virtual ~IStorageOwner() = default;

    // Why the metainfo could not be taken, for the task's error field (the
    // task's texts explain it).
    virtual void SetTaskError(MetainfoError code) = 0;
    // A text the user must see (a message box on the desktop): a file that
    // cannot be prepared, a path that would leave the save location.
    virtual void ShowStorageMessage(const std::string& text) = 0;

    // The task's 20-byte info hash: the message posted at the end of a hash
    // check carries it.
    virtual std::string GetInfoHash() const { return {}; }
    // Where the task keeps its status file; empty while it has none. The
    // journal of piece moves and the record of verified pieces lie beside it.
    virtual std::string GetStatusPath() const { return {}; }
    // A piece failed its check (its bytes are wasted; the peers that sent it
    // are told).
    virtual void OnPieceHashFailed(int32_t piece) { (void)piece; }
    // A verified piece is on disk; `announce` when it may be served (HAVE).
    virtual void OnPieceComplete(int32_t piece, bool announce) {
        (void)piece;
        (void)announce;
    }
    // A piece read ahead for upload has been collected: requests waiting
    // for it (or for a free read) may be served now.
    virtual void OnPieceReadable(int32_t piece) { (void)piece; }
};
