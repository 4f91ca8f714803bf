/*
 * Calls are forwarded along two routes: geometry, hash and progress questions go to the torrent
 * storage itself, while piece states, block I/O and request picking go through its piece store, or
 * that store's picker. Most results pass back unchanged. Block requests, and the outcomes of reads
 * and writes, are translated into the peer interface's own types, so peer code needs none of the
 * store's codes. The adapter keeps no state of its own between calls.
 */
#include "engine/peer_storage_adapter.h"

#include "storage/disk_cache.h"

int32_t CPeerStorageAdapter::GetPieceCount() {
    return m_storage.GetPieceCount();
}

int32_t CPeerStorageAdapter::GetPieceLength(int32_t piece) {
    return m_storage.GetPieceLength(piece);
}

int32_t CPeerStorageAdapter::GetBlockCount(int32_t piece) {
    return m_storage.GetBlockCount(piece);
}

PieceState CPeerStorageAdapter::GetPieceState(int32_t piece) {
    return Store().GetPieceState(piece);
}

bool CPeerStorageAdapter::IsPieceServable(int32_t piece) {
    return m_storage.IsPieceServable(piece);
}

std::string CPeerStorageAdapter::GetBitFieldBytes() {
    return m_storage.GetBitFieldBytes();
}

int32_t CPeerStorageAdapter::GetProgress() {
    return m_storage.GetProgress();
}

bool CPeerStorageAdapter::HasPieceHash(int32_t piece) {
    return m_storage.HasPieceHash(piece);
}

// The leading :: selects the free function from the disk cache. Without it the name would resolve
// to this method, which would then call itself without end.
bool CPeerStorageAdapter::IsWriteBacklogLow() {
    return ::IsWriteBacklogLow();
}

bool CPeerStorageAdapter::HasWantedPiece(const CBitField& bits) {
    return Store().GetPicker().HasWantedPiece(bits);
}

void CPeerStorageAdapter::AddPeerBitField(const CBitField& bits) {
    Store().GetPicker().AddPeerBitField(bits);
}

void CPeerStorageAdapter::RemovePeerBitField(const CBitField& bits) {
    Store().GetPicker().RemovePeerBitField(bits);
}

void CPeerStorageAdapter::OnPeerHasPiece(int32_t piece) {
    Store().GetPicker().OnPeerHasPiece(piece);
}

void CPeerStorageAdapter::OnPeerLostPiece(int32_t piece) {
    Store().GetPicker().OnPeerLostPiece(piece);
}

// The picker fills its own request type, which is copied field by field into the peer's. When it
// returns false, block is left untouched, so the caller must check the result before using it.
bool CPeerStorageAdapter::PickRequest(const CBitField& bits, int32_t lastPiece, PeerBlock& block) {
    CPiecePicker::BlockRequest request;
    if (!Store().GetPicker().PickRequest(bits, lastPiece, request)) return false;
    block.piece = request.piece;
    block.begin = request.begin;
    block.length = request.length;
    block.duplicate = request.duplicate;
    return true;
}

void CPeerStorageAdapter::DiscardUnfinishedPiece(int32_t piece) {
    Store().DiscardUnfinishedPiece(piece);
}

bool CPeerStorageAdapter::ReleaseRequest(int32_t piece, int32_t begin, int32_t length) {
    return Store().GetPicker().ReleaseRequest(piece, begin, length);
}

bool CPeerStorageAdapter::IsRequestValid(int32_t piece, int32_t begin, int32_t length) {
    return Store().IsRequestValid(piece, begin, length);
}

int32_t CPeerStorageAdapter::WriteBlock(const char* data, int32_t piece, int32_t begin,
                                        int32_t length, int32_t priority) {
    // The two sets of codes share a name with different meanings: the store's kWriteNotRequested
    // becomes kWriteNoSuchBlock, and its kWriteUnexpected becomes the peer side's
    // kWriteNotRequested. Keep the CPieceStore:: qualifiers on the cases, since the unqualified
    // names are the peer interface's.
    switch (Store().WriteBlock(reinterpret_cast<const uint8_t*>(data), piece, begin, length,
                               priority)) {
        case CPieceStore::kWriteOk:
            return kWriteStored;
        case CPieceStore::kWriteNotRequested:
            return kWriteNoSuchBlock;
        case CPieceStore::kWriteUnexpected:
            return kWriteNotRequested;
        // A store result not listed above, including one added later, reaches the peer as a plain
        // failure.
        default:
            return kWriteFailed;
    }
}

int32_t CPeerStorageAdapter::ReadBlock(int32_t piece, int32_t begin, int32_t length,
                                       int32_t priority, char* destination) {
    uint8_t* slot = reinterpret_cast<uint8_t*>(destination);
    // A failed hash check stays distinct from other read failures, so the caller can tell bad data
    // from an I/O error.
    switch (Store().ReadBlock(piece, begin, length, priority, slot)) {
        case CPieceStore::kReadOk:
            return kReadDone;
        case CPieceStore::kReadNotServable:
            return kReadNotServable;
        case CPieceStore::kReadHashFailed:
            return kReadCheckFailed;
        default:
            return kReadFailed;
    }
}

int64_t CPeerStorageAdapter::GetTotalSize() {
    // The store's size once its geometry is known, else the download list's.
    const int64_t total = m_storage.GetStore().GetTotalLength();
    // With a store total of 0 and a cached size of 700, this gives 700; once the store reports
    // 900, it gives 900.
    return total > 0 ? total : m_storage.GetCachedSize();
}

bool CPeerStorageAdapter::IsValidHashGroup(int32_t group) {
    return m_storage.IsValidHashGroup(group);
}

bool CPeerStorageAdapter::SetGroupHashes(int32_t group, const uint8_t* bytes, int32_t length) {
    return m_storage.SetGroupHashes(group, bytes, length);
}

bool CPeerStorageAdapter::CopyGroupHashes(int32_t group, uint8_t* destination, int32_t length) {
    return m_storage.CopyGroupHashes(group, destination, length);
}
