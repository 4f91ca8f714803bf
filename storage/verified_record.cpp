// The record of verified pieces since the last status file: written only
// after the data it names is synced, replayed (and verified again) at the
// next start, and dropped once a status file covers it.
#include "storage/verified_record.h"

#include <algorithm>
#include <set>
#include <string_view>

#include "core/paths.h"
#include "core/string_utils.h"
#include "platform/atomic_file.h"
#include "platform/clock.h"
#include "platform/file_handle.h"
#include "storage/checked_line.h"
#include "storage/file_set.h"
#include "storage/piece_placement.h"
#include "storage/storage_workers.h"

namespace {

CVerifiedRecord::SyncHook& SyncHookForTest() {
    static CVerifiedRecord::SyncHook hook;
    return hook;
}

}  // namespace

void CVerifiedRecord::SetSyncHookForTest(SyncHook hook) {
    SyncHookForTest() = std::move(hook);
}

std::string CVerifiedRecord::GetRecordPath() const {
    const std::string& status = m_store.GetPlacement().GetStatusFilePath();
    return status.empty() ? std::string() : status + ".verified";
}

// --- Writing ----------------------------------------------------------------

void CVerifiedRecord::OnPieceWritten(int32_t piece) {
    if (GetRecordPath().empty() || !m_store.IsOpen()) return;
    const int32_t placed = m_store.GetPlacement().GetSlotOfPiece(piece);
    const uint32_t now = platform::GetTickCount();
    if (m_waiting.empty()) m_waitingSince = now;
    m_waiting.push_back({piece, placed == -1 ? piece : placed, ++m_lastEntry, now});
    WriteBatch(false);
}

bool CVerifiedRecord::WriteBatch(bool force) {
    // One batch at a time: what joined meanwhile goes in the next.
    if (IsBatchUnderWay() || m_waiting.empty()) return true;
    const uint32_t now = platform::GetTickCount();
    if (!force && m_batchWritten && now - m_lastBatch < m_interval &&
        (now - m_waitingSince < kLongestWaitMs || now - m_lastBatch < kRetryMs)) {
        return true;
    }
    m_lastBatch = now;
    m_batchWritten = true;
    CFileSet& files = m_store.GetFileSet();
    std::set<int32_t> touched;
    for (const Entry& entry : m_waiting) {
        const int64_t begin = m_store.GetSlotOffset(entry.slot);
        const int64_t end = begin + m_store.GetPieceLength(entry.piece);
        for (int32_t i = 0; i < files.GetFileCount(); ++i) {
            const CDiskFile* file = files.GetFile(i);
            if (file->GetSize() > 0 && file->GetStart() < end &&
                file->GetStart() + file->GetSize() > begin) {
                touched.insert(i);
            }
        }
    }
    FileJob job;
    job.owner = &files;
    job.write = SyncAndAppend;
    RecordBatch& batch = job.batch;
    batch.files.assign(touched.begin(), touched.end());
    batch.path = GetRecordPath();
    for (const Entry& entry : m_waiting) {
        if (!batch.pieces.empty()) batch.pieces += ",";
        batch.pieces += IntToString(entry.piece) + "@" + IntToString(entry.slot);
    }
    batch.wholeLength = m_wholeLength;
    batch.through = m_waiting.back().number;
    // The syncs wait for the device, up to a good part of a second on a busy
    // disk: the file worker makes them, and the engine thread goes on.
    CFileWorker* worker = GetFileWorker();
    if (worker != nullptr && worker->Push(job)) {
        m_inFlight = true;
        return true;
    }
    const bool ok = SyncAndAppend(files, batch);
    return OnBatchDone(batch, ok);
}

bool CVerifiedRecord::IsBatchUnderWay() {
    if (!m_inFlight) return false;
    // A worker stopped (and perhaps started anew) meanwhile took the batch
    // with it: it counts as failed.
    const CFileWorker* worker = GetFileWorker();
    if (worker == nullptr || !worker->HasJobsFor(&m_store.GetFileSet(), -1, true)) {
        m_inFlight = false;
    }
    return m_inFlight;
}

