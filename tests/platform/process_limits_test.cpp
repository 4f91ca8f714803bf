/*
 * Checks that raising the open-file limit reaches the target or the hard limit, whichever is
 * lower, and reports the soft limit in force.
 */
#include "platform/process_limits.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

namespace {

TEST(ProcessLimits, RaisesTheSoftLimitWithinTheHardOne) {
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
    const uint64_t now = platform::RaiseOpenFileLimit(4096);
    rlimit after{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &after), 0);
    EXPECT_EQ(now, uint64_t(after.rlim_cur));
    EXPECT_GE(after.rlim_cur, std::min<rlim_t>(before.rlim_max, 4096));
    EXPECT_GE(after.rlim_cur, before.rlim_cur);  // never lowered
    // A target already met changes nothing and returns the current limit.
    EXPECT_EQ(platform::RaiseOpenFileLimit(16), now);
}

}  // namespace
