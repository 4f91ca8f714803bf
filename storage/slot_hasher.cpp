// Each thread claims the next slots, reads them into the ring and hashes
// them (a direct read's slots are hashed by every thread); the caller waits
// for the slot it takes.
#include "storage/slot_hasher.h"

#include <algorithm>
#include <limits>

#include "core/crypto_helpers.h"
#include "storage/file_set.h"
#include "storage/storage_settings.h"

int32_t CSlotHasher::DefaultThreadCount() {
    return std::max(2, platform::CountUsableCores());
}

CSlotHasher::CSlotHasher(const CFileSet& files, int32_t count, int32_t pieceLength,
                         int64_t totalLength, int32_t threads, platform::ThreadPriority priority,
                         bool zeroHint)
    : m_files(files), m_zeroHint(zeroHint), m_end(std::max(count, 0)), m_totalLength(totalLength) {
    m_pieceLength = std::max(pieceLength, 1);
    // More threads than slots would have nothing to do.
    threads = std::clamp(threads, 0, std::max(m_end, 1));
    // Through the page cache, four claims a thread fit in the ring, so that
    // none waits for room while one thread or the caller is behind. Direct
    // reads wait for the device: few and large, each one read, whose steps
    // the threads then hash between them.
    m_direct = !StorageSettings::EnableSystemCache();
    const bool direct = m_direct;
    const int64_t readBytes =
        direct ? kDirectReadBytes
               : std::min(kReadBytes, kBudgetBytes / (4 * std::max(threads, 1)));
    m_readSlots = static_cast<int32_t>(std::max<int64_t>(1, readBytes / m_pieceLength));
    m_stepSlots = static_cast<int32_t>(std::max<int64_t>(1, kStepBytes / m_pieceLength));
    // Whole claims in the ring: a claim never waits for a part of one.
    const int64_t fit = kBudgetBytes / m_pieceLength / m_readSlots * m_readSlots;
    m_ringSlots = static_cast<int32_t>(std::max<int64_t>(2, fit));
    const int64_t bytes = int64_t{m_ringSlots} * m_pieceLength;
    if (bytes > std::numeric_limits<int32_t>::max()) return;
    m_ring = CPageBufferRef::Adopt(CPageBuffer::Create(static_cast<int32_t>(bytes)));
    if (!m_ring) return;
    m_entries.resize(static_cast<size_t>(m_ringSlots));
    for (int32_t k = 0; k < threads; ++k) {
        std::thread t = platform::StartThread("hash slots", priority, [this] { Run(); });
        if (t.joinable()) m_threads.push_back(std::move(t));
    }
}

CSlotHasher::~CSlotHasher() {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_quit = true;
    }
    m_work.notify_all();
    for (std::thread& t : m_threads) t.join();
}

int32_t CSlotHasher::LengthOf(int32_t slot) const {
    if (slot + 1 < m_end) return m_pieceLength;
    return static_cast<int32_t>(
        std::clamp<int64_t>(m_totalLength - OffsetOf(slot), 0, m_pieceLength));
}

uint8_t* CSlotHasher::DataOf(int32_t slot) const {
    return m_ring.GetData() + static_cast<size_t>(slot % m_ringSlots) * m_pieceLength;
}

bool CSlotHasher::Take(int32_t slot, std::string& digest) {
    digest.clear();
    std::unique_lock<std::mutex> lock(m_lock);
    if (slot < m_taken || slot >= m_end) return false;
    for (;;) {
        Entry& e = EntryOf(slot);
        if (e.slot == slot && e.done) {
            m_taken = slot + 1;
            // The slot's place in the ring may be claimed now.
            if (!m_threads.empty() && NextClaim() > 0) m_work.notify_one();
            if (!e.ok) return false;
            digest = std::move(e.digest);
            return true;
        }
        // Rather than wait, the caller reads and hashes what comes next (with
        // no thread, everything), so it is awake when its slot is done; but
        // it only hashes direct reads, one would hold it far longer than the
        // wait.
        if (WorkOnce(lock, m_threads.empty() || !m_direct)) continue;
        if (m_threads.empty()) return false;
        m_waited = slot;
        m_done.wait(lock);
        m_waited = -1;
    }
}

void CSlotHasher::Pause() {
    std::unique_lock<std::mutex> lock(m_lock);
    m_paused = true;
    m_done.wait(lock, [this] { return m_busy == 0; });
}

