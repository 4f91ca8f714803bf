// The hash check and the hash build, each on a thread of its own that owns
// the store while it runs.
#include "storage/hash_check.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/crypto_helpers.h"
#include "core/engine_messages.h"
#include "platform/event_loop.h"
#include "platform/sync.h"
#include "storage/bit_field.h"
#include "storage/page_buffer.h"
#include "storage/piece_store.h"
#include "storage/storage_owner.h"
#include "storage/storage_settings.h"

namespace {

using CheckGuard = std::lock_guard<std::mutex>;

// Reads one range of a file set at a time on a thread of its own, so that
// the check hashes one slot while the next is read.
class CSlotReader {
public:
    CSlotReader(const CFileSet& files, platform::ThreadPriority priority) : m_files(files) {
        m_thread = platform::StartThread("hash check read", priority, [this] { Run(); });
    }
    ~CSlotReader() {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_quit = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable()) m_thread.join();
    }
    CSlotReader(const CSlotReader&) = delete;
    CSlotReader& operator=(const CSlotReader&) = delete;

    void Start(uint8_t* into, int64_t offset, int32_t length) {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_into = into;
            m_offset = offset;
            m_length = length;
            m_pending = true;
            m_done = false;
        }
        m_wake.notify_all();
    }
    // Waits for the read started last; its result.
    bool Finish() {
        std::unique_lock<std::mutex> lock(m_lock);
        if (!m_thread.joinable() && m_pending) {
            // No thread: read here.
            m_pending = false;
            m_ok = m_files.ReadRange(m_into, m_offset, m_length);
            m_done = true;
        }
        m_wake.wait(lock, [this] { return m_done; });
        return m_ok;
    }

