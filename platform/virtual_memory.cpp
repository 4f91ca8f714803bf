/*
 * Wraps mmap, mprotect and madvise for two kinds of memory: ranges that are reserved first and
 * then committed and decommitted in parts, and blocks usable at once. It also reads the system's
 * free memory from /proc/meminfo. No sizes are recorded here, so callers pass the length again
 * when they give memory back.
 */
#include "platform/virtual_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace platform {

size_t GetPageSize() {
    // A function-local static is initialised once even when threads race; 4096 stands in if
    // sysconf gives no answer.
    static const size_t size = [] {
        const long n = ::sysconf(_SC_PAGESIZE);
        return n > 0 ? static_cast<size_t>(n) : size_t{4096};
    }();
    return size;
}

void* ReserveAddressSpace(size_t bytes) {
    void* p = ::mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

bool CommitPages(void* address, size_t bytes) {
    // mprotect needs a page-aligned address and works on whole pages. Physical memory is taken
    // only as the pages are touched.
    return ::mprotect(address, bytes, PROT_READ | PROT_WRITE) == 0;
}

void DecommitPages(void* address, size_t bytes) {
    // Dropping the pages first returns their memory; the next commit sees zeros.
    ::madvise(address, bytes, MADV_DONTNEED);
    ::mprotect(address, bytes, PROT_NONE);
}

void ReleaseAddressSpace(void* address, size_t bytes) {
    if (address != nullptr) ::munmap(address, bytes);
}

void* AllocatePages(size_t bytes) {
    if (bytes == 0) return nullptr;
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

void FreePages(void* address, size_t bytes) {
    if (address != nullptr) ::munmap(address, bytes);
}

bool GetMemoryStatus(MemoryStatus& status) {
    // Cleared first, so that each failure return leaves zeros.
    status = MemoryStatus();
    FILE* f = std::fopen("/proc/meminfo", "re");
    if (f == nullptr) return false;
    uint64_t available = 0;
    uint64_t swapFree = 0;
    bool haveAvailable = false;
    char line[256];
    while (std::fgets(line, sizeof(line), f) != nullptr) {
        unsigned long long kib = 0;
        // The literal prefix must match before a number is stored, so other lines give no 1. A
        // value of 2048 kB becomes 2097152 bytes.
        if (std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1) {
            available = kib * 1024;
            haveAvailable = true;
        } else if (std::sscanf(line, "SwapFree: %llu kB", &kib) == 1) {
            swapFree = kib * 1024;
        }
    }
    std::fclose(f);
    // The MemAvailable line is required, while a missing SwapFree line just counts as no swap.
    if (!haveAvailable) return false;
    status.availablePhysical = available;
    status.availableCommit = available + swapFree;
    return true;
}

}  // namespace platform
