/*
 * Keeps one state byte per piece and answers questions about geometry, priorities, byte totals and
 * bit fields from those bytes and the counts derived from them. InitFromMetainfo settles the
 * geometry and the hashes and ends in UpdatePiecePriorities, which maps file priorities onto
 * pieces, then rebuilds the counts and the files' done bytes. While the store is open, the
 * picker's buckets have to follow every change of a piece's missing state. Code that writes the
 * bytes directly, as the bit-field loaders do, has to be followed by a recount.
 */
#include "storage/piece_store.h"

#include <algorithm>
#include <cassert>
#include <new>

#include "core/bencode_map.h"
#include "core/engine_log.h"
#include "storage/bit_field.h"
#include "storage/storage_owner.h"

namespace {

// The largest block a peer may ask us for.
constexpr int32_t kMaxServedRequest = 65536;
// Both parts are derived from the files and replaced together; clearing 0x70 leaves the status,
// block-map and cached bits alone.
constexpr PieceState kPriorityAndServable = piece_state::kPriorityMask | piece_state::kServable;

bool TestServable(PieceState s) {
    return IsPieceServable(s);
}
// An exact match keeps have-unchecked pieces out of this field, as they have a field of their own;
// the servable test accepts both.
bool TestHave(PieceState s) {
    return GetPieceStatus(s) == piece_state::kHave;
}
bool TestUnchecked(PieceState s) {
    return GetPieceStatus(s) == piece_state::kHaveUnchecked;
}

}  // namespace

// One zero byte from the start makes the piece count 1, so the last piece can be indexed before
// any geometry is set.
CPieceStore::CPieceStore(IStorageOwner* owner) : m_owner(owner), m_states(1, 0) {
    m_fileSet.SetOwner(owner);
}

CPieceStore::~CPieceStore() {
    ReleaseIo();
}

CHashCheck& CPieceStore::GetHashCheck() {
    if (!m_check) m_check = std::make_unique<CHashCheck>(static_cast<IHashCheckStore&>(*this));
    return *m_check;
}

// --- Geometry ---------------------------------------------------------------

bool CPieceStore::IsValidGeometry(int64_t pieceLength, int64_t totalLength) {
    if (totalLength < 0 || pieceLength < 0 || pieceLength > INT32_MAX) return false;
    if (totalLength == 0) return true;
    if (pieceLength == 0) return false;
    // Rounds up without adding to the total, which could overflow near INT64_MAX: 100 bytes in
    // pieces of 40 give 99 / 40 + 1 = 3.
    return (totalLength - 1) / pieceLength + 1 <= INT32_MAX;
}

bool CPieceStore::SetGeometry(int32_t pieceLength, int64_t totalLength) {
    if (!IsValidGeometry(pieceLength, totalLength)) return false;
    const int64_t count = totalLength > 0 ? (totalLength - 1) / pieceLength + 1 : 1;
    // The new array is built aside and swapped in, so a failed allocation leaves the old states
    // and geometry in place.
    try {
        std::vector<PieceState> states(static_cast<size_t>(count), 0);
        m_states.swap(states);
    } catch (const std::bad_alloc&) {
        return false;
    }
    m_pieceLength = pieceLength;
    m_totalLength = totalLength;
    // Zeroed states are unwanted, so zero counts match them until priorities are applied.
    m_wantedCount = 0;
    m_wantedMissingCount = 0;
    return true;
}

int32_t CPieceStore::GetPieceLength(int32_t piece) const {
    const int32_t count = GetPieceCount();
    if (piece < 0 || piece >= count) return 0;
    // The last piece takes what is left: with 100 bytes in pieces of 40, piece 2 has 100 - 80 =
    // 20. An empty torrent's single piece has length 0.
    if (piece == count - 1) {
        return static_cast<int32_t>(m_totalLength - GetSlotOffset(count - 1));
    }
    return m_pieceLength;
}

