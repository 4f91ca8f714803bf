#pragma once
// An operator new for test binaries that fails on a chosen allocation made
// while the download list loads (on the loading thread only), so that a test
// meets the failure where the program really allocates. Linked into a binary
// from tests/support/failing_allocator.cpp; unarmed it only counts nothing.

namespace testsupport {

// From now on, the nth allocation (counting from 1) during a list load
// throws std::bad_alloc; the count starts again at 0. 0 disarms; a huge n
// only counts.
void FailNthListLoadAllocation(long n);
// The allocations counted since the last arming.
long ListLoadAllocations();

}  // namespace testsupport
