// Resume data: the storage's part of the task's status file (`FileList` and
// `BitFieldStatus`); the placement keeps the journal beside it.
//
// What the status file claims must be on disk: it is built only from pieces
// whose writes have come back and blocks whose write jobs succeeded, after
// the files were synced. Moving verified data between slots is journalled
// first; the pieces named in the journal are checked again at the next open
// instead of being trusted at a slot an older status file names, and when
// the journal cannot be trusted, so is every piece that file places away
// from home.
#include "storage/resume_data.h"

#include <set>

#include "core/bencode_map.h"
#include "core/encoding.h"
#include "core/paths.h"
#include "core/string_utils.h"
#include "platform/atomic_file.h"
#include "platform/random.h"
#include "storage/bit_field.h"
#include "storage/file_set.h"
#include "storage/piece_blocks.h"
#include "storage/piece_placement.h"
#include "storage/verified_record.h"

namespace {

const char* const kFileListPath = "//Varnowen[0]/FileList";
const char* const kStatusPath = "//Varnowen[0]/BitFieldStatus";
const char* const kUncheckedType = "unchecked";
// The token that ties the placement journal to the status file it follows.
// Readers that do not know it ignore it; a file without it has no journal.
const char* const kJournalToken = "Journal";

// New for each status file, so that a journal of an older one, of its
// backup or of another torrent is never taken for this one's.
std::string NewJournalToken() {
    uint8_t bytes[8];
    if (!platform::SecureRandomBytes(bytes, sizeof(bytes))) {
        for (size_t i = 0; i < sizeof(bytes); ++i)
            bytes[i] = static_cast<uint8_t>(platform::Rand32());
    }
    return HexEncode(std::string(reinterpret_cast<const char*>(bytes), sizeof(bytes)));
}

void ClearBit(std::string& bits, int32_t i) {
    if (i >= 0 && static_cast<size_t>(i) / 8 < bits.size()) {
        bits[static_cast<size_t>(i) / 8] &= static_cast<char>(~(0x80u >> (i % 8)));
    }
}

bool IsElementNamed(XmlNode node, const char* name) {
    return node.type() == pugi::node_element && std::string(node.name()) == name;
}

// The text of an element, "" when it has none.
std::string TextOf(XmlNode node) {
    std::string text;
    XmlGetText(node, text);
    return text;
}

PieceState StateOf(const IResumeStore& store, int32_t piece) {
    return store.GetPieceStates()[static_cast<size_t>(piece)];
}

}  // namespace

// --- Writing ----------------------------------------------------------------

bool CResumeData::Save(CXmlDocument& document, XmlNode root) {
    // Pieces whose writes came back meanwhile are counted, and then all of
    // it is made durable before the status file can claim it.
    m_store.CollectWriteResults();
    for (int32_t i = 0; i < m_store.GetFileSet().GetFileCount(); ++i)
        m_store.GetFileSet().GetFile(i)->Flush();
    XmlNode fileList;
    if (document.AppendTextElement(fileList, root, "FileList", "")) {
        m_store.GetFileSet().WriteFileList(document, fileList);
    }
    XmlNode status;
    if (document.AppendTextElement(status, root, "BitFieldStatus", "")) {
        WriteBitFieldStatus(status, document);
    }
    m_store.GetPlacement().OnStatusSaved();
    m_store.GetVerifiedRecord().OnStatusSaved();
    return true;
}

