// The task-list row operations over a small task manager: rows that hold no
// task, the enablers in every state, and the commands' effects.
#include "shell/task_list.h"

#include <gtest/gtest.h>

#include "core/paths.h"
#include "engine/task_snapshot.h"
#include "shell/shown_tasks.h"
#include "tests/engine/task_fakes.h"

namespace {

using enginetest::CTaskEnvironment;

// The TaskList calls take no manager argument, so they work on the one that m_env publishes.
// m_shown turns an info hash into a row, and m_error collects what the calls report across a whole
// test, which lets a test end by checking that nothing set it.
class TaskListTest : public ::testing::Test {
protected:
    CTaskEnvironment m_env{enginetest::TasksById::kPublished};
    CShownTasks m_shown;
    int32_t m_error = 0;
    int32_t* Error() { return &m_error; }
};

// Rows count from 0, so with one task only row 0 is valid and every other row must be refused with
// the bad-index error.
TEST_F(TaskListTest, RowsWithoutATaskReportErrorSix) {
    m_env.AddTask('a');
    EXPECT_EQ(TaskListGetCount(), 1);
    using Op = bool (*)(int32_t, int32_t*);
    // These share one signature and can run in a loop; the operations with further arguments are
    // called one by one below.
    const Op ops[] = {
        TaskListNeedsRefresh, TaskListStop,         TaskListPause,       TaskListAnnounce,
        TaskListHashCheck,    TaskListCanStart,     TaskListCanStop,     TaskListCanPause,
        TaskListCanResume,    TaskListCanHashCheck, TaskListCanAnnounce, TaskListCanShowProperties,
    };
    // One below the first row, one past the last, and one far outside.
    for (int32_t row : {-1, 1, 99}) {
        for (Op op : ops) {
            // A fresh word for each call, so a code left by the previous operation cannot pass for
            // this one's.
            int32_t error = 0;
            EXPECT_FALSE(op(row, &error)) << row;
            EXPECT_EQ(error, kTaskListBadIndex);
        }
        int32_t error = 0;
        EXPECT_FALSE(TaskListStart(row, &error, true));
        EXPECT_FALSE(TaskListDelete(row, &error, false));
        EXPECT_FALSE(TaskListSaveTorrentAs(row, &error, m_env / "x.torrent"));
        EXPECT_FALSE(TaskListSetPriority(row, &error, 1));
        EXPECT_FALSE(TaskListSetCatalog(row, &error, "c"));
        EXPECT_EQ(error, kTaskListBadIndex);
        TaskSnapshot snapshot;
        // A marker value: a refused GetInfo must leave the caller's snapshot as it was.
        snapshot.ShowName = "untouched";
        EXPECT_FALSE(TaskListGetInfo(CTaskManager::kAll, row, snapshot, &error));
        EXPECT_EQ(snapshot.ShowName, "untouched");
    }
    EXPECT_FALSE(FileExists(m_env / "x.torrent"));
    // The word is never reset by a call that succeeds.
    m_error = kTaskListBadIndex;
    EXPECT_TRUE(TaskListCanStart(0, Error()));
    EXPECT_EQ(m_error, kTaskListBadIndex);
    EXPECT_EQ(TaskListGetCount(), 1);
}

// Brings six tasks into six different states, then compares the seven enablers of each with a row
// of a truth table.
TEST_F(TaskListTest, EnablersFollowStateAndCheck) {
    // With one download slot, running takes it and queued has to wait.
    m_env.Settings().SetInt(Setting::MaxDownloadingTask, 1);
    CTask* stopped = m_env.AddTask('a');
    CTask* running = m_env.AddTask('b');
    CTask* paused = m_env.AddTask('c', true);
    CTask* queued = m_env.AddTask('d');
    CTask* checking = m_env.AddTask('e');
    CTask* checkQueued = m_env.AddTask('f');
    ASSERT_TRUE(running->Start(false));
    ASSERT_TRUE(paused->Start(false));
    ASSERT_TRUE(paused->Pause());
    ASSERT_TRUE(queued->Start(false));
    // The order matters: the first check starts at once and the second waits behind it, which
    // gives the two check substates.
    ASSERT_TRUE(checking->StartHashCheck());
    ASSERT_TRUE(checkQueued->StartHashCheck());
    ASSERT_EQ(queued->GetState(), CTask::kQueued);
    ASSERT_EQ(checking->GetSubState(), CTask::kChecking);
    ASSERT_EQ(checkQueued->GetSubState(), CTask::kCheckQueued);

    // Start, Stop, Pause, Resume, HashCheck, Announce, ShowProperties.
    const struct {
        CTask* task;
        // One digit per enabler, in the order above. "1101001" for paused reads: start, stop,
        // resume and properties allowed; pause, hash check and announce not. A task under check,
        // or waiting for one, allows only start and stop.
        const char* expected;
    } cases[] = {
        {stopped, "1000101"}, {running, "0110011"},  {paused, "1101001"},
        {queued, "1110001"},  {checking, "1100000"}, {checkQueued, "1100000"},
    };
    for (const auto& c : cases) {
        const int32_t row = m_shown.RowOf(c.task->GetInfoHash());
        ASSERT_GE(row, 0);
        std::string got;
        // Must keep the order of the digits in expected, since the answers are joined by position.
        for (auto can : {TaskListCanStart, TaskListCanStop, TaskListCanPause, TaskListCanResume,
                         TaskListCanHashCheck, TaskListCanAnnounce, TaskListCanShowProperties}) {
            got += can(row, Error()) ? '1' : '0';
        }
        EXPECT_EQ(got, c.expected) << c.task->GetShowName();
    }
    // A disabled command on a valid row is a plain false, not an error.
    EXPECT_EQ(m_error, 0);
}

TEST_F(TaskListTest, CommandsReachTheTaskAndTheManager) {
    m_env.Settings().SetInt(Setting::MaxDownloadingTask, 1);
    CTask* a = m_env.AddTask('a');
    CTask* b = m_env.AddTask('b');
    CTask* c = m_env.AddTask('c');
    // Looks the row up anew for each command, so no test line depends on a row number staying the
    // same.
    auto row = [&](CTask* t) { return m_shown.RowOf(t->GetInfoHash()); };

    ASSERT_TRUE(TaskListStart(row(a), Error(), false));
    // a holds the only slot, so a normal start leaves b queued.
    ASSERT_TRUE(TaskListStart(row(b), Error(), false));
    EXPECT_EQ(b->GetState(), CTask::kQueued);
    // Start-now takes a queued task past the limit; a start saves the list.
    EXPECT_TRUE(TaskListStart(row(b), Error(), true));
    EXPECT_EQ(b->GetState(), CTask::kRunning);
    EXPECT_TRUE(FileExists(m_env.Settings().GetString(Setting::VarnowenDownloadsFile)));

    EXPECT_TRUE(TaskListPause(row(a), Error()));
    EXPECT_EQ(a->GetState(), CTask::kPaused);
    EXPECT_TRUE(TaskListStop(row(a), Error()));
    EXPECT_EQ(a->GetState(), CTask::kStopped);
    // Refused because a was stopped just above; the error word stays 0, which tells a refusal by
    // state from a bad row.
    EXPECT_FALSE(TaskListAnnounce(row(a), Error()));  // not running
    EXPECT_EQ(m_error, 0);

    EXPECT_TRUE(TaskListSetPriority(row(c), Error(), 2));
    EXPECT_EQ(c->GetPriority(), 2);
    EXPECT_TRUE(TaskListSetCatalog(row(c), Error(), "Films"));
    EXPECT_EQ(c->GetCatalog(), "Films");
    TaskSnapshot snapshot;
    // Reads the changes back through the snapshot as well, which must agree with the task itself.
    ASSERT_TRUE(TaskListGetInfo(CTaskManager::kAll, row(c), snapshot, Error()));
    EXPECT_EQ(snapshot.ShowName, "task c");
    EXPECT_EQ(snapshot.Catalog, "Films");
    EXPECT_EQ(snapshot.Priority, 2);

    const std::string copy = m_env / "saved.torrent";
    EXPECT_TRUE(TaskListSaveTorrentAs(row(c), Error(), copy));
    EXPECT_TRUE(FileExists(copy));

    // A marked row that is not active needs one refresh; an active one always.
    m_shown.InvalidateAll();
    // Asking uses up the mark: c is stopped, so the second call answers false, while b is running
    // and answers true both times.
    EXPECT_TRUE(TaskListNeedsRefresh(row(c), Error()));
    EXPECT_FALSE(TaskListNeedsRefresh(row(c), Error()));
    EXPECT_TRUE(TaskListNeedsRefresh(row(b), Error()));
    EXPECT_TRUE(TaskListNeedsRefresh(row(b), Error()));

    EXPECT_TRUE(TaskListDelete(row(c), Error(), false));
    EXPECT_EQ(TaskListGetCount(), 2);
    EXPECT_EQ(m_error, 0);
}

// All three tasks get the same peer rates, so any zero in a snapshot comes from the task's state
// and not from its peers.
TEST_F(TaskListTest, SnapshotRatesOnlyWhileTransferring) {
    CTask* leech = m_env.AddTask('a');
    CTask* seed = m_env.AddTask('b', true);
    CTask* paused = m_env.AddTask('c');
    for (CTask* t : {leech, seed, paused}) {
        ASSERT_TRUE(t->Start(false));
        m_env.Peers(t)->downloadRate = 5000;
        m_env.Peers(t)->uploadRate = 700;
    }
    // Paused only after the rates are set: the peers still report 5000 and 700, yet the snapshot
    // must show 0 for both.
    ASSERT_TRUE(paused->Pause());
    // A seed shows its upload rate only, a paused task neither.
    const struct {
        CTask* task;
        int32_t down, up;
    } cases[] = {{leech, 5000, 700}, {seed, 0, 700}, {paused, 0, 0}};
    for (const auto& c : cases) {
        TaskSnapshot s;
        const int32_t row = m_env.manager->IndexOf(CTaskManager::kAll, c.task);
        ASSERT_TRUE(TaskListGetInfo(CTaskManager::kAll, row, s, Error()));
        EXPECT_EQ(s.DownloadRate, c.down) << s.ShowName;
        EXPECT_EQ(s.UploadRate, c.up) << s.ShowName;
    }
}

}  // namespace
