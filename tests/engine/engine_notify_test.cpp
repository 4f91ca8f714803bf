#include "engine/engine_notify.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/task.h"
#include "engine/task_manager.h"
#include "engine/headless_ui_services.h"
#include "platform/event_loop.h"
#include "tests/engine/task_fakes.h"

namespace {

class CRecordingUi : public CHeadlessUiServices {
public:
    void NotifyTaskComplete(const std::string& taskId) override { completed.push_back(taskId); }
    std::vector<std::string> completed;  // ids
};

// Notices travel through a real main loop to the engine's handler, as the
// main window hands them on.
class EngineNotifyTest : public ::testing::Test {
protected:
    EngineNotifyTest() {
        platform::SetMainLoop(&m_loop);
        m_loop.SetMessageSink([](const platform::Message& m) { HandleEngineNotify(m); });
        SetUiServices(&m_ui);
    }
    ~EngineNotifyTest() override {
        SetUiServices(nullptr);
        platform::SetMainLoop(nullptr);
    }
    CTaskManager& Manager() { return *m_env.manager; }

    enginetest::CTaskEnvironment m_env;
    platform::CEventLoop m_loop;
    CRecordingUi m_ui;
};

TEST_F(EngineNotifyTest, LateNoticeOfADeletedTaskDoesNothing) {
    CTask* gone = m_env.AddTask('a');
    CTask* live = m_env.AddTask('b');
    ASSERT_TRUE(gone->StartHashCheck());
    ASSERT_TRUE(live->StartHashCheck());
    ASSERT_EQ(live->GetSubState(), CTask::kCheckQueued);
    const std::string hash = gone->GetInfoHash();
    Manager().DeleteTask(gone, false);
    ASSERT_EQ(Manager().FindTask(hash), nullptr);

    // Notices posted before the deletion arrive after it.
    for (const EngineNotice code :
         {kNotifyDownloadComplete, kNotifyHashCheckEnded, kNotifyTracker, EngineNotice(99)}) {
        PostEngineNotify(code, hash);
    }
    PostEngineNotify(kNotifyDownloadComplete, live->GetInfoHash());
    m_loop.ProcessEvents(0);
    EXPECT_EQ(m_ui.completed, std::vector<std::string>{live->GetInfoHash()});
    // The check queue moved on to the task that is left.
    EXPECT_EQ(live->GetSubState(), CTask::kChecking);

    // After the engine is gone, a notice finds no task manager at all.
    m_ui.completed.clear();
    PostEngineNotify(kNotifyDownloadComplete, live->GetInfoHash());
    PostEngineNotify(kNotifyHashCheckEnded, live->GetInfoHash());
    g_taskManager = nullptr;
    g_taskHost = g_taskManager;
    m_loop.ProcessEvents(0);
    g_taskManager = m_env.manager.get();
    g_taskHost = g_taskManager;
    EXPECT_TRUE(m_ui.completed.empty());
}

}  // namespace