bool CResumeData::WriteBitFieldStatus(XmlNode element, CXmlDocument& document) {
    XmlSetAttributeInt64(element, "TotalLength", m_store.GetTotalLength());
    XmlSetAttributeInt64(element, "PieceLength", m_store.GetPieceLength());
    const std::string placement = m_store.GetPlacement().GetPlacementText();
    // Moves can follow this file while a piece is to be written or lies
    // away from home: a journal must then come with it.
    bool movesPossible = !placement.empty() || m_store.GetPlacement().HasJournalEntries();
    for (PieceState s : m_store.GetPieceStates()) movesPossible |= !IsPieceHad(s);
    if (movesPossible) XmlSetAttribute(element, kJournalToken, NewJournalToken());
    std::string have = m_store.GetHaveBitField();
    for (const int32_t piece : m_store.GetUnwrittenPieces()) ClearBit(have, piece);
    XmlNode node;
    document.AppendTextElement(node, element, "BitField", HexEncode(have));
    bool anyUnchecked = false;
    for (PieceState s : m_store.GetPieceStates())
        anyUnchecked |= GetPieceStatus(s) == piece_state::kHaveUnchecked;
    if (anyUnchecked && document.AppendTextElement(node, element, "BitField",
                                                   HexEncode(m_store.GetUncheckedBitField()))) {
        XmlSetAttribute(node, "Type", kUncheckedType);
    }
    if (!placement.empty()) document.AppendTextElement(node, element, "Placement", placement);
    if (!m_store.GetBlockMaps().empty()) {
        XmlNode inPiece;
        document.AppendTextElement(inPiece, element, "BitFieldInPiece", "");
        for (const auto& [piece, blocks] : m_store.GetBlockMaps()) {
            // Blocks only in the cache, or still being written, are not
            // saved; neither is a piece with nothing or everything on disk.
            if (!blocks->IsPartlyOnDisk()) continue;
            XmlNode slice;
            if (document.AppendTextElement(slice, inPiece, "Slice",
                                           HexEncode(blocks->GetSliceBits()))) {
                XmlSetAttributeInt64(slice, "Index", piece);
            }
        }
    }
    return true;
}

bool CResumeData::WriteStatusFile(const CXmlDocument& document) {
    const std::string& path = m_store.GetPlacement().GetStatusFilePath();
    if (path.empty() || !document.SaveFormatted(path, true)) return false;
    XmlNode status;
    std::string token;
    if (document.SelectSingleNode(kStatusPath, status))
        XmlGetAttribute(status, kJournalToken, token);
    m_store.GetPlacement().OnStatusFileWritten(token);
    m_store.GetVerifiedRecord().OnStatusFileWritten();
    return true;
}

// --- The journal ------------------------------------------------------------

void CResumeData::RecheckJournalledPieces() {
    const std::vector<int32_t> pieces = m_store.GetPlacement().TakeRecheckPieces();
    auto unchecked = [this](int32_t piece) {
        return GetPieceStatus(StateOf(m_store, piece)) == piece_state::kHaveUnchecked;
    };
    auto had = [this](int32_t piece) {
        return GetPieceStatus(StateOf(m_store, piece)) == piece_state::kHave;
    };
    CPiecePlacement& placement = m_store.GetPlacement();
    // Verifies the piece at `slot`, which holds nothing or data not yet
    // verified; kept there when it is good, else the maps are as before.
    auto verifyAt = [&](int32_t piece, int32_t slot) {
        const int32_t before = placement.GetSlotOfPiece(piece);
        const int32_t other = placement.GetPieceInSlot(slot);
        if (other != -1 && other != piece && IsPieceHad(StateOf(m_store, other))) return false;
        if (before != -1) placement.PieceIn(before) = -1;
        if (other != -1) placement.SlotOf(other) = -1;
        placement.PieceIn(slot) = piece;
        placement.SlotOf(piece) = slot;
        m_store.SetPieceStatus(piece, piece_state::kHaveUnchecked);
        m_store.VerifyPiece(piece, -1, false);
        if (had(piece)) {
            // What the maps held for that slot is not there.
            if (other != -1 && other != piece) m_store.DropBlockMap(other);
            return true;
        }
        placement.PieceIn(slot) = other;
        if (other != -1) placement.SlotOf(other) = slot;
        placement.SlotOf(piece) = before;
        if (before != -1) placement.PieceIn(before) = piece;
        return false;
    };
    // First every piece where the status file (or the record) places it:
    // a slot whose claim fails is free for a piece the journal moved there.
    std::vector<int32_t> failed;
    std::vector<bool> claimedAtRead;
    for (const int32_t piece : pieces) {
        const bool claimed = unchecked(piece);
        if (claimed) m_store.VerifyPiece(piece, -1, false);
        if (had(piece)) continue;
        failed.push_back(piece);
        claimedAtRead.push_back(claimed);
    }
    for (size_t k = 0; k < failed.size(); ++k) {
        const int32_t piece = failed[k];
        const bool claimed = claimedAtRead[k];
        // The move may have gone through: its data is where it went. That
        // holds also when a newer record line gave its old slot to another
        // piece and so took the claim away.
        const int32_t movedTo = placement.GetJournalledSlot(piece);
        if (movedTo != -1 && movedTo != placement.GetSlotOfPiece(piece) &&
            m_store.GetPieceLength(piece) == m_store.GetPieceLength(movedTo) &&
            verifyAt(piece, movedTo)) {
            if (!claimed)
                m_store.GetFileSet().AddCompletedBytes(m_store.GetSlotOffset(piece),
                                                       m_store.GetPieceLength(piece));
            continue;
        }
        // The move the journal names may have finished after the status file
        // was written: what lies at the slot that file names is unknown now,
        // and a new download of the piece must not land on it.
        const int32_t slot = placement.GetSlotOfPiece(piece);
        if (slot != -1 && slot != piece) {
            placement.PlacePiece(-1, slot);
            // Moves take a piece home whenever its own slot is free.
            if (claimed && placement.GetPieceInSlot(piece) == -1) {
                placement.PlacePiece(piece, piece);
                m_store.SetPieceStatus(piece, piece_state::kHaveUnchecked);
                m_store.VerifyPiece(piece, -1, false);
                if (had(piece)) continue;
                placement.PlacePiece(-1, piece);
            }
        }
        // It counted as done when the status file was read.
        if (claimed)
            m_store.GetFileSet().SubtractCompletedBytes(m_store.GetSlotOffset(piece),
                                                        m_store.GetPieceLength(piece));
    }
}