bool CPieceStore::InitFromMetainfo(const CBencodeMap& metainfo, bool rebuild) {
    auto fail = [this](MetainfoError code) {
        if (m_owner) m_owner->SetTaskError(code);
        return false;
    };
    // A rebuild replaces the file set before the other checks, since the total length may come
    // from it; a later failure does not bring the old list back.
    if (rebuild && !m_fileSet.LoadFromMetainfo(metainfo)) return fail(MetainfoError::kBadContents);
    int64_t pieceLength = m_pieceLength;
    const int64_t total = m_geometryKnown ? m_totalLength : m_fileSet.GetTotalLength();
    if (!m_geometryKnown) {
        // Outside input: refused before anything is sized from it.
        if (!metainfo.GetInt64("info-piece length", pieceLength) ||
            !IsValidGeometry(pieceLength, total)) {
            return fail(MetainfoError::kBadContents);
        }
    }
    // Computed from local values because the hash strings must be checked against the count before
    // SetGeometry replaces the states.
    const size_t count =
        total > 0 && pieceLength > 0 ? static_cast<size_t>((total - 1) / pieceLength + 1) : 1;
    std::string pieces;
    std::string compact;
    const bool hasPieces = metainfo.GetString("info-pieces", pieces);
    if (hasPieces) {
        if (pieces.size() != kPieceHashSize * count) {
            return fail(MetainfoError::kBadPieceHashes);
        }
    } else if (!metainfo.GetString("info-pieces_compact", compact)) {
        return fail(MetainfoError::kNoPieceHashes);
    } else if (compact.size() != kPieceHashSize * ((count + kGroupSize - 1) / kGroupSize)) {
        // One hash covers up to 50 pieces, and a short last group still needs its own: 120 pieces
        // take (120 + 49) / 50 = 3 hashes.
        return fail(MetainfoError::kBadCompactHashes);
    }
    // Left out when the geometry is known, because it would wipe the states already held.
    if (!m_geometryKnown && !SetGeometry(static_cast<int32_t>(pieceLength), total)) {
        return fail(MetainfoError::kBadContents);
    }
    if (hasPieces) {
        m_pieceHashes.SetFromBytes(pieces);
        m_grouped = false;
    } else {
        m_grouped = true;
        m_groupHashes.SetFromBytes(compact);
        m_pieceHashes.Resize(count);
        std::string cache;
        // The cached piece hashes are optional: a missing or wrongly sized cache is passed over
        // without failing the task.
        if (metainfo.GetString("pieces_cache", cache) && cache.size() == kPieceHashSize * count) {
            m_pieceHashes.SetFromBytes(cache);
            VerifyAllHashGroups(m_groupHashes, m_pieceHashes);
        }
    }
    if (rebuild) {
        for (PieceState& s : m_states) ClearHaveBits(s);
    }
    // Comes after the have bits are cleared, as the counts and the files' done bytes are computed
    // from them.
    UpdatePiecePriorities();
    m_geometryKnown = true;
    return true;
}

// --- Piece states and counts ------------------------------------------------

void CPieceStore::SetPieceStatus(int32_t piece, PieceState status) {
    if (piece < 0 || piece >= GetPieceCount()) return;
    PieceState& s = m_states[static_cast<size_t>(piece)];
    // The count moves only when the piece crosses the line between missing and not: downloading to
    // have takes one off a wanted piece, missing to downloading changes nothing.
    const bool wasMissing = IsPieceMissing(s);
    s = static_cast<PieceState>((s & ~piece_state::kStatusMask) |
                                (status & piece_state::kStatusMask));
    // The picker keeps the count while open; adjusting it here too would count the change twice.
    if (IsOpen()) {
        m_picker.UpdatePickerPiece(piece);
    } else if (wasMissing != IsPieceMissing(s)) {
        m_wantedMissingCount += wasMissing ? -1 : 1;
    }
}

bool CPieceStore::IsComplete() const {
    return !m_fileFault.IsFault() && (m_wantedCount == 0 || m_wantedMissingCount == 0);
}

void CPieceStore::ClearFileErrors() {
    for (int32_t i = 0; i < m_fileSet.GetFileCount(); ++i) m_fileSet.GetFile(i)->ClearErrorCode();
    m_fileFault = FileFault{};
    // Forgetting the logged codes lets the same error be logged again if the retry fails.
    m_loggedFileErrors.clear();
}

