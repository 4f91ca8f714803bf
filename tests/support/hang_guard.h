#pragma once
// A wait's real-time bound only guards against a hang. When it runs out the
// failure says so, so that it is never read as a verdict on the behaviour.
#include <gtest/gtest.h>

namespace testsupport {

inline ::testing::AssertionResult Awaited(bool met, int boundMs) {
    if (met) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "hang guard: the awaited event did not come within " << boundMs << " ms";
}

}  // namespace testsupport
