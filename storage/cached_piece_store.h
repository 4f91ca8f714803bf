#pragma once
// What the disk cache needs of a piece store: the pieces' lengths and block
// maps, the cached bit of each piece's state, and reading and writing a
// range of a piece at the slot that holds it. The piece store implements
// it; the cache holds no other view of the store.
#include <cstdint>

#include "storage/page_buffer.h"

class CPieceBlocks;

class ICachedPieceStore {
public:
    virtual int32_t GetPieceCount() const = 0;
    virtual int32_t GetPieceLength(int32_t piece) const = 0;
    // Null when the piece has no block map.
    virtual CPieceBlocks* GetBlockMap(int32_t piece) const = 0;
    // The cached bit: set exactly while the cache holds an entry of the
    // piece. The caller keeps `piece` inside the piece count.
    virtual bool IsPieceCached(int32_t piece) const = 0;
    virtual void SetCachedBit(int32_t piece, bool cached) = 0;
    virtual bool ReadPieceData(int32_t piece, uint8_t* destination, int32_t offset,
                               int32_t length) = 0;
    // With a buffer the write is queued and takes over that count; without,
    // it is done now.
    virtual bool WritePieceData(const uint8_t* data, int32_t piece, int32_t offset, int32_t length,
                                bool verify, CPageBufferRef buffer, bool final) = 0;
    // A failed write of the piece does no harm (see CPieceStore).
    virtual bool IsWriteFailureHarmless(int32_t piece) const = 0;

protected:
    ~ICachedPieceStore() = default;
};