bool CPieceStore::IsPieceInFailedFile(int32_t piece) const {
    if (!m_fileFault.IsFault() || piece < 0 || piece >= GetPieceCount()) return false;
    return m_fileSet.HasErrorInRange(GetSlotOffset(piece), GetPieceLength(piece));
}

bool CPieceStore::IsWriteFailureHarmless(int32_t piece) const {
    if (piece < 0 || piece >= GetPieceCount()) return false;
    const PieceState s = m_states[static_cast<size_t>(piece)];
    // Wanted without servable is how UpdateBoundaryPiece marks a piece that reaches into a skipped
    // file.
    if (!IsPieceWanted(s) || (s & piece_state::kServable) != 0) return false;
    return !m_fileSet.AnyFileInError();
}

void CPieceStore::CountRange(int32_t first, int32_t last, int32_t& wanted, int32_t& missing) const {
    wanted = 0;
    missing = 0;
    for (int32_t k = first; k <= last; ++k) {
        const PieceState s = m_states[static_cast<size_t>(k)];
        wanted += IsPieceWanted(s);
        missing += IsPieceMissing(s);
    }
}

void CPieceStore::RecountWanted() {
    CountRange(0, GetPieceCount() - 1, m_wantedCount, m_wantedMissingCount);
}

bool CPieceStore::DiscardUnfinishedPiece(int32_t piece) {
    if (piece < 0 || piece >= GetPieceCount()) return false;
    // Missing means wanted and not had, so the blocks of an unwanted piece are kept.
    if (!IsPieceMissing(m_states[static_cast<size_t>(piece)])) return false;
    const CPieceBlocks* blocks = GetBlockMap(piece);
    if (blocks == nullptr || blocks->IsComplete()) return false;
    MakePieceMissing(piece);
    return true;
}

bool CPieceStore::IsRequestValid(int32_t piece, int32_t begin, int32_t length) const {
    if (piece < 0 || piece >= GetPieceCount()) return false;
    const int32_t pieceLength = GetPieceLength(piece);
    if (begin < 0 || begin > pieceLength || length < 0 || length > pieceLength) return false;
    // Summed in 64 bits, since each value may be as large as the piece length and two of them can
    // exceed INT32_MAX.
    if (static_cast<int64_t>(begin) + length > pieceLength) return false;
    return IsPieceServable(m_states[static_cast<size_t>(piece)]) && length <= kMaxServedRequest;
}

// --- Priorities -------------------------------------------------------------

void CPieceStore::SetPriorityForFiles(int32_t firstFile, int32_t lastFile, int32_t priority) {
    // The files must already hold the new priority: boundary pieces are worked out from the file
    // set, and only inner pieces use the argument.
    if (m_pieceLength <= 0 || firstFile < 0 || lastFile >= m_fileSet.GetFileCount() ||
        firstFile > lastFile) {
        return;
    }
    const int64_t start = m_fileSet.GetFile(firstFile)->GetStart();
    const CDiskFile* last = m_fileSet.GetFile(lastFile);
    const int64_t end = last->GetStart() + last->GetSize();
    // A range of empty files covers no byte, and its (end - 1) / length would name a piece it has
    // no part in.
    if (end <= start) return;
    const int64_t length = m_pieceLength;
    // With pieces of 40, files covering bytes 50 to 129 touch pieces 1 to 3; 50 % 40 and 130 % 40
    // are not zero, so 1 and 3 are boundary pieces and 2 is set directly.
    const auto first = static_cast<int32_t>(start / length);
    const auto lastPiece =
        static_cast<int32_t>(std::min<int64_t>((end - 1) / length, GetPieceCount() - 1));
    if (first > lastPiece) return;
    int32_t wantedBefore = 0;
    int32_t missingBefore = 0;
    CountRange(first, lastPiece, wantedBefore, missingBefore);
    // Saved before the loop because the picker may change the count as pieces leave and enter its
    // buckets. The assignment at the end overrides that: a total of 10 with 3 missing in the range
    // before and 5 after becomes 12.
    const int32_t missingTotal = m_wantedMissingCount;
    const PieceState bits = FilePriorityToBits(priority);
    for (int32_t k = first; k <= lastPiece; ++k) {
        // Removed while the state still has its old bits, and added back below under the new ones
        // if still missing.
        if (IsOpen()) m_picker.RemovePieceFromBuckets(k);
        if ((k == first && start % length != 0) || (k == lastPiece && end % length != 0)) {
            // Shared with files outside the range.
            UpdateBoundaryPiece(k, priority);
        } else {
            PieceState& s = m_states[static_cast<size_t>(k)];
            s = static_cast<PieceState>(
                (s & ~kPriorityAndServable) | bits |
                (priority != CDiskFile::kPrioritySkip ? piece_state::kServable : 0));
        }
        if (IsOpen() && IsPieceMissing(m_states[static_cast<size_t>(k)]))
            m_picker.AddPieceToBuckets(k);
    }
    int32_t wantedAfter = 0;
    int32_t missingAfter = 0;
    CountRange(first, lastPiece, wantedAfter, missingAfter);
    m_wantedCount += wantedAfter - wantedBefore;
    m_wantedMissingCount = missingTotal + missingAfter - missingBefore;
}

