#pragma once
// The one object through which a task and its peers reach the storage of a
// torrent (the peers through IPeerStorage). It owns the piece store,
// forwards most operations to it, and runs the longer sequences that drain
// the workers and the cache before the files change (close, flush at
// completion, skipping a file). Before the metainfo is loaded it answers the
// progress from the sizes the task saved.
//
// Engine thread only. While a hash check runs on the store, only IsChecking,
// GetProgress and StopHashCheck may be called.
#include <cstdint>
#include <memory>
#include <string>

#include "core/xml_document.h"
#include "storage/peer_storage.h"
#include "storage/piece_store.h"

class CBencodeMap;
class IStorageOwner;

// Per mille of the selected bytes that are not left, within 0 to 1000; 0
// when nothing is selected.
int32_t ProgressOfSizes(int64_t selected, int64_t left);

class CTorrentStorage : public IPeerStorage {
public:
    explicit CTorrentStorage(IStorageOwner* owner);
    ~CTorrentStorage() override;
    CTorrentStorage(const CTorrentStorage&) = delete;
    CTorrentStorage& operator=(const CTorrentStorage&) = delete;

    CPieceStore& GetStore() { return *m_store; }
    const CPieceStore& GetStore() const { return *m_store; }

    // The sizes saved in the download list: the task's figures and progress
    // until its metainfo is loaded. The store's own sizes take over once its
    // geometry is known.
    void SetCachedSizes(int64_t left, int64_t size, int64_t selected);
    // The store's sizes once its geometry is known, else the download list's.
    int64_t GetTotalSize() const override;
    int64_t GetLeftSize() const;
    int64_t GetSelectedSize() const;

    void SetSaveLocation(const std::string& path);
    // Prepares the files and opens the store; pieces that a crash left
    // unchecked are verified now. False when a file cannot be prepared.
    bool Open();
    // Stops a running check (waiting for it), drains the workers and the
    // cache, closes the files and the store. Always true.
    bool Close();
    // At completion: drains the writes, syncs and finishes the files, and
    // reopens them read-only.
    void FlushFiles();
    // Priorities -1 skip, 0 low, 1 normal, 2 high for files first..last.
    void SetFilePriority(int32_t firstFile, int32_t lastFile, int32_t priority);
    // Verified: every piece had; otherwise every piece not had becomes had
    // but unchecked (verified before its first upload).
    void MarkAllPiecesHave(bool verified);
    // The torrent maker's geometry; false when one is known already.
    bool SetGeometry(int32_t pieceLength, int64_t totalLength);

    // A check of the files, or the build of the piece hashes, on its own
    // thread (idle priority unless HashThreadLowPriority is 0). False while
    // one runs on this store. Its end is posted to the main loop as
    // WMU_ENGINE_NOTIFY, kNotifyHashCheckEnded, with the task's info hash.
    bool StartHashCheck();
    bool StartHashBuild();
    bool IsChecking() const;
    // Stops the check and waits for its thread, without a time limit.
    void StopHashCheck();

    // See CResumeData::Load: false means the status file is unusable, and
    // the task checks its files.
    bool LoadResumeData(const CXmlDocument& document, const std::string& saveLocation,
                        const CBencodeMap& metainfo);
    // Bytes of the pieces the load took from the verified-piece record.
    int64_t GetReplayedBytes();
    // The storage's part of the status document, then the file written
    // atomically (the task adds its own elements in between).
    bool SaveResumeData(CXmlDocument& document, XmlNode root);
    bool WriteStatusFile(const CXmlDocument& document);

    // Per mille: the check's while one runs, else the wanted pieces had,
    // else (no metainfo yet) from the cached sizes (ProgressOfSizes).
    int32_t GetProgress() const override;
    int32_t GetPieceLength(int32_t piece) const override;
    int32_t GetPieceCount() const override { return m_store->GetPieceCount(); }
    // Blocks of 16384 bytes in the piece; 1 before the geometry is known.
    int32_t GetBlockCount(int32_t piece) const override;
    std::string GetBaseName() const { return m_store->GetFileSet().GetBaseName(); }
    // False for an index outside the torrent (peers send any), for a piece
    // whose last writes have not come back, and for one in a file in error.
    bool IsPieceServable(int32_t piece) const override;
    // The BITFIELD payload: the pieces that may be served.
    std::string GetBitFieldBytes() const override;

    // Every piece hash in piece order ("pieces"), and every group hash
    // ("pieces_compact").
    std::string GetPieceHashes() const;
    std::string GetGroupHashes() const;
    bool IsValidHashGroup(int32_t group) const override;
    // True unless the torrent is grouped and the piece's group is not
    // verified yet.
    bool HasPieceHash(int32_t piece) const override;
    // The piece hashes of a group, from a peer. They enter the store only
    // when they match the group's hash. False when the torrent is not
    // grouped or the length does not fit the group; true otherwise (whether
    // the hashes were taken shows in HasPieceHash).
    bool SetGroupHashes(int32_t group, const uint8_t* bytes, int32_t length) override;
    // The group's piece hashes for an answer to a peer; false when the
    // length does not fit the group, or the group is not verified.
    bool CopyGroupHashes(int32_t group, uint8_t* destination, int32_t length) const override;

    // --- the rest of what the peers use (IPeerStorage) ---
    PieceState GetPieceState(int32_t piece) const override { return m_store->GetPieceState(piece); }
    bool IsWriteBacklogLow() const override;
    bool HasWantedPiece(const CBitField& bits) const override;
    void AddPeerBitField(const CBitField& bits) override;
    void RemovePeerBitField(const CBitField& bits) override;
    void OnPeerHasPiece(int32_t piece) override;
    void OnPeerLostPiece(int32_t piece) override;
    bool PickRequest(const CBitField& bits, int32_t lastPiece, BlockRequest& block) override;
    bool ReleaseRequest(int32_t piece, int32_t begin, int32_t length) override;
    void DiscardUnfinishedPiece(int32_t piece) override;
    bool IsRequestValid(int32_t piece, int32_t begin, int32_t length) const override;
    BlockWriteResult WriteBlock(const char* data, int32_t piece, int32_t begin, int32_t length,
                                int32_t priority) override;
    bool WaitsForRead(int32_t piece, int32_t priority) override;
    void ReadAhead(int32_t piece, int32_t priority) override;
    BlockReadResult ReadBlock(int32_t piece, int32_t begin, int32_t length, int32_t priority,
                              char* destination) override;

private:
    bool StartCheck(int32_t mode);
    int32_t GetGroupPieceCount(int32_t group) const;

    int64_t m_left = 0;
    int64_t m_size = 0;
    int64_t m_selectedSize = 0;
    std::unique_ptr<CPieceStore> m_store;
};
