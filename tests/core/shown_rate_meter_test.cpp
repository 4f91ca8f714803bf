#include "core/shown_rate_meter.h"

#include <gtest/gtest.h>

#include "platform/clock.h"

namespace {

// Each case runs from an ordinary tick and from one that wraps during it.
class ShownRateMeterTest : public ::testing::TestWithParam<uint32_t> {
protected:
    void SetUp() override { platform::SetClock(&m_clock); }
    void TearDown() override { platform::SetClock(nullptr); }

    // Feeds `bytesPerSecond` in 10 ms steps (the remainder carried, so the
    // bytes fed are exact) for `ms`.
    void Feed(CShownRateMeter& meter, int64_t bytesPerSecond, uint32_t ms) {
        for (uint32_t t = 0; t < ms; t += 10) {
            m_clock.Advance(10);
            m_owed += bytesPerSecond * 10;
            meter.Add(m_owed / 1000);
            m_owed %= 1000;
        }
    }

    platform::CFakeClock m_clock{GetParam()};
    int64_t m_owed = 0;
};

INSTANTIATE_TEST_SUITE_P(Ticks, ShownRateMeterTest, ::testing::Values(1000u, 0xFFFFC000u));

TEST_P(ShownRateMeterTest, SteadyFeedReadsWithinATenthAtEveryPhase) {
    constexpr int64_t kMiB = 1 << 20;
    for (int64_t rate : {1 * kMiB, 30 * kMiB, 400 * kMiB}) {
        SCOPED_TRACE(testing::Message() << "rate " << rate);
        CShownRateMeter meter;
        Feed(meter, rate, 25000);
        // Read at ten phases within a slot and across slots.
        for (int i = 0; i < 10; ++i) {
            Feed(meter, rate, 10 + 130 * i);
            const int64_t shown = meter.GetRate();
            EXPECT_GE(shown, rate * 9 / 10) << "read " << i;
            EXPECT_LE(shown, rate * 11 / 10) << "read " << i;
        }
    }
}

TEST_P(ShownRateMeterTest, StoppedFeedReadsNothingTwoSecondsAfterItsLastByte) {
    for (uint32_t offset : {0u, 10u, 50u, 90u}) {
        SCOPED_TRACE(testing::Message() << "last byte " << offset << " ms into a slot");
        CShownRateMeter meter;
        Feed(meter, 30 << 20, 25000 + offset);
        m_clock.Advance(1000);
        EXPECT_GT(meter.GetRate(), 0);  // still within the window
        m_clock.Advance(1000);
        EXPECT_EQ(meter.GetRate(), 0);
        // Long idle (no reads in between) and a new start.
        m_clock.Advance(3600 * 1000);
        EXPECT_EQ(meter.GetRate(), 0);
        Feed(meter, 1 << 20, 3000);
        EXPECT_NEAR(double(meter.GetRate()), double(1 << 20), 0.1 * (1 << 20));
    }
}

}  // namespace