void CPieceStore::UpdateBoundaryPiece(int32_t piece, int32_t priority) {
    PieceState& s = m_states[static_cast<size_t>(piece)];
    const int64_t offset = GetSlotOffset(piece);
    const int64_t length = GetPieceLength(piece);
    // Had and wanted but not servable means that part of the piece lay in a skipped file. If that
    // file becomes wanted at priority 1, a state of 0x22 drops to 0x20, so the piece is fetched
    // again, and ends as 0x60 once all its files are wanted. A bulk update leaves the have bits as
    // loaded and rebuilds the done bytes itself.
    if (!m_bulkPriorityUpdate && priority != CDiskFile::kPrioritySkip && IsPieceHad(s) &&
        IsPieceWanted(s) && (s & piece_state::kServable) == 0) {
        // Its part in the file that was skipped was never stored.
        ClearHaveBits(s);
        m_fileSet.SubtractCompletedBytes(offset, length);
    }
    if (m_fileSet.IsRangeUnwanted(offset, length)) {
        s &= static_cast<PieceState>(~kPriorityAndServable);
        return;
    }
    s = static_cast<PieceState>((s & ~kPriorityAndServable) |
                                FilePriorityToBits(m_fileSet.GetMaxPriority(offset, length)));
    // One skipped file in the range is enough to withhold the bit, since its part of the piece is
    // not stored.
    if (m_fileSet.IsRangeFullyWanted(offset, length)) s |= piece_state::kServable;
}

void CPieceStore::UpdatePiecePriorities() {
    m_bulkPriorityUpdate = true;
    const int32_t files = m_fileSet.GetFileCount();
    // Neighbours of equal priority go as one run, so a piece shared only among them needs no
    // boundary handling: priorities 1, 1, -1 make two calls, for files 0-1 and file 2.
    for (int32_t first = 0; first < files;) {
        const int32_t priority = m_fileSet.GetFile(first)->GetPriority();
        int32_t last = first;
        while (last + 1 < files && m_fileSet.GetFile(last + 1)->GetPriority() == priority) ++last;
        SetPriorityForFiles(first, last, priority);
        first = last + 1;
    }
    m_bulkPriorityUpdate = false;
    // The state bytes are the truth; counts carried over from before the
    // geometry or the bit fields were applied are not.
    RecountWanted();
    for (int32_t i = 0; i < files; ++i) {
        CDiskFile* file = m_fileSet.GetFile(i);
        file->SetDoneBytes(GetCompletedBytesInRange(file->GetStart(), file->GetSize()));
    }
    // SkipFilesWithErrors sets the fault but does not clear it, so an old one has to go first.
    m_fileFault = FileFault{};
    SkipFilesWithErrors();
}

void CPieceStore::RecountFromStates() {
    // Done before the recount, so that the counts taken from the states have the last word.
    if (IsOpen()) m_picker.RebuildBuckets();
    RecountWanted();
    for (int32_t i = 0; i < m_fileSet.GetFileCount(); ++i) {
        CDiskFile* file = m_fileSet.GetFile(i);
        file->SetDoneBytes(GetCompletedBytesInRange(file->GetStart(), file->GetSize()));
    }
}

