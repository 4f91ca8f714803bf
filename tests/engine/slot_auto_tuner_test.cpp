// The slot and connection limits derived from the rates, with the floors and
// the user's overrides.
#include "engine/slot_auto_tuner.h"

#include <gtest/gtest.h>

#include "tests/storage/test_settings.h"

namespace {

using Inputs = CSlotAutoTuner::Inputs;

// Checks the limits that CSlotAutoTuner::Update derives from the upload rate, the download rate
// and the number of active tasks. Upload slots come from the upload rate, connections from the
// larger rate, and the connections are then raised to floors worked out from the slots per task. A
// setting other than 0 replaces the derived value, and a maximum below its kept value is lifted to
// it. Settings must be in place before Update, since it reads them on each call.
TEST(SlotAutoTunerTest, ConstructionDefaults) {
    CSlotAutoTuner tuner;
    EXPECT_EQ(tuner.GetUploadSlotsKept(), 6);
    EXPECT_EQ(tuner.GetUploadSlotsMax(), 8);
    EXPECT_EQ(tuner.GetConnectedPeersKept(), 20);
    EXPECT_EQ(tuner.GetConnectedPeersMax(), 40);
}

TEST(SlotAutoTunerTest, UploadSlotsFromTheUploadRate) {
    storagetest::CTestSettings settings;
    // A row holds from its own rate up to the next one: 15359 still gives 3 / 5 and 15360 gives 4
    // / 8. A negative rate counts as the lowest, and the top row has no upper end.
    struct Case {
        int64_t upload;
        int32_t kept, max;
    } cases[] = {
        {0, 3, 5},        {15359, 3, 5},    {15360, 4, 8},       {20479, 4, 8}, {100000, 20, 29},
        {409599, 60, 80}, {409600, 60, 80}, {INT64_MAX, 60, 80}, {-1, 3, 5},
    };
    for (const Case& c : cases) {
        CSlotAutoTuner tuner;
        tuner.Update({c.upload, 0, 1});
        EXPECT_EQ(tuner.GetUploadSlotsKept(), c.kept) << c.upload;
        EXPECT_EQ(tuner.GetUploadSlotsMax(), c.max) << c.upload;
    }
}

TEST(SlotAutoTunerTest, ConnectionsFromTheLargerRateBeforeFloors) {
    storagetest::CTestSettings settings;
    // Four active tasks keep the slot floors at 10 / 20, below every row.
    struct Case {
        int64_t upload, download;
        int32_t kept, max;
    } cases[] = {
        {0, 0, 30, 60},     {100, 51200, 30, 55}, {51200, 100, 30, 55},
        {10240, 0, 20, 40}, {0, 200000, 40, 60},
    };
    for (const Case& c : cases) {
        CSlotAutoTuner tuner;
        tuner.Update({c.upload, c.download, 4});
        EXPECT_EQ(tuner.GetConnectedPeersKept(), c.kept) << c.upload << " " << c.download;
        EXPECT_EQ(tuner.GetConnectedPeersMax(), c.max) << c.upload << " " << c.download;
    }
}

TEST(SlotAutoTunerTest, FloorsFromTheSlotsSharedAmongTasks) {
    storagetest::CTestSettings settings;
    // 8 kept / 13 max comes from the 40960 row; the peer table is emptied so
    // only the floors remain visible (20 / 40 then).
    struct Case {
        size_t tasks;
        int32_t kept, max;
    } cases[] = {
        {1, 20, 40},  // floors 12 and 20 lie below the 20 / 40 default
        {4, 20, 40},
        {0, 20, 40},
    };
    // The row with 0 tasks also guards the sharing of slots against a division by zero.
    for (const Case& c : cases) {
        CSlotAutoTuner tuner;
        tuner.peerTable.clear();
        tuner.Update({40960, 0, c.tasks});
        ASSERT_EQ(tuner.GetUploadSlotsKept(), 8);
        ASSERT_EQ(tuner.GetUploadSlotsMax(), 13);
        EXPECT_EQ(tuner.GetConnectedPeersKept(), c.kept);
        EXPECT_EQ(tuner.GetConnectedPeersMax(), c.max);
    }
    // The floors themselves show with small rows.
    struct FloorCase {
        size_t tasks;
        int32_t slotsKept, kept, max;
    } floors[] = {
        {1, 8, 12, 20},   // 12 and 19 raised to 20
        {4, 8, 10, 20},   // 3 and 4 raised to 10 and 20
        {1, 40, 60, 60},  // 60 and 60 from the slots override
        {2, 40, 30, 30},
    };
    for (const FloorCase& f : floors) {
        CSlotAutoTuner tuner;
        // A single row of 1 / 1 lies below each floor, so the results are the floors themselves.
        tuner.peerTable = {{1, {1, 1}}};
        settings.Set(Setting::UploadSlotsKept, f.slotsKept);
        // Settings outlive a round, so both are set each time. With 40 kept, the 0 leaves the
        // maximum to the table, whose 5 is then lifted to 40.
        settings.Set(Setting::UploadSlotsMax, f.slotsKept == 8 ? 13 : 0);
        tuner.Update({0, 0, f.tasks});
        EXPECT_EQ(tuner.GetConnectedPeersKept(), f.kept) << f.tasks << " " << f.slotsKept;
        EXPECT_EQ(tuner.GetConnectedPeersMax(), f.max) << f.tasks << " " << f.slotsKept;
    }
}

TEST(SlotAutoTunerTest, SettingsOverrideAndMaxNeverBelowKept) {
    storagetest::CTestSettings settings;
    CSlotAutoTuner tuner;
    settings.Set(Setting::UploadSlotsKept, 12);
    tuner.Update({0, 0, 1});  // derived 3 / 5
    EXPECT_EQ(tuner.GetUploadSlotsKept(), 12);
    EXPECT_EQ(tuner.GetUploadSlotsMax(), 12);

    settings.Set(Setting::UploadSlotsMax, 30);
    settings.Set(Setting::ConnectedPeersKept, 70);
    tuner.Update({0, 0, 1});
    EXPECT_EQ(tuner.GetUploadSlotsMax(), 30);
    EXPECT_EQ(tuner.GetConnectedPeersKept(), 70);
    // The idle table row gives at most 60, which is lifted to the 70 kept.
    EXPECT_EQ(tuner.GetConnectedPeersMax(), 70);

    settings.Set(Setting::ConnectedPeersMax, 90);
    tuner.Update({0, 0, 1});
    EXPECT_EQ(tuner.GetConnectedPeersMax(), 90);

    // Back to 0: the tables rule again.
    settings.Set(Setting::UploadSlotsKept, 0);
    settings.Set(Setting::UploadSlotsMax, 0);
    settings.Set(Setting::ConnectedPeersKept, 0);
    settings.Set(Setting::ConnectedPeersMax, 0);
    // The same tuner is used throughout, so this also shows that no earlier override lingers in
    // it.
    tuner.Update({0, 0, 1});
    EXPECT_EQ(tuner.GetUploadSlotsKept(), 3);
    EXPECT_EQ(tuner.GetConnectedPeersKept(), 30);
}

}  // namespace