private:
    void Run() {
        std::unique_lock<std::mutex> lock(m_lock);
        for (;;) {
            m_wake.wait(lock, [this] { return m_quit || m_pending; });
            if (m_quit) return;
            m_pending = false;
            uint8_t* into = m_into;
            const int64_t offset = m_offset;
            const int32_t length = m_length;
            lock.unlock();
            const bool ok = m_files.ReadRange(into, offset, length);
            lock.lock();
            m_ok = ok;
            m_done = true;
            m_wake.notify_all();
        }
    }

    const CFileSet& m_files;
    std::mutex m_lock;
    std::condition_variable m_wake;
    uint8_t* m_into = nullptr;
    int64_t m_offset = 0;
    int32_t m_length = 0;
    bool m_pending = false;
    bool m_done = true;
    bool m_ok = false;
    bool m_quit = false;
    std::thread m_thread;
};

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
    }
    const platform::ThreadPriority priority =
        m_lowPriority ? platform::ThreadPriority::Idle : platform::ThreadPriority::Normal;
    m_thread = platform::StartThread("hash check", priority, [this] {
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
        // abort flag tells how it went. The message carries the task's id.
        if (m_notifyLoop != nullptr) {
            m_notifyLoop->PostMessage(WMU_ENGINE_NOTIFY, kNotifyHashCheckEnded, 0, m_infoHash);
        }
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

void CHashCheck::SetProgress(int32_t index, int32_t count) {
    m_progress.store(static_cast<int32_t>((static_cast<int64_t>(index) + 1) * 1000 / count),
                     std::memory_order_relaxed);
}

bool CHashCheck::BuildHashes() {
    const int32_t count = m_store.GetPieceCount();
    m_progress.store(0, std::memory_order_relaxed);
    // Two piece buffers: the next piece is read while this one is hashed.
    CPageBufferRef buffer = CPageBufferRef::Adopt(CPageBuffer::Create(m_store.m_pieceLength));
    CPageBufferRef next = CPageBufferRef::Adopt(CPageBuffer::Create(m_store.m_pieceLength));
    if (!buffer || !next) return false;
    CSlotReader reader(m_store.m_fileSet, m_lowPriority ? platform::ThreadPriority::Idle
                                                        : platform::ThreadPriority::Normal);
    if (count > 0) reader.Start(next.GetData(), m_store.GetSlotOffset(0), m_store.GetPieceLength(0));
    for (int32_t i = 0; i < count; ++i) {
        SetProgress(i, count);
        // Waited for even when stopping: the read must not outlive its buffer.
        const bool ok = reader.Finish();
        if (!ok || IsAbortRequested()) return false;
        std::swap(buffer, next);
        if (i + 1 < count)
            reader.Start(next.GetData(), m_store.GetSlotOffset(i + 1),
                         m_store.GetPieceLength(i + 1));
        const int32_t length = m_store.GetPieceLength(i);
        const std::string digest = Sha1Digest(buffer.GetData(), static_cast<size_t>(length));
        m_store.m_pieceHashes.CopyIn(digest.data(), static_cast<size_t>(i), 1);
        PieceState& s = m_store.m_states[static_cast<size_t>(i)];
        s = static_cast<PieceState>((s & ~piece_state::kStatusMask) | piece_state::kHave);
    }
    // The last read was the last piece's; nothing is under way.
    return true;
}

bool CHashCheck::CheckFiles() {
    CFileSet& files = m_store.m_fileSet;
    CPiecePlacement& placement = m_store.m_placement;
    m_store.ClearBlockMaps();
    const int32_t count = m_store.GetPieceCount();
    // The placement as it stood, to return to when the check is stopped.
    placement.CollectPlacementPairs();
    const std::vector<int32_t> savedPairs = placement.GetPlacementPairs();
    CBitField found(count);
    m_progress.store(0, std::memory_order_relaxed);
    // Two piece buffers: the next slot is read while this one is hashed.
    CPageBufferRef buffer = CPageBufferRef::Adopt(CPageBuffer::Create(m_store.m_pieceLength));
    CPageBufferRef next = CPageBufferRef::Adopt(CPageBuffer::Create(m_store.m_pieceLength));
    if (!buffer || !next) return false;
    placement.ResetPlacementMaps();
    placement.SetCheckFound(&found);
    bool completeBefore = m_store.IsComplete();
    CSlotReader reader(
        files, m_lowPriority ? platform::ThreadPriority::Idle : platform::ThreadPriority::Normal);
    // Which piece the data of a slot is: its own, else the one piece with
    // that hash. Pieces whose hashes are not known (yet) are never found.
    auto identify = [&](const uint8_t* data, int32_t slot, int32_t length) -> int32_t {
        const std::string digest = Sha1Digest(data, static_cast<size_t>(length), true);
        if (m_store.MatchesPieceHash(slot, digest)) return slot;
        size_t index = 0;
        if (m_store.m_pieceHashes.FindUnique(digest, index) &&
            m_store.HasPieceHash(static_cast<int32_t>(index))) {
            return static_cast<int32_t>(index);
        }
        return -1;
    };
    auto readNow = [&](uint8_t* into, int32_t slot) {
        return m_store.m_fileSet.ReadRange(into, m_store.GetSlotOffset(slot),
                                           m_store.GetPieceLength(slot));
    };
    bool nextReady = false;  // `next` holds slot i, read ahead
    bool nextOk = false;
    int32_t visited = 0;
    bool stopped = false;
    for (int32_t i = 0; i < count; ++i) {
        SetProgress(i, count);
        if (IsAbortRequested()) {
            stopped = true;
            break;
        }
        bool ok = false;
        if (nextReady) {
            std::swap(buffer, next);
            ok = nextOk;
        } else {
            ok = readNow(buffer.GetData(), i);
        }
        nextReady = false;
        const bool readingAhead = i + 1 < count;
        if (readingAhead)
            reader.Start(next.GetData(), m_store.GetSlotOffset(i + 1),
                         m_store.GetPieceLength(i + 1));
        const int32_t length = m_store.GetPieceLength(i);
        int32_t piece = ok ? identify(buffer.GetData(), i, length) : -1;
        if (piece == -1 && completeBefore) {
            // A complete torrent is worth a second read of a slot that
            // failed, but only once per check.
            if (readNow(buffer.GetData(), i)) piece = identify(buffer.GetData(), i, length);
            if (piece == -1) completeBefore = false;
        }
        if (piece != -1) found.Set(piece);
        // A piece away from home may be swapped: no read may be under way
        // then, and what was read ahead may be stale afterwards.
        if (readingAhead) nextOk = reader.Finish();
        const uint64_t moves = placement.GetMoveCount();
        placement.PlacePiece(piece, i);
        nextReady = readingAhead && moves == placement.GetMoveCount();
        visited = i + 1;
    }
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
    CPiecePlacement& placement = m_store.m_placement;
    auto slotOf = [&placement](int32_t piece) -> int32_t& { return placement.SlotOf(piece); };
    auto pieceIn = [&placement](int32_t slot) -> int32_t& { return placement.PieceIn(slot); };
    for (int32_t j = 0; j < count; ++j) {
        PieceState& s = m_store.m_states[static_cast<size_t>(j)];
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
                    ClearHaveBits(m_store.m_states[static_cast<size_t>(other)]);
                    slotOf(other) = -1;
                    pieceIn(j) = -1;
                }
            }
        } else {
            const int32_t slot = slotOf(j);
            const bool keep = (slot == -1 || slot == j) && IsPieceWanted(s) &&
                              (s & piece_state::kServable) == 0 &&
                              m_store.m_fileSet.IsRangeAllocated(m_store.GetSlotOffset(j),
                                                                 m_store.GetPieceLength(j));
            if (!keep) ClearHaveBits(s);
        }
    }
    if (m_store.IsOpen()) m_store.m_picker.RebuildBuckets();
    m_store.RecountWanted();
    for (int32_t i = 0; i < m_store.m_fileSet.GetFileCount(); ++i) {
        CDiskFile* file = m_store.m_fileSet.GetFile(i);
        file->SetDoneBytes(m_store.GetCompletedBytesInRange(file->GetStart(), file->GetSize()));
    }
    for (int32_t i = 0; i < m_store.m_fileSet.GetFileCount(); ++i)
        m_store.m_fileSet.GetFile(i)->Finish();
}
