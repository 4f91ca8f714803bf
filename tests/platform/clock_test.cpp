#include "platform/clock.h"

#include <gtest/gtest.h>

using platform::CFakeClock;

TEST(Clock, FakeClockReplacesAndRestoresTheRealOne) {
    CFakeClock fake(0xFFFFFF00u, 5000);
    platform::SetClock(&fake);
    EXPECT_EQ(platform::GetTickCount(), 0xFFFFFF00u);
    fake.Advance(0x200);  // wraps like the original tick
    EXPECT_EQ(platform::GetTickCount(), 0x100u);
    // Differences across the wrap stay right in unsigned arithmetic.
    EXPECT_EQ(platform::GetTickCount() - 0xFFFFFF00u, 0x200u);
    fake.Advance(600);
    EXPECT_EQ(platform::Time(), 5001);
    platform::SetClock(nullptr);
    EXPECT_GT(platform::Time(), 1600000000);
}
