#pragma once
// The open handles of all torrents' files, for the whole process. A torrent
// may hold more files than the process may keep open, so a file stays open
// only while it is in use and for as long after as room allows: when more
// handles are open than the cache's size, the least recently used ones that
// no thread is using are closed, and their files open again on their next
// use.
//
// A client pins itself for every use of its handle; a pinned client is never
// closed, and a pin waits for a close of its handle that is under way. The
// cache's lock is held only to count: no I/O, no open and no close happens
// under it, so that threads working on different files never wait for each
// other here.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <unordered_map>
#include <vector>

class COpenFileCache {
public:
    class IClient {
    public:
        // Closes the handle (nothing more: the file stays the client's open
        // file). Called while the client is not pinned, on the thread that
        // needed the room, with no lock of the cache held.
        virtual void CloseForCache() = 0;

    protected:
        ~IClient() = default;
    };

    // Descriptors kept free for sockets and the program's own files: a
    // quarter of the limit, at least 256; the cache never holds fewer than 16.
    static size_t CapacityForLimit(uint64_t openFileLimit);

    // capacity 0: from the process's open-file limit as it stands at each
    // open (the program raises it at start).
    explicit COpenFileCache(size_t capacity = 0);
    COpenFileCache(const COpenFileCache&) = delete;
    COpenFileCache& operator=(const COpenFileCache&) = delete;

    // The one cache of the process.
    static COpenFileCache& Get();

    // Marks the client in use. When its handle is being closed, waits until
    // that is done; the client then finds its handle closed and opens it.
    void Pin(IClient* client);
    void Unpin(IClient* client);
    // The pinned client opened its handle: counted, and the least recently
    // used idle handles beyond the capacity are closed.
    void NoteOpened(IClient* client);
    // The pinned client closed its handle itself.
    void NoteClosed(IClient* client);
    // Closes up to `count` idle handles, least recently used first (an open
    // that failed for want of descriptors tries once more). Returns how many.
    size_t CloseIdle(size_t count);

    void SetCapacity(size_t capacity);
    size_t GetCapacity() const;
    size_t GetOpenCount() const;

    // Pins for a scope.
    class CPin {
    public:
        CPin(COpenFileCache& cache, IClient* client) : m_cache(cache), m_client(client) {
            m_cache.Pin(m_client);
        }
        ~CPin() { m_cache.Unpin(m_client); }
        CPin(const CPin&) = delete;
        CPin& operator=(const CPin&) = delete;

    private:
        COpenFileCache& m_cache;
        IClient* m_client;
    };

private:
    struct Entry {
        int32_t pins = 0;
        bool open = false;
        bool closing = false;
        bool idle = false;  // in m_idle: open and not pinned
        std::list<IClient*>::iterator where;
    };

    size_t CapacityLocked() const;
    // Takes idle handles off the list (least recently used first) until at
    // most `keep` handles are open or `most` are taken; they are marked
    // closing.
    void TakeIdle(size_t keep, size_t most, std::vector<IClient*>& victims);
    // Closes the handles taken, outside the lock, and wakes the pins that
    // wait for them.
    void CloseTaken(std::unique_lock<std::mutex>& lock, const std::vector<IClient*>& victims);
    void DropIfUnused(IClient* client, Entry& entry);

    mutable std::mutex m_lock;
    std::condition_variable m_closed;
    std::unordered_map<IClient*, Entry> m_entries;
    // Open handles no one uses, least recently used first.
    std::list<IClient*> m_idle;
    size_t m_openCount = 0;
    size_t m_capacity = 0;
};