// --- Reading ----------------------------------------------------------------

bool CResumeData::MatchesMetainfo(XmlNode fileList, XmlNode status,
                                  const CBencodeMap& metainfo) const {
    CFileSet expected;
    CFileSet saved;
    if (!expected.LoadFromMetainfo(metainfo) || !saved.ReadFileList(fileList)) return false;
    // A list written before unfinished names were kept apart from the other
    // files' names holds names numbered only where real names met.
    CFileSet older;
    older.LoadFromMetainfo(metainfo, false);
    if (expected.GetFileCount() != saved.GetFileCount() ||
        expected.IsSingleFile() != saved.IsSingleFile()) {
        return false;
    }
    for (int32_t i = 0; i < expected.GetFileCount(); ++i) {
        const CDiskFile* a = expected.GetFile(i);
        const CDiskFile* b = saved.GetFile(i);
        if (a->GetSize() != b->GetSize() || a->GetStart() != b->GetStart()) return false;
        // A single file is named after its save location, not the torrent.
        // A name numbered aside from another task's file is kept as well.
        if (!expected.IsSingleFile() && a->GetRelativeName() != b->GetRelativeName() &&
            older.GetFile(i)->GetRelativeName() != b->GetRelativeName() &&
            !CFileSet::IsNumberedName(b->GetRelativeName(), a->GetRelativeName())) {
            return false;
        }
    }
    int64_t pieceLength = 0;
    int64_t totalLength = -1;
    int64_t savedPieceLength = -1;
    if (!metainfo.GetInt64("info-piece length", pieceLength) ||
        !XmlGetAttributeInt64(status, "PieceLength", savedPieceLength) ||
        !XmlGetAttributeInt64(status, "TotalLength", totalLength) ||
        savedPieceLength != pieceLength || totalLength != expected.GetTotalLength() ||
        !m_store.CanHoldGeometry(pieceLength, totalLength)) {
        return false;
    }
    const int64_t pieces = totalLength > 0 ? (totalLength - 1) / pieceLength + 1 : 1;
    const size_t bytes = BitFieldByteCount(static_cast<int32_t>(pieces));
    bool haveSeen = false;
    for (XmlNode node = status.first_child(); node; node = node.next_sibling()) {
        if (!IsElementNamed(node, "BitField")) continue;
        std::string decoded;
        if (!HexDecode(TextOf(node), decoded) || decoded.size() != bytes) return false;
        std::string type;
        XmlGetAttribute(node, "Type", type);
        haveSeen |= type != kUncheckedType;
    }
    return haveSeen;
}

