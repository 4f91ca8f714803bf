#pragma once
// The one object through which a task (ITaskStorage) and its peers
// (IPeerStorage) reach the storage of a torrent. It owns the piece store,
// forwards most operations to it, and runs the longer sequences that drain
// the workers and the cache before the files change (close, flush at
// completion, skipping a file). Before the metainfo is loaded it answers the
// progress from the sizes the task saved.
//
// Engine thread only. While a hash check runs, its thread owns the store:
// the storage then answers the task's figures from those taken when the
// check started (the store counts as open, with no availability), so no
// caller has to ask who owns the store. The peers are not run meanwhile.
#include <cstdint>
#include <memory>
#include <string>

#include "core/xml_document.h"
#include "storage/peer_storage.h"
#include "storage/piece_store.h"
#include "storage/task_storage.h"

class CBencodeMap;
class IStorageOwner;

// Per mille of the selected bytes that are not left, within 0 to 1000; 0
// when nothing is selected.
int32_t ProgressOfSizes(int64_t selected, int64_t left);

class CTorrentStorage : public IPeerStorage, public ITaskStorage {
public:
    explicit CTorrentStorage(IStorageOwner* owner);
    // Keeps the owner (the task's side of the storage) for its lifetime.
    explicit CTorrentStorage(std::unique_ptr<IStorageOwner> owner);
    ~CTorrentStorage() override;
    CTorrentStorage(const CTorrentStorage&) = delete;
    CTorrentStorage& operator=(const CTorrentStorage&) = delete;

    CPieceStore& GetStore() { return *m_store; }
    const CPieceStore& GetStore() const { return *m_store; }

    // The sizes saved in the download list: the task's figures and progress
    // until its metainfo is loaded. The store's own sizes take over once its
    // geometry is known.
    void SetCachedSizes(int64_t left, int64_t size, int64_t selected) override;
    // The store's sizes once its geometry is known, else the download list's.
    int64_t GetTotalSize() const override;
    int64_t GetLeftSize() const;
    int64_t GetSelectedSize() const;

    void SetSaveLocation(const std::string& path) override;
    // Prepares the files and opens the store; pieces that a crash left
    // unchecked are verified now. The placement's journal lies beside the
    // status file the owner names (when it names one). False when a file
    // cannot be prepared.
    bool Open() override;
    // Stops a running check (waiting for it), drains the workers and the
    // cache, closes the files and the store.
    void Close() override;
    // At completion: drains the writes, syncs and finishes the files, and
    // reopens them read-only.
    void FlushFiles() override;
    // Priorities -1 skip, 0 low, 1 normal, 2 high for files first..last.
    void SetFilePriority(int32_t firstFile, int32_t lastFile, int32_t priority) override;
    // Verified: every piece had; otherwise every piece not had becomes had
    // but unchecked (verified before its first upload).
    void MarkAllPiecesHave(bool verified) override;
    // The torrent maker's geometry; false when one is known already.
    bool SetGeometry(int32_t pieceLength, int64_t totalLength);

    // A check of the files, or the build of the piece hashes, on its own
    // thread (idle priority unless HashThreadLowPriority is 0). False while
    // one runs on this store. Its end is posted to the main loop as a
    // HashCheckEnded notice with the task's info hash.
    bool StartHashCheck() override;
    bool StartHashBuild();
    bool IsChecking() const override;
    bool WasHashCheckAborted() const override;
    // Stops the check and waits for its thread, without a time limit.
    void StopHashCheck() override;

    // See CResumeData::Load: false means the status file is unusable, and
    // the task checks its files.
    bool LoadResumeData(const CXmlDocument& document, const std::string& saveLocation,
                        const CBencodeMap& metainfo);
    // Bytes of the pieces the load took from the verified-piece record.
    int64_t GetReplayedBytes() override;
    // The storage's part of the status document, then the file written
    // atomically (the task adds its own elements in between).
    bool SaveResumeData(CXmlDocument& document, XmlNode root) override;
    bool WriteStatusFile(const CXmlDocument& document);

    // Per mille: the check's while one runs, else the wanted pieces had,
    // else (no metainfo yet) from the cached sizes (ProgressOfSizes).
    int32_t GetProgress() const override;
    int32_t GetPieceLength(int32_t piece) const override;
    // The check never changes the piece count, so it is read while one runs.
    int32_t GetPieceCount() const override { return m_store->GetPieceCount(); }
    // Blocks of 16384 bytes in the piece; 1 before the geometry is known.
    int32_t GetBlockCount(int32_t piece) const override;

    // False for an index outside the torrent (peers send any), for a piece
    // whose last writes have not come back, and for one in a file in error.
    bool IsPieceServable(int32_t piece) const override;
    // The BITFIELD payload: the pieces that may be served.
    std::string GetBitFieldBytes() const override;

    // Every piece hash in piece order ("pieces"), and every group hash
    // ("pieces_compact").
    std::string GetPieceHashes() const override;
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

    // --- the rest of what the task uses (ITaskStorage, torrent_storage_task.cpp) ---
    bool InitFromMetainfo(const CBencodeMap& metainfo, bool rebuild) override;
    void ReloadNames(const CBencodeMap& metainfo, uint32_t codePage) override;
    std::string GetBaseName() const override;
    bool IsSingleFile() override;
    bool IsGeometryKnown() override;
    int64_t GetTotalLength() override;
    int64_t GetLeftBytes() override;
    int64_t GetSelectedBytes() override;
    int32_t GetPieceLength() override;
    int32_t GetMissingPieceCount() override;
    int32_t GetAvailability() override;
    FileFault GetFileFault() override;
    bool IsGrouped() override;
    bool IsOpen() override;
    bool AnyFileExists() override;
    bool AnyFileMissing() override;
    bool AnyFileChanged() override;
    std::vector<TaskFileInfo> GetFiles() override;
    std::string RenameFileAside(int32_t index,
                                const std::function<bool(const std::string&)>& taken) override;
    bool MarkHavePiecesUnchecked() override;
    void Tick() override;
    void WriteDueRecords() override;
    bool LoadResumeData(const CXmlDocument& document, const std::string& saveLocation,
                        const CBencodeMap* metainfo) override;
    // The status path is the one the task gives from now on.
    bool WriteStatusFile(const CXmlDocument& document, const std::string& path) override;

private:
    // The figures the task reads: the store's own, or while the check's
    // thread owns the store, those taken when it started.
    struct Figures {
        std::string baseName;
        bool singleFile = true;
        bool geometryKnown = false;
        int64_t total = 0;
        int64_t left = 0;
        int64_t selected = 0;
        int32_t pieceLength = 0;
        int32_t missing = 0;
        FileFault fileFault;
        bool grouped = false;
        bool open = false;
    };
    Figures ReadFigures() const;
    // The one place that knows who owns the store.
    bool IsStoreLentToCheck() const { return IsChecking(); }
    const Figures& GetFigures() const;
    bool StartCheck(int32_t mode);
    int32_t GetGroupPieceCount(int32_t group) const;
    // The journal of piece moves lies beside the status file.
    void UseOwnersStatusPath();

    int64_t m_left = 0;
    int64_t m_size = 0;
    int64_t m_selectedSize = 0;
    std::unique_ptr<IStorageOwner> m_ownedOwner;
    IStorageOwner* m_owner = nullptr;
    std::unique_ptr<CPieceStore> m_store;
    // Made at the first check: most tasks are never checked while they live.
    std::unique_ptr<Figures> m_atCheck;
    mutable Figures m_live;
};
