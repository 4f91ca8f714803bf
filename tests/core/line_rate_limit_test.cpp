#include "core/line_rate_limit.h"

#include <gtest/gtest.h>

namespace {

TEST(LineRateLimitTest, OneLinePerKeyAPeriodAcrossTheTickWrap) {
    CLineRateLimit limit(60000);
    const uint32_t start = 0xFFFF0000u;  // the tick wraps within the minute
    EXPECT_TRUE(limit.Allow(1, start));
    EXPECT_FALSE(limit.Allow(1, start + 1));
    EXPECT_TRUE(limit.Allow(2, start + 1));  // another key has its own minute
    EXPECT_FALSE(limit.Allow(1, start + 59999));
    EXPECT_TRUE(limit.Allow(1, start + 60000));
    EXPECT_FALSE(limit.Allow(1, start + 60001));
    // Keys quiet for a period are forgotten: the table stays small.
    for (uint32_t key = 10; key < 3000; ++key) limit.Allow(key, start + 60000);
    limit.Allow(5, start + 130000);
    EXPECT_LT(limit.GetKeyCount(), 10u);
}

}  // namespace