void CSlotHasher::Resume(int32_t from) {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_paused = false;
        if (from >= 0) {
            for (Entry& e : m_entries) {
                e.slot = -1;
                e.done = false;
            }
            m_read.clear();
            m_next = from;
            m_taken = from;
        }
    }
    m_work.notify_all();
}

int32_t CSlotHasher::NextClaim() const {
    if (m_paused || m_quit || m_next >= m_end) return 0;
    if (m_direct && m_reading >= kDirectReads) return 0;
    const int32_t count =
        std::min({m_readSlots, m_end - m_next, m_ringSlots - m_next % m_ringSlots});
    // Only into places whose slots have been taken.
    return m_next + count <= m_taken + m_ringSlots ? count : 0;
}

bool CSlotHasher::Claim(Range& range) {
    const int32_t count = NextClaim();
    if (count == 0) return false;
    range = {m_next, count};
    for (int32_t slot = m_next; slot < m_next + count; ++slot) {
        Entry& e = EntryOf(slot);
        e.slot = slot;
        e.done = false;
        e.ok = false;
        e.digest.clear();
    }
    m_next += count;
    ++m_busy;
    if (m_direct) ++m_reading;
    return true;
}

bool CSlotHasher::ClaimHash(Range& range) {
    if (m_paused || m_quit || m_read.empty()) return false;
    Range& front = m_read.front();
    range = {front.first, std::min(m_stepSlots, front.count)};
    front.first += range.count;
    front.count -= range.count;
    if (front.count == 0) m_read.erase(m_read.begin());
    ++m_busy;
    return true;
}

void CSlotHasher::Read(const Range& range) {
    const int32_t end = range.first + range.count;
    // Through the page cache a step at a time, each hashed while what was
    // just read is still in the core's cache; a direct read in one.
    const int32_t step = m_direct ? range.count : m_stepSlots;
    for (int32_t first = range.first; first < end; first += step) {
        const int32_t last = std::min(first + step, end) - 1;
        const int64_t offset = OffsetOf(first);
        const int64_t length = OffsetOf(last) + LengthOf(last) - offset;
        // Reading directly, what the page cache holds (the files were just
        // made or written) still comes from there.
        const bool all =
            (m_direct && m_files.ReadRangeIfCached(DataOf(first), offset, int32_t(length))) ||
            m_files.ReadRange(DataOf(first), offset, static_cast<int32_t>(length));
        for (int32_t slot = first; slot <= last; ++slot) {
            // Which of its slots failed: each is read on its own.
            EntryOf(slot).ok =
                all || m_files.ReadRange(DataOf(slot), OffsetOf(slot), LengthOf(slot));
        }
        if (!m_direct) Hash({first, last - first + 1});
    }
}

void CSlotHasher::Hash(const Range& range) {
    for (int32_t slot = range.first; slot < range.first + range.count; ++slot) {
        Entry& e = EntryOf(slot);
        if (!e.ok) continue;
        e.digest = Sha1Digest(DataOf(slot), static_cast<size_t>(LengthOf(slot)), m_zeroHint);
    }
}

bool CSlotHasher::WorkOnce(std::unique_lock<std::mutex>& lock, bool mayRead) {
    Range range{};
    bool hashed = true;
    if (mayRead && Claim(range)) {
        // Another thread may claim the slots after these meanwhile. (Not
        // m_threads, which the constructor may still be filling.)
        if (NextClaim() > 0) m_work.notify_one();
        lock.unlock();
        Read(range);
        lock.lock();
        if (m_direct) {
            --m_reading;
            hashed = false;
            // Reads end in any order; the slots are hashed lowest first.
            const auto at =
                std::lower_bound(m_read.begin(), m_read.end(), range,
                                 [](const Range& a, const Range& b) { return a.first < b.first; });
            m_read.insert(at, range);
            // Its slots to hash, and room for another read.
            m_work.notify_all();
        }
    } else if (ClaimHash(range)) {
        lock.unlock();
        Hash(range);
        lock.lock();
    } else {
        return false;
    }
    --m_busy;
    if (hashed) {
        for (int32_t slot = range.first; slot < range.first + range.count; ++slot)
            EntryOf(slot).done = true;
    }
    // The caller waits only for the slot it takes (which it may hash once
    // read), or for Pause.
    const bool wanted = m_waited >= range.first && m_waited < range.first + range.count;
    if (wanted || (m_paused && m_busy == 0)) m_done.notify_one();
    return true;
}

void CSlotHasher::Run() {
    std::unique_lock<std::mutex> lock(m_lock);
    while (!m_quit) {
        if (!WorkOnce(lock, true)) m_work.wait(lock);
    }
}
