#pragma once
// The I/O buffer arena: 10 MiB of address space reserved once, from which the
// disk files take the page-aligned bounce blocks that direct I/O needs when a
// caller's memory is not aligned (or when a write is read back to compare).
//
// Invariant: at most one block is out at any time. Commit takes the arena
// lock and keeps it until Release, so blocks leave and return in stack order
// and the commit top is the base whenever no block is out. A disk file takes
// its own lock before the arena's and never asks for a second block before
// giving back the first; requests larger than the arena are cut into chunks
// by the caller (GetReservedSize).
#include <cstddef>
#include <cstdint>
#include <mutex>

// A block of the arena. No address: the request failed.
struct IoBlock {
    int32_t size = 0;
    uint8_t* address = nullptr;
};

class CIoBufferPool {
public:
    static constexpr int32_t kArenaSize = 10485760;
    // Pages at the base of the arena that stay committed between blocks
    // (zeroed when a block goes back), enough for one piece of 4 MiB.
    static constexpr int32_t kKeptBytes = 4198400;

    // Reserves the range; an arena whose reservation failed has size 0 and
    // refuses every request.
    CIoBufferPool();
    ~CIoBufferPool();
    CIoBufferPool(const CIoBufferPool&) = delete;
    CIoBufferPool& operator=(const CIoBufferPool&) = delete;

    bool IsValid() const { return m_base != nullptr && m_reservedSize > 0; }
    int32_t GetReservedSize() const { return m_reservedSize; }
    // Bytes of the block that is out (0 while none is).
    int32_t GetCommittedSize() const;

    // Takes the arena lock and commits `bytes` rounded up to pages. On success
    // the lock stays held until Release. On failure (invalid arena, not
    // enough room left, commit refused) the lock is left and the block has no
    // address.
    IoBlock Commit(int32_t bytes);
    IoBlock Acquire(int32_t bytes) { return Commit(bytes); }
    // Gives the block back (beyond the kept pages it is decommitted) and
    // leaves the lock; a block without an address does nothing.
    void Release(IoBlock& block);

private:
    std::mutex m_lock;
    uint8_t* m_base = nullptr;
    uint8_t* m_top = nullptr;
    int32_t m_reservedSize = 0;
    // Committed pages kept at the base while no block is out.
    int32_t m_kept = 0;
};

// The process's arena, reserved at first use. It is kept until the process
// ends, so no worker can ever hold a block of an arena that is gone. A thread
// that took one of its own (UseOwnIoBufferPool) gets that one.
CIoBufferPool& GetIoBufferPool();
// From now until it ends, the calling thread takes its blocks from an arena
// of its own: the disk-write worker's threads, which write side by side.
void UseOwnIoBufferPool();

// The value rounded up to a multiple of the page size.
int32_t RoundUpToPage(int32_t bytes);

// A block that goes back to its arena when it leaves scope.
class CIoBlockGuard {
public:
    CIoBlockGuard(CIoBufferPool& pool, int32_t bytes)
        : m_pool(pool), m_block(pool.Acquire(bytes)) {}
    ~CIoBlockGuard() { m_pool.Release(m_block); }
    CIoBlockGuard(const CIoBlockGuard&) = delete;
    CIoBlockGuard& operator=(const CIoBlockGuard&) = delete;

    uint8_t* Data() const { return m_block.address; }
    explicit operator bool() const { return m_block.address != nullptr; }

private:
    CIoBufferPool& m_pool;
    IoBlock m_block;
};
