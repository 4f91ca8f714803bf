/*
 * Runs the announce scheduler on a fake clock: reuse of a stored announce key, the limits on
 * ticking and bulk reannouncing, and the sending of stop requests. The timing tests announce a
 * start, empty the announce log and count what later calls add. Stop requests go through static
 * scheduler calls, so the last test clears its factory when done.
 */
#include "engine/tracker_scheduler.h"

#include <gtest/gtest.h>

#include "tests/engine/tracker_fakes.h"

namespace {

using TrackerSchedulerTest = CTrackerFixture;

TEST_F(TrackerSchedulerTest, KeyKeptWithinTwoHoursOfLastExit) {
    struct Row {
        int64_t exitAgo;  // seconds before now; INT64_MIN: never exited
        bool kept;
    };
    // Exactly 7200 seconds still counts as within the limit, 7201 does not. The -50 row puts the
    // last exit 50 seconds in the future and the key is still kept.
    const Row rows[] = {{7200, true}, {7201, false}, {-50, true}, {INT64_MIN, false}};
    for (const Row& row : rows) {
        settings.SetInt(Setting::LastTrackerKey, 12345);
        settings.SetInt64(Setting::LastExitTime,
                          row.exitAgo == INT64_MIN ? 0 : clock.Now() - row.exitAgo);
        CTrackerScheduler s;
        s.LoadKey();
        if (row.kept) {
            EXPECT_EQ(s.GetAnnounceKey(), 12345) << row.exitAgo;
        } else {
            // Demands only that the key in use is also the stored one, not that it differs from
            // 12345.
            EXPECT_EQ(settings.GetInt(Setting::LastTrackerKey), s.GetAnnounceKey());
        }
        EXPECT_GE(s.GetAnnounceKey(), 0);
        EXPECT_LE(s.GetAnnounceKey(), 32767);
    }
}

TEST_F(TrackerSchedulerTest, TickChecksEvery4000Ms) {
    CTrackerManager m(task);
    m.AddUrl("http://a/", "", false, false);
    m.ResetTiers();
    m.Announce(kEventStarted);
    factory.log.announces.clear();
    clock.Advance(11000);
    scheduler.lastTick = clock.TickCount();
    clock.Advance(4000);
    scheduler.Tick();
    EXPECT_TRUE(factory.log.announces.empty());
    clock.Advance(1);
    scheduler.Tick();
    EXPECT_EQ(factory.log.announces.size(), 1u);
}

TEST_F(TrackerSchedulerTest, ReannounceAllAtMostEvery301Seconds) {
    CTrackerManager m(task);
    m.AddUrl("http://a/", "", false, false);
    m.ResetTiers();
    m.Announce(kEventStarted);
    factory.log.announces.clear();
    scheduler.ReannounceAll();
    // The clock takes milliseconds: the call at 300 seconds adds nothing, the one at 301 does.
    clock.Advance(300000);
    scheduler.ReannounceAll();
    EXPECT_EQ(factory.log.announces.size(), 1u);
    clock.Advance(1000);
    scheduler.ReannounceAll();
    EXPECT_EQ(factory.log.announces.size(), 2u);
    EXPECT_EQ(m.status, "Connecting Tracker,waiting for response");
}

struct FakeStop : IStopAnnounceRequest {
    // Static because the scheduler gets each request from the factory, which leaves the test no
    // object to look at.
    static inline std::vector<std::string> sent;
    static inline bool finish = false;
    bool Send(const std::string& url) override {
        sent.push_back(url);
        return true;
    }
    bool IsFinished() const override { return finish; }
};

TEST_F(TrackerSchedulerTest, StopRequestsOutliveTasksAndTheWaitIsBounded) {
    CTrackerScheduler::SetStopRequestFactory([] { return std::make_unique<FakeStop>(); });
    FakeStop::sent.clear();
    FakeStop::finish = false;
    CTrackerScheduler::QueueStopUrl("http://a/?event=stopped");
    CTrackerScheduler::FlushStopUrls();
    EXPECT_EQ(FakeStop::sent.size(), 1u);
    EXPECT_EQ(CTrackerScheduler::StopRequestCount(), 1u);

    int rounds = 0;
    // The request never finishes here, so only the time limit can end the wait, and fake time
    // moves only through this callback.
    CTrackerScheduler::WaitForStopAnnounces([&](int timeoutMs) {
        ++rounds;
        clock.Advance(static_cast<uint32_t>(timeoutMs));
    });
    EXPECT_GE(rounds, 120);
    EXPECT_LE(rounds, 121);
    EXPECT_EQ(CTrackerScheduler::StopRequestCount(), 0u);

    CTrackerScheduler::QueueStopUrl("http://b/?event=stopped");
    CTrackerScheduler::FlushStopUrls();
    rounds = 0;
    CTrackerScheduler::WaitForStopAnnounces([&](int) {
        ++rounds;
        FakeStop::finish = true;
    });
    EXPECT_EQ(rounds, 1);
    CTrackerScheduler::WaitForStopAnnounces([&](int) { ++rounds; });  // nothing left
    EXPECT_EQ(rounds, 1);
    CTrackerScheduler::SetStopRequestFactory(nullptr);
}

}  // namespace
