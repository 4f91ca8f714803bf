#pragma once
// The piece store's part of the task's status file: `FileList` and
// `BitFieldStatus` written from what is on disk, read back into a store
// whose geometry is not known yet, and the pieces the placement journal
// named verified again at the next open.
//
// Engine thread only.
#include <string>

#include "core/xml_document.h"
#include "storage/piece_store_part.h"

class CBencodeMap;

class CResumeData : private CPieceStorePart {
public:
    explicit CResumeData(CPieceStore& store) : CPieceStorePart(store) {}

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
