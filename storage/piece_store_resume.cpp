// Resume data: the storage's part of the task's status file (`FileList` and
// `BitFieldStatus`), and the placement journal beside it.
//
// What the status file claims must be on disk: it is built only from pieces
// whose writes have come back and blocks whose write jobs succeeded, after
// the files were synced. Moving verified data between slots is journalled
// first; the pieces named in the journal are checked again at the next open
// instead of being trusted at a slot an older status file names.
#include <set>

#include "core/bencode_map.h"
#include "core/encoding.h"
#include "core/paths.h"
#include "core/string_utils.h"
#include "platform/atomic_file.h"
#include "storage/bit_field.h"
#include "storage/piece_store.h"

namespace {

const char* const kFileListPath = "//Varnowen[0]/FileList";
const char* const kStatusPath = "//Varnowen[0]/BitFieldStatus";
const char* const kUncheckedType = "unchecked";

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

}  // namespace

std::string CPieceStore::GetJournalPath() const {
    return m_statusPath.empty() ? std::string() : m_statusPath + ".journal";
}

// --- Writing ----------------------------------------------------------------

bool CPieceStore::SaveResumeData(CXmlDocument& document, XmlNode root) {
    // Pieces whose writes came back meanwhile are counted, and then all of
    // it is made durable before the status file can claim it.
    CollectWriteResults();
    for (int32_t i = 0; i < m_fileSet.GetFileCount(); ++i) m_fileSet.GetFile(i)->Flush();
    XmlNode fileList;
    if (document.AppendTextElement(fileList, root, "FileList", "")) {
        m_fileSet.WriteFileList(document, fileList);
    }
    XmlNode status;
    if (document.AppendTextElement(status, root, "BitFieldStatus", "")) {
        WriteBitFieldStatus(status, document);
    }
    m_journalCoveredBySave = m_journalled;
    return true;
}

