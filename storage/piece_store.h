#pragma once
// Everything known about the pieces of one torrent: the geometry, one state
// byte per piece, the wanted and wanted-missing counts derived from them,
// the priorities, the piece hashes, the block maps of partly downloaded
// pieces, and the block I/O through the disk cache and the workers
// (piece_store_io.cpp). It embeds the torrent's file set and owns one part
// per further concept: the picker, the placement of pieces in slots with
// its journal, the hash check, and the resume data.
//
// Engine thread only, except while a hash check runs on its own thread and
// owns the store. Each part sees the store only through the narrow
// interface its header declares, which the store implements privately.
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/hash_group_table.h"
#include "core/piece_hash_table.h"
#include "storage/block_io.h"
#include "storage/cached_piece_store.h"
#include "storage/file_set.h"
#include "storage/hash_check.h"
#include "storage/page_buffer.h"
#include "storage/piece_blocks.h"
#include "storage/piece_picker.h"
#include "storage/piece_placement.h"
#include "storage/piece_state.h"
#include "storage/resume_data.h"
#include "storage/verified_record.h"

class CBencodeMap;
class CBitField;
namespace platform {
class CEventLoop;
}
class IStorageOwner;

class CPieceStore final : public ICachedPieceStore,
                          private IPickerStore,
                          private IPlacementStore,
                          private IHashCheckStore,
                          private IResumeStore,
                          private IRecordStore {
public:
    explicit CPieceStore(IStorageOwner* owner);
    ~CPieceStore();
    CPieceStore(const CPieceStore&) = delete;
    CPieceStore& operator=(const CPieceStore&) = delete;

    CFileSet& GetFileSet() override { return m_fileSet; }
    const CFileSet& GetFileSet() const { return m_fileSet; }

    // --- Geometry ---------------------------------------------------------
    // True when a torrent of this shape can be held: a non-negative total, a
    // positive piece length (any when the total is 0) and a piece count that
    // fits a signed 32-bit index.
    static bool IsValidGeometry(int64_t pieceLength, int64_t totalLength);
    // Stores both and makes a fresh state array (ceil(total / piece length)
    // bytes, 1 for an empty torrent); the counts are recomputed by the
    // caller's UpdatePiecePriorities. False, nothing changed, for a geometry
    // that cannot be held.
    bool SetGeometry(int32_t pieceLength, int64_t totalLength) override;
    bool IsGeometryKnown() const override { return m_geometryKnown; }
    void SetGeometryKnown(bool known) override { m_geometryKnown = known; }
    // The nominal piece length; the length of piece i is GetPieceLength(i).
    int32_t GetPieceLength() const override { return m_pieceLength; }
    int32_t GetPieceLength(int32_t piece) const override;
    int32_t GetPieceCount() const override { return static_cast<int32_t>(m_states.size()); }
    int64_t GetTotalLength() const override { return m_totalLength; }
    // Offset of slot (or piece) i in the torrent's byte stream.
    int64_t GetSlotOffset(int32_t slot) const override {
        return static_cast<int64_t>(slot) * m_pieceLength;
    }
    // The metainfo's geometry, piece hashes and priorities. With `rebuild`
    // the file list is built anew and nothing is had. On failure the task is
    // given an error code (see above).
    bool InitFromMetainfo(const CBencodeMap& metainfo, bool rebuild);

    // --- Piece states and counts ------------------------------------------
    // The caller keeps `piece` inside 0..count-1.
    PieceState GetPieceState(int32_t piece) const { return m_states[static_cast<size_t>(piece)]; }
    const std::vector<PieceState>& GetPieceStates() const override { return m_states; }
    // Sets bits 0-1 (missing, downloading, have, have-unchecked) of one
    // piece, keeping the wanted-missing count and, while open, the picker's
    // buckets in step.
    void SetPieceStatus(int32_t piece, PieceState status) override;
    // Drops what arrived of a piece that is not complete yet (a piece whose
    // blocks are all in waits for its check instead). False when nothing
    // was dropped.
    bool DiscardUnfinishedPiece(int32_t piece);
    int32_t GetWantedCount() const override { return m_wantedCount; }
    int32_t GetWantedMissingCount() const override { return m_wantedMissingCount; }
    // No wanted piece is missing (or nothing is wanted), and no file is in
    // error: a file that failed keeps the task from counting as complete.
    bool IsComplete() const override;
    // The fault of the last file found in error, with the file's index (no
    // fault when none); the task shows it. While it is set nothing more is
    // downloaded.
    const FileFault& GetFileFault() const { return m_fileFault; }
    bool HasFileFault() const override { return m_fileFault.IsFault(); }
    // Every file's error code and the store's are cleared (files retried).
    void ClearFileErrors();
    // The piece lies partly in a file that holds an error: it is not served
    // (a file that failed is closed, so its bytes cannot be read back).
    bool IsPieceInFailedFile(int32_t piece) const;

    // --- Priorities -------------------------------------------------------
    void SetPriorityForFiles(int32_t firstFile, int32_t lastFile, int32_t priority);
    // Recomputes every piece's priority and servable bits from the files, and
    // every file's done bytes, then takes up the files' errors again.
    void UpdatePiecePriorities() override;
    // Takes up the errors of the files: the store keeps the code of the last
    // file in error for the task to show, and each new error is written to
    // the engine log once, with the file and the cause. The pieces of those
    // files stay wanted and missing, so the task never counts as complete;
    // the picker asks for nothing more while the error lasts.
    void SkipFilesWithErrors();

    // --- Byte totals (64-bit) ---------------------------------------------
    int64_t GetSelectedBytes() const;
    int64_t GetLeftBytes() const;
    int64_t GetCompletedBytesInRange(int64_t offset, int64_t length) const;

    // --- Bit-field forms (piece 0 = bit 7 of byte 0) ----------------------
    std::string GetServableBitField() const;
    std::string GetHaveBitField() const override;
    std::string GetUncheckedBitField() const override;
    // Every set bit makes its piece have (or have-unchecked); false, nothing
    // changed, when too short. The counts are the caller's to recompute.
    bool ApplyHaveBitField(std::string_view bits) override;
    bool ApplyUncheckedBitField(std::string_view bits) override;

    // A verified piece has reached the disk: its bytes count towards its
    // files, files that become complete are finished, and the task is told
    // (the peers learn of it now).
    void OnPieceWritten(int32_t piece);

    // --- Open and close ---------------------------------------------------
    // The first open builds the picking data and the placement maps; false
    // when the store was open already (only counted then).
    bool Open();
    // The last close frees them, keeps the placement as pairs and releases
    // the piece hashes (they are loaded again at the next start).
    bool Close();
    bool IsOpen() const override { return m_openCount > 0; }

    // --- Block I/O and verification (piece_store_io.cpp) ------------------
    // Through the disk cache and the two workers; engine thread only. A
    // priority is the requesting peer's rate (the cache entry it may make);
    // -1 never makes an entry.
    // A block for upload. With `slot` set the bytes are copied there; with it
    // null it receives their address inside the cache, valid until the
    // cache next changes (use it at once).
    // A had piece that is not cached is first read whole on the disk-read
    // worker (kPending until its read is collected); one whose read failed,
    // or that found no room in the cache, is read here as before.
    BlockReadResult ReadBlock(int32_t piece, int32_t offset, int32_t length, int32_t priority,
                              uint8_t*& slot);
    // Queues the read of a whole had piece into the cache, for requests of it
    // that are coming. True when the read is queued or under way; false when
    // the piece is cached already or has to be read where it is served.
    bool ReadAhead(int32_t piece, int32_t priority);
    bool IsReadingAhead(int32_t piece) const { return m_readsAhead.count(piece) != 0; }
    // A request of the piece is to be served now: true when it has to wait
    // for the piece's read into the cache (queued now when need be, or
    // waiting for one of this store's reads to end); false when ReadBlock
    // serves it at once.
    bool WaitsForRead(int32_t piece, int32_t priority);
    // Reads of one store under way at once; each holds a whole piece.
    static constexpr size_t kMaxReadsAhead = 4;
    // A block a peer sent for one of our requests. The piece that it
    // completes is verified on the SHA-1 worker.
    BlockWriteResult WriteBlock(const uint8_t* data, int32_t piece, int32_t offset, int32_t length,
                                int32_t priority);
    // Queues the hash jobs of the complete pieces whose writes are done.
    void SubmitPendingVerifications();
    // Acts on this store's finished jobs.
    void CollectHashResults();
    void CollectWriteResults() override;
    // The pieces read ahead enter the cache; the owner is told of each
    // piece that may be served now (from the cache or, after a failure or
    // without room, from the disk as before).
    void CollectReadResults();
    // A batch of the record of verified pieces that came back is taken.
    void CollectFileResults();
    // Writes a range of a piece, choosing its slot at its first write and
    // moving another piece out of the way when needed. With a buffer the
    // write is queued and takes over that count; without, it is done now.
    bool WritePieceData(const uint8_t* data, int32_t piece, int32_t offset, int32_t length,
                        bool verify, CPageBufferRef buffer, bool final) override;
    // Reads a range of a piece from the slot that holds it.
    bool ReadPieceData(int32_t piece, uint8_t* destination, int32_t offset,
                       int32_t length) override;
    CPageBufferRef ShareWholeCachedPiece(int32_t piece) const override;
    // Wait without a time limit until no job of this store (and piece, or
    // any with -1) is queued or in work.
    void WaitHashJobs(int32_t piece);
    void WaitWriteJobs(int32_t piece) override;
    void WaitReadJobs(int32_t piece);
    // Waits for the batch of the record on the file worker and takes it.
    void SettleFileJobs() override;
    // The piece has a hash to be checked against: always, unless the
    // torrent is grouped and the piece's group is not verified yet.
    bool HasPieceHash(int32_t piece) const override;
    // Verified, but its data is not known to be on disk yet: not announced,
    // not served from disk, and not saved as had.
    bool IsPieceWritePending(int32_t piece) const { return m_unwrittenPieces.count(piece) != 0; }
    const std::vector<int32_t>& GetPendingVerifications() const { return m_pendingVerifications; }
    // Waits for every job of this store, collects them, and drops its cached
    // pieces (after writing their blocks).
    void DrainIo();

    // --- Hash check -----------------------------------------------------
    // Made on first use: most stores are never checked while they live.
    CHashCheck& GetHashCheck();
    // Null while none was made (no check ran, none runs).
    const CHashCheck* FindHashCheck() const { return m_check.get(); }

    // --- Resume data ----------------------------------------------------
    CResumeData& GetResumeData() { return m_resume; }
    CVerifiedRecord& GetVerifiedRecord() override { return m_verified; }

    // --- Block maps -------------------------------------------------------
    CPieceBlocks* GetBlockMap(int32_t piece) const override;
    // The piece's block map, made (all blocks free) when it has none.
    CPieceBlocks* CreateBlockMap(int32_t piece) override;
    void DropBlockMap(int32_t piece) override;
    // Every block map goes; the interrupted list is emptied.
    void ClearBlockMaps() override;
    const std::map<int32_t, std::unique_ptr<CPieceBlocks>>& GetBlockMaps() const override {
        return m_blockMaps;
    }

    // --- Placement and its journal --------------------------------------
    CPiecePlacement& GetPlacement() override { return m_placement; }

    // --- Piece hashes -----------------------------------------------------
    CPieceHashTable& GetPieceHashes() override { return m_pieceHashes; }
    const CPieceHashTable& GetPieceHashes() const { return m_pieceHashes; }
    CHashGroupTable& GetGroupHashes() { return m_groupHashes; }
    const CHashGroupTable& GetGroupHashes() const { return m_groupHashes; }
    bool IsGrouped() const { return m_grouped; }

    // --- Picker (while open) ---------------------------------------------
    CPiecePicker& GetPicker() { return m_picker; }
    const CPiecePicker& GetPicker() const { return m_picker; }
    // A REQUEST received from a remote may be served.
    bool IsRequestValid(int32_t piece, int32_t begin, int32_t length) const;

private:
    // Piece hashes per hash group.
    static constexpr int32_t kGroupSize = 50;

    // --- What only the parts, the disk cache and the block I/O use -------
    IStorageOwner* GetOwner() const override { return m_owner; }
    // A write of the piece may fail without harm: it is wanted but partly in
    // a skipped file, whose part is never written, and no file holds an
    // error (a write that failed for real leaves one on its file).
    bool IsWriteFailureHarmless(int32_t piece) const override;
    // Asynchronous: a hash job is queued (false when the piece cannot be
    // read; it is then missing again). Synchronous: the piece is read and
    // hashed now and ends have or missing (false when it cannot be read).
    bool VerifyPiece(int32_t piece, int32_t priority, bool async) override;
    void OnPieceVerified(int32_t piece);
    // The piece state's cached bit, which the disk cache keeps.
    bool IsPieceCached(int32_t piece) const override {
        return (GetPieceState(piece) & piece_state::kCached) != 0;
    }
    void SetCachedBit(int32_t piece, bool cached) override;
    // A write at `slot`; `marksBlocks` when its result decides the blocks'
    // state. Without a buffer it is done now.
    bool QueueWrite(const uint8_t* data, int32_t offset, int32_t length, CPageBufferRef buffer,
                    int32_t piece, bool final, int32_t slot, bool verify, bool marksBlocks);
    // The digest is the piece's hash (and that hash is known).
    bool MatchesPieceHash(int32_t piece, std::string_view digest) const override;

    void SetWantedMissingCount(int32_t count) override { m_wantedMissingCount = count; }
    std::vector<PieceState>& GetMutablePieceStates() override { return m_states; }
    const std::set<int32_t>& GetUnwrittenPieces() const override { return m_unwrittenPieces; }
    void AddInterruptedPiece(int32_t piece) override { m_picker.AddInterruptedPiece(piece); }
    void RecountFromStates() override;
    bool CanHoldGeometry(int64_t pieceLength, int64_t totalLength) const override {
        return IsValidGeometry(pieceLength, totalLength);
    }

    // Counts wanted and missing pieces over [first, last].
    void CountRange(int32_t first, int32_t last, int32_t& wanted, int32_t& missing) const;
    void UpdateBoundaryPiece(int32_t piece, int32_t priority);
    void RecountWanted();
    std::string BitFieldOf(bool (*test)(PieceState)) const;
    bool ApplyBitField(std::string_view bits, PieceState status);

    IStorageOwner* m_owner;
    CFileSet m_fileSet;
    FileFault m_fileFault;
    // Per file, the error code last written to the engine log (0: none).
    std::vector<StorageFault> m_loggedFileErrors;
    bool m_geometryKnown = false;
    bool m_bulkPriorityUpdate = false;
    std::vector<PieceState> m_states;
    int64_t m_totalLength = 0;
    int32_t m_pieceLength = 0;
    int32_t m_wantedCount = 0;
    int32_t m_wantedMissingCount = 0;
    std::map<int32_t, std::unique_ptr<CPieceBlocks>> m_blockMaps;
    int32_t m_openCount = 0;

    // Its data exists while the store is open; it keeps the wanted-missing
    // count above.
    CPiecePicker m_picker{static_cast<IPickerStore&>(*this)};

    // The store's parts: each keeps one concept's data and works on the
    // states, block maps and files above through its interface.
    CPiecePlacement m_placement{static_cast<IPlacementStore&>(*this)};
    CResumeData m_resume{static_cast<IResumeStore&>(*this)};
    CVerifiedRecord m_verified{static_cast<IRecordStore&>(*this)};

    CPieceHashTable m_pieceHashes;
    CHashGroupTable m_groupHashes;
    bool m_grouped = false;

    // --- Block I/O ---------------------------------------------------------
    // The piece's data cannot be trusted any more: missing, unplaced, no
    // block map, not cached.
    void MakePieceMissing(int32_t piece) override;
    bool IsReadyToVerify(int32_t piece) const;
    // A had piece, not cached, that the disk-read worker may read for the
    // cache (the cap on reads under way aside).
    bool MayReadAhead(int32_t piece) const;
    int32_t GetSlotOfPiece(int32_t piece) const;
    void ReleaseIo();

    // Complete pieces waiting for their writes (or their group's hashes)
    // before their hash job.
    std::vector<int32_t> m_pendingVerifications;
    std::set<int32_t> m_unwrittenPieces;
    // Pieces whose read on the disk-read worker is queued or under way.
    std::set<int32_t> m_readsAhead;
    // Pieces whose read ahead failed: their next request is served by
    // reading where it is, so that the failure takes its usual path.
    std::set<int32_t> m_readsFailed;
    // Pieces read ahead that found no room in the cache: their requests are
    // served where they are (a cache entry if one may be made then, else a
    // direct read) until a later read finds room again.
    std::set<int32_t> m_readsNoRoom;
    // A piece buffer the cache freed when a read entered it, for the next
    // read.
    CPageBufferRef m_readSpare;

    // Last: a running check's thread is stopped before the rest goes.
    std::unique_ptr<CHashCheck> m_check;
};
