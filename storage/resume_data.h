#pragma once
// The piece store's part of the task's status file: `FileList` and
// `BitFieldStatus` written from what is on disk, read back into a store
// whose geometry is not known yet, and the pieces the placement journal
// named verified again at the next open.
//
// Engine thread only.
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/xml_document.h"
#include "storage/piece_state.h"
#include "storage/piece_store_part.h"

class CBencodeMap;
class CFileSet;
class CPiecePlacement;
class CVerifiedRecord;
class CPieceBlocks;

// What the resume data needs of its piece store: it writes and reads back
// nearly all of it (geometry, states, block maps, placement, the files), so
// this is the store's whole persistent state, and the few operations that
// keep it consistent while it is taken in.
class IResumeStore {
public:
    // --- Geometry ---
    virtual bool IsGeometryKnown() const = 0;
    virtual void SetGeometryKnown(bool known) = 0;
    virtual bool SetGeometry(int32_t pieceLength, int64_t totalLength) = 0;
    // A torrent of this shape can be held (the bounds SetGeometry keeps).
    virtual bool CanHoldGeometry(int64_t pieceLength, int64_t totalLength) const = 0;
    virtual int64_t GetTotalLength() const = 0;
    virtual int32_t GetPieceCount() const = 0;
    virtual int32_t GetPieceLength() const = 0;
    virtual int32_t GetPieceLength(int32_t piece) const = 0;
    virtual int64_t GetSlotOffset(int32_t slot) const = 0;
    // --- States ---
    virtual const std::vector<PieceState>& GetPieceStates() const = 0;
    virtual std::vector<PieceState>& GetMutablePieceStates() = 0;
    virtual void SetPieceStatus(int32_t piece, PieceState status) = 0;
    virtual std::string GetHaveBitField() const = 0;
    virtual std::string GetUncheckedBitField() const = 0;
    virtual bool ApplyHaveBitField(std::string_view bits) = 0;
    virtual bool ApplyUncheckedBitField(std::string_view bits) = 0;
    virtual void UpdatePiecePriorities() = 0;
    // Verified, but not known to be on disk yet: not saved as had.
    virtual const std::set<int32_t>& GetUnwrittenPieces() const = 0;
    // --- Block maps ---
    virtual const std::map<int32_t, std::unique_ptr<CPieceBlocks>>& GetBlockMaps() const = 0;
    virtual CPieceBlocks* GetBlockMap(int32_t piece) const = 0;
    virtual CPieceBlocks* CreateBlockMap(int32_t piece) = 0;
    virtual void DropBlockMap(int32_t piece) = 0;
    // A partly downloaded piece read back: the picker finishes it first.
    virtual void AddInterruptedPiece(int32_t piece) = 0;
    // --- I/O and the other parts ---
    virtual void CollectWriteResults() = 0;
    virtual bool VerifyPiece(int32_t piece, int32_t priority, bool async) = 0;
    virtual CFileSet& GetFileSet() = 0;
    virtual CPiecePlacement& GetPlacement() = 0;
    virtual CVerifiedRecord& GetVerifiedRecord() = 0;

protected:
    ~IResumeStore() = default;
};

class CResumeData : private CPieceStorePart<IResumeStore> {
public:
    explicit CResumeData(IResumeStore& store) : CPieceStorePart(store) {}

    // Syncs the open files and appends `FileList` and `BitFieldStatus`.
    bool Save(CXmlDocument& document, XmlNode root);
    bool WriteBitFieldStatus(XmlNode element, CXmlDocument& document);
    // Writes the status document atomically to the status file path (the
    // previous file kept as ".bak"); once it is down, the journal entries it
    // covers are dropped.
    bool WriteStatusFile(const CXmlDocument& document);
    // Reads `FileList` and `BitFieldStatus` into a store whose geometry is
    // not known yet. False, nothing taken, when the file list or the
    // geometry differs from the metainfo's or the have bit field is not
    // valid: the status file is unusable and the task checks its files.
    bool Load(const CXmlDocument& document, const std::string& saveLocation,
              const CBencodeMap& metainfo);
    bool ReadBitFieldStatus(XmlNode node);
    // Pieces the journal left unchecked, verified now (the store is open).
    void RecheckJournalledPieces();

private:
    bool MatchesMetainfo(XmlNode fileList, XmlNode status, const CBencodeMap& metainfo) const;
};
