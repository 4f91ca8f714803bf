// Block reads and writes of the piece store, verification of complete
// pieces, and the placement of pieces in slots as they are first written.
//
// A piece counts as had once its hash matched, but as stored only once every
// write of it has come back: until then it is "write pending" (not announced,
// not saved as had), so a crash never leaves a status file that claims data
// still sitting in a queue.
#include <algorithm>
#include <mutex>

#include "core/crypto_helpers.h"
#include "storage/disk_cache.h"
#include "storage/journal_sync.h"
#include "storage/piece_store.h"
#include "storage/storage_settings.h"
#include "storage/storage_owner.h"
#include "storage/storage_workers.h"

namespace {

using CacheLock = std::lock_guard<std::recursive_mutex>;

template <typename T>
void AppendOnce(std::vector<T>& list, T value) {
    if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(value);
}

}  // namespace

void CPieceStore::SetCachedBit(int32_t piece, bool cached) {
    PieceState& s = m_states[static_cast<size_t>(piece)];
    s = cached ? static_cast<PieceState>(s | piece_state::kCached)
               : static_cast<PieceState>(s & ~piece_state::kCached);
}

bool CPieceStore::HasPieceHash(int32_t piece) const {
    if (piece < 0 || piece >= GetPieceCount()) return false;
    if (static_cast<size_t>(piece) >= m_pieceHashes.GetCount()) return false;
    return !m_grouped || m_groupHashes.IsVerified(static_cast<size_t>(piece) / kGroupSize);
}

bool CPieceStore::MatchesPieceHash(int32_t piece, std::string_view digest) const {
    return HasPieceHash(piece) && digest == m_pieceHashes.GetHash(static_cast<size_t>(piece));
}

void CPieceStore::WaitHashJobs(int32_t piece) {
    if (CHashWorker* worker = GetHashWorker()) worker->WaitForJobs(&m_fileSet, piece);
}

void CPieceStore::WaitWriteJobs(int32_t piece) {
    if (CWriteWorker* worker = GetWriteWorker()) worker->WaitForJobs(&m_fileSet, piece);
}

void CPieceStore::WaitReadJobs(int32_t piece) {
    if (CReadWorker* worker = GetReadWorker()) worker->WaitForJobs(&m_fileSet, piece);
}

void CPieceStore::SettleFileJobs() {
    if (CFileWorker* worker = GetFileWorker()) worker->WaitForJobs(&m_fileSet, -1);
    CollectFileResults();
}

void CPieceStore::CollectFileResults() {
    CFileWorker* worker = GetFileWorker();
    if (worker == nullptr) return;
    FileJob job;
    while (worker->TakeFinished(&m_fileSet, job)) m_verified.OnBatchDone(job.batch, job.result);
}

namespace {

bool HasWriteJobs(const CFileSet* owner, int32_t piece, bool finishedToo = false) {
    CWriteWorker* worker = GetWriteWorker();
    return worker != nullptr && worker->HasJobsFor(owner, piece, finishedToo);
}

}  // namespace

bool CPieceStore::IsReadyToVerify(int32_t piece) const {
    const CPieceBlocks* blocks = GetBlockMap(piece);
    return blocks != nullptr && blocks->IsComplete() && HasPieceHash(piece);
}

void CPieceStore::MakePieceMissing(int32_t piece) {
    if (piece < 0 || piece >= GetPieceCount()) return;
    CDiskCache::DropPiece(*this, piece, false);
    DropBlockMap(piece);
    m_unwrittenPieces.erase(piece);
    m_pendingVerifications.erase(
        std::remove(m_pendingVerifications.begin(), m_pendingVerifications.end(), piece),
        m_pendingVerifications.end());
    // It keeps its slot: writes of it may still be queued for that slot.
    SetPieceStatus(piece, piece_state::kMissing);
}

// --- Reading for upload -----------------------------------------------------