bool CResumeData::Load(const CXmlDocument& document, const std::string& saveLocation,
                       const CBencodeMap& metainfo) {
    if (m_store.IsGeometryKnown()) return true;
    XmlNode fileList;
    XmlNode status;
    if (!document.SelectSingleNode(kFileListPath, fileList) ||
        !document.SelectSingleNode(kStatusPath, status) ||
        !MatchesMetainfo(fileList, status, metainfo)) {
        return false;
    }
    if (!m_store.GetFileSet().ReadFileList(fileList)) return false;
    // The location stored in the task wins over the file list's.
    m_store.GetFileSet().SetSaveLocation(saveLocation);
    if (!ReadBitFieldStatus(status)) return false;
    // Pieces verified after that file was written; the journal, newer
    // still about moves, comes last.
    m_store.GetVerifiedRecord().Replay();
    std::string token;
    XmlGetAttribute(status, kJournalToken, token);
    m_store.GetPlacement().ReadJournal(token);
    m_store.UpdatePiecePriorities();
    m_store.SetGeometryKnown(true);
    return true;
}

bool CResumeData::ReadBitFieldStatus(XmlNode node) {
    int64_t totalLength = 0;
    int64_t pieceLength = 0;
    XmlGetAttributeInt64(node, "TotalLength", totalLength);
    XmlGetAttributeInt64(node, "PieceLength", pieceLength);
    // The file list decides the total.
    if (!m_store.SetGeometry(static_cast<int32_t>(pieceLength),
                             m_store.GetFileSet().GetTotalLength()))
        return false;
    std::string haveText;
    std::string uncheckedText;
    for (XmlNode child = node.first_child(); child; child = child.next_sibling()) {
        if (!IsElementNamed(child, "BitField")) continue;
        std::string type;
        XmlGetAttribute(child, "Type", type);
        (type == kUncheckedType ? uncheckedText : haveText) = TextOf(child);
    }
    for (PieceState& s : m_store.GetMutablePieceStates()) ClearHaveBits(s);
    std::string bits;
    if (!uncheckedText.empty() && HexDecode(uncheckedText, bits))
        m_store.ApplyUncheckedBitField(bits);
    if (!haveText.empty() && HexDecode(haveText, bits)) m_store.ApplyHaveBitField(bits);
    m_store.GetPlacement().SetPlacementPairs({});
    for (XmlNode child = node.first_child(); child; child = child.next_sibling()) {
        if (IsElementNamed(child, "Placement")) {
            m_store.GetPlacement().ParsePlacementText(TextOf(child));
            break;
        }
    }
    for (XmlNode child = node.first_child(); child; child = child.next_sibling()) {
        if (!IsElementNamed(child, "BitFieldInPiece")) continue;
        for (XmlNode slice = child.first_child(); slice; slice = slice.next_sibling()) {
            if (!IsElementNamed(slice, "Slice")) continue;
            int64_t index = -1;
            XmlGetAttributeInt64(slice, "Index", index);
            const auto piece = static_cast<int32_t>(index);
            if (piece < 0 || piece >= m_store.GetPieceCount() ||
                IsPieceHad(StateOf(m_store, piece)) || m_store.GetBlockMap(piece) != nullptr) {
                continue;
            }
            CPieceBlocks blocks(kBlockSize, m_store.GetPieceLength(piece));
            std::string sliceBits;
            if (HexDecode(TextOf(slice), sliceBits)) blocks.SetSliceBits(sliceBits);
            if (!blocks.IsPartlyOnDisk()) continue;
            *m_store.CreateBlockMap(piece) = blocks;
            m_store.AddInterruptedPiece(piece);
        }
        break;
    }
    m_store.UpdatePiecePriorities();
    return true;
}
