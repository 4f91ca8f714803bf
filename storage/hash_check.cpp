// The hash check and the hash build, each on a thread of its own that owns
// the store while it runs.
#include "storage/hash_check.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/crypto_helpers.h"
#include "core/engine_notice.h"
#include "core/piece_hash_table.h"
#include "platform/event_loop.h"
#include "platform/sync.h"
#include "storage/bit_field.h"
#include "storage/file_set.h"
#include "storage/page_buffer.h"
#include "storage/piece_placement.h"
#include "storage/slot_hasher.h"
#include "storage/storage_owner.h"
#include "storage/storage_settings.h"

namespace {

using CheckGuard = std::lock_guard<std::mutex>;

}  // namespace

bool CHashCheck::Start(int32_t mode, platform::CEventLoop* notify) {
    {
        CheckGuard guard(m_lock);
        if (m_running) return false;
    }
    // The thread of the last check has reported; it ends at once.
    if (m_thread.joinable()) m_thread.join();
    const IStorageOwner* owner = m_store.GetOwner();
    {
        CheckGuard guard(m_lock);
        m_abort = false;
        m_running = true;
        m_mode = mode;
        m_notifyLoop = notify;
        m_infoHash = owner != nullptr ? owner->GetInfoHash() : std::string();
        m_lowPriority = StorageSettings::HashThreadLowPriority();
        m_hashThreads = m_hashThreadsWanted;
    }
    m_thread = platform::StartThread("hash check", GetThreadPriority(), [this] {
        int32_t mode = 0;
        {
            CheckGuard guard(m_lock);
            mode = m_mode;
        }
        bool result = false;
        if (mode == kModeFiles) {
            result = CheckFiles();
        } else if (mode == kModeBuild) {
            result = BuildHashes();
        }
        CheckGuard guard(m_lock);
        if (!result) m_abort = true;
        m_running = false;
        // Held while posting, so the task never sees the end before the
        // abort flag tells how it went. The notice carries the task's id.
        if (m_notifyLoop != nullptr) PostEngineNotice(*m_notifyLoop, HashCheckEnded{m_infoHash});
    });
    if (m_thread.joinable()) return true;
    CheckGuard guard(m_lock);
    m_running = false;
    m_abort = true;
    return false;
}

bool CHashCheck::IsRunning() const {
    CheckGuard guard(m_lock);
    return m_running;
}

bool CHashCheck::WasAborted() const {
    CheckGuard guard(m_lock);
    return m_abort;
}

void CHashCheck::Stop() {
    {
        CheckGuard guard(m_lock);
        if (m_running) m_abort = true;
    }
    if (m_thread.joinable()) m_thread.join();
}

bool CHashCheck::IsAbortRequested() const {
    CheckGuard guard(m_lock);
    return m_abort;
}

int32_t CHashCheck::GetThreadCount() const {
    return m_hashThreads == kThreadsPerCore ? CSlotHasher::DefaultThreadCount() : m_hashThreads;
}

platform::ThreadPriority CHashCheck::GetThreadPriority() const {
    // Every thread of the check, not only its own.
    return m_lowPriority ? platform::ThreadPriority::Idle : platform::ThreadPriority::Normal;
}

void CHashCheck::StartSlotHasher(std::optional<CSlotHasher>& hasher, bool zeroHint) {
    const int32_t count = m_store.GetPieceCount();
    const int64_t total =
        count > 0 ? m_store.GetSlotOffset(count - 1) + m_store.GetPieceLength(count - 1) : 0;
    hasher.emplace(m_store.GetFileSet(), count, m_store.GetPieceLength(), total, GetThreadCount(),
                   GetThreadPriority(), zeroHint);
}

void CHashCheck::SetProgress(int32_t index, int32_t count) {
    m_progress.store(static_cast<int32_t>((static_cast<int64_t>(index) + 1) * 1000 / count),
                     std::memory_order_relaxed);
}

bool CHashCheck::BuildHashes() {
    const int32_t count = m_store.GetPieceCount();
    m_progress.store(0, std::memory_order_relaxed);
    // The next pieces are read and hashed while this one is taken.
    std::optional<CSlotHasher> hasher;
    StartSlotHasher(hasher, false);
    if (!hasher->IsValid()) return false;
    std::string digest;
    for (int32_t i = 0; i < count; ++i) {
        SetProgress(i, count);
        if (IsAbortRequested()) return false;
        if (!hasher->Take(i, digest)) return false;
        m_store.GetPieceHashes().CopyIn(digest.data(), static_cast<size_t>(i), 1);
        PieceState& s = m_store.GetMutablePieceStates()[static_cast<size_t>(i)];
        s = static_cast<PieceState>((s & ~piece_state::kStatusMask) | piece_state::kHave);
    }
    return true;
}

