// The task list's refresh over the engine: it reads the shown tasks by id
// through its own reader and draws again only the rows and cells whose
// figures moved, the rows marked for redrawing, and the rows whose task
// changed (another category, a task gone or come).
#include <gtest/gtest.h>

#include "core/language.h"
#include "engine/task.h"
#include "engine/task_api.h"
#include "engine/task_manager.h"
#include "shell/shown_tasks.h"
#include "shell/task_list_presenter.h"
#include "tests/engine/task_fakes.h"

namespace {

using enginetest::CTaskEnvironment;

class NoNavigatorHost : public ITaskListHost {
public:
    void PostUpdateAllViews() override {}
    void OpenAddress(const std::string&) override {}
    void OpenFolder(const std::string&) override {}
    bool AskOkCancel(const std::string&) override { return true; }
    bool HasNavigator() override { return false; }
    bool AcceptsCatalog(const std::string&) override { return true; }
};

constexpr uint32_t kAll = TaskListRedraw::kAllCells;

uint32_t Cell(int column) {
    return 1u << column;
}

class TaskListRefreshTest : public ::testing::Test {
protected:
    void SetUp() override { ResetLanguageTablesForTest(); }

    // The last letter of each row's name, in row order.
    std::string Rows() const {
        std::string out;
        for (const TaskListRow& r : m_list.GetRows()) out += r.cells[0].back();
        return out;
    }
    // Each row holds the id of the shown task at its index.
    void ExpectRowsOnTheirTasks() {
        for (const TaskListRow& r : m_list.GetRows())
            EXPECT_EQ(r.taskId, m_shown.IdAt(r.taskIndex)) << r.cells[0];
    }

    CTaskEnvironment m_env{enginetest::TasksById::kPublished};
    CShownTasks m_shown;
    CEngineTaskListOps m_ops;
    NoNavigatorHost m_host;
    CTaskListPresenter m_list{m_ops, m_host};
};

}  // namespace

TEST_F(TaskListRefreshTest, OnlyTheCellsThatMovedAreDrawnAgain) {
    m_env.AddTask('a');
    CTask* b = m_env.AddTask('b');
    CTask* c = m_env.AddTask('c');
    EXPECT_EQ(m_list.RefreshCells(),
              (std::vector<TaskListRedraw>{{0, kAll}, {1, kAll}, {2, kAll}}));
    EXPECT_TRUE(m_list.RefreshCells().empty()) << "idle tasks, nothing moved";

    ASSERT_TRUE(tasks::Succeeded(tasks::SetPriority(b->GetInfoHash(), 0)));
    EXPECT_EQ(m_list.RefreshCells(), (std::vector<TaskListRedraw>{{1, Cell(10)}}));
    EXPECT_EQ(m_list.GetRows()[1].cells[10], TaskPriorityText(0));
    EXPECT_TRUE(m_list.RefreshCells().empty());

    // A running task is read every time; its row is drawn only where its
    // figures moved: the state now, not the size or the priority.
    ASSERT_TRUE(c->Start(false));
    const std::vector<TaskListRedraw> started = m_list.RefreshCells();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].taskIndex, 2);
    EXPECT_TRUE(started[0].cells & Cell(9)) << started[0].cells;
    EXPECT_FALSE(started[0].cells & (Cell(1) | Cell(10))) << started[0].cells;
    EXPECT_NE(m_list.GetRows()[2].cells[9], LanguageText(TextKey::TorrentStatus_Stop));
    EXPECT_TRUE(m_list.RefreshCells().empty()) << "running, but no figure moved";

    // Marked rows are drawn whole.
    m_shown.InvalidateAll();
    EXPECT_EQ(m_list.RefreshCells(),
              (std::vector<TaskListRedraw>{{0, kAll}, {1, kAll}, {2, kAll}}));
}

TEST_F(TaskListRefreshTest, CategoriesRemovedAndNewTasksShowTheirOwnRows) {
    m_env.AddTask('a');
    CTask* b = m_env.AddTask('b', true);
    m_env.AddTask('c');
    m_list.Refresh();
    EXPECT_EQ(Rows(), "abc");

    m_shown.SetCategory(CTaskManager::kSeed);
    EXPECT_EQ(m_list.RefreshCells(), (std::vector<TaskListRedraw>{{0, kAll}}));
    EXPECT_EQ(Rows(), "b");
    m_shown.SetCategory(CTaskManager::kLeech);
    m_list.Refresh();
    EXPECT_EQ(Rows(), "ac");
    ExpectRowsOnTheirTasks();
    m_shown.SetCategory(CTaskManager::kAll);
    m_list.Refresh();
    EXPECT_EQ(Rows(), "abc");

    // b goes: c's row moves up a place and shows c whole; the last row goes.
    tasks::Delete(b->GetInfoHash(), false);
    EXPECT_EQ(m_list.RefreshCells(), (std::vector<TaskListRedraw>{{1, kAll}}));
    EXPECT_EQ(Rows(), "ac");
    ExpectRowsOnTheirTasks();

    // A new task comes at the end, drawn whole; the others stay as drawn.
    m_env.AddTask('d');
    EXPECT_EQ(m_list.RefreshCells(), (std::vector<TaskListRedraw>{{2, kAll}}));
    EXPECT_EQ(Rows(), "acd");
    ExpectRowsOnTheirTasks();
    EXPECT_TRUE(m_list.RefreshCells().empty());
}

// After a restart the first rows (what the window paints at once, before any
// refresh tick) show the priority the user chose in the last run.
TEST(TaskListFirstRowsTest, ChosenPriorityIsShownFromTheFirstRowsAfterARestart) {
    ResetLanguageTablesForTest();
    CTaskEnvironment env{enginetest::TasksById::kPublished};
    env.AddTask('a');
    CTask* b = env.AddTask('b');
    ASSERT_TRUE(tasks::Succeeded(tasks::SetPriority(b->GetInfoHash(), 2)));
    ASSERT_TRUE(b->Start(false));  // a start keeps the choice
    EXPECT_EQ(b->GetPriority(), 2);
    const std::string list = env / "Downloads.xml";
    ASSERT_TRUE(env.manager->WriteDownloadList(list));

    env.manager = std::make_unique<CTaskManager>(env.Services());
    g_taskManager = env.manager.get();
    ASSERT_TRUE(env.manager->LoadDownloadList(list));
    CShownTasks shown;
    CEngineTaskListOps ops;
    NoNavigatorHost host;
    CTaskListPresenter rows{ops, host};
    rows.RefreshCells();
    ASSERT_EQ(rows.GetRows().size(), 2u);
    EXPECT_EQ(rows.GetRows()[0].cells[10], TaskPriorityText(CTask::kNormalPriority));
    EXPECT_EQ(rows.GetRows()[1].cells[10], TaskPriorityText(2));
}
