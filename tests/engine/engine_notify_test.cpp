/*
 * Posts engine notices through a real event loop and checks what the handler does with each one.
 * The fixture wires three parts together: a task environment, the loop that carries the notices
 * and a UI that records completed ids. PostEngineNotice only queues a notice; nothing happens
 * until ProcessEvents runs, so a test can change the world between the two. The first test walks a
 * table of notice kinds, and the second removes a task, then the task manager, before delivery.
 */
#include "engine/engine_notify.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "core/crypto_helpers.h"
#include "core/engine_log.h"
#include "core/paths.h"
#include "core/settings.h"
#include "engine/headless_ui_services.h"
#include "engine/task.h"
#include "engine/task_manager.h"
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
    // PostEngineNotice is given no loop, so this one has to be the main loop before a test posts,
    // and its sink has to be set before events are processed.
    EngineNotifyTest() {
        platform::SetMainLoop(&m_loop);
        m_loop.SetNoticeSink<EngineNotice>(HandleEngineNotify);
        SetUiServices(&m_ui);
    }
    // The global pointers are cleared in the destructor's body, which runs before the members they
    // point to are destroyed.
    ~EngineNotifyTest() override {
        SetUiServices(nullptr);
        platform::SetMainLoop(nullptr);
    }
    CTaskManager& Manager() { return *m_env.manager; }
    // Matches the start of a line only: rfind with position 0 can find the text at index 0 or not
    // at all. The rest of the line is left open, such as the address after "tracker on ".
    static bool Logged(const std::string& start) {
        const auto log = CopyEngineLog();
        return std::any_of(log.begin(), log.end(),
                           [&](const std::string& line) { return line.rfind(start, 0) == 0; });
    }

    // Members are destroyed in reverse order, so the environment with its task manager outlives
    // the loop and the UI.
    enginetest::CTaskEnvironment m_env{enginetest::TasksById::kPublished};
    platform::CEventLoop m_loop;
    CRecordingUi m_ui;
};

// Each kind of notice, posted as its poster posts it, reaches its handler.
TEST_F(EngineNotifyTest, EachKindReachesItsHandler) {
    m_env.Settings().SetInt(Setting::NewTaskNoPrompt, 1);
    const std::string fetchedInfo = enginetest::InfoDict("fetched", 1000);
    const std::string fetched = m_env / "fetched.torrent";
    struct Case {
        const char* name;
        std::function<EngineNotice()> post;  // sets up what the notice needs
        std::function<void()> check;
    };
    // These live outside the table because a case's post fills them and its check reads them
    // later; both lambdas capture by reference.
    CTask* checked = nullptr;
    CTask* queued = nullptr;
    CTask* complete = nullptr;
    const Case cases[] = {
        {"hash check ended: the next queued check runs",
         [&]() -> EngineNotice {
             checked = m_env.AddTask('a');
             queued = m_env.AddTask('b');
             EXPECT_TRUE(checked->StartHashCheck());
             // The first check holds the running place, so this one is accepted but waits as
             // kCheckQueued.
             EXPECT_TRUE(queued->StartHashCheck());
             EXPECT_EQ(queued->GetSubState(), CTask::kCheckQueued);
             m_env.Storage(checked).checking = false;  // the check's thread ended
             return HashCheckEnded{checked->GetInfoHash()};
         },
         [&] {
             EXPECT_EQ(checked->GetSubState(), CTask::kNoCheck);
             EXPECT_EQ(queued->GetSubState(), CTask::kChecking);
         }},
        {"download complete: the windows are told, by id",
         [&]() -> EngineNotice {
             complete = m_env.AddTask('c');
             return DownloadComplete{complete->GetInfoHash()};
         },
         [&] { EXPECT_EQ(m_ui.completed, std::vector<std::string>{complete->GetInfoHash()}); }},
        {"helper tracker connected: a log line", [] { return HelperTrackerConnected{}; },
         [] { EXPECT_TRUE(Logged("Connected to UDP helper tracker on ")); }},
        {"WAN address changed: a log line with the address",
         [] { return WanAddressChanged{"203.0.113.7"}; },
         [] { EXPECT_TRUE(Logged("UDP tracker report: WAN IP = 203.0.113.7")); }},
        {"torrent fetched: added, its file deleted",
         [&]() -> EngineNotice {
             EXPECT_TRUE(WriteStringToFile(fetched, enginetest::TorrentBytes(fetchedInfo)));
             return OpenTorrentFile{fetched};
         },
         [&] {
             // A task is looked up by the SHA-1 of its info dictionary, so the expected key comes
             // from the same bytes that went into the file.
             EXPECT_NE(Manager().FindTask(Sha1Digest(fetchedInfo)), nullptr);
             EXPECT_FALSE(FileExists(fetched));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(PostEngineNotice(c.post()));
        // Delivers what was just posted, so each check sees its own notice's effect. Tasks of
        // earlier cases stay in the manager for the later ones.
        m_loop.ProcessEvents(0);
        c.check();
    }
}

// Notices name a task by its info hash, not by pointer, so one that outlives its task fails a
// lookup instead of reaching freed memory.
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
    PostEngineNotice(DownloadComplete{hash});
    PostEngineNotice(HashCheckEnded{hash});
    // A notice for the remaining task goes last: its id alone in the record shows that the loop
    // delivered and the deleted task's id was passed over.
    PostEngineNotice(DownloadComplete{live->GetInfoHash()});
    m_loop.ProcessEvents(0);
    EXPECT_EQ(m_ui.completed, std::vector<std::string>{live->GetInfoHash()});
    // The check queue moved on to the task that is left.
    EXPECT_EQ(live->GetSubState(), CTask::kChecking);

    // After the engine is gone, a notice finds no task manager at all; a
    // fetched torrent's file is deleted all the same.
    m_ui.completed.clear();
    const std::string fetched = m_env / "late.torrent";
    ASSERT_TRUE(WriteStringToFile(fetched, enginetest::TorrentBytes(enginetest::InfoDict("l", 9))));
    PostEngineNotice(DownloadComplete{live->GetInfoHash()});
    PostEngineNotice(HashCheckEnded{live->GetInfoHash()});
    PostEngineNotice(OpenTorrentFile{fetched});
    // The pointer is nulled after posting and before delivery, then put back for the checks below
    // and the teardown.
    g_taskManager = nullptr;
    m_loop.ProcessEvents(0);
    g_taskManager = m_env.manager.get();
    EXPECT_TRUE(m_ui.completed.empty());
    EXPECT_FALSE(FileExists(fetched));
    // The one task is the survivor; the late torrent lost its file without being added.
    EXPECT_EQ(Manager().GetList(CTaskManager::kAll).size(), 1u);
}

}  // namespace
