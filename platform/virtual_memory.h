#pragma once
// Address space and pages straight from the system, for the piece storage's
// buffers: a range reserved without access and committed page by page (the
// I/O buffer arena), whole page-aligned allocations (page buffers), and the
// free memory the disk cache sizes itself by.
#include <cstddef>
#include <cstdint>

namespace platform {

// The system page size, read once.
size_t GetPageSize();

// Reserves `bytes` of address space that cannot be touched until committed;
// nullptr when refused. Nothing is charged against memory until committed.
void* ReserveAddressSpace(size_t bytes);
// Makes [address, address + bytes) readable and writable. False when refused.
bool CommitPages(void* address, size_t bytes);
// Gives the pages' memory back and makes them inaccessible again; the range
// stays reserved.
void DecommitPages(void* address, size_t bytes);
void ReleaseAddressSpace(void* address, size_t bytes);

// Fresh, zeroed, page-aligned memory of `bytes` (a multiple of the page
// size); nullptr when refused. Returned whole with FreePages.
void* AllocatePages(size_t bytes);
void FreePages(void* address, size_t bytes);

struct MemoryStatus {
    // Memory the system can hand out without swapping.
    uint64_t availablePhysical = 0;
    // What can still be committed: available memory plus free swap.
    uint64_t availableCommit = 0;
};
// False (and zeros) when the system cannot be asked.
bool GetMemoryStatus(MemoryStatus& status);

}  // namespace platform
