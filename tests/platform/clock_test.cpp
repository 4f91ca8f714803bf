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

TEST(Clock, MonotonicSecondsRunOnAcrossTheWrapAndIgnoreWallClockSteps) {
    CFakeClock fake(0xFFFFF000u, 1700003600);
    platform::SetClock(&fake);
    const int64_t start = platform::MonotonicSeconds();
    fake.SetNow(1700000000);  // the wall clock steps back an hour
    fake.Advance(0x2000);     // the tick wraps
    EXPECT_EQ(platform::MonotonicSeconds() - start, 8);
    fake.SetTick(0x1000u + 3000u);  // a set tick moves on, never back
    EXPECT_EQ(platform::MonotonicSeconds() - start, 11);
    EXPECT_EQ(platform::Time(), 1700000008);
    platform::SetClock(nullptr);
    const int64_t real = platform::MonotonicSeconds();
    EXPECT_GE(platform::MonotonicSeconds(), real);
}