bool CVerifiedRecord::SyncAndAppend(const CFileSet& files, RecordBatch& batch) {
    const uint32_t start = platform::GetTickCount();
    // The data first: a record line may only name pieces already on disk.
    for (const int32_t i : batch.files) {
        CDiskFile* file = files.GetFile(i);
        if (const SyncHook& hook = SyncHookForTest(); hook && !hook(file->GetCurrentPathLocked())) {
            return false;
        }
        if (!file->Flush()) return false;
    }
    batch.tookMs = platform::GetTickCount() - start;
    std::string text = batch.pieces + ";";
    batch.times.clear();
    for (const int32_t i : batch.files) {
        const auto time =
            static_cast<int64_t>(GetFileModifiedTime(files.GetFile(i)->GetCurrentPathLocked()));
        if (!batch.times.empty()) text += ",";
        batch.times.push_back(time);
        text += IntToString(i) + ":" + Int64ToString(time);
    }
    return Append(batch.path, MakeCheckedLine(text), batch.wholeLength);
}

bool CVerifiedRecord::OnBatchDone(const RecordBatch& batch, bool ok) {
    m_inFlight = false;
    m_wholeLength = batch.wholeLength;
    if (!ok) return false;
    m_interval = std::max(kBatchIntervalMs, batch.tookMs * kSyncShareDivisor);
    CFileSet& files = m_store.GetFileSet();
    for (size_t k = 0; k < batch.files.size() && k < batch.times.size(); ++k) {
        CDiskFile* file = files.GetFile(batch.files[k]);
        // The next status file stores the time of this sync, not of the
        // last close, so its change test does not take our own writes for
        // someone else's. A close since then read a later time already.
        if (batch.times[k] > file->GetLastWriteTime()) file->SetLastWriteTime(batch.times[k]);
    }
    DropWaitingThrough(batch.through);
    ++m_batches;
    return true;
}

void CVerifiedRecord::DropWaitingThrough(uint64_t number) {
    m_waiting.erase(std::remove_if(m_waiting.begin(), m_waiting.end(),
                                   [number](const Entry& e) { return e.number <= number; }),
                    m_waiting.end());
    if (!m_waiting.empty()) m_waitingSince = m_waiting.front().since;
}

bool CVerifiedRecord::Append(const std::string& path, const std::string& line,
                             int64_t& wholeLength) {
    platform::CFileHandle handle;
    if (handle.Open(path, platform::FileOpenMode::ReadWrite, false) != 0) return false;
    int64_t length = 0;
    if (handle.GetLength(&length) != 0) return false;
    // Whatever lies beyond the whole lines read at the start is a torn
    // line of the crashed run: a line after it would never be read.
    // Without a replay this run, what is there was never read: it goes.
    if (wholeLength < 0) wholeLength = 0;
    if (length > wholeLength) {
        if (handle.SetLength(wholeLength, false) != 0) return false;
        length = wholeLength;
    }
    if (handle.WriteAt(line.data(), line.size(), length) != 0 || handle.SyncData() != 0) {
        // A line that may be partly down is cut off again at the next try.
        wholeLength = length;
        return false;
    }
    wholeLength = length + static_cast<int64_t>(line.size());
    return true;
}

// --- The status file covers it ---------------------------------------------

void CVerifiedRecord::OnStatusSaved() {
    // A batch under way lands first, so the document covers what it holds.
    if (IsBatchUnderWay()) m_store.SettleFileJobs();
    m_saving = true;
    m_coveredThrough = m_waiting.empty() ? m_lastEntry : m_waiting.back().number;
    m_batchesCovered = m_batches;
}

