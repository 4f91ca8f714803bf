#include "core/meter_on_first_byte.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/rate_meter.h"
#include "core/shown_rate_meter.h"
#include "platform/clock.h"

namespace {

// One row: at `at` ms after both meters were built, add `bytes` (when not 0)
// to both, then read both.
struct Step {
    uint32_t at;
    int32_t bytes;
};

// Idle first, read now and then (in and out of the period meters' second),
// then fed off the buckets' boundaries, then idle again.
const std::vector<Step> kSteps = {
    {0, 0},        {350, 0},      {1200, 0},   {1900, 0},   {2300, 0},    {4730, 0},
    {5210, 7000},  {5240, 0},     {5690, 300}, {6100, 0},   {6650, 9000}, {7020, 0},
    {8999, 0},     {9001, 12345}, {9500, 0},   {12430, 0},  {15000, 1},   {30000, 0},
    {61000, 2000}, {61999, 0},    {62001, 0},  {200000, 0},
};

class MeterOnFirstByteTest : public ::testing::TestWithParam<uint32_t> {
protected:
    void SetUp() override { platform::SetClock(&m_clock); }
    void TearDown() override { platform::SetClock(nullptr); }

    // Reads as a meter made at the same start, at every step.
    template <class Meter>
    void ExpectSameAsMade(bool scale = false) {
        m_clock.SetTick(GetParam());
        Meter made;
        CMeterOnFirstByte<Meter> late;
        if constexpr (requires(Meter & m) { m.SetScale(true); }) {
            made.SetScale(scale);
            late.SetScale(scale);
        }
        for (const Step& s : kSteps) {
            SCOPED_TRACE(testing::Message() << "at " << s.at);
            m_clock.SetTick(GetParam() + s.at);
            if (s.bytes) {
                made.Add(s.bytes);
                late.Add(s.bytes);
            }
            EXPECT_EQ(late.GetRate(), made.GetRate());
            if constexpr (requires(Meter & m) { m.GetTotal(); }) {
                EXPECT_EQ(late.GetTotal(), made.GetTotal());
            }
        }
    }

    platform::CFakeClock m_clock{GetParam()};
};

// Also from just before the 32-bit tick wraps.
INSTANTIATE_TEST_SUITE_P(Ticks, MeterOnFirstByteTest, ::testing::Values(1000u, 0xFFFFE000u));

TEST_P(MeterOnFirstByteTest, ReadsAsTheMeterMadeAtItsStart) {
    ExpectSameAsMade<CShortRateMeter>();
    ExpectSameAsMade<CShortRateMeter>(true);
    ExpectSameAsMade<CShownRateMeter>();
    ExpectSameAsMade<CLongRateMeter>();
    ExpectSameAsMade<CRateMeter>();
}

TEST_P(MeterOnFirstByteTest, ReadsNothingUntilItsFirstBytes) {
    CMeterOnFirstByte<CShortRateMeter> meter;
    meter.Add(0);
    m_clock.SetTick(GetParam() + 5000);
    EXPECT_EQ(meter.GetRate(), 0);
    EXPECT_EQ(meter.GetTotal(), 0u);
    meter.Add(-3);  // a correction is counted, as by the meter
    EXPECT_EQ(meter.GetTotal(), uint64_t(-3));
}

}  // namespace
