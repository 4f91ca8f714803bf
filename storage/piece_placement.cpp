// The placement of pieces in slots: the two maps, the moves that keep them
// true on disk, their text form, and the journal of slots overwritten since
// the last status file.
#include "storage/piece_placement.h"

#include <algorithm>
#include <set>
#include <vector>

#include "core/engine_log.h"
#include "core/paths.h"
#include "core/string_utils.h"
#include "platform/atomic_file.h"
#include "platform/file_handle.h"
#include "storage/bit_field.h"
#include "storage/checked_line.h"
#include "storage/disk_cache.h"
#include "storage/file_set.h"
#include "storage/journal_sync.h"
#include "storage/page_buffer.h"
#include "storage/piece_blocks.h"

// --- The maps ---------------------------------------------------------------

bool CPiecePlacement::IsMapped() const {
    return m_slotToPiece.size() == static_cast<size_t>(m_store.GetPieceCount());
}

void CPiecePlacement::FreeMaps() {
    CollectPlacementPairs();
    std::vector<int32_t>().swap(m_pieceToSlot);
    std::vector<int32_t>().swap(m_slotToPiece);
}

void CPiecePlacement::ResetPlacementMaps() {
    m_pieceToSlot.assign(static_cast<size_t>(m_store.GetPieceCount()), -1);
    m_slotToPiece.assign(static_cast<size_t>(m_store.GetPieceCount()), -1);
}

int32_t CPiecePlacement::GetSlotOfPiece(int32_t piece) const {
    if (piece < 0 || static_cast<size_t>(piece) >= m_pieceToSlot.size()) return -1;
    return m_pieceToSlot[static_cast<size_t>(piece)];
}

int32_t CPiecePlacement::GetPieceInSlot(int32_t slot) const {
    if (slot < 0 || static_cast<size_t>(slot) >= m_slotToPiece.size()) return -1;
    return m_slotToPiece[static_cast<size_t>(slot)];
}

bool CPiecePlacement::PlacePiece(int32_t piece, int32_t slot) {
    const auto count = static_cast<int32_t>(m_slotToPiece.size());
    if (slot < 0 || slot >= count || piece < -1 || piece >= count) return true;
    auto pieceToSlot = [this](int32_t p) -> int32_t& {
        return m_pieceToSlot[static_cast<size_t>(p)];
    };
    auto slotToPiece = [this](int32_t s) -> int32_t& {
        return m_slotToPiece[static_cast<size_t>(s)];
    };
    if (int32_t q = slotToPiece(slot); q != -1) {
        slotToPiece(slot) = -1;
        pieceToSlot(q) = -1;
    }
    if (piece == -1) return true;
    // A piece lives in one slot: an older record of it is stale now.
    if (int32_t t = pieceToSlot(piece); t != -1) {
        slotToPiece(t) = -1;
        pieceToSlot(piece) = -1;
    }
    const bool homeOccupied = slotToPiece(piece) != -1;
    const bool homePiecePlaced = pieceToSlot(slot) != -1;
    if (piece == slot || (!homeOccupied && !homePiecePlaced)) {
        pieceToSlot(piece) = slot;
        slotToPiece(slot) = piece;
        return true;
    }
    // Swap so that one piece reaches its own slot: either this piece goes
    // home and the one there comes to `slot`, or the piece whose home is
    // `slot` comes home and this piece takes its place.
    int32_t partner;
    int32_t arriving;
    if (!homePiecePlaced) {
        partner = piece;
        arriving = slotToPiece(piece);
    } else {
        partner = pieceToSlot(slot);
        arriving = slot;
    }
    slotToPiece(partner) = piece;
    pieceToSlot(piece) = partner;
    slotToPiece(slot) = arriving;
    pieceToSlot(arriving) = slot;
    if (MovePieceData(piece, slot, arriving, partner)) return true;
    // Neither slot is known to hold what the maps say: both pieces are
    // missing, to be found by a check or downloaded again.
    slotToPiece(partner) = -1;
    slotToPiece(slot) = -1;
    for (const int32_t p : {piece, arriving}) {
        pieceToSlot(p) = -1;
        ClearHaveBits(m_store.GetMutablePieceStates()[static_cast<size_t>(p)]);
        m_store.DropBlockMap(p);
        if (m_checkFound != nullptr) m_checkFound->Clear(p);
    }
    return false;
}