bool CPieceStore::WriteBitFieldStatus(XmlNode element, CXmlDocument& document) {
    XmlSetAttributeInt64(element, "TotalLength", m_totalLength);
    XmlSetAttributeInt64(element, "PieceLength", m_pieceLength);
    std::string have = GetHaveBitField();
    for (const int32_t piece : m_unwrittenPieces) ClearBit(have, piece);
    XmlNode node;
    document.AppendTextElement(node, element, "BitField", HexEncode(have));
    bool anyUnchecked = false;
    for (PieceState s : m_states) anyUnchecked |= GetPieceStatus(s) == piece_state::kHaveUnchecked;
    if (anyUnchecked &&
        document.AppendTextElement(node, element, "BitField", HexEncode(GetUncheckedBitField()))) {
        XmlSetAttribute(node, "Type", kUncheckedType);
    }
    const std::string placement = GetPlacementText();
    if (!placement.empty()) document.AppendTextElement(node, element, "Placement", placement);
    if (!m_blockMaps.empty()) {
        XmlNode inPiece;
        document.AppendTextElement(inPiece, element, "BitFieldInPiece", "");
        for (const auto& [piece, blocks] : m_blockMaps) {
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

std::string CPieceStore::GetPlacementText() {
    if (IsOpen()) CollectPlacementPairs();
    std::string text;
    for (size_t i = 0; i + 1 < m_placementPairs.size(); i += 2) {
        text += IntToString(m_placementPairs[i]) + ":" + IntToString(m_placementPairs[i + 1]) + ",";
    }
    return text;
}

bool CPieceStore::WriteStatusFile(const CXmlDocument& document) {
    if (m_statusPath.empty() || !document.SaveFormatted(m_statusPath, true)) return false;
    // The file now down tells where those pieces are: their entries go.
    for (const int32_t piece : m_journalCoveredBySave) m_journalled.erase(piece);
    m_journalCoveredBySave.clear();
    if (m_journalled.empty()) {
        DeleteFileSafe(GetJournalPath());
    } else {
        JournalUnchecked({});
    }
    return true;
}

// --- The journal ------------------------------------------------------------

bool CPieceStore::JournalUnchecked(std::initializer_list<int32_t> pieces) {
    if (m_statusPath.empty()) return true;
    bool added = pieces.size() == 0;
    for (const int32_t piece : pieces) added |= m_journalled.insert(piece).second;
    if (!added) return true;
    std::string text;
    for (const int32_t piece : m_journalled) text += IntToString(piece) + ",";
    return platform::WriteFileAtomic(GetJournalPath(), text);
}

void CPieceStore::ReadJournal() {
    std::string text;
    if (m_statusPath.empty() || !platform::ReadWholeFile(GetJournalPath(), text)) return;
    const int32_t count = GetPieceCount();
    size_t at = 0;
    while (at < text.size()) {
        size_t comma = text.find(',', at);
        if (comma == std::string::npos) comma = text.size();
        const std::string item = text.substr(at, comma - at);
        at = comma + 1;
        if (item.empty() || item.find_first_not_of("0123456789") != std::string::npos) continue;
        const int32_t piece = StringToInt(item);
        if (piece < 0 || piece >= count) continue;
        m_journalled.insert(piece);
        PieceState& s = m_states[static_cast<size_t>(piece)];
        if (IsPieceHad(s)) {
            s = static_cast<PieceState>((s & ~piece_state::kStatusMask) |
                                        piece_state::kHaveUnchecked);
        }
        m_recheckPieces.push_back(piece);
        // Its blocks may lie at a slot that now holds something else.
        DropBlockMap(piece);
    }
}

void CPieceStore::RecheckJournalledPieces() {
    const std::vector<int32_t> pieces = std::move(m_recheckPieces);
    m_recheckPieces.clear();
    auto unchecked = [this](int32_t piece) {
        return GetPieceStatus(GetPieceState(piece)) == piece_state::kHaveUnchecked;
    };
    auto had = [this](int32_t piece) {
        return GetPieceStatus(GetPieceState(piece)) == piece_state::kHave;
    };
    for (const int32_t piece : pieces) {
        const bool claimed = unchecked(piece);
        if (claimed) VerifyPiece(piece, -1, false);
        if (had(piece)) continue;
        // The move the journal names may have finished after the status file
        // was written: what lies at the slot that file names is unknown now,
        // and a new download of the piece must not land on it.
        const int32_t slot = GetSlotOfPiece(piece);
        if (slot != -1 && slot != piece) {
            PlacePiece(-1, slot);
            // Moves take a piece home whenever its own slot is free.
            if (claimed && GetPieceInSlot(piece) == -1) {
                PlacePiece(piece, piece);
                SetPieceStatus(piece, piece_state::kHaveUnchecked);
                VerifyPiece(piece, -1, false);
                if (had(piece)) continue;
                PlacePiece(-1, piece);
            }
        }
        // It counted as done when the status file was read.
        if (claimed) m_fileSet.SubtractCompletedBytes(GetSlotOffset(piece), GetPieceLength(piece));
    }
}

// --- Reading ----------------------------------------------------------------

bool CPieceStore::MatchesMetainfo(XmlNode fileList, XmlNode status,
                                  const CBencodeMap& metainfo) const {
    CFileSet expected;
    CFileSet saved;
    if (!expected.LoadFromMetainfo(metainfo) || !saved.ReadFileList(fileList)) return false;
    if (expected.GetFileCount() != saved.GetFileCount() ||
        expected.IsSingleFile() != saved.IsSingleFile()) {
        return false;
    }
    for (int32_t i = 0; i < expected.GetFileCount(); ++i) {
        const CDiskFile* a = expected.GetFile(i);
        const CDiskFile* b = saved.GetFile(i);
        if (a->GetSize() != b->GetSize() || a->GetStart() != b->GetStart()) return false;
        // A single file is named after its save location, not the torrent.
        if (!expected.IsSingleFile() && a->GetRelativeName() != b->GetRelativeName()) return false;
    }
    int64_t pieceLength = 0;
    int64_t totalLength = -1;
    int64_t savedPieceLength = -1;
    if (!metainfo.GetInt64("info-piece length", pieceLength) ||
        !XmlGetAttributeInt64(status, "PieceLength", savedPieceLength) ||
        !XmlGetAttributeInt64(status, "TotalLength", totalLength) ||
        savedPieceLength != pieceLength || totalLength != expected.GetTotalLength() ||
        !IsValidGeometry(pieceLength, totalLength)) {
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

bool CPieceStore::LoadResumeData(const CXmlDocument& document, const std::string& saveLocation,
                                 const CBencodeMap& metainfo) {
    if (m_geometryKnown) return true;
    XmlNode fileList;
    XmlNode status;
    if (!document.SelectSingleNode(kFileListPath, fileList) ||
        !document.SelectSingleNode(kStatusPath, status) ||
        !MatchesMetainfo(fileList, status, metainfo)) {
        return false;
    }
    if (!m_fileSet.ReadFileList(fileList)) return false;
    // The location stored in the task wins over the file list's.
    m_fileSet.SetSaveLocation(saveLocation);
    if (!ReadBitFieldStatus(status)) return false;
    ReadJournal();
    UpdatePiecePriorities();
    m_geometryKnown = true;
    return true;
}

bool CPieceStore::ReadBitFieldStatus(XmlNode node) {
    int64_t totalLength = 0;
    int64_t pieceLength = 0;
    XmlGetAttributeInt64(node, "TotalLength", totalLength);
    XmlGetAttributeInt64(node, "PieceLength", pieceLength);
    // The file list decides the total.
    if (!SetGeometry(static_cast<int32_t>(pieceLength), m_fileSet.GetTotalLength())) return false;
    std::string haveText;
    std::string uncheckedText;
    for (XmlNode child = node.first_child(); child; child = child.next_sibling()) {
        if (!IsElementNamed(child, "BitField")) continue;
        std::string type;
        XmlGetAttribute(child, "Type", type);
        (type == kUncheckedType ? uncheckedText : haveText) = TextOf(child);
    }
    for (PieceState& s : m_states) ClearHaveBits(s);
    std::string bits;
    if (!uncheckedText.empty() && HexDecode(uncheckedText, bits)) ApplyUncheckedBitField(bits);
    if (!haveText.empty() && HexDecode(haveText, bits)) ApplyHaveBitField(bits);
    m_placementPairs.clear();
    for (XmlNode child = node.first_child(); child; child = child.next_sibling()) {
        if (IsElementNamed(child, "Placement")) {
            ParsePlacementText(TextOf(child));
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
            if (piece < 0 || piece >= GetPieceCount() || IsPieceHad(GetPieceState(piece)) ||
                GetBlockMap(piece) != nullptr) {
                continue;
            }
            PieceBlocks blocks(kBlockSize, GetPieceLength(piece));
            std::string sliceBits;
            if (HexDecode(TextOf(slice), sliceBits)) blocks.SetSliceBits(sliceBits);
            if (!blocks.IsPartlyOnDisk()) continue;
            *CreateBlockMap(piece) = blocks;
            m_picker.AddInterruptedPiece(piece);
        }
        break;
    }
    UpdatePiecePriorities();
    return true;
}

bool CPieceStore::ParsePlacementText(const std::string& text) {
    m_placementPairs.clear();
    const int32_t count = GetPieceCount();
    std::set<int32_t> slots;
    std::set<int32_t> pieces;
    size_t at = 0;
    while (at < text.size()) {
        const size_t colon = text.find(':', at);
        if (colon == std::string::npos) break;
        const size_t comma = text.find(',', colon + 1);
        if (comma == std::string::npos) break;
        const int32_t slot = StringToInt(std::string_view(text).substr(at, colon - at));
        const int32_t piece =
            StringToInt(std::string_view(text).substr(colon + 1, comma - colon - 1));
        at = comma + 1;
        if (slot < 0 || slot >= count || piece < 0 || piece >= count) continue;
        // Only a damaged file names a piece at its own slot, or a slot or a
        // piece twice; the maps could not hold such pairs consistently.
        if (slot == piece || slots.count(slot) != 0 || pieces.count(piece) != 0) continue;
        slots.insert(slot);
        pieces.insert(piece);
        m_placementPairs.push_back(slot);
        m_placementPairs.push_back(piece);
    }
    return true;
}
