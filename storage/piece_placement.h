#pragma once
// Where the pieces of one piece store lie: which slot (a piece-sized range
// of the torrent's byte stream) holds which piece's data, the moves that
// bring pieces home or out of a newcomer's way, and the journal of pieces
// whose slots were overwritten since the last status file.
//
// The two maps exist while the store is open; the (slot, piece) pairs of
// slots that hold another piece than their own are the placement's form
// while closed and in the status file. Engine thread only, except while the
// hash check's thread owns the store.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "storage/page_buffer.h"
#include "storage/piece_state.h"
#include "storage/piece_store_part.h"

class CBitField;
class CFileSet;
class CJournalSync;
class CPieceBlocks;

// What the placement needs of its piece store: the geometry, the state
// bytes (a failed move or the journal changes them), the block maps, the
// files, and reading and writing a piece where it lies.
class IPlacementStore {
public:
    virtual int32_t GetPieceCount() const = 0;
    // The nominal piece length, and that of piece i.
    virtual int32_t GetPieceLength() const = 0;
    virtual int32_t GetPieceLength(int32_t piece) const = 0;
    virtual int64_t GetSlotOffset(int32_t slot) const = 0;
    virtual std::vector<PieceState>& GetMutablePieceStates() = 0;
    // The maps are collected as pairs only while the store is open.
    virtual bool IsOpen() const = 0;
    virtual CPieceBlocks* GetBlockMap(int32_t piece) const = 0;
    virtual void DropBlockMap(int32_t piece) = 0;
    // Missing, unplaced, no block map, not cached.
    virtual void MakePieceMissing(int32_t piece) = 0;
    virtual CFileSet& GetFileSet() = 0;
    virtual bool ReadPieceData(int32_t piece, uint8_t* destination, int32_t offset,
                               int32_t length) = 0;
    // The cache's buffer of a verified piece it holds whole; empty when it
    // holds none, or only some blocks of it.
    virtual CPageBufferRef ShareWholeCachedPiece(int32_t piece) const = 0;
    virtual bool WritePieceData(const uint8_t* data, int32_t piece, int32_t offset, int32_t length,
                                bool verify, CPageBufferRef buffer, bool final) = 0;
    virtual void WaitWriteJobs(int32_t piece) = 0;

protected:
    ~IPlacementStore() = default;
};

class CPiecePlacement : private CPieceStorePart<IPlacementStore> {
public:
    explicit CPiecePlacement(IPlacementStore& store) : CPieceStorePart(store) {}

    // --- The maps ---------------------------------------------------------
    // Records that `slot` holds the data of `piece` (-1: nothing), moving
    // data on disk where a swap brings a piece to its own slot. When such a
    // move fails, both pieces involved end missing and unplaced: false.
    bool PlacePiece(int32_t piece, int32_t slot);
    // Rebuilds the maps from the placement pairs (the maps must be all -1).
    void ApplyPlacement();
    // The pairs := the slots that hold another piece than their own.
    void CollectPlacementPairs();
    // -1 when unplaced / empty, and while the maps do not exist.
    int32_t GetSlotOfPiece(int32_t piece) const;
    int32_t GetPieceInSlot(int32_t slot) const;
    // The maps' entries themselves, for callers that keep both in step; the
    // caller keeps the index inside the piece count while the maps exist.
    int32_t& SlotOf(int32_t piece) { return m_pieceToSlot[static_cast<size_t>(piece)]; }
    int32_t& PieceIn(int32_t slot) { return m_slotToPiece[static_cast<size_t>(slot)]; }
    // The maps exist (the store is open, or a check runs).
    bool IsMapped() const;
    // Flattened (slot, piece) pairs.
    const std::vector<int32_t>& GetPlacementPairs() const { return m_placementPairs; }
    void SetPlacementPairs(std::vector<int32_t> pairs) { m_placementPairs = std::move(pairs); }
    // Both maps -1 everywhere (made when missing).
    void ResetPlacementMaps();
    // The pairs are kept and the maps freed (the store closes).
    void FreeMaps();
    // The slot a piece's first write goes to: its own, unless the files
    // would grow beyond what is written so far, then an earlier free slot.
    int32_t ChooseSlot(int32_t piece);
    // Moves piece `piece` out of `slot` so that `newcomer` can take it.
    bool MovePieceOut(int32_t piece, int32_t slot, int32_t newcomer);
    // Data moves between slots made so far; the check watches it to know
    // that what it read ahead may be stale.
    uint64_t GetMoveCount() const { return m_moves; }
    // While a check runs: the pieces it found, cleared again when a move
    // that involves them fails.
    void SetCheckFound(CBitField* found) { m_checkFound = found; }

    // --- Text form (the status file's "Placement") ------------------------
    std::string GetPlacementText();
    // Pairs out of range, of a piece at its own slot, or naming a slot or a
    // piece a second time are dropped.
    bool ParsePlacementText(const std::string& text);