bool CPiecePlacement::MovePieceData(int32_t piece, int32_t fromSlot, int32_t otherPiece,
                                    int32_t otherSlot) {
    // Until the next status file is down, the old one may still say that
    // these slots hold verified data: it must not be trusted after a crash.
    ++m_moves;
    if (!JournalUnchecked({{piece, otherSlot}, {otherPiece, fromSlot}})) return false;
    const int32_t lengthA = m_store.GetPieceLength(piece);
    const int32_t lengthB = m_store.GetPieceLength(otherPiece);
    const CPageBufferRef a = CPageBufferRef::Adopt(CPageBuffer::Create(lengthA));
    const CPageBufferRef b = CPageBufferRef::Adopt(CPageBuffer::Create(lengthB));
    if (!a || !b) return false;
    if (!m_store.GetFileSet().ReadRange(a.GetData(), m_store.GetSlotOffset(fromSlot), lengthA) ||
        !m_store.GetFileSet().ReadRange(b.GetData(), m_store.GetSlotOffset(otherSlot), lengthB)) {
        return false;
    }
    const bool wroteB = m_store.GetFileSet().WriteRange(
        b.GetData(), m_store.GetSlotOffset(fromSlot), lengthB, true);
    const bool wroteA = m_store.GetFileSet().WriteRange(
        a.GetData(), m_store.GetSlotOffset(otherSlot), lengthA, true);
    return wroteA && wroteB;
}

void CPiecePlacement::ApplyPlacement() {
    const auto count = static_cast<int32_t>(m_slotToPiece.size());
    if (count == 0) return;
    // Pairs from a damaged status file (a piece at its own slot, a slot or
    // piece named twice) would leave the two maps disagreeing: dropped.
    std::vector<bool> slotSeen(static_cast<size_t>(count));
    std::vector<bool> pieceSeen(static_cast<size_t>(count));
    for (size_t i = 0; i + 1 < m_placementPairs.size(); i += 2) {
        const int32_t slot = m_placementPairs[i];
        const int32_t piece = m_placementPairs[i + 1];
        if (slot < 0 || slot >= count || piece < 0 || piece >= count || slot == piece ||
            slotSeen[static_cast<size_t>(slot)] || pieceSeen[static_cast<size_t>(piece)]) {
            continue;
        }
        slotSeen[static_cast<size_t>(slot)] = true;
        pieceSeen[static_cast<size_t>(piece)] = true;
        PlacePiece(piece, slot);
    }
    for (int32_t i = 0; i < count; ++i) {
        PieceState& s = m_store.GetMutablePieceStates()[static_cast<size_t>(i)];
        const bool holdsData = IsPieceHad(s) || (s & piece_state::kHasBlockMap) != 0;
        if (!holdsData || m_pieceToSlot[static_cast<size_t>(i)] != -1) continue;
        // Its data is at home, so whatever a pair put there was overwritten.
        const int32_t q = m_slotToPiece[static_cast<size_t>(i)];
        if (q != -1 && q != i) {
            m_store.DropBlockMap(q);
            ClearHaveBits(m_store.GetMutablePieceStates()[static_cast<size_t>(q)]);
        }
        PlacePiece(i, i);
    }
}

