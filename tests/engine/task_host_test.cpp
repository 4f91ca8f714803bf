#include "engine/task_host.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/task.h"
#include "tests/engine/task_fakes.h"

namespace {

using enginetest::CTaskEnvironment;

// A host that is no task manager: it says whether the start queue is full,
// hands on the test's backend (so the task's run gets its fake peers) and
// writes down what the task tells it.
class CRecordingHost : public ITaskHost {
public:
    explicit CRecordingHost(ITaskBackend& backend) : m_backend(backend) {}
    const std::vector<CTask*>& GetActiveList() const override { return active; }
    bool IsStartQueueFull(const CTask*) const override { return queueFull; }
    void UpdateTask(CTask* task) override { calls.push_back("update " + task->GetShowName()); }
    void MarkChanged(CTask* task) override { calls.push_back("changed " + task->GetShowName()); }
    void MoveToCategory(CTask* task) override { calls.push_back("move " + task->GetShowName()); }
    void RunNextHashCheck() override { calls.push_back("next check"); }
    void SetAutoStopped() override { calls.push_back("auto stopped"); }
    TaskServices GetServices() const override { return TaskServices{.backend = &m_backend}; }

    std::vector<CTask*> active;
    bool queueFull = false;
    std::vector<std::string> calls;

private:
    ITaskBackend& m_backend;
};

class TaskHostTest : public ::testing::Test {
protected:
    CTaskEnvironment m_env;
    CRecordingHost m_host{m_env.backend};
};

// The task reaches its manager only through its host: a full queue holds
// the start back, and every state change is reported to whoever hosts it.
TEST_F(TaskHostTest, TheHostDecidesTheQueueAndHearsTheChanges) {
    CTask* task = m_env.AddTask('a');
    // The manager that took it in is its host, until another is given.
    EXPECT_EQ(task->GetHost(), m_env.manager.get());
    task->SetHost(&m_host);
    m_host.queueFull = true;
    ASSERT_TRUE(task->Start(false));
    EXPECT_EQ(task->GetState(), CTask::kQueued);
    EXPECT_EQ(m_env.Peers(task), nullptr);
    EXPECT_EQ(m_host.calls, std::vector<std::string>{"update task a"});

    m_host.calls.clear();
    m_host.queueFull = false;
    ASSERT_TRUE(task->Start(false));
    EXPECT_EQ(task->GetState(), CTask::kRunning);
    EXPECT_NE(m_env.Peers(task), nullptr);
    ASSERT_FALSE(m_host.calls.empty());
    EXPECT_EQ(m_host.calls.back(), "update task a");
    // The manager, no longer its host, was never told.
    EXPECT_TRUE(m_env.manager->GetActiveList().empty());
    task->Stop();
    task->SetHost(m_env.manager.get());
}

}  // namespace
