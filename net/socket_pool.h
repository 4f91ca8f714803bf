#pragma once
// Block pools for the engine's many socket objects: blocks of one object's
// size handed out from chunks that are allocated whole, so connections are
// never allocated one by one, and all chunks are released together when the
// last block comes back, so a pool costs nothing while no connection exists.
// The peer-link, HTTP-socket and peer-object pools share one spin lock.
#include <cstddef>
#include <new>
#include <vector>

#include "core/string_utils.h"

// The process-wide lock of the pools; nothing else is taken while it is held.
SpinLockWord& PoolSpinLock();

class CSocketPool {
public:
    CSocketPool(size_t blockSize, size_t blocksPerChunk);
    ~CSocketPool();
    CSocketPool(const CSocketPool&) = delete;
    CSocketPool& operator=(const CSocketPool&) = delete;

    // Throws std::bad_alloc when no chunk can be had (the lock is released).
    void* Alloc();
    void Free(void* block);

    size_t GetHandedOut() const;
    size_t GetChunkCount() const;

private:
    struct FreeBlock {
        FreeBlock* next;
    };
    void ReleaseChunks();

    size_t m_blockSize;
    size_t m_blocksPerChunk;
    FreeBlock* m_free = nullptr;
    std::vector<void*> m_chunks;
    size_t m_handedOut = 0;
};

// Gives a class its own pooled new and delete: blocks of exactly sizeof(T)
// come from the pool, any other size (a further derived class) from the
// general heap. Use as a base: class CPeerLink : ..., public CPooledObject<CPeerLink, 512>.
template <class T, size_t BlocksPerChunk>
class CPooledObject {
public:
    static CSocketPool& Pool() {
        static CSocketPool pool(sizeof(T), BlocksPerChunk);
        return pool;
    }
    static void* operator new(size_t size) {
        return size == sizeof(T) ? Pool().Alloc() : ::operator new(size);
    }
    static void operator delete(void* p, size_t size) {
        if (!p) return;
        if (size == sizeof(T))
            Pool().Free(p);
        else
            ::operator delete(p);
    }
};