void CPiecePlacement::CollectPlacementPairs() {
    if (m_slotToPiece.empty()) return;
    m_placementPairs.clear();
    for (size_t s = 0; s < m_slotToPiece.size(); ++s) {
        const int32_t p = m_slotToPiece[s];
        if (p != -1 && p != static_cast<int32_t>(s)) {
            m_placementPairs.push_back(static_cast<int32_t>(s));
            m_placementPairs.push_back(p);
        }
    }
}

int32_t CPiecePlacement::ChooseSlot(int32_t a) {
    const int32_t count = m_store.GetPieceCount();
    if (m_pieceToSlot.size() != static_cast<size_t>(count)) return a;
    if (const int32_t placed = m_pieceToSlot[static_cast<size_t>(a)]; placed != -1) return placed;
    const int64_t p = m_store.GetPieceLength();
    const int64_t target =
        m_store.GetFileSet().GetGrowthTarget(m_store.GetSlotOffset(a), m_store.GetPieceLength());
    int64_t m = p > 0 ? target / p : 0;
    m = std::min<int64_t>(std::max<int64_t>(m, 0), a);
    if (m == a) return a;
    int32_t s = a;
    for (auto k = static_cast<int32_t>(m); k < a; ++k) {
        if (m_slotToPiece[static_cast<size_t>(k)] == -1) {
            s = k;
            break;
        }
    }
    if (s != a) {
        // Slot s belongs to piece s, which lives elsewhere: take that slot
        // (s's own slot is free, so s can move home).
        if (const int32_t o = m_pieceToSlot[static_cast<size_t>(s)]; o != -1) s = o;
    }
    // The last slot is never given to another piece.
    if (s != a && s >= count - 1) s = a;
    return s;
}

bool CPiecePlacement::MovePieceOut(int32_t g, int32_t s, int32_t newcomer) {
    const PieceState state = m_store.GetMutablePieceStates()[static_cast<size_t>(g)];
    CPieceBlocks* blocks = m_store.GetBlockMap(g);
    const bool holdsData = IsPieceHad(state) || blocks != nullptr;
    // Queued writes must land first: g's aim at this slot, and any other
    // could hit the slot that g is about to be written to at once.
    m_store.WaitWriteJobs(-1);
    std::vector<BlockRun> runs;
    if (blocks != nullptr) {
        blocks->GetStoredRuns(runs);
    } else if (IsPieceHad(state)) {
        runs.push_back({0, m_store.GetPieceLength(g)});
    }
    // A verified piece the cache still holds whole moves from there: its
    // bytes are those that were checked, and the read would cost a round to
    // the disk on the engine thread.
    CPageBufferRef buffer = blocks == nullptr ? m_store.ShareWholeCachedPiece(g) : CPageBufferRef();
    bool ok = true;
    if (!runs.empty() && !buffer) {
        buffer = CPageBufferRef::Adopt(CPageBuffer::Create(m_store.GetPieceLength(g)));
        ok = static_cast<bool>(buffer);
        CDiskCache::CountDiskRead();
        for (const BlockRun& run : runs) {
            if (ok)
                ok =
                    m_store.ReadPieceData(g, buffer.GetData() + run.offset, run.offset, run.length);
        }
    }
    const int32_t newcomerSlot = m_pieceToSlot[static_cast<size_t>(newcomer)];
    m_slotToPiece[static_cast<size_t>(s)] = newcomer;
    m_pieceToSlot[static_cast<size_t>(g)] = -1;
    m_pieceToSlot[static_cast<size_t>(newcomer)] = s;
    // Where g goes is settled now (its writes below take the slot it is
    // given here), so that the journal can name it.
    const int32_t to = ok && !runs.empty() ? ChooseSlot(g) : -1;
    if (to != -1) m_pieceToSlot[static_cast<size_t>(g)] = to;
    // The status file on disk may still place verified data of g here:
    // from now on g is trusted only where a check finds it.
    // Its sync waits for the first write that overwrites slot s (the
    // newcomer's, usually queued behind it on the disk-write worker).
    if (holdsData && !JournalUnchecked({{g, to}}, false, s)) {
        m_slotToPiece[static_cast<size_t>(s)] = g;
        m_pieceToSlot[static_cast<size_t>(g)] = s;
        m_pieceToSlot[static_cast<size_t>(newcomer)] = newcomerSlot;
        return false;
    }
    if (ok && !runs.empty()) CDiskCache::CountDiskWrite();
    for (const BlockRun& run : runs) {
        if (!ok) break;
        ok = m_store.WritePieceData(buffer.GetData() + run.offset, g, run.offset, run.length, true,
                                    {}, false);
    }
    // Data that could not be carried along is not trusted anywhere.
    if (!ok) {
        if (to != -1 && m_slotToPiece[static_cast<size_t>(to)] != g)
            m_pieceToSlot[static_cast<size_t>(g)] = -1;
        m_store.MakePieceMissing(g);
    }
    return true;
}

