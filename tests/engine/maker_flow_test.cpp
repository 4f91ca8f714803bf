#include "engine/maker_flow.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "core/paths.h"
#include "core/settings.h"
#include "engine/command_line.h"
#include "engine/engine_task_backend.h"
#include "engine/headless_flow_windows.h"
#include "engine/headless_ui_services.h"
#include "engine/maker_task.h"
#include "engine/task.h"
#include "engine/task_manager.h"
#include "tests/engine/task_fakes.h"

namespace fs = std::filesystem;

namespace {

using enginetest::CTaskEnvironment;

// The windows as the flows ask them: every request by id.
class CFlowRecorder : public CHeadlessUiServices, public CHeadlessFlowWindows {
public:
    bool RunTorrentMakerSheet(const std::string& source, const std::string& target) override {
        calls.push_back("maker " + source + ">" + target);
        return startMakes && CHeadlessFlowWindows::RunTorrentMakerSheet(source, target);
    }
    void ShowAddedTask(const std::string& taskId) override {
        shown.push_back(taskId);
        CHeadlessFlowWindows::ShowAddedTask(taskId);
    }
    void ShowMessage(const std::string& text, MessageKind) override { calls.push_back(text); }
    std::vector<std::string> calls, shown;
    bool startMakes = false;
};

class MakerFlowTest : public ::testing::Test {
protected:
    // The maker hashes real files: the engine's own storage, while the
    // tasks added keep the environment's.
    MakerFlowTest() {
        InstallFlowWindows(&m_windows, &m_windows);
        m_env.backend.instead = &m_storage;
    }
    ~MakerFlowTest() override {
        if (g_taskManager) g_taskManager->SetMakerTask(nullptr);
        m_env.backend.instead = nullptr;
        InstallFlowWindows(nullptr, nullptr);
    }
    std::string Write(const std::string& name, const std::string& bytes) {
        const std::string path = m_env / name;
        fs::create_directories(fs::path(path).parent_path());
        EXPECT_TRUE(WriteStringToFile(path, bytes));
        return path;
    }
    // Waits for the maker's hash build (bounded) and lets its tick end it.
    static bool FinishMake(CMakerTask& maker) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (maker.GetStorage().IsChecking() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        maker.Tick();
        return maker.WasWritten();
    }
    CMakerTask* Maker() { return dynamic_cast<CMakerTask*>(m_env.manager->GetMakerTask()); }

    CTaskEnvironment m_env{enginetest::TasksById::kPublished};
    CEngineTaskBackend m_storage;
    CFlowRecorder m_windows;
};

// The sheet is the windows' to open; the engine only says whether a make
// may start: never while one hashes, and an idle one makes room.
TEST_F(MakerFlowTest, TheMakerSheetIsAskedOfTheWindowsUnlessAMakeHashes) {
    const std::string source = Write("src/data.bin", std::string(70000, 'd'));
    // An idle one, left over.
    m_env.manager->SetMakerTask(std::make_unique<CMakerTask>(m_env.manager.get()));
    EXPECT_FALSE(RequestMakeTorrent(source, ""));  // asked, then cancelled
    EXPECT_EQ(m_windows.calls, std::vector<std::string>{"maker " + source + ">"});
    EXPECT_EQ(m_env.manager->GetMakerTask(), nullptr);

    // The command line's -m comes the same way.
    m_windows.startMakes = true;
    ExecuteCommandLine(ParseCommandLine("prog -m -o " + (m_env / "out.torrent") + " " + source));
    ASSERT_NE(Maker(), nullptr);
    EXPECT_EQ(Maker()->GetDisplayStatus(), CTask::kShowChecking);
    m_windows.calls.clear();
    EXPECT_FALSE(RequestMakeTorrent(source, ""));
    EXPECT_TRUE(m_windows.calls.empty());
    EXPECT_NE(Maker(), nullptr);  // the running make is kept
    ASSERT_TRUE(FinishMake(*Maker()));

    InstallFlowWindows(nullptr, nullptr);
    EXPECT_FALSE(RequestMakeTorrent(source, ""));
}

// The made torrent reaches the add flow as its own way in: silent (no sheet),
// paused and seeding from its source, and shown by its id.
TEST_F(MakerFlowTest, AMadeTorrentIsAddedSilentPausedAndSeedingFromItsSource) {
    const std::string data(70000, 'm');
    const std::string source = Write("src/made.bin", data);
    const std::string target = m_env / "made.torrent";
    m_windows.startMakes = true;
    ASSERT_TRUE(RequestMakeTorrent(source, target)) << testing::PrintToString(m_windows.calls);
    CMakerTask* maker = Maker();
    ASSERT_NE(maker, nullptr);
    ASSERT_TRUE(FinishMake(*maker)) << maker->GetLastError();
    m_env.backend.instead = nullptr;
    OnMakerHashingEnded(*maker);
    EXPECT_TRUE(fs::exists(target));

    const auto& all = m_env.manager->GetList(CTaskManager::kAll);
    ASSERT_EQ(all.size(), 1u);
    CTask* task = all[0];
    EXPECT_EQ(task->GetInfoHash(), maker->GetMadeInfoHash());
    EXPECT_EQ(task->GetState(), CTask::kPaused);
    EXPECT_TRUE(task->GetRecord().SeedOnly && task->IsAddedAsSeed());
    EXPECT_EQ(task->GetSaveLocation(), source);
    EXPECT_EQ(m_windows.calls, std::vector<std::string>{"maker " + source + ">" + target});
    EXPECT_EQ(m_windows.shown, std::vector<std::string>{task->GetInfoHash()});

    // Its end is heard once: a second notice adds nothing.
    OnMakerHashingEnded(*maker);
    EXPECT_EQ(m_env.manager->GetList(CTaskManager::kAll).size(), 1u);
}

}  // namespace
