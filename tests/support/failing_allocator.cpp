/*
 * Replaces the global operators new and delete of the binary with ones built on malloc and free.
 * Every form of new goes through Allocate, which asks Allowed; a refusal becomes std::bad_alloc,
 * or null in the nothrow forms.
 */
#include "tests/support/failing_allocator.h"

#include <atomic>
#include <cstdlib>
#include <new>

#include "engine/task_manager.h"

namespace {

std::atomic<long> g_failAt{0};
std::atomic<long> g_count{0};

// False when this allocation is the one to fail.
bool Allowed() {
    // Disarmed, or outside a list load, an allocation passes without being counted.
    if (g_failAt.load(std::memory_order_relaxed) == 0 || !IsLoadingDownloadList()) return true;
    // Only an exact match fails, so the allocations after the nth succeed again.
    return ++g_count != g_failAt.load(std::memory_order_relaxed);
}

void* Allocate(std::size_t size) {
    if (!Allowed()) return nullptr;
    // malloc(0) may return null, which would look like a failure.
    return std::malloc(size ? size : 1);
}

}  // namespace

namespace testsupport {

void FailNthListLoadAllocation(long n) {
    g_count = 0;
    g_failAt = n;
}

long ListLoadAllocations() {
    return g_count;
}

}  // namespace testsupport

void* operator new(std::size_t size) {
    if (void* p = Allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    if (void* p = Allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