// --- Text form --------------------------------------------------------------

std::string CPiecePlacement::GetPlacementText() {
    if (m_store.IsOpen()) CollectPlacementPairs();
    std::string text;
    for (size_t i = 0; i + 1 < m_placementPairs.size(); i += 2) {
        text += IntToString(m_placementPairs[i]) + ":" + IntToString(m_placementPairs[i + 1]) + ",";
    }
    return text;
}

bool CPiecePlacement::ParsePlacementText(const std::string& text) {
    m_placementPairs.clear();
    const int32_t count = m_store.GetPieceCount();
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

// --- The journal ------------------------------------------------------------

std::string CPiecePlacement::GetJournalPath() const {
    return m_statusPath.empty() ? std::string() : m_statusPath + ".journal";
}

namespace {

// "piece@slot", or "piece" where the slot is not known; comma-separated.
void AppendJournalEntry(std::string& text, int32_t piece, int32_t slot) {
    if (!text.empty()) text += ",";
    text += IntToString(piece);
    if (slot != -1) text += Concat("@", IntToString(slot));
}

std::string JournalHeader(const std::string& statusToken) {
    // A status file without a token is matched by no journal.
    return MakeCheckedLine("status " + (statusToken.empty() ? std::string("-") : statusToken));
}

std::string JournalEndLine(int64_t entryLines) {
    return MakeCheckedLine("end " + Int64ToString(entryLines));
}

}  // namespace

void CPiecePlacement::SetStatusFilePath(const std::string& path) {
    m_statusPath = path;
    m_journalAppendable = false;
    // Nothing of the old path's journal is overwritten any more unsynced.
    if (!m_slotsAwaitingSync.empty() && m_journalSync) {
        m_journalSync->SyncThrough(m_journalSync->GetAppended());
    }
    m_slotsAwaitingSync.clear();
    if (m_journalSync) m_journalSync->SetPath(GetJournalPath());
}

uint64_t CPiecePlacement::JournalMarkBefore(int32_t slot) {
    if (m_slotsAwaitingSync.empty()) return 0;
    uint64_t mark = 0;
    std::erase_if(m_slotsAwaitingSync, [&](const std::pair<int32_t, uint64_t>& entry) {
        if (m_journalSync->IsSynced(entry.second)) return true;
        if (entry.first == slot) mark = std::max(mark, entry.second);
        return false;
    });
    return mark;
}

bool CPiecePlacement::SyncJournalBefore(int32_t slot) {
    const uint64_t mark = JournalMarkBefore(slot);
    return mark == 0 || m_journalSync->SyncThrough(mark);
}

bool CPiecePlacement::JournalUnchecked(std::initializer_list<JournalEntry> entries, bool synced,
                                       int32_t overwritten) {
    if (m_statusPath.empty()) return true;
    // An entry that changes appears again at the end; the last one of a
    // piece is what counts when the journal is read.
    std::string added;
    for (const JournalEntry& entry : entries) {
        const auto [it, isNew] = m_journalled.emplace(entry.piece, entry.slot);
        if (isNew || it->second != entry.slot) AppendJournalEntry(added, entry.piece, entry.slot);
        it->second = entry.slot;
    }
    // The append that must be durable before the slot is overwritten.
    uint64_t mark = 0;
    if (entries.size() != 0 && added.empty()) {
        // Nothing new, but what the journal already says may still wait
        // for its sync.
        if (!m_journalSync) return true;
        mark = m_journalSync->GetAppended();
        if (m_journalSync->IsSynced(mark)) return true;
    } else if (!added.empty() && m_journalAppendable && AppendJournalLine(added)) {
        if (!m_journalSync) m_journalSync = std::make_shared<CJournalSync>(GetJournalPath());
        mark = m_journalSync->NoteAppend();
    }
    if (mark != 0) {
        if (!synced && overwritten != -1) {
            m_slotsAwaitingSync.emplace_back(overwritten, mark);
            return true;
        }
        if (m_journalSync->SyncThrough(mark)) return true;
    }
    // A failed append may have left part of a line: the file is made whole
    // again, with everything.
    return WriteJournalWhole();
}

bool CPiecePlacement::WriteJournalWhole() {
    m_journalAppendable = false;
    std::string entries;
    for (const auto& [piece, slot] : m_journalled) AppendJournalEntry(entries, piece, slot);
    std::string text = JournalHeader(m_statusToken);
    const int64_t lines = entries.empty() ? 0 : 1;
    if (lines != 0) text += MakeCheckedLine(entries);
    const auto end = static_cast<int64_t>(text.size());
    text += JournalEndLine(lines);
    if (!platform::WriteFileAtomic(GetJournalPath(), text)) return false;
    m_journalEnd = end;
    m_journalLines = lines;
    m_journalAppendable = true;
    if (m_journalSync) m_journalSync->NoteAllSynced();
    return true;
}

bool CPiecePlacement::AppendJournalLine(const std::string& entries) {
    // Its sync is the caller's (one sync, where a whole new file costs two,
    // its own and its folder's, and moves happen every few pieces of a
    // download). The end line goes with it in the same write, so a journal
    // cut anywhere lacks it.
    const std::string line = MakeCheckedLine(entries);
    const std::string text = line + JournalEndLine(m_journalLines + 1);
    platform::CFileHandle file;
    if (!FileExists(GetJournalPath()) ||
        file.Open(GetJournalPath(), platform::FileOpenMode::ReadWrite, false) != 0 ||
        file.WriteAt(text.data(), text.size(), m_journalEnd) != 0) {
        return false;
    }
    m_journalEnd += static_cast<int64_t>(line.size());
    ++m_journalLines;
    return true;
}

int32_t CPiecePlacement::GetJournalledSlot(int32_t piece) const {
    const auto it = m_journalledSlots.find(piece);
    return it == m_journalledSlots.end() ? -1 : it->second;
}

void CPiecePlacement::TakeJournalEntry(int32_t piece, int32_t slot) {
    m_journalled[piece] = slot;
    // A piece named again (its move went on) is taken once, its last slot
    // counting.
    const bool named = m_journalledSlots.count(piece) != 0;
    m_journalledSlots[piece] = slot;
    if (named) return;
    PieceState& s = m_store.GetMutablePieceStates()[static_cast<size_t>(piece)];
    if (IsPieceHad(s)) {
        s = static_cast<PieceState>((s & ~piece_state::kStatusMask) | piece_state::kHaveUnchecked);
    }
    m_recheckPieces.push_back(piece);
    // Its blocks may lie at a slot that now holds something else.
    m_store.DropBlockMap(piece);
}

void CPiecePlacement::ReadJournal(const std::string& statusToken) {
    m_statusToken = statusToken;
    if (m_statusPath.empty()) return;
    const int32_t count = m_store.GetPieceCount();
    std::string text;
    platform::ReadWholeFile(GetJournalPath(), text);
    size_t at = 0;
    std::string_view line;
    bool whole = false;
    // Entries only from the journal of this status file, up to the first
    // line that is not right.
    if (!statusToken.empty() && ReadCheckedLine(text, at, line) &&
        line == "status " + statusToken) {
        int64_t lines = 0;
        bool good = true;
        while (good && ReadCheckedLine(text, at, line)) {
            if (line.starts_with("end ")) {
                whole = at == text.size() && line.substr(4) == Int64ToString(lines);
                break;
            }
            std::vector<std::pair<int32_t, int32_t>> entries;
            for (const std::string_view item : SplitItems(line, ',')) {
                int64_t piece = 0;
                int64_t slot = -1;
                if (IsDecimalNumber(item)) {
                    piece = StringToInt64(item);
                } else if (!ParseNumberPair(item, '@', piece, slot)) {
                    good = false;
                }
                good = good && piece < count && slot < count;
                if (!good) break;
                entries.emplace_back(static_cast<int32_t>(piece), static_cast<int32_t>(slot));
            }
            if (!good) break;
            for (const auto& [piece, slot] : entries) TakeJournalEntry(piece, slot);
            ++lines;
        }
    }
    if (whole) return;
    // The moves it lost are not known: whatever the status file places
    // away from home may have been moved and its slot overwritten since.
    // A piece at home is safe: moves write only slots that the maps hold
    // free or for a piece away from home, and a piece leaves home only by a
    // move of its own.
    int32_t unchecked = 0;
    const std::vector<int32_t> pairs = m_placementPairs;
    for (size_t i = 0; i + 1 < pairs.size(); i += 2) {
        const int32_t slot = pairs[i];
        const int32_t piece = pairs[i + 1];
        if (slot == piece || piece < 0 || piece >= count || slot < 0 || slot >= count) continue;
        const PieceState s = m_store.GetMutablePieceStates()[static_cast<size_t>(piece)];
        if (!IsPieceHad(s) && (s & piece_state::kHasBlockMap) == 0) continue;
        if (m_journalledSlots.count(piece) != 0) continue;
        TakeJournalEntry(piece, -1);
        ++unchecked;
    }
    if (unchecked > 0 || !statusToken.empty()) {
        AppendEngineLog("Journal " + GetJournalPath() +
                        " is damaged, missing or not this status file's: " +
                        IntToString(unchecked) + " pieces away from home are checked again");
    }
}

void CPiecePlacement::OnStatusSaved() {
    m_journalCoveredBySave = m_journalled;
    for (const int32_t piece : m_recheckPieces) m_journalCoveredBySave.erase(piece);
}

void CPiecePlacement::OnStatusFileWritten(const std::string& statusToken) {
    // The file now down tells where those pieces are: their entries go.
    // A piece that moved again after the document was built stays.
    for (const auto& [piece, slot] : m_journalCoveredBySave) {
        const auto it = m_journalled.find(piece);
        if (it != m_journalled.end() && it->second == slot) m_journalled.erase(it);
    }
    m_journalCoveredBySave.clear();
    m_statusToken = statusToken;
    if (m_statusPath.empty()) return;
    if (m_journalled.empty()) {
        // Every slot it took back is placed by the status file now.
        if (m_journalSync) m_journalSync->NoteAllSynced();
        m_slotsAwaitingSync.clear();
        // No move can follow that file: no journal is looked for.
        if (statusToken.empty()) {
            DeleteFileSafe(GetJournalPath());
            m_journalAppendable = false;
            return;
        }
    }
    // The old journal belongs to the old file; one that fails to go down
    // is seen as damage at the next start.
    WriteJournalWhole();
}

std::vector<int32_t> CPiecePlacement::TakeRecheckPieces() {
    std::vector<int32_t> pieces = std::move(m_recheckPieces);
    m_recheckPieces.clear();
    return pieces;
}