void CVerifiedRecord::OnStatusFileWritten() {
    if (!m_saving) return;
    // A batch begun since the document was built must not be appended to a
    // record that goes now, nor after it.
    if (IsBatchUnderWay()) m_store.SettleFileJobs();
    m_saving = false;
    DropWaitingThrough(m_coveredThrough);
    // A batch appended after the document was built stays until the next
    // save (replaying it only verifies those pieces again).
    if (m_batches != m_batchesCovered) return;
    const std::string path = GetRecordPath();
    if (!path.empty() && FileExists(path)) DeleteFileSafe(path);
    m_wholeLength = 0;
}

// --- Replay -----------------------------------------------------------------

void CVerifiedRecord::TakeEntry(int32_t piece, int32_t slot) {
    const int32_t count = m_store.GetPieceCount();
    if (piece < 0 || piece >= count || slot < 0 || slot >= count) return;
    std::vector<PieceState>& states = m_store.GetMutablePieceStates();
    if (IsPieceHad(states[static_cast<size_t>(piece)])) return;
    // The last piece is shorter than the others: it fits no other slot.
    if (slot != piece && (m_store.GetPieceLength(piece) != m_store.GetPieceLength(slot))) return;
    // The record is newer than the status file's placement: a pair that
    // names this slot or this piece is stale, and the piece it names lost
    // its data here (its move was journalled and is checked anyway).
    std::vector<int32_t> pairs = m_store.GetPlacement().GetPlacementPairs();
    std::vector<int32_t> kept;
    for (size_t i = 0; i + 1 < pairs.size(); i += 2) {
        const int32_t s = pairs[i];
        const int32_t p = pairs[i + 1];
        if (s == slot || p == piece) {
            if (s == slot && p != piece && p >= 0 && p < count) {
                ClearHaveBits(states[static_cast<size_t>(p)]);
                m_store.DropBlockMap(p);
            }
            continue;
        }
        kept.push_back(s);
        kept.push_back(p);
    }
    if (slot != piece) {
        // The piece whose home this slot is cannot be there any more.
        PieceState& home = states[static_cast<size_t>(slot)];
        const bool homePlacedElsewhere = std::find(kept.begin(), kept.end(), slot) != kept.end();
        if (!homePlacedElsewhere && (IsPieceHad(home) || (home & piece_state::kHasBlockMap) != 0)) {
            ClearHaveBits(home);
            m_store.DropBlockMap(slot);
        }
        kept.push_back(slot);
        kept.push_back(piece);
    }
    m_store.GetPlacement().SetPlacementPairs(std::move(kept));
    PieceState& s = states[static_cast<size_t>(piece)];
    s = static_cast<PieceState>((s & ~piece_state::kStatusMask) | piece_state::kHaveUnchecked);
    m_store.DropBlockMap(piece);
    m_store.GetPlacement().AddRecheckPiece(piece);
    m_replayedBytes += m_store.GetPieceLength(piece);
}

void CVerifiedRecord::Replay() {
    m_replayedBytes = 0;
    m_waiting.clear();
    m_wholeLength = 0;
    const std::string path = GetRecordPath();
    std::string text;
    if (path.empty() || !platform::ReadWholeFile(path, text)) return;
    CFileSet& files = m_store.GetFileSet();
    size_t at = 0;
    std::string_view body;
    while (ReadCheckedLine(text, at, body)) {
        const size_t semicolon = body.find(';');
        if (semicolon == std::string_view::npos) break;
        for (const std::string_view item : SplitItems(body.substr(0, semicolon), ',')) {
            int64_t piece = 0;
            int64_t slot = 0;
            if (ParseNumberPair(item, '@', piece, slot) && piece <= INT32_MAX && slot <= INT32_MAX)
                TakeEntry(static_cast<int32_t>(piece), static_cast<int32_t>(slot));
        }
        for (const std::string_view item : SplitItems(body.substr(semicolon + 1), ',')) {
            int64_t index = 0;
            int64_t time = 0;
            if (ParseNumberPair(item, ':', index, time) && index < files.GetFileCount())
                files.GetFile(static_cast<int32_t>(index))->SetLastWriteTime(time);
        }
        m_wholeLength = static_cast<int64_t>(at);
    }
}