BlockReadResult CPieceStore::ReadBlock(int32_t piece, int32_t offset, int32_t length,
                                       int32_t priority, uint8_t*& slot) {
    if (piece < 0 || piece >= GetPieceCount()) return BlockReadResult::kNotServable;
    if (!::IsPieceServable(GetPieceState(piece))) return BlockReadResult::kNotServable;
    if (offset < 0 || length <= 0 ||
        static_cast<int64_t>(offset) + length > GetPieceLength(piece)) {
        return BlockReadResult::kFailed;
    }
    if (GetPieceStatus(GetPieceState(piece)) == piece_state::kHaveUnchecked) {
        // Without its hash it can be neither checked nor served yet.
        if (!HasPieceHash(piece)) return BlockReadResult::kNotServable;
        const bool wasComplete = IsComplete();
        VerifyPiece(piece, priority, false);
        if (wasComplete && GetPieceStatus(GetPieceState(piece)) != piece_state::kHave) {
            // The cached copy may be what is damaged: the disk decides.
            CDiskCache::FlushPiece(*this, piece, false);
            CDiskCache::DropPiece(*this, piece, false);
            VerifyPiece(piece, priority, false);
        }
        if (GetPieceStatus(GetPieceState(piece)) != piece_state::kHave) {
            CDiskCache::DropPiece(*this, piece, false);
            m_fileSet.SubtractCompletedBytes(GetSlotOffset(piece), GetPieceLength(piece));
            if (m_owner) m_owner->OnPieceHashFailed(piece);
            return BlockReadResult::kCheckFailed;
        }
    }
    // A piece whose last writes are queued is served only from the cache.
    if (IsPieceWritePending(piece) && (GetPieceState(piece) & piece_state::kCached) == 0) {
        return BlockReadResult::kNotServable;
    }
    if (!CDiskCache::Read(*this, slot, piece, offset, length, priority)) {
        SkipFilesWithErrors();
        return BlockReadResult::kFailed;
    }
    return BlockReadResult::kDone;
}

// --- Reading ahead for upload -----------------------------------------------
//
// A piece that is not cached would be read whole on the engine thread by the
// first request that reaches it, and every link waits meanwhile. Instead the
// disk-read worker reads it into a buffer of its own; collecting the result
// makes that buffer the piece's cache entry (room made as for a request of
// the same priority) and wakes the peers, whose requests are then served
// from the cache in their order. A piece whose read failed is read once more
// where its request is served, so that the failure goes the usual way; one
// the cache had no room for is served as before (an entry when one may be
// made then, else a direct read) until a later read finds room again.

int32_t CPieceStore::GetSlotOfPiece(int32_t piece) const {
    const int32_t slot = m_placement.GetSlotOfPiece(piece);
    return slot == -1 ? piece : slot;
}

bool CPieceStore::MayReadAhead(int32_t piece) const {
    if (piece < 0 || piece >= GetPieceCount()) return false;
    if (StorageSettings::DiskCacheMinSizeMB() == 0 || !StorageSettings::EnableReadCache()) {
        return false;
    }
    const PieceState state = GetPieceState(piece);
    if ((state & piece_state::kCached) != 0 || !::IsPieceServable(state)) return false;
    // An unchecked piece is checked where it is served; a piece with a block
    // map or with writes on their way is read as it is now.
    if (GetPieceStatus(state) != piece_state::kHave) return false;
    if (GetBlockMap(piece) != nullptr || IsPieceWritePending(piece)) return false;
    if (m_readsFailed.count(piece) != 0 || m_readsNoRoom.count(piece) != 0) return false;
    const CReadWorker* worker = GetReadWorker();
    return worker != nullptr && worker->IsRunning();
}