bool CHashCheck::CheckFiles() {
    CFileSet& files = m_store.GetFileSet();
    CPiecePlacement& placement = m_store.GetPlacement();
    m_store.ClearBlockMaps();
    const int32_t count = m_store.GetPieceCount();
    // The placement as it stood, to return to when the check is stopped.
    placement.CollectPlacementPairs();
    const std::vector<int32_t> savedPairs = placement.GetPlacementPairs();
    CBitField found(count);
    m_progress.store(0, std::memory_order_relaxed);
    // The next slots are read and hashed while this one is placed.
    std::optional<CSlotHasher> slotHasher;
    StartSlotHasher(slotHasher, true);
    CSlotHasher& hasher = *slotHasher;
    if (!hasher.IsValid()) return false;
    placement.ResetPlacementMaps();
    placement.SetCheckFound(&found);
    bool completeBefore = m_store.IsComplete();
    // Which piece the data of a slot is: its own, else the one piece with
    // that hash. Pieces whose hashes are not known (yet) are never found.
    auto identify = [&](const std::string& digest, int32_t slot) -> int32_t {
        if (m_store.MatchesPieceHash(slot, digest)) return slot;
        size_t index = 0;
        if (m_store.GetPieceHashes().FindUnique(digest, index) &&
            m_store.HasPieceHash(static_cast<int32_t>(index))) {
            return static_cast<int32_t>(index);
        }
        return -1;
    };
    // For the second read of a slot, taken when first needed.
    CPageBufferRef again;
    std::string digest;
    int32_t visited = 0;
    bool stopped = false;
    for (int32_t i = 0; i < count; ++i) {
        SetProgress(i, count);
        if (IsAbortRequested()) {
            stopped = true;
            break;
        }
        const int32_t length = m_store.GetPieceLength(i);
        int32_t piece = hasher.Take(i, digest) ? identify(digest, i) : -1;
        if (piece == -1 && completeBefore) {
            // A complete torrent is worth a second read of a slot that
            // failed, but only once per check.
            if (!again) {
                again = CPageBufferRef::Adopt(CPageBuffer::Create(m_store.GetPieceLength()));
            }
            if (again && files.ReadRange(again.GetData(), m_store.GetSlotOffset(i), length)) {
                piece = identify(Sha1Digest(again.GetData(), static_cast<size_t>(length), true), i);
            }
            if (piece == -1) completeBefore = false;
        }
        if (piece != -1) found.Set(piece);
        // Only a piece away from home may be swapped: no read may be under
        // way then, and what was read ahead may be stale afterwards.
        const bool mayMove = piece != -1 && piece != i;
        if (mayMove) hasher.Pause();
        const uint64_t moves = placement.GetMoveCount();
        placement.PlacePiece(piece, i);
        if (mayMove) hasher.Resume(moves != placement.GetMoveCount() ? i + 1 : -1);
        visited = i + 1;
    }
    // A stopped check may have reads under way: they end, and every thread
    // with them, before the files are finished.
    slotHasher.reset();
    placement.SetCheckFound(nullptr);
    if (stopped) {
        // Slots not yet read keep what the saved placement says of them.
        for (size_t k = 0; k + 1 < savedPairs.size(); k += 2) {
            const int32_t slot = savedPairs[k];
            const int32_t piece = savedPairs[k + 1];
            if (slot < visited || slot >= count || piece < 0 || piece >= count ||
                found.Test(piece) || placement.SlotOf(piece) != -1 ||
                placement.PieceIn(slot) != -1) {
                continue;
            }
            placement.PieceIn(slot) = piece;
            placement.SlotOf(piece) = slot;
        }
    }
    FinishCheck(stopped, visited, found);
    return !stopped;
}

void CHashCheck::FinishCheck(bool stopped, int32_t visited, const CBitField& found) {
    const int32_t count = m_store.GetPieceCount();
    CPiecePlacement& placement = m_store.GetPlacement();
    auto slotOf = [&placement](int32_t piece) -> int32_t& { return placement.SlotOf(piece); };
    auto pieceIn = [&placement](int32_t slot) -> int32_t& { return placement.PieceIn(slot); };
    for (int32_t j = 0; j < count; ++j) {
        PieceState& s = m_store.GetMutablePieceStates()[static_cast<size_t>(j)];
        if (found.Test(j)) {
            s = static_cast<PieceState>((s & ~piece_state::kStatusMask) | piece_state::kHave);
        } else if (stopped) {
            // Only what no slot read contradicts is kept: a had piece in a
            // slot the check has not reached yet. A piece placed there by a
            // saved pair keeps its state; an unplaced one claims its home
            // when that was not read and holds nothing else.
            if (!IsPieceHad(s) || slotOf(j) != -1) continue;
            const int32_t other = j < visited ? -1 : pieceIn(j);
            if (j >= visited && other == -1) {
                pieceIn(j) = j;
                slotOf(j) = j;
            } else {
                ClearHaveBits(s);
                if (other != -1 && !found.Test(other)) {
                    // Two claims on one slot: neither is trusted.
                    ClearHaveBits(m_store.GetMutablePieceStates()[static_cast<size_t>(other)]);
                    slotOf(other) = -1;
                    pieceIn(j) = -1;
                }
            }
        } else {
            const int32_t slot = slotOf(j);
            const bool keep = (slot == -1 || slot == j) && IsPieceWanted(s) &&
                              (s & piece_state::kServable) == 0 &&
                              m_store.GetFileSet().IsRangeAllocated(m_store.GetSlotOffset(j),
                                                                    m_store.GetPieceLength(j));
            if (!keep) ClearHaveBits(s);
        }
    }
    m_store.RecountFromStates();
    for (int32_t i = 0; i < m_store.GetFileSet().GetFileCount(); ++i)
        m_store.GetFileSet().GetFile(i)->Finish();
}
