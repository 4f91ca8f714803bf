/*
 * Starts and stops the whole engine on a temporary profile directory and checks the globals, the
 * log, the messages and the files it leaves. Each test prepares the profile and the settings
 * first, then constructs CEngine, whose constructor does the start and whose destructor does the
 * exit and its saves. Scopes around the engine therefore mark where the exit happens, and checks
 * on saved files come after them. The settings object belongs to the fixture and outlives the
 * engine, so values written at exit can still be read.
 */
#include "engine/engine.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "core/engine_log.h"
#include "core/language.h"
#include "core/paths.h"
#include "core/settings.h"
#include "engine/task.h"
#include "engine/task_manager.h"
#include "engine/headless_ui_services.h"
#include "platform/event_loop.h"
#include "tests/support/env_guard.h"
#include "tests/support/failing_allocator.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Keeps message texts in the order shown and drops their kind, so a test can compare the whole
// list and notice an extra message.
class CMessageUi : public CHeadlessUiServices {
public:
    void ShowMessage(const std::string& text, MessageKind) override { messages.push_back(text); }
    std::vector<std::string> messages;
};

class EngineTest : public ::testing::Test {
protected:
    // The profile directory is set before any settings or engine exist, which keeps the tests out
    // of the user's own profile.
    EngineTest() {
        m_env.Set("HALVERN_HOME", m_home.Path().c_str());
        platform::SetMainLoop(&m_loop);
        SetUiServices(&m_ui);
    }
    // g_settings is a plain pointer into m_settings, so it is cleared here, before the members are
    // destroyed.
    ~EngineTest() override {
        SetUiServices(nullptr);
        platform::SetMainLoop(nullptr);
        g_settings = nullptr;
    }
    // Separate from the constructor so that a test can write profile files first. A second call
    // destroys the earlier settings object and points g_settings at the new one, so no engine may
    // be alive then.
    void MakeSettings() {
        m_settings = std::make_unique<CSettings>();
        g_settings = m_settings.get();
    }
    static bool Logged(const std::vector<std::string>& log, const std::string& prefix) {
        return std::any_of(log.begin(), log.end(),
                           [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    }

    // Declared first and so destroyed last: the settings, the loop and the environment guard are
    // gone before the directory object is.
    testsupport::CTempDir m_home{"halvern-engine-start"};
    testsupport::CEnvGuard m_env;
    platform::CEventLoop m_loop;
    CMessageUi m_ui;
    std::unique_ptr<CSettings> m_settings;
};

TEST_F(EngineTest, StartsOnAnEmptyProfileAndShutsDownInOrder) {
    MakeSettings();
    // Port 0 lets the engine choose. The checks below expect a real port from the connection
    // manager and the same number written back to this setting.
    m_settings->SetInt(Setting::ListenPort, 0);
    std::vector<std::string> log;
    {
        CEngine engine;
        ASSERT_EQ(g_engine, &engine);
        ASSERT_NE(g_engineCore, nullptr);
        ASSERT_NE(g_taskManager, nullptr);
        EXPECT_TRUE(g_taskManager->IsEmpty());
        log = CopyEngineLog();
        EXPECT_EQ(log.at(0), "Halvern 1.1  is running on: ");
        EXPECT_TRUE(Logged(log, "  CPU       : "));
        EXPECT_TRUE(Logged(log, "  RAM size  : "));
        EXPECT_FALSE(Logged(log, "Default tracker"));
        EXPECT_FALSE(Logged(log, "IP rules file"));
        EXPECT_TRUE(m_ui.messages.empty());
        EXPECT_NE(GetConnectionManager()->GetListenPort(), 0);
        // The chosen port is kept for the next start.
        EXPECT_EQ(m_settings->GetInt(Setting::ListenPort), GetConnectionManager()->GetListenPort());
        EXPECT_FALSE(g_engineCore->GetRsaKeyPair().IsEmpty());
        // A few ticks with no tasks show that the periodic work copes with an empty list.
        for (int i = 0; i < 3; ++i) EngineTick();
    }
    // The engine's scope has ended, so its globals must be null again and both profile files
    // written.
    EXPECT_EQ(g_engine, nullptr);
    EXPECT_EQ(g_engineCore, nullptr);
    EXPECT_EQ(g_taskManager, nullptr);
    EXPECT_EQ(GetConnectionManager(), nullptr);
    EXPECT_TRUE(fs::exists(m_home / "Halvern.xml"));  // settings saved
    EXPECT_TRUE(fs::exists(m_home / "Downloads.xml"));
    EXPECT_NE(m_settings->GetInt64(Setting::LastExitTime), 0);
}

// The file gives a negative upload total and a valid download total: -5 becomes 0 while 7 is kept.
// Listening is switched off in the same file, so a listen port of 0 also shows that the value was
// read before the port was opened.
TEST_F(EngineTest, SettingsFileIsReadAfterTheCoreAndTotalsAreMended) {
    ASSERT_TRUE(WriteStringToFile(
        m_home / "Halvern.xml",
        "<?xml version=\"1.0\"?><Varnowen><Settings><TotalUpload>-5</TotalUpload>"
        "<TotalDownload>7</TotalDownload><EnableListeningTCP>0</EnableListeningTCP>"
        "</Settings></Varnowen>"));
    MakeSettings();
    CEngine engine;
    EXPECT_EQ(m_settings->GetInt64(Setting::TotalUpload), 0);
    EXPECT_EQ(m_settings->GetInt64(Setting::TotalDownload), 7);
    EXPECT_EQ(GetConnectionManager()->GetListenPort(), 0);
}

TEST_F(EngineTest, PortInUseShowsOneMessageAndTheEngineRuns) {
    const int blocker = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(blocker, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    // The address was zeroed, so its port is 0 and the system picks a free one; getsockname below
    // tells which. Listening on it keeps the port taken while the engine starts.
    ASSERT_EQ(bind(blocker, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(blocker, 1), 0);
    socklen_t length = sizeof address;
    getsockname(blocker, reinterpret_cast<sockaddr*>(&address), &length);
    const int port = ntohs(address.sin_port);
    MakeSettings();
    m_settings->SetInt(Setting::ListenPort, port);
    {
        CEngine engine;
        EXPECT_EQ(m_ui.messages,
                  std::vector<std::string>{"Can not listen to port: " + std::to_string(port)});
        EXPECT_NE(g_taskManager, nullptr);
    }
    // Closed after the engine's scope, so the port stays taken for the engine's whole life.
    close(blocker);
}

// The load of the download list runs out of memory: the program's message
// box, the tasks made before it, the start goes on, and the exit's save does
// not replace the list.
TEST_F(EngineTest, OutOfMemoryWhileTheListLoadsIsShownAndTheStartGoesOn) {
    std::string list = "<?xml version=\"1.0\" ?>\n<Varnowen><Torrents>";
    for (char c = '0'; c < '4'; ++c) {
        // Four entries with distinct hashes, forty times '0' up to forty times '3', named t0 to
        // t3.
        list += "<Torrent InfoHashHex=\"" + std::string(40, c) + "\" ShowName=\"t" + c + "\"/>";
    }
    list += "</Torrents></Varnowen>";
    ASSERT_TRUE(WriteStringToFile(m_home / "Downloads.xml", list));
    MakeSettings();
    m_settings->SetInt(Setting::ListenPort, 0);
    {
        // Armed just before the start and disarmed with 0 right after it, so the failure falls
        // within the load of the list and not in the checks below.
        testsupport::FailNthListLoadAllocation(20);
        CEngine engine;
        testsupport::FailNthListLoadAllocation(0);
        EXPECT_EQ(m_ui.messages, std::vector<std::string>{
                                     "Out of Memory when loading profile, please report this bug "
                                     "to the author, including all your files in Halvern "
                                     "directory. "});
        // Fewer than four tasks proves that the load was cut short. The exact number is left open
        // because it depends on how many allocations each entry takes.
        EXPECT_LT(g_taskManager->GetList(CTaskManager::kAll).size(), 4u);
        EXPECT_NE(GetConnectionManager()->GetListenPort(), 0);  // the next step ran
    }
    std::string now;
    ASSERT_TRUE(ReadFileToString(m_home / "Downloads.xml", now));
    // Compared byte for byte after the exit: a save of the shortened list would have lost the
    // entries that were not loaded.
    EXPECT_EQ(now, list);
}

// Writes each call as one flat string, with flags as 0 or 1, so that one comparison covers the
// arguments, the order and the number of calls.
class CDesktopHooksUi : public CMessageUi {
public:
    void RegisterDesktopIntegration(const std::string& type, bool verbs, const std::string& file,
                                    const std::string& folder) override {
        calls.push_back("register " + type + "|" + std::to_string(verbs) + "|" + file + "|" +
                        folder);
    }
    void RestoreDesktopIntegration(bool removeVerbs, bool restoreType, bool autostart) override {
        calls.push_back("restore " + std::to_string(removeVerbs) + std::to_string(restoreType) +
                        std::to_string(autostart));
    }
    std::vector<std::string> calls;
};

TEST_F(EngineTest, DesktopIntegrationFollowsTheSettingsAtStartAndExit) {
    struct Case {
        int makerRuntime, maker, defaultClient, withSession;
        const char* restore;
    };
    // The restore digits are removeVerbs, restoreType and autostart. In the first case maker 0
    // gives 1, defaultClient 1 gives 0 and withSession 0 gives 0, hence "100"; the second case
    // turns all three round to "011".
    for (const Case& c : {Case{0, 0, 1, 0, "restore 100"}, Case{1, 1, 0, 1, "restore 011"}}) {
        CDesktopHooksUi ui;
        SetUiServices(&ui);
        MakeSettings();
        m_settings->SetInt(Setting::EnableListeningTCP, 0);
        m_settings->SetInt(Setting::AddMakerToExplorerRuntime, c.makerRuntime);
        m_settings->SetInt(Setting::AddMakerToExplorer, c.maker);
        m_settings->SetInt(Setting::DefaultBtClient, c.defaultClient);
        m_settings->SetInt(Setting::StartupWithWindows, c.withSession);
        { CEngine engine; }
        // The local UI dies at the end of this round, so the global pointer goes back to the
        // fixture's before that.
        SetUiServices(&m_ui);
        const std::string verb = LanguageText(TextKey::Registry_FileMaker);
        EXPECT_EQ(ui.calls,
                  (std::vector<std::string>{
                      "register " + LanguageText(TextKey::Registry_VarnowenUnfinishedFile) + "|" +
                          std::to_string(c.makerRuntime) + "|" + verb + "|" +
                          LanguageText(TextKey::Registry_DirectoryMaker),
                      c.restore}));
    }
}

// Three engines run one after another on the same profile, each reading what the one before saved.
// The first exits with the auto-run pending and keeps the mark; the second finds it, then exits
// with nothing pending, and the third finds it cleared.
TEST_F(EngineTest, AutoRunMarksStayWhileTheAutoRunIsPending) {
    MakeSettings();
    m_settings->SetInt(Setting::EnableListeningTCP, 0);
    ASSERT_TRUE(WriteStringToFile(
        m_home / "Downloads.xml",
        "<Varnowen><Torrents><Torrent AutoRun=\"true\" InfoHashHex=\""
        "6161616161616161616161616161616161616161\" ShowName=\"x\"/></Torrents></Varnowen>"));
    {
        CEngine engine;
        engine.autoRunPending = true;
        ASSERT_EQ(g_taskManager->GetList(CTaskManager::kAll).size(), 1u);
    }
    {
        CEngine engine;
        ASSERT_EQ(g_taskManager->GetList(CTaskManager::kAll).size(), 1u);
        EXPECT_TRUE(g_taskManager->GetTask(CTaskManager::kAll, 0)->GetRecord().AutoRun);
        // Set after the check above, since it matters at the exit: the save then writes the mark
        // as false for a task that is not running.
        engine.autoRunPending = false;  // the stopped task is marked not to run
    }
    CEngine engine;
    EXPECT_FALSE(g_taskManager->GetTask(CTaskManager::kAll, 0)->GetRecord().AutoRun);
}

}  // namespace
