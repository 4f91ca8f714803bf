#include "core/rate_meter.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/clock.h"

namespace {

constexpr int64_t kNoRead = -1;

// One row: at `at` ms after the meter was built, add `bytes` (when not 0),
// then read the rate and expect `rate` (unless kNoRead).
struct Step {
    uint32_t at;
    int32_t bytes;
    int64_t rate;
};

// Every scenario runs twice: from an ordinary tick and from one just before
// the 32-bit tick wraps, which must make no difference.
class RateMeterTest : public ::testing::TestWithParam<uint32_t> {
protected:
    void SetUp() override { platform::SetClock(&m_clock); }
    void TearDown() override { platform::SetClock(nullptr); }

    template <typename Meter>
    void Run(Meter& meter, const std::vector<Step>& steps) {
        for (const Step& s : steps) {
            SCOPED_TRACE(testing::Message() << "at " << s.at);
            m_clock.SetTick(m_start + s.at);
            if (s.bytes) meter.Add(s.bytes);
            if (s.rate != kNoRead) {
                EXPECT_EQ(meter.GetRate(), s.rate);
            }
        }
    }

    // Adds `bytes` once per period, `count` times, starting at `from`.
    static std::vector<Step> Fill(uint32_t from, uint32_t period, int count, int32_t bytes) {
        std::vector<Step> steps;
        for (int i = 0; i < count; ++i) steps.push_back({from + i * period, bytes, kNoRead});
        return steps;
    }

    template <typename Meter>
    Meter Make() {
        m_clock.SetTick(m_start);
        return Meter();
    }

    uint32_t m_start = GetParam();
    platform::CFakeClock m_clock{GetParam()};
};

INSTANTIATE_TEST_SUITE_P(Ticks, RateMeterTest, ::testing::Values(1000u, 0xFFFF0000u));

TEST_P(RateMeterTest, NewMeterShowsNothingUntilTheBucketMoves) {
    auto meter = Make<CRateMeter>();
    Run(meter, {
                   {0, 0, 0},
                   {500, 5000, 0},      // cached: not yet a second since building
                   {1500, 0, 0},        // computed, but bucket 0 does not count
                   {2000, 0, 0},        // cached again
                   {2600, 0, 112},      // 5000 x 20 / 445 / 2
                   {3000, 90000, 112},  // within 999 ms of the last computation
                   {3599, 0, 112},
               });
    EXPECT_EQ(meter.GetTotal(), 95000u);
}

TEST_P(RateMeterTest, EvenHistoryGivesItsMeanWhateverTheWeights) {
    auto meter = Make<CRateMeter>();
    Run(meter, Fill(0, 2000, 30, 1000));
    Run(meter, {{60000, 0, 500}});
    // 29 idle periods leave the oldest 1000 bytes (weight 10); 31 clear it.
    Run(meter, {{60000 + 29 * 2000, 0, 11}, {60000 + 31 * 2000, 0, 0}});

    auto longMeter = Make<CLongRateMeter>();
    Run(longMeter, Fill(0, 4000, 30, 1000));
    Run(longMeter, {{120000, 0, 250}, {120000 + 31 * 4000, 0, 0}});
}

TEST_P(RateMeterTest, PeriodsKeepTheirPlaceAcrossLateShifts) {
    auto meter = Make<CRateMeter>();
    // The shift at 3900 moves one period, which began at 2000; 5800 lies in
    // the period from 4000.
    Run(meter, {{0, 1000, kNoRead}, {3900, 2000, kNoRead}, {5800, 4000, kNoRead}});
    // At 5900 bucket 1 = 2000 (weight 20), bucket 2 = 1000 (weight 19).
    Run(meter, {{5900, 0, (2000 * 20 + 1000 * 19) / 445 / 2}});
}

TEST_P(RateMeterTest, ShortMeterWeighsTheRunningSecond) {
    auto meter = Make<CShortRateMeter>();
    Run(meter, {
                   {50, 2700, kNoRead}, {99, 0, 7 * 10 * 2700 / 270},  // only slot 0, c = 0
               });

    // Slots 0 and 9: weights 4 and 1 of 22, the running second weighs 16.
    auto second = Make<CShortRateMeter>();
    Run(second, {{0, 1000, kNoRead}, {950, 1000, kNoRead}, {999, 0, 16 * 5000 * 10 / 22 / 279}});
}

TEST_P(RateMeterTest, ShortMeterHistoryAndScale) {
    auto meter = Make<CShortRateMeter>();
    Run(meter, Fill(0, 1000, 20, 1000));
    Run(meter, {{20000, 0, 263 * 1000 / 270}, {20000 + 21000, 0, 0}});

    // 33750 bytes in second 1 (weight 16) make 2000; scaled, 2100.
    auto scaled = Make<CShortRateMeter>();
    scaled.SetScale(true);
    Run(scaled, {{0, 33750, kNoRead}, {1000, 0, 2100}});
    auto plain = Make<CShortRateMeter>();
    Run(plain, {{0, 33750, kNoRead}, {1000, 0, 2000}});
}

TEST_P(RateMeterTest, BigBucketsDoNotOverflow) {
    auto meter = Make<CRateMeter>();
    Run(meter, Fill(0, 2000, 30, INT32_MAX));
    Run(meter, {{60000, 0, INT32_MAX / 2}});
    EXPECT_EQ(meter.GetTotal(), 30ull * INT32_MAX);

    auto shortMeter = Make<CShortRateMeter>();
    Run(shortMeter, Fill(0, 1000, 20, INT32_MAX));
    Run(shortMeter, {{20000, 0, 263ll * INT32_MAX / 270}});
}

// A shown rate falls to 0 within its meter's window of the last byte,
// however often the view reads it: the title and the task rows read the
// short meter every second (the timer runs when more than 1000 ms passed,
// so about every 1100 ms), the peer rows the 2-second meter, and the
// engine's 100 ms tick reads some meters ten times a second.
class RateMeterFalls : public ::testing::TestWithParam<uint32_t> {
protected:
    void SetUp() override { platform::SetClock(&m_clock); }
    void TearDown() override { platform::SetClock(nullptr); }

