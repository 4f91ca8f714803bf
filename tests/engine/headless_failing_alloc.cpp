// halvern-headless with the failing allocator armed from
// $HALVERN_FAIL_LIST_ALLOCATION (the allocation of the list load to fail).
#include <cstdlib>

#include "tests/support/failing_allocator.h"

namespace {

const bool g_armed = [] {
    const char* n = std::getenv("HALVERN_FAIL_LIST_ALLOCATION");
    if (n) testsupport::FailNthListLoadAllocation(std::atol(n));
    return n != nullptr;
}();

}  // namespace