bool CPieceStore::ReadAhead(int32_t piece, int32_t priority) {
    if (IsReadingAhead(piece)) return true;
    if (m_readsAhead.size() >= kMaxReadsAhead || !MayReadAhead(piece)) return false;
    const int32_t length = GetPieceLength(piece);
    // A buffer the cache let go of saves fresh pages (and their faults).
    CPageBufferRef buffer = std::move(m_readSpare);
    if (!buffer || buffer.Get()->GetSize() < length) {
        buffer = CPageBufferRef::Adopt(CPageBuffer::Create(length));
    }
    if (!buffer) return false;
    ReadJob job;
    job.owner = &m_fileSet;
    job.slot = GetSlotOfPiece(piece);
    job.offset = GetSlotOffset(job.slot);
    job.length = length;
    job.piece = piece;
    job.priority = priority;
    job.target = std::move(buffer);
    if (!GetReadWorker()->Push(std::move(job))) return false;
    m_readsAhead.insert(piece);
    return true;
}

bool CPieceStore::WaitsForRead(int32_t piece, int32_t priority) {
    if (piece < 0 || piece >= GetPieceCount()) return false;
    if ((GetPieceState(piece) & piece_state::kCached) != 0) {
        m_readsNoRoom.erase(piece);
        return false;
    }
    if (m_readsFailed.erase(piece) != 0 || m_readsNoRoom.count(piece) != 0) return false;
    if (ReadAhead(piece, priority)) return true;
    // Every read slot is taken: the end of one of them wakes the peers.
    return MayReadAhead(piece) && !m_readsAhead.empty();
}

void CPieceStore::CollectReadResults() {
    CReadWorker* worker = GetReadWorker();
    if (worker == nullptr) return;
    ReadJob job;
    while (worker->TakeFinished(&m_fileSet, job)) {
        const int32_t piece = job.piece;
        m_readsAhead.erase(piece);
        if (piece < 0 || piece >= GetPieceCount()) continue;
        // What changed while it was read (moved, made missing, written to)
        // leaves the decision to the next request.
        const PieceState state = GetPieceState(piece);
        const bool current = GetSlotOfPiece(piece) == job.slot &&
                             GetPieceStatus(state) == piece_state::kHave &&
                             GetBlockMap(piece) == nullptr && !IsPieceWritePending(piece);
        if (current && (state & piece_state::kCached) == 0) {
            CPageBufferRef freed;
            if (!job.result) {
                m_readsFailed.insert(piece);
            } else if (CDiskCache::AdoptPiece(*this, piece, job.priority, std::move(job.target),
                                              &freed)) {
                m_readsNoRoom.clear();
            } else {
                m_readsNoRoom.insert(piece);
            }
            if (freed) m_readSpare = std::move(freed);
        }
        // Bytes the cache did not take make room for the next read.
        if (job.target && !m_readSpare) m_readSpare = std::move(job.target);
        job.target.Reset();
        if (m_owner) m_owner->OnPieceReadable(piece);
    }
}

// --- Storing received blocks ------------------------------------------------

BlockWriteResult CPieceStore::WriteBlock(const uint8_t* data, int32_t piece, int32_t offset,
                                         int32_t length, int32_t priority) {
    CPieceBlocks* blocks = nullptr;
    int32_t block = -1;
    if (!m_picker.FindRequestedBlock(piece, offset, length, blocks, block))
        return BlockWriteResult::kNoSuchBlock;
    if (GetPieceStatus(GetPieceState(piece)) != piece_state::kDownloading)
        return BlockWriteResult::kUnexpected;
    const uint8_t state = blocks->GetState(block);
    if (state != CPieceBlocks::kRequested && CPieceBlocks::HasData(state))
        return BlockWriteResult::kUnexpected;
    const bool stored = CDiskCache::Write(*this, data, piece, offset, length, priority);
    // Writing may have moved pieces about, and a move that failed drops
    // block maps: look it up again.
    blocks = GetBlockMap(piece);
    if (!stored) {
        if (blocks != nullptr) blocks->SetState(block, CPieceBlocks::kFree);
        SkipFilesWithErrors();
        return BlockWriteResult::kFailed;
    }
    if (blocks == nullptr) return BlockWriteResult::kStored;
    if (blocks->FindFirstRequested() == -1) SetPieceStatus(piece, piece_state::kMissing);
    if (!blocks->IsComplete()) return BlockWriteResult::kStored;
    SubmitPendingVerifications();
    if (HasWriteJobs(&m_fileSet, piece) || !HasPieceHash(piece)) {
        AppendOnce(m_pendingVerifications, piece);
        return BlockWriteResult::kStored;
    }
    // Its direct writes are done: their results decide which blocks are
    // on disk before the piece is read back for hashing.
    CollectWriteResults();
    CollectHashResults();
    if (IsReadyToVerify(piece)) VerifyPiece(piece, priority, true);
    return BlockWriteResult::kStored;
}

