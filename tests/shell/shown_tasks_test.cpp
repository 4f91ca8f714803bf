// The task list as shown: its category, its rows over the engine's order,
// the rows to redraw, and the engine operations that walk the shown tasks.
#include "shell/shown_tasks.h"

#include <gtest/gtest.h>

#include "engine/task.h"
#include "engine/task_manager.h"
#include "tests/engine/task_fakes.h"

namespace {

using enginetest::CTaskEnvironment;

class ShownTasksTest : public ::testing::Test {
protected:
    CTaskEnvironment m_env{enginetest::TasksById::kPublished};
    CShownTasks m_shown;
    CTaskManager& Manager() { return *m_env.manager; }
    std::string Names(const std::vector<CTask*>& list) {
        std::string out;
        for (CTask* t : list) out += t->GetShowName().back();
        return out;
    }
};

TEST_F(ShownTasksTest, TheCategoryPicksTheRows) {
    m_env.AddTask('a');
    CTask* b = m_env.AddTask('b', true);
    m_env.AddTask('c');
    EXPECT_EQ(m_shown.GetCategory(), CTaskManager::kAll);
    EXPECT_EQ(m_shown.Ids().size(), 3u);
    m_shown.SetCategory(CTaskManager::kSeed);
    EXPECT_EQ(m_shown.IdAt(0), b->GetInfoHash());
    EXPECT_EQ(m_shown.IdAt(1), "");
    EXPECT_EQ(m_shown.RowOf(b->GetInfoHash()), 0);
    m_shown.SetCategory(9);  // no such list: the category stays
    EXPECT_EQ(m_shown.GetCategory(), CTaskManager::kSeed);
    // A task the engine moves into the list shows without being asked.
    CTask* d = m_env.AddTask('d', true);
    EXPECT_EQ(m_shown.RowOf(d->GetInfoHash()), 1);
    EXPECT_EQ(ShownTaskIds(), m_shown.Ids());
}

TEST_F(ShownTasksTest, PauseAllAndResumeAllFollowTheTasksNotTheRows) {
    m_env.Settings().SetInt(Setting::MaxDownloadingTask, 2);
    CTask* a = m_env.AddTask('a');
    CTask* b = m_env.AddTask('b');
    CTask* c = m_env.AddTask('c');
    CTask* d = m_env.AddTask('d');
    for (CTask* t : {a, b, c}) ASSERT_TRUE(t->Start(false));
    ASSERT_EQ(c->GetState(), CTask::kQueued);
    Manager().PauseAll(ShownTaskIds());
    for (CTask* t : {a, b, c}) EXPECT_EQ(t->GetState(), CTask::kPaused);
    // Rows move in between: the same tasks come back, d stays stopped.
    ASSERT_TRUE(m_shown.SwapRows(0, 3));
    ASSERT_TRUE(m_shown.SwapRows(1, 2));
    Manager().ResumeAll(ShownTaskIds());
    EXPECT_EQ(a->GetState(), CTask::kRunning);
    EXPECT_EQ(b->GetState(), CTask::kRunning);
    EXPECT_EQ(c->GetState(), CTask::kQueued);
    EXPECT_EQ(d->GetState(), CTask::kStopped);
}

TEST_F(ShownTasksTest, PauseAllAndResumeAllTakeOnlyTheShownTasks) {
    CTask* leech = m_env.AddTask('a');
    CTask* seed = m_env.AddTask('b', true);
    for (CTask* t : {leech, seed}) ASSERT_TRUE(t->Start(false));
    m_shown.SetCategory(CTaskManager::kSeed);
    Manager().PauseAll(ShownTaskIds());
    EXPECT_EQ(leech->GetState(), CTask::kRunning);
    EXPECT_EQ(seed->GetState(), CTask::kPaused);
    // Paused while Seed was shown, it comes back only while its list is.
    m_shown.SetCategory(CTaskManager::kLeech);
    Manager().ResumeAll(ShownTaskIds());
    EXPECT_EQ(seed->GetState(), CTask::kPaused);
}

TEST_F(ShownTasksTest, SwapKeepsCategoriesInAllOrder) {
    m_env.AddTask('a');
    m_env.AddTask('b', true);
    m_env.AddTask('c');
    EXPECT_FALSE(m_shown.SwapRows(0, 3));
    ASSERT_TRUE(m_shown.SwapRows(0, 2));
    EXPECT_EQ(Names(Manager().GetList(CTaskManager::kAll)), "cba");
    EXPECT_EQ(Names(Manager().GetList(CTaskManager::kLeech)), "ca");
    m_shown.SetCategory(CTaskManager::kLeech);
    ASSERT_TRUE(m_shown.SwapRows(0, 1));
    EXPECT_EQ(Names(Manager().GetList(CTaskManager::kLeech)), "ac");
    EXPECT_EQ(Names(Manager().GetList(CTaskManager::kAll)), "abc");
}

TEST_F(ShownTasksTest, NeedsRefreshReportsChangedRowsOnce) {
    CTask* a = m_env.AddTask('a');
    CTask* b = m_env.AddTask('b');
    const std::string idA = a->GetInfoHash();
    const std::string idB = b->GetInfoHash();
    EXPECT_TRUE(m_shown.NeedsRefresh(idA));  // every row after an add
    EXPECT_TRUE(m_shown.NeedsRefresh(idB));
    EXPECT_FALSE(m_shown.NeedsRefresh(idA));
    ASSERT_TRUE(a->Start(false));
    EXPECT_TRUE(m_shown.NeedsRefresh(idA));
    EXPECT_TRUE(m_shown.NeedsRefresh(idA));  // active rows always refresh
    EXPECT_FALSE(m_shown.NeedsRefresh(idB));
    // A priority change, a list change and the window's own mark.
    b->SetPriority(2);
    Manager().UpdateTask(b);
    EXPECT_TRUE(m_shown.NeedsRefresh(idB));
    EXPECT_FALSE(m_shown.NeedsRefresh(idB));
    ASSERT_TRUE(m_shown.SwapRows(0, 1));
    EXPECT_TRUE(m_shown.NeedsRefresh(idB));
    EXPECT_FALSE(m_shown.NeedsRefresh(idB));
    m_shown.InvalidateAll();
    EXPECT_TRUE(m_shown.NeedsRefresh(idB));
    EXPECT_FALSE(m_shown.NeedsRefresh(idB));
    // Another category: every row again.
    m_shown.SetCategory(CTaskManager::kLeech);
    EXPECT_TRUE(m_shown.NeedsRefresh(idB));
}

TEST_F(ShownTasksTest, TheSelectionNamesARowOfTheShownList) {
    m_env.AddTask('a');
    CTask* b = m_env.AddTask('b', true);
    ASSERT_EQ(g_uiSelection, &m_shown.Selection());
    EXPECT_EQ(GetSelectedTask(), nullptr);
    m_shown.SetCategory(CTaskManager::kSeed);
    g_uiSelection->taskIndex = 0;
    EXPECT_EQ(GetSelectedTask(), b);
    g_uiSelection->peerKey = std::string(20, 'x');
    EXPECT_EQ(GetSelectedPeer(), nullptr);  // no peer manager
    g_uiSelection->taskIndex = 1;
    EXPECT_EQ(GetSelectedTask(), nullptr);
}

}  // namespace
