#pragma once
// A task's storage as its peers use it: piece geometry and states, the
// picker's availability and requests, and block I/O. The torrent storage
// implements it; the peer tests use a small fake. Engine thread only.
#include <cstdint>
#include <string>

#include "storage/bit_field.h"
#include "storage/block_io.h"
#include "storage/piece_state.h"

class IPeerStorage {
public:
    virtual ~IPeerStorage() = default;

    // --- geometry and states ---
    virtual int32_t GetPieceCount() const = 0;
    // The length of one piece; 0 before the geometry is known.
    virtual int32_t GetPieceLength(int32_t piece) const = 0;
    // ceil(piece length / 16384); 1 before the geometry is known.
    virtual int32_t GetBlockCount(int32_t piece) const = 0;
    // The caller keeps piece inside 0..count-1.
    virtual PieceState GetPieceState(int32_t piece) const = 0;
    // Wanted and had; false outside 0..count-1.
    virtual bool IsPieceServable(int32_t piece) const = 0;
    // The BITFIELD payload sent after the handshake: the servable pieces.
    virtual std::string GetBitFieldBytes() const = 0;
    // Per mille of the wanted pieces had.
    virtual int32_t GetProgress() const = 0;
    // The piece's hash is known (a grouped torrent learns them from peers).
    virtual bool HasPieceHash(int32_t piece) const = 0;
    // Not too much received data waits for the disk.
    virtual bool IsWriteBacklogLow() const = 0;

    // --- picker ---
    // The peer has a piece that is wanted and missing.
    virtual bool HasWantedPiece(const CBitField& bits) const = 0;
    // A peer's pieces enter (leave) the availability.
    virtual void AddPeerBitField(const CBitField& bits) = 0;
    virtual void RemovePeerBitField(const CBitField& bits) = 0;
    // One more (one fewer) peer has the piece: bucket move and count.
    virtual void OnPeerHasPiece(int32_t piece) = 0;
    virtual void OnPeerLostPiece(int32_t piece) = 0;
    // The next block to request from a peer with these pieces; it is marked
    // requested. False when there is none.
    virtual bool PickRequest(const CBitField& bits, int32_t lastPiece, BlockRequest& block) = 0;
    // A withdrawn request's block becomes free again.
    virtual bool ReleaseRequest(int32_t piece, int32_t begin, int32_t length) = 0;
    // The blocks received so far of a piece that is neither complete nor
    // checked are dropped (they came from a peer found sending bad data).
    virtual void DiscardUnfinishedPiece(int32_t piece) = 0;
    // A request a peer sent us may be served: range, servable, size.
    virtual bool IsRequestValid(int32_t piece, int32_t begin, int32_t length) const = 0;

    // --- block I/O (priority: the peer's rate, for the disk cache) ---
    virtual BlockWriteResult WriteBlock(const char* data, int32_t piece, int32_t begin,
                                        int32_t length, int32_t priority) = 0;
    // Reads into `destination`, which holds `length` bytes.
    virtual BlockReadResult ReadBlock(int32_t piece, int32_t begin, int32_t length,
                                      int32_t priority, char* destination) = 0;
    // A request of the piece would wait for its read into the cache (queued
    // now when need be): ask again when the owner hears the piece is
    // readable. Defaults: every read is done where it is served.
    virtual bool WaitsForRead(int32_t, int32_t) { return false; }
    // The piece is wanted soon: its read into the cache may start now.
    virtual void ReadAhead(int32_t, int32_t) {}

    // --- extension messages (defaults: no grouped hashes, size unknown) ---
    // The torrent's total size in bytes; 0 while unknown (then a remote's
    // size report is not checked).
    virtual int64_t GetTotalSize() const { return 0; }
    // The group lies inside the piece-hash table.
    virtual bool IsValidHashGroup(int32_t) const { return false; }
    // A group's piece hashes from a peer, checked against the group hash.
    virtual bool SetGroupHashes(int32_t, const uint8_t*, int32_t) { return false; }
    // The group's verified piece hashes for an answer.
    virtual bool CopyGroupHashes(int32_t, uint8_t*, int32_t) const { return false; }
};