// --- Verification -----------------------------------------------------------

bool CPieceStore::VerifyPiece(int32_t piece, int32_t priority, bool async) {
    if (piece < 0 || piece >= GetPieceCount()) return false;
    const int32_t length = GetPieceLength(piece);
    if (async) {
        CacheLock guard(CDiskCache::GetLock());
        HashJob job;
        uint8_t* address = nullptr;
        if (CDiskCache::Read(*this, address, piece, 0, length, priority) && address != nullptr) {
            job.buffer = CDiskCache::ShareBuffer(*this, piece);
        }
        if (!job.buffer) {
            CPageBufferRef buffer = CPageBufferRef::Adopt(CPageBuffer::Create(length));
            uint8_t* into = buffer.GetData();
            if (buffer && CDiskCache::Read(*this, into, piece, 0, length, priority)) {
                job.buffer = std::move(buffer);
            }
        }
        job.length = length;
        job.owner = &m_fileSet;
        job.piece = piece;
        CHashWorker* worker = GetHashWorker();
        if (job.buffer && worker != nullptr && worker->Push(std::move(job))) return true;
        SetPieceStatus(piece, piece_state::kMissing);
        OnPieceVerified(piece);
        return false;
    }
    uint8_t* address = nullptr;
    CPageBufferRef local;
    if (!CDiskCache::Read(*this, address, piece, 0, length, priority) || address == nullptr) {
        local = CPageBufferRef::Adopt(CPageBuffer::Create(length));
        address = local.GetData();
        if (!local || !CDiskCache::Read(*this, address, piece, 0, length, priority)) {
            SetPieceStatus(piece, piece_state::kMissing);
            DropBlockMap(piece);
            SkipFilesWithErrors();
            return false;
        }
    }
    const bool good = MatchesPieceHash(piece, Sha1Digest(address, static_cast<size_t>(length)));
    SetPieceStatus(piece, good ? piece_state::kHave : piece_state::kMissing);
    return true;
}

void CPieceStore::SubmitPendingVerifications() {
    if (m_pendingVerifications.empty()) return;
    const std::vector<int32_t> pending = m_pendingVerifications;
    for (const int32_t piece : pending) {
        // The queue is asked first and the results collected after: a write
        // that finishes in between is collected here, not left marked as
        // being written, its bytes neither in the cache nor read from disk.
        if (HasWriteJobs(&m_fileSet, piece) || !HasPieceHash(piece)) continue;
        CollectWriteResults();
        // A write that failed made the piece missing and took it off the list.
        const auto it =
            std::find(m_pendingVerifications.begin(), m_pendingVerifications.end(), piece);
        if (it == m_pendingVerifications.end()) continue;
        m_pendingVerifications.erase(it);
        // A write that failed on the way took blocks away: the piece is
        // simply downloaded on.
        if (IsReadyToVerify(piece)) VerifyPiece(piece, -1, true);
    }
}