void CPieceStore::SkipFilesWithErrors() {
    const int32_t files = m_fileSet.GetFileCount();
    // New entries start without an error while existing ones keep their code, so repeated calls do
    // not log the same error again.
    m_loggedFileErrors.resize(static_cast<size_t>(files), StorageFault::kNone);
    for (int32_t i = 0; i < files; ++i) {
        const CDiskFile* file = m_fileSet.GetFile(i);
        const FileFault fault = file->GetFault(i);
        StorageFault& logged = m_loggedFileErrors[static_cast<size_t>(i)];
        if (fault.IsFault() && fault.code != logged) {
            AppendEngineLog(std::string(FileErrorCauseText(fault.code)) + ": " + file->GetName() +
                            ": " + FileOperationName(fault.operation) + ": " +
                            file->GetErrorText());
        }
        logged = fault.code;
        if (fault.IsFault()) m_fileFault = fault;
    }
}

// --- Byte totals ------------------------------------------------------------

int64_t CPieceStore::GetSelectedBytes() const {
    const int32_t last = GetPieceCount() - 1;
    // The last piece may be short and is added at its own length: with 100 bytes in pieces of 40,
    // wanting pieces 0 and 2 gives 1 * 40 + 20 = 60.
    if (IsPieceWanted(m_states[static_cast<size_t>(last)])) {
        // The count can lag behind the states until a recount; a zero here would otherwise give a
        // negative total.
        if (m_wantedCount == 0) return 0;
        return static_cast<int64_t>(m_wantedCount - 1) * m_pieceLength + GetPieceLength(last);
    }
    return static_cast<int64_t>(m_wantedCount) * m_pieceLength;
}

int64_t CPieceStore::GetLeftBytes() const {
    const int32_t last = GetPieceCount() - 1;
    // Same sum over the missing pieces. A piece counts in full until it is had, whatever blocks of
    // it have arrived.
    if (IsPieceMissing(m_states[static_cast<size_t>(last)])) {
        if (m_wantedMissingCount == 0) return 0;
        return static_cast<int64_t>(m_wantedMissingCount - 1) * m_pieceLength +
               GetPieceLength(last);
    }
    return static_cast<int64_t>(m_wantedMissingCount) * m_pieceLength;
}

int64_t CPieceStore::GetCompletedBytesInRange(int64_t offset, int64_t length) const {
    if (length <= 0 || offset < 0 || m_pieceLength <= 0) return 0;
    const int64_t l = m_pieceLength;
    const int64_t first = offset / l;
    const int64_t last = std::min<int64_t>((offset + length - 1) / l, GetPieceCount() - 1);
    int64_t bytes = 0;
    for (int64_t k = first; k <= last; ++k) {
        if (!IsPieceHad(m_states[static_cast<size_t>(k)])) continue;
        // A range inside one piece needs its own case, because the first-piece formula counts up
        // to the end of the piece.
        if (first == last) {
            bytes += length;
        } else if (k == first) {
            // With pieces of 40 and 100 bytes in all, 45 bytes from offset 50 touch pieces 1 and
            // 2: piece 1 gives 40 + 40 - 50 = 30 and piece 2 gives 50 + 45 - 80 = 15.
            bytes += k * l + GetPieceLength(static_cast<int32_t>(k)) - offset;
        } else if (k == last) {
            bytes += offset + length - last * l;
        } else {
            bytes += l;
        }
    }
    return bytes;
}

// --- Bit fields -------------------------------------------------------------

std::string CPieceStore::BitFieldOf(bool (*test)(PieceState)) const {
    std::string bits(BitFieldByteCount(GetPieceCount()), '\0');
    for (size_t k = 0; k < m_states.size(); ++k) {
        // Piece 10 lands in byte 1 under the mask 0x80 >> 2 = 0x20; unused bits of the last byte
        // stay zero.
        if (test(m_states[k])) bits[k / 8] |= static_cast<char>(0x80u >> (k % 8));
    }
    return bits;
}

std::string CPieceStore::GetServableBitField() const {
    return BitFieldOf(TestServable);
}
std::string CPieceStore::GetHaveBitField() const {
    return BitFieldOf(TestHave);
}
std::string CPieceStore::GetUncheckedBitField() const {
    return BitFieldOf(TestUnchecked);
}

