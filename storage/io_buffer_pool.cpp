#include "storage/io_buffer_pool.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <memory>

#include "platform/virtual_memory.h"

int32_t RoundUpToPage(int32_t bytes) {
    const auto page = static_cast<int64_t>(platform::GetPageSize());
    if (bytes <= 0) return 0;
    const int64_t rounded = (bytes + page - 1) / page * page;
    return rounded > INT32_MAX ? INT32_MAX / page * page : static_cast<int32_t>(rounded);
}

CIoBufferPool::CIoBufferPool() {
    const int32_t size = RoundUpToPage(kArenaSize);
    void* base = platform::ReserveAddressSpace(static_cast<size_t>(size));
    if (base == nullptr) return;
    m_base = static_cast<uint8_t*>(base);
    m_top = m_base;
    m_reservedSize = size;
}

CIoBufferPool::~CIoBufferPool() {
    platform::ReleaseAddressSpace(m_base, static_cast<size_t>(m_reservedSize));
}

int32_t CIoBufferPool::GetCommittedSize() const {
    return static_cast<int32_t>(m_top - m_base);
}

IoBlock CIoBufferPool::Commit(int32_t bytes) {
    m_lock.lock();
    const int32_t n = RoundUpToPage(bytes);
    IoBlock block;
    // The kept pages at the base are committed already (no block is out
    // while another is asked for, so every block starts at the base).
    const int32_t kept = m_top == m_base ? m_kept : 0;
    if (IsValid() && n > 0 && m_top - m_base + n <= m_reservedSize &&
        (n <= kept || platform::CommitPages(m_top + kept, static_cast<size_t>(n - kept)))) {
        block.size = n;
        block.address = m_top;
        m_top += n;
        return block;
    }
    m_lock.unlock();
    return block;
}

void CIoBufferPool::Release(IoBlock& block) {
    if (block.address == nullptr) return;
    const int32_t n = RoundUpToPage(block.size);
    // Stack order: the block is the one at the top.
    assert(block.address + n == m_top);
    m_top -= n;
    if (m_top == m_base) {
        // The first pages stay, zeroed, for the next block: committing and
        // decommitting them for every sector run cost a page fault per page
        // and a flush of every core's address cache per block.
        const int32_t keep = std::min(n, kKeptBytes);
        std::memset(m_base, 0, static_cast<size_t>(keep));
        if (n > keep) platform::DecommitPages(m_base + keep, static_cast<size_t>(n - keep));
        m_kept = std::max(m_kept, keep);
    } else {
        platform::DecommitPages(m_top, static_cast<size_t>(n));
    }
    block = IoBlock();
    m_lock.unlock();
}

namespace {

thread_local std::unique_ptr<CIoBufferPool> t_ownPool;

}  // namespace

CIoBufferPool& GetIoBufferPool() {
    if (t_ownPool) return *t_ownPool;
    // Never destroyed: workers that outlive a shutdown sequence still find it.
    static CIoBufferPool* pool = new CIoBufferPool();
    return *pool;
}

void UseOwnIoBufferPool() {
    if (!t_ownPool) t_ownPool = std::make_unique<CIoBufferPool>();
}