    // --- The journal ------------------------------------------------------
    // Checked lines (storage/checked_line.h): first "status <token>", the
    // token of the status file it follows (written in that file too), then
    // one line per append of entries ("piece@slot" or "piece" where the slot
    // is not known, comma-separated), and last "end <entry lines>", which
    // each append writes anew after its line. Anything else (a line that
    // fails its check, a cut anywhere, no journal, another status file's or
    // torrent's) is damage: then no status file claim about a piece away
    // from home is trusted unchecked.
    //
    // Where the task keeps this torrent's status file; the journal lies
    // beside it. Without one, moves are not journalled.
    void SetStatusFilePath(const std::string& path);
    const std::string& GetStatusFilePath() const { return m_statusPath; }
    std::string GetJournalPath() const;
    // A piece whose data is about to move, and the slot it moves to (-1:
    // none known).
    struct JournalEntry {
        int32_t piece;
        int32_t slot;
    };
    // Records pieces as unchecked in the journal before their slots are
    // overwritten, with the slots their data goes to. False when the journal
    // cannot be written. `synced` false leaves the sync of an append to the
    // first write to `overwritten`, the slot the entries took back (see
    // JournalMarkBefore).
    bool JournalUnchecked(std::initializer_list<JournalEntry> entries, bool synced = true,
                          int32_t overwritten = -1);
    // A write to `slot` is about to be made or queued: the journal's mark
    // that must be synced before it reaches the disk (0: none).
    uint64_t JournalMarkBefore(int32_t slot);
    // What the disk-write worker syncs a job's mark with.
    const std::shared_ptr<CJournalSync>& GetJournalSync() const { return m_journalSync; }
    // For a write made at once on this thread: false when the sync failed.
    bool SyncJournalBefore(int32_t slot);
    // The journal of the last run, beside the status file just read, whose
    // token is given ("" when it has none): its pieces become
    // have-unchecked, lose their block maps and are verified again once the
    // store is open, where the status file places them and else where the
    // journal says they went. A damaged journal adds every piece with data
    // that the status file places away from home (logged once).
    void ReadJournal(const std::string& statusToken);
    // Entries wait for a status file to cover them.
    bool HasJournalEntries() const { return !m_journalled.empty(); }
    // A status document has been built: the entries journalled so far are
    // covered by it once it is down, but for the last run's pieces not
    // verified yet (the store has not been opened since), which it still
    // places where the older file did.
    void OnStatusSaved();
    // The status file is down, with this token ("" when no move can follow
    // it): the entries it covers go, and the journal is written anew for it,
    // header only when nothing is left (without a token and entries it goes).
    void OnStatusFileWritten(const std::string& statusToken);
    // The journal's pieces still to be verified (taken once).
    std::vector<int32_t> TakeRecheckPieces();
    // The slot the journal says a piece's data went to; -1 when none.
    int32_t GetJournalledSlot(int32_t piece) const;
    // Another piece to verify once the store is open.
    void AddRecheckPiece(int32_t piece) { m_recheckPieces.push_back(piece); }

private:
    bool MovePieceData(int32_t piece, int32_t fromSlot, int32_t otherPiece, int32_t otherSlot);
    // The journal written whole (synced, renamed into place), and one line
    // of entries added to it.
    bool WriteJournalWhole();
    bool AppendJournalLine(const std::string& entries);
    // A piece named by the journal of the last run (slot -1: not known).
    void TakeJournalEntry(int32_t piece, int32_t slot);

    std::vector<int32_t> m_pieceToSlot;
    std::vector<int32_t> m_slotToPiece;
    std::vector<int32_t> m_placementPairs;
    uint64_t m_moves = 0;
    CBitField* m_checkFound = nullptr;

    std::string m_statusPath;
    // The journal file holds every entry of m_journalled, as this run wrote
    // it, and its end line starts at m_journalEnd after m_journalLines
    // entry lines: new entries may be appended there.
    bool m_journalAppendable = false;
    int64_t m_journalEnd = 0;
    int64_t m_journalLines = 0;
    // The token of the status file on disk.
    std::string m_statusToken;
    // Piece -> the slot its data went to (-1: not known).
    std::map<int32_t, int32_t> m_journalled;
    // Made at the first append left unsynced.
    std::shared_ptr<CJournalSync> m_journalSync;
    // Slots whose old data the journal took back in an append not yet
    // known to be synced, with that append's mark.
    std::vector<std::pair<int32_t, uint64_t>> m_slotsAwaitingSync;
    std::map<int32_t, int32_t> m_journalCoveredBySave;
    // What the journal of the last run said, until its pieces are checked.
    std::map<int32_t, int32_t> m_journalledSlots;
    std::vector<int32_t> m_recheckPieces;
};