    // Feeds 836 KiB/s in blocks for 60 s while reading every `every` ms,
    // then reads on: the ms from the last byte to the first 0.
    template <typename Meter>
    uint32_t MsToZero(Meter& meter) {
        const uint32_t every = GetParam();
        uint32_t t = 0, nextRead = 0;
        for (; t < 60000; t += 20) {
            m_clock.Advance(20);
            meter.Add(836 * 1024 / 50);
            if (t >= nextRead) {
                meter.GetRate();
                nextRead += every;
            }
        }
        const uint32_t last = t;
        while (t < last + 300000) {
            m_clock.Advance(every);
            t += every;
            if (meter.GetRate() == 0) return t - last;
        }
        return UINT32_MAX;
    }
    platform::CFakeClock m_clock{5000};
};

INSTANTIATE_TEST_SUITE_P(ReadEvery, RateMeterFalls, ::testing::Values(100u, 1000u, 1100u, 1900u));

TEST_P(RateMeterFalls, EachMeterShowsNothingOnceItsWindowHasPassed) {
    CShortRateMeter shortMeter;
    shortMeter.SetScale(true);
    // 21 one-second buckets; a read may come up to one interval late.
    EXPECT_LE(MsToZero(shortMeter), 21000 + GetParam()) << "short meter";
    CRateMeter meter;
    EXPECT_LE(MsToZero(meter), 62000 + GetParam()) << "2-second meter";
    CLongRateMeter longMeter;
    EXPECT_LE(MsToZero(longMeter), 124000 + GetParam()) << "4-second meter";
}

// A young link (or run) counts what it moved since it came up; once the
// meter has seen its window, the meter alone.
TEST(YoungLinkRate, CountsThePaceSinceTheStartUntilTheMeterHasSeenItsWindow) {
    const struct {
        int64_t meter;
        uint64_t moved;
        uint32_t upMs, youngMs;
        int64_t rate;
    } cases[] = {
        {4000, 480000, 10000, kYoungLinkMs, 48000},   // the meter reads a tenth
        {50000, 480000, 10000, kYoungLinkMs, 50000},  // the meter's higher
        {4000, 48000, 200, kYoungLinkMs, 48000},      // under a second counts as one
        {4000, 480000, 60000, kYoungLinkMs, 4000},    // a minute up: the meter
        {4000, 4800000, 100000, CLongRateMeter::kWindowMs, 48000},
        {4000, 4800000, 120000, CLongRateMeter::kWindowMs, 4000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.upMs << " ms up");
        EXPECT_EQ(YoungLinkRate(c.meter, c.moved, c.upMs, c.youngMs), c.rate);
    }
    EXPECT_EQ(CLongRateMeter::kWindowMs, 120000u);
}

// A budget in debt has room again after exactly the time it names: one
// millisecond earlier Allows still says no.
TEST(RateBudgetTest, TheWaitForRoomEndsWhereAllowsSaysYes) {
    platform::CFakeClock clock{5000};
    platform::SetClock(&clock);
    struct Row {
        int64_t limit;
        int64_t spent;
        uint32_t wait;
    } rows[] = {{102400, 0, 1}, {102400, 10240, 101}, {1000, 1, 2}, {4000, 3000, 751}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.spent);
        CRateBudget budget;
        clock.Advance(1000);
        ASSERT_TRUE(budget.Allows(r.limit));
        EXPECT_EQ(budget.GetMsUntilRoom(r.limit), 0u);  // it has room
        budget.Spend(budget.GetTokens() + r.spent);     // r.spent owed
        EXPECT_EQ(budget.GetMsUntilRoom(r.limit), r.wait);
        EXPECT_EQ(budget.GetMsUntilRoom(0), 0u);
        clock.Advance(r.wait - 1);
        EXPECT_FALSE(budget.Allows(r.limit));
        clock.Advance(1);
        EXPECT_TRUE(budget.Allows(r.limit));
    }
    platform::SetClock(nullptr);
}

}  // namespace
