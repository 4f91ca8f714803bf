// The hash check and the hash build, each on a thread of its own that owns
// the store while it runs.
#include "storage/hash_check.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/crypto_helpers.h"
#include "core/engine_messages.h"
#include "core/piece_hash_table.h"
#include "platform/event_loop.h"
#include "platform/sync.h"
#include "storage/bit_field.h"
#include "storage/file_set.h"
#include "storage/page_buffer.h"
#include "storage/piece_placement.h"
#include "storage/storage_owner.h"
#include "storage/storage_settings.h"

namespace {

using CheckGuard = std::lock_guard<std::mutex>;

// Reads the slots of a file set ahead of the check, several slots a read and
// on two threads, so that the disk has work queued the whole time the check
// hashes. Slots are read in order into a small ring of buffers; the check
// takes them in the same order.
class CReadAhead {
public:
    // About this many bytes a read: a direct read of a few MiB costs little
    // more than one of a single piece, and one above the device's largest
    // request goes out as several requests at once.
    static constexpr int64_t kReadBytes = 8 << 20;
    static constexpr int32_t kReaders = 2;

    CReadAhead(const CFileSet& files, const IHashCheckStore& store,
               platform::ThreadPriority priority)
        : m_files(files), m_store(store), m_end(store.GetPieceCount()) {
        const int32_t piece = std::max(store.GetPieceLength(), 1);
        m_slotsPerRead = static_cast<int32_t>(std::max<int64_t>(1, kReadBytes / piece));
        // One read under way on each thread and one batch being hashed; of
        // pieces bigger than a read one buffer fewer.
        const int32_t buffers = static_cast<int64_t>(m_slotsPerRead) * piece > kReadBytes ? 2 : 3;
        m_batches.resize(static_cast<size_t>(buffers));
        for (Batch& b : m_batches) {
            b.buffer = CPageBufferRef::Adopt(CPageBuffer::Create(m_slotsPerRead * piece));
            if (!b.buffer) return;
        }
        for (int32_t k = 0; k < kReaders; ++k) {
            std::thread t = platform::StartThread("hash check read", priority, [this] { Run(); });
            if (t.joinable()) m_threads.push_back(std::move(t));
        }
    }
    ~CReadAhead() {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_quit = true;
        }
        m_wake.notify_all();
        for (std::thread& t : m_threads) t.join();
    }
    CReadAhead(const CReadAhead&) = delete;
    CReadAhead& operator=(const CReadAhead&) = delete;

    // Its buffers were allocated.
    bool IsValid() const { return !m_batches.empty() && m_batches.back().buffer; }

    // The data of `slot` (slots are asked for in rising order), valid until
    // the next call, a Resume that starts again, or the end; `ok` tells
    // whether it was read.
    // Reads here when no thread could be started.
    uint8_t* Take(int32_t slot, bool& ok) {
        std::unique_lock<std::mutex> lock(m_lock);
        // Every slot before this one is done with.
        for (Batch& b : m_batches) {
            if (b.state == kReady && b.first + b.count <= slot) b.state = kFree;
        }
        m_wake.notify_all();
        for (;;) {
            for (Batch& b : m_batches) {
                if (b.state == kReady && b.first <= slot && slot < b.first + b.count) {
                    ok = b.ok[static_cast<size_t>(slot - b.first)];
                    return b.buffer.GetData() +
                           static_cast<size_t>(slot - b.first) * m_store.GetPieceLength();
                }
            }
            if (m_threads.empty()) {
                // No reader thread: read here, one batch at a time.
                Batch* b = TakeFree();
                if (b == nullptr) return nullptr;
                lock.unlock();
                ReadBatch(*b);
                lock.lock();
                b->state = kReady;
                continue;
            }
            m_wake.wait(lock);
        }
    }

    // Waits for the reads under way and starts no new one: the slots may
    // be written meanwhile.
    void Pause() {
        std::unique_lock<std::mutex> lock(m_lock);
        m_paused = true;
        m_wake.wait(lock, [this] { return m_reading == 0; });
    }
    // Reads on after Pause; with `from` >= 0, what was read ahead is stale
    // and reading starts again at that slot.
    void Resume(int32_t from) {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_paused = false;
            if (from >= 0) {
                for (Batch& b : m_batches) b.state = kFree;
                m_next = from;
            }
        }
        m_wake.notify_all();
    }