void CPieceStore::CollectHashResults() {
    CHashWorker* worker = GetHashWorker();
    if (worker == nullptr) return;
    HashJob job;
    while (worker->TakeFinished(&m_fileSet, job)) {
        const int32_t piece = job.piece;
        if (piece < 0 || piece >= GetPieceCount()) continue;
        const bool good = MatchesPieceHash(piece, job.digest);
        SetPieceStatus(piece, good ? piece_state::kHave : piece_state::kMissing);
        OnPieceVerified(piece);
    }
}

void CPieceStore::OnPieceVerified(int32_t piece) {
    const bool good = GetPieceStatus(GetPieceState(piece)) == piece_state::kHave;
    m_picker.SetSingleSource(piece, !good);
    bool flushed = true;
    if (good) {
        // Its cached blocks go to disk with read-back; it counts as stored
        // once no write of it is left.
        if ((GetPieceState(piece) & piece_state::kCached) != 0) {
            flushed = CDiskCache::FlushPiece(*this, piece, true);
        }
        if (HasWriteJobs(&m_fileSet, piece, true)) {
            m_unwrittenPieces.insert(piece);
        } else if (flushed) {
            OnPieceWritten(piece);
        }
    }
    DropBlockMap(piece);
    if (!good) {
        // Its cached bytes are wrong; nothing may serve them later.
        CDiskCache::DropPiece(*this, piece, false);
        if (m_owner) m_owner->OnPieceHashFailed(piece);
        return;
    }
    if (!flushed) {
        m_unwrittenPieces.erase(piece);
        SetPieceStatus(piece, piece_state::kMissing);
        SkipFilesWithErrors();
    }
}

// --- Write results ----------------------------------------------------------

void CPieceStore::CollectWriteResults() {
    CWriteWorker* worker = GetWriteWorker();
    if (worker == nullptr) return;
    WriteJob job;
    while (worker->TakeFinished(&m_fileSet, job)) {
        const int32_t piece = job.piece;
        if (piece < 0 || piece >= GetPieceCount()) continue;
        const bool written = job.result || IsWriteFailureHarmless(piece);
        if (job.pieceOffset >= 0) {
            if (CPieceBlocks* blocks = GetBlockMap(piece)) {
                blocks->FinishWriting(job.pieceOffset, job.length, written);
            }
        }
        if (!written) {
            // Its data will be downloaded anew.
            MakePieceMissing(piece);
            SkipFilesWithErrors();
        }
    }
    if (m_unwrittenPieces.empty()) return;
    const std::set<int32_t> unwritten = m_unwrittenPieces;
    for (const int32_t piece : unwritten) {
        if (GetPieceStatus(GetPieceState(piece)) != piece_state::kHave) {
            m_unwrittenPieces.erase(piece);
        } else if (!HasWriteJobs(&m_fileSet, piece, true)) {
            OnPieceWritten(piece);
        }
    }
}

// --- Placement and writes ---------------------------------------------------

bool CPieceStore::WritePieceData(const uint8_t* data, int32_t a, int32_t b, int32_t c, bool verify,
                                 CPageBufferRef buffer, bool final) {
    CacheLock guard(CDiskCache::GetLock());
    if (a < 0 || a >= GetPieceCount() || b < 0 || c < 0 ||
        static_cast<int64_t>(b) + c > GetPieceLength(a)) {
        return false;
    }
    const bool mapped = m_placement.IsMapped();
    const int32_t s = m_placement.ChooseSlot(a);
    if (mapped) {
        const int32_t g = m_placement.PieceIn(s);
        if (g != -1 && g != a && !m_placement.MovePieceOut(g, s, a)) return false;
        m_placement.PieceIn(s) = a;
        m_placement.SlotOf(a) = s;
        if (s != a && m_placement.PieceIn(a) == -1) {
            // The part that falls into a later file is also written at home.
            std::vector<FileSegment> segments;
            m_fileSet.MapRange(GetSlotOffset(a) + b, c, segments);
            if (segments.size() > 1) {
                const int32_t first = segments[0].length;
                if (buffer) {
                    QueueWrite(data + first, b + first, c - first, buffer, a, false, a, true,
                               false);
                } else if (m_placement.SyncJournalBefore(a)) {
                    m_fileSet.WriteRange(data + first, GetSlotOffset(a) + b + first, c - first,
                                         true);
                }
            }
        }
    }
    if (buffer) return QueueWrite(data, b, c, std::move(buffer), a, final, s, verify, true);
    return m_placement.SyncJournalBefore(s) &&
           m_fileSet.WriteRange(data, GetSlotOffset(s) + b, c, verify);
}

