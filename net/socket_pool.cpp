/*
 * Hands out equal-sized blocks from a free list threaded through the idle blocks themselves, and
 * takes a whole chunk from the heap when that list is empty. The count of blocks handed out
 * decides when all chunks go back at once, so no block needs a record of its chunk.
 */
#include "net/socket_pool.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

SpinLockWord& PoolSpinLock() {
    static SpinLockWord word{0};
    return word;
}

namespace {
constexpr size_t kAlign = alignof(std::max_align_t);
}

// A free block must hold the list link and keep the next block aligned, so the size is rounded up:
// with 16-byte alignment, 40 becomes 48.
CSocketPool::CSocketPool(size_t blockSize, size_t blocksPerChunk)
    : m_blockSize((std::max(blockSize, sizeof(FreeBlock)) + kAlign - 1) / kAlign * kAlign),
      m_blocksPerChunk(blocksPerChunk ? blocksPerChunk : 1) {}

CSocketPool::~CSocketPool() {
    ReleaseChunks();
}

void CSocketPool::ReleaseChunks() {
    for (void* chunk : m_chunks) ::operator delete(chunk);
    m_chunks.clear();
    m_free = nullptr;
}

void* CSocketPool::Alloc() {
    SpinLockGuard guard(PoolSpinLock());
    if (!m_free) {
        char* chunk = static_cast<char*>(::operator new(m_blockSize* m_blocksPerChunk));
        m_chunks.push_back(chunk);
        // Linked in address order, so blocks are handed out front to back.
        for (size_t i = m_blocksPerChunk; i-- > 0;) {
            auto* b = reinterpret_cast<FreeBlock*>(chunk + i * m_blockSize);
            b->next = m_free;
            m_free = b;
        }
    }
    FreeBlock* b = m_free;
    m_free = b->next;
    ++m_handedOut;
    return b;
}

void CSocketPool::Free(void* block) {
    if (!block) return;
    SpinLockGuard guard(PoolSpinLock());
    // The last block out goes with its chunk, so it must not be linked into the list afterwards.
    if (m_handedOut <= 1) {
        m_handedOut = 0;
        ReleaseChunks();
        return;
    }
    --m_handedOut;
    auto* b = static_cast<FreeBlock*>(block);
    b->next = m_free;
    m_free = b;
}

size_t CSocketPool::GetHandedOut() const {
    SpinLockGuard guard(PoolSpinLock());
    return m_handedOut;
}

size_t CSocketPool::GetChunkCount() const {
    SpinLockGuard guard(PoolSpinLock());
    return m_chunks.size();
}
