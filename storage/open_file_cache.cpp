/*
 * Tracks which clients hold an open handle and closes idle ones once the open count exceeds the
 * capacity. A client pins itself before using its handle, reports an open through NoteOpened, and
 * joins the tail of the idle list at its last unpin. NoteOpened, SetCapacity and CloseIdle share
 * one path: TakeIdle picks victims and marks them closing under the lock, then CloseTaken closes
 * them with the lock released. An entry leaves the map once it is neither pinned, open nor
 * closing.
 */
#include "storage/open_file_cache.h"

#include <algorithm>

#include "platform/process_limits.h"

// A limit of 1024 reserves 256 and gives 768; 4096 reserves a quarter and gives 3072. At 256 or
// below the test yields 0 instead of letting the unsigned subtraction wrap, and the floor makes
// that 16.
size_t COpenFileCache::CapacityForLimit(uint64_t openFileLimit) {
    constexpr uint64_t kMinReserve = 256;
    constexpr uint64_t kMinCapacity = 16;
    const uint64_t reserve = std::max(kMinReserve, openFileLimit / 4);
    const uint64_t capacity = openFileLimit > reserve ? openFileLimit - reserve : 0;
    return static_cast<size_t>(std::max(kMinCapacity, capacity));
}

COpenFileCache::COpenFileCache(size_t capacity) : m_capacity(capacity) {}

COpenFileCache& COpenFileCache::Get() {
    static COpenFileCache* cache = new COpenFileCache;  // workers may outlive exit
    return *cache;
}

size_t COpenFileCache::CapacityLocked() const {
    return m_capacity > 0 ? m_capacity : CapacityForLimit(platform::GetOpenFileLimit());
}

void COpenFileCache::Pin(IClient* client) {
    std::unique_lock<std::mutex> lock(m_lock);
    // References into the map survive its growth.
    Entry& entry = m_entries[client];
    // Counted first, so that the entry stays while the close is waited for.
    ++entry.pins;
    m_closed.wait(lock, [&entry] { return !entry.closing; });
    // A client whose close was waited for has already left the list, so `where` is used only while
    // it points at a live node.
    if (entry.idle) {
        m_idle.erase(entry.where);
        entry.idle = false;
    }
}

void COpenFileCache::Unpin(IClient* client) {
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_entries.find(client);
    if (it == m_entries.end()) return;
    Entry& entry = it->second;
    if (--entry.pins > 0) return;
    if (entry.open) {
        entry.where = m_idle.insert(m_idle.end(), client);
        entry.idle = true;
        return;
    }
    DropIfUnused(client, entry);
}

void COpenFileCache::DropIfUnused(IClient* client, Entry& entry) {
    // The erase ends the life of `entry`, so callers make this their last use of it.
    if (entry.pins == 0 && !entry.open && !entry.closing) m_entries.erase(client);
}

void COpenFileCache::NoteOpened(IClient* client) {
    std::unique_lock<std::mutex> lock(m_lock);
    Entry& entry = m_entries[client];
    if (!entry.open) {
        entry.open = true;
        ++m_openCount;
    }
    // The pinned client is not on the idle list and cannot become its own victim. When too few
    // handles are idle, the count stays above the capacity.
    std::vector<IClient*> victims;
    TakeIdle(CapacityLocked(), SIZE_MAX, victims);
    CloseTaken(lock, victims);
}

void COpenFileCache::NoteClosed(IClient* client) {
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_entries.find(client);
    if (it == m_entries.end() || !it->second.open) return;
    it->second.open = false;
    --m_openCount;
    DropIfUnused(client, it->second);
}

size_t COpenFileCache::CloseIdle(size_t count) {
    std::unique_lock<std::mutex> lock(m_lock);
    std::vector<IClient*> victims;
    TakeIdle(0, count, victims);
    CloseTaken(lock, victims);
    return victims.size();
}

void COpenFileCache::TakeIdle(size_t keep, size_t most, std::vector<IClient*>& victims) {
    while (m_openCount > keep && victims.size() < most && !m_idle.empty()) {
        IClient* victim = m_idle.front();
        m_idle.pop_front();
        Entry& entry = m_entries[victim];
        entry.idle = false;
        // Counted as closed before the close is made, so a thread that looks for room meanwhile
        // does not take more victims than it needs.
        entry.open = false;
        entry.closing = true;
        --m_openCount;
        victims.push_back(victim);
    }
}

void COpenFileCache::CloseTaken(std::unique_lock<std::mutex>& lock,
                                const std::vector<IClient*>& victims) {
    if (victims.empty()) return;
    lock.unlock();
    // No one uses these handles, and a pin waits until the close is done.
    for (IClient* victim : victims) victim->CloseForCache();
    lock.lock();
    for (IClient* victim : victims) {
        auto it = m_entries.find(victim);
        if (it == m_entries.end()) continue;
        it->second.closing = false;
        // A pin that came during the close has raised the count, which keeps its entry here.
        DropIfUnused(victim, it->second);
    }
    m_closed.notify_all();
}

void COpenFileCache::SetCapacity(size_t capacity) {
    std::unique_lock<std::mutex> lock(m_lock);
    m_capacity = capacity;
    std::vector<IClient*> victims;
    TakeIdle(CapacityLocked(), SIZE_MAX, victims);
    CloseTaken(lock, victims);
}

size_t COpenFileCache::GetCapacity() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return CapacityLocked();
}

size_t COpenFileCache::GetOpenCount() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_openCount;
}