bool CPieceStore::ReadPieceData(int32_t piece, uint8_t* destination, int32_t offset,
                                int32_t length) {
    CacheLock guard(CDiskCache::GetLock());
    int32_t slot = m_placement.GetSlotOfPiece(piece);
    if (slot == -1) slot = piece;
    return m_fileSet.ReadRange(destination, GetSlotOffset(slot) + offset, length);
}

CPageBufferRef CPieceStore::ShareWholeCachedPiece(int32_t piece) const {
    if (piece < 0 || piece >= GetPieceCount() || GetBlockMap(piece) != nullptr) return {};
    const PieceState state = GetPieceState(piece);
    if ((state & piece_state::kCached) == 0 || GetPieceStatus(state) != piece_state::kHave) {
        return {};
    }
    return CDiskCache::ShareBuffer(*this, piece);
}

bool CPieceStore::QueueWrite(const uint8_t* data, int32_t offset, int32_t length,
                             CPageBufferRef buffer, int32_t piece, bool final, int32_t slot,
                             bool verify, bool marksBlocks) {
    if (!buffer) {
        return m_placement.SyncJournalBefore(slot) &&
               m_fileSet.WriteRange(data, GetSlotOffset(slot) + offset, length, verify);
    }
    CWriteWorker* worker = GetWriteWorker();
    if (worker == nullptr) return false;
    WriteJob job;
    job.owner = &m_fileSet;
    job.offset = GetSlotOffset(slot) + offset;
    job.length = length;
    job.verify = verify;
    job.data = data;
    job.buffer = std::move(buffer);
    job.piece = piece;
    job.final = final;
    job.pieceOffset = marksBlocks ? offset : -1;
    m_fileSet.GetFileSpan(job.offset, length, job.firstFile, job.lastFile);
    job.journalMark = m_placement.JournalMarkBefore(slot);
    if (job.journalMark != 0) job.journal = m_placement.GetJournalSync();
    const int64_t at = job.offset;
    // Counted before the push: the worker may be done with it at once.
    job.counted = true;
    CountQueuedWrite(length);
    if (!worker->Push(std::move(job))) {
        CountQueuedWrite(-int64_t{length});
        return false;
    }
    m_fileSet.NoteQueuedWrite(at, length);
    return true;
}

// --- Draining ---------------------------------------------------------------

void CPieceStore::DrainIo() {
    // Reads ahead are dropped: nothing is served any more.
    WaitReadJobs(-1);
    if (CReadWorker* worker = GetReadWorker()) {
        ReadJob job;
        while (worker->TakeFinished(&m_fileSet, job)) {
        }
    }
    m_readsAhead.clear();
    m_readsFailed.clear();
    m_readsNoRoom.clear();
    m_readSpare.Reset();
    // Writes first: pending verifications read back what they wrote.
    WaitWriteJobs(-1);
    SubmitPendingVerifications();
    WaitHashJobs(-1);
    CollectHashResults();
    for (int32_t i = 0; i < GetPieceCount(); ++i) CDiskCache::FlushPiece(*this, i, false);
    WaitWriteJobs(-1);
    CollectWriteResults();
    // The last batch of the record comes back.
    SettleFileJobs();
    for (int32_t i = 0; i < GetPieceCount(); ++i) CDiskCache::DropPiece(*this, i, false);
}

void CPieceStore::ReleaseIo() {
    if (m_check) m_check->Stop();
    DrainIo();
}
