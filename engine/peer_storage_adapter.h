/*
 * Lets peer code work against the IPeerStorage interface while the calls land in one
 * CTorrentStorage, given at construction. The adapter holds a reference to that storage and does
 * not own it, so the storage must outlive the adapter and the adapter cannot be pointed at another
 * one later.
 */
#pragma once
// A task's torrent storage as its peers use it: piece states, the picker and
// block I/O.
#include "peer/peer_services.h"
#include "storage/torrent_storage.h"

class CPeerStorageAdapter : public IPeerStorage {
public:
    explicit CPeerStorageAdapter(CTorrentStorage& storage) : m_storage(storage) {}

    int32_t GetPieceCount() override;
    int32_t GetPieceLength(int32_t piece) override;
    int32_t GetBlockCount(int32_t piece) override;
    PieceState GetPieceState(int32_t piece) override;
    bool IsPieceServable(int32_t piece) override;
    std::string GetBitFieldBytes() override;
    int32_t GetProgress() override;
    bool HasPieceHash(int32_t piece) override;
    bool IsWriteBacklogLow() override;
    bool HasWantedPiece(const CBitField& bits) override;
    void AddPeerBitField(const CBitField& bits) override;
    void RemovePeerBitField(const CBitField& bits) override;
    void OnPeerHasPiece(int32_t piece) override;
    void OnPeerLostPiece(int32_t piece) override;
    // A true result means block holds the request; after false its fields keep their earlier
    // values.
    bool PickRequest(const CBitField& bits, int32_t lastPiece, PeerBlock& block) override;
    bool ReleaseRequest(int32_t piece, int32_t begin, int32_t length) override;
    void DiscardUnfinishedPiece(int32_t piece) override;
    bool IsRequestValid(int32_t piece, int32_t begin, int32_t length) override;
    // Returns one of the interface's write codes, not the store's own.
    int32_t WriteBlock(const char* data, int32_t piece, int32_t begin, int32_t length,
                       int32_t priority) override;
    int32_t ReadBlock(int32_t piece, int32_t begin, int32_t length, int32_t priority,
                      char* destination) override;
    int64_t GetTotalSize() override;
    bool IsValidHashGroup(int32_t group) override;
    bool SetGroupHashes(int32_t group, const uint8_t* bytes, int32_t length) override;
    bool CopyGroupHashes(int32_t group, uint8_t* destination, int32_t length) override;

private:
    // Asks the storage for its store on each call instead of keeping a second reference here.
    CPieceStore& Store() { return m_storage.GetStore(); }

    CTorrentStorage& m_storage;
};