bool CPieceStore::ApplyBitField(std::string_view bits, PieceState status) {
    if (bits.size() < BitFieldByteCount(GetPieceCount())) return false;
    // Clear bits leave their piece untouched, so both fields can be applied in turn, the later one
    // winning where they overlap. Surplus bytes are ignored.
    for (size_t k = 0; k < m_states.size(); ++k) {
        if (static_cast<uint8_t>(bits[k / 8]) & (0x80u >> (k % 8))) {
            m_states[k] =
                static_cast<PieceState>((m_states[k] & ~piece_state::kStatusMask) | status);
        }
    }
    return true;
}

bool CPieceStore::ApplyHaveBitField(std::string_view bits) {
    return ApplyBitField(bits, piece_state::kHave);
}

bool CPieceStore::ApplyUncheckedBitField(std::string_view bits) {
    return ApplyBitField(bits, piece_state::kHaveUnchecked);
}

void CPieceStore::OnPieceWritten(int32_t piece) {
    if (piece < 0 || piece >= GetPieceCount()) return;
    // Erased before the owner is told, so that the piece no longer counts as write-pending when
    // the owner acts on it.
    m_unwrittenPieces.erase(piece);
    m_fileSet.AddCompletedBytes(GetSlotOffset(piece), GetPieceLength(piece));
    m_verified.OnPieceWritten(piece);
    if (m_owner) {
        // A piece reaching into a skipped file can be complete yet not servable, so the owner gets
        // both facts.
        m_owner->OnPieceComplete(piece, (GetPieceState(piece) & piece_state::kServable) != 0);
    }
}

// --- Open and close ---------------------------------------------------------

bool CPieceStore::Open() {
    if (m_openCount++ > 0) return false;
    m_picker.Build();
    m_placement.ResetPlacementMaps();
    m_placement.ApplyPlacement();
    // The buckets are filled last, from the states as they stand after the placement is applied.
    m_picker.RebuildBuckets();
    return true;
}

bool CPieceStore::Close() {
    // A close without a matching open is ignored, which keeps the count from going negative.
    if (m_openCount <= 0) return false;
    if (--m_openCount > 0) return false;
    m_picker.Free();
    m_placement.FreeMaps();
    // The hashes come back with the metainfo at the next start; a group's
    // verified bit goes with them, since it vouches for hashes no longer held.
    m_pieceHashes.Resize(0);
    m_groupHashes.Resize(0);
    return true;
}

// --- Block maps -------------------------------------------------------------

CPieceBlocks* CPieceStore::GetBlockMap(int32_t piece) const {
    // The map keeps ownership: the pointer is valid only until the piece's entry is dropped or the
    // maps are cleared.
    auto it = m_blockMaps.find(piece);
    return it == m_blockMaps.end() ? nullptr : it->second.get();
}

CPieceBlocks* CPieceStore::CreateBlockMap(int32_t piece) {
    if (piece < 0 || piece >= GetPieceCount()) return nullptr;
    auto& entry = m_blockMaps[piece];
    // An existing map is returned with its blocks as they are; only a new entry is filled.
    if (!entry) entry = std::make_unique<CPieceBlocks>(kBlockSize, GetPieceLength(piece));
    // The bit mirrors membership in m_blockMaps, so whatever adds or erases an entry must update
    // it too.
    m_states[static_cast<size_t>(piece)] |= piece_state::kHasBlockMap;
    return entry.get();
}

void CPieceStore::DropBlockMap(int32_t piece) {
    m_blockMaps.erase(piece);
    // Erasing an unknown key does nothing, so only the access to the state byte needs the range
    // check.
    if (piece >= 0 && piece < GetPieceCount()) {
        m_states[static_cast<size_t>(piece)] &= static_cast<PieceState>(~piece_state::kHasBlockMap);
    }
}

void CPieceStore::ClearBlockMaps() {
    m_blockMaps.clear();
    for (PieceState& s : m_states) s &= static_cast<PieceState>(~piece_state::kHasBlockMap);
    m_picker.ClearInterruptedList();
}