private:
    enum State { kFree, kReading, kReady };
    struct Batch {
        CPageBufferRef buffer;
        State state = kFree;
        int32_t first = 0;
        int32_t count = 0;
        std::vector<bool> ok;
    };

    // The next slots to read, in a free buffer; under the lock.
    Batch* TakeFree() {
        if (m_paused || m_next >= m_end) return nullptr;
        for (Batch& b : m_batches) {
            if (b.state != kFree) continue;
            b.state = kReading;
            b.first = m_next;
            b.count = std::min(m_slotsPerRead, m_end - m_next);
            m_next += b.count;
            return &b;
        }
        return nullptr;
    }

    void ReadBatch(Batch& b) {
        const int32_t last = b.first + b.count - 1;
        const int64_t offset = m_store.GetSlotOffset(b.first);
        const int64_t length = m_store.GetSlotOffset(last) + m_store.GetPieceLength(last) - offset;
        b.ok.assign(static_cast<size_t>(b.count), true);
        if (m_files.ReadRange(b.buffer.GetData(), offset, static_cast<int32_t>(length))) return;
        // Which of its slots failed: each is read on its own.
        for (int32_t k = 0; k < b.count; ++k) {
            const int32_t slot = b.first + k;
            b.ok[static_cast<size_t>(k)] = m_files.ReadRange(
                b.buffer.GetData() + static_cast<size_t>(k) * m_store.GetPieceLength(),
                m_store.GetSlotOffset(slot), m_store.GetPieceLength(slot));
        }
    }

    void Run() {
        std::unique_lock<std::mutex> lock(m_lock);
        for (;;) {
            Batch* b = nullptr;
            m_wake.wait(lock, [&] { return m_quit || (b = TakeFree()) != nullptr; });
            if (m_quit) {
                if (b != nullptr) b->state = kFree;
                return;
            }
            ++m_reading;
            lock.unlock();
            ReadBatch(*b);
            lock.lock();
            --m_reading;
            b->state = kReady;
            m_wake.notify_all();
        }
    }

    const CFileSet& m_files;
    const IHashCheckStore& m_store;
    const int32_t m_end;
    int32_t m_slotsPerRead = 1;
    std::vector<Batch> m_batches;
    std::vector<std::thread> m_threads;
    std::mutex m_lock;
    std::condition_variable m_wake;
    int32_t m_next = 0;     // the next slot to read
    int32_t m_reading = 0;  // reads under way
    bool m_paused = false;
    bool m_quit = false;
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
    // The next pieces are read while this one is hashed.
    CReadAhead reader(
        m_store.GetFileSet(), m_store,
        m_lowPriority ? platform::ThreadPriority::Idle : platform::ThreadPriority::Normal);
    if (!reader.IsValid()) return false;
    for (int32_t i = 0; i < count; ++i) {
        SetProgress(i, count);
        if (IsAbortRequested()) return false;
        bool ok = false;
        const uint8_t* data = reader.Take(i, ok);
        if (data == nullptr || !ok) return false;
        const int32_t length = m_store.GetPieceLength(i);
        const std::string digest = Sha1Digest(data, static_cast<size_t>(length));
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
    // The next slots are read while this one is hashed.
    std::optional<CReadAhead> readAhead(
        std::in_place, files, m_store,
        m_lowPriority ? platform::ThreadPriority::Idle : platform::ThreadPriority::Normal);
    CReadAhead& reader = *readAhead;
    if (!reader.IsValid()) return false;
    placement.ResetPlacementMaps();
    placement.SetCheckFound(&found);
    bool completeBefore = m_store.IsComplete();
    // Which piece the data of a slot is: its own, else the one piece with
    // that hash. Pieces whose hashes are not known (yet) are never found.
    auto identify = [&](const uint8_t* data, int32_t slot, int32_t length) -> int32_t {
        const std::string digest = Sha1Digest(data, static_cast<size_t>(length), true);
        if (m_store.MatchesPieceHash(slot, digest)) return slot;
        size_t index = 0;
        if (m_store.GetPieceHashes().FindUnique(digest, index) &&
            m_store.HasPieceHash(static_cast<int32_t>(index))) {
            return static_cast<int32_t>(index);
        }
        return -1;
    };
    int32_t visited = 0;
    bool stopped = false;
    for (int32_t i = 0; i < count; ++i) {
        SetProgress(i, count);
        if (IsAbortRequested()) {
            stopped = true;
            break;
        }
        bool ok = false;
        uint8_t* data = reader.Take(i, ok);
        const int32_t length = m_store.GetPieceLength(i);
        int32_t piece = ok && data != nullptr ? identify(data, i, length) : -1;
        if (piece == -1 && completeBefore) {
            // A complete torrent is worth a second read of a slot that
            // failed, but only once per check.
            if (data != nullptr && files.ReadRange(data, m_store.GetSlotOffset(i), length)) {
                piece = identify(data, i, length);
            }
            if (piece == -1) completeBefore = false;
        }
        if (piece != -1) found.Set(piece);
        // Only a piece away from home may be swapped: no read may be under
        // way then, and what was read ahead may be stale afterwards.
        const bool mayMove = piece != -1 && piece != i;
        if (mayMove) reader.Pause();
        const uint64_t moves = placement.GetMoveCount();
        placement.PlacePiece(piece, i);
        if (mayMove) reader.Resume(moves != placement.GetMoveCount() ? i + 1 : -1);
        visited = i + 1;
    }
    // A stopped check may have reads under way: they end before the files
    // are finished.
    readAhead.reset();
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
