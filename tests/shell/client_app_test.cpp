/*
 * Runs the whole application object in temporary folders and checks it through a recording UI and
 * a recording frame. A test builds the object with App, calls InitInstance and compares the
 * recorded calls; a torrent from the command line is added later, by RunPendingCommandLine, and
 * one from another start by OnHandOver. The environment, the main loop, the flow windows,
 * g_settings and g_taskManager are shared by the whole process. The fixture therefore sets up the
 * environment, loop and windows before an application exists and destroys the application before
 * it takes the loop and windows away.
 */
#include "shell/client_app.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "core/engine_log.h"
#include "core/instance_lock.h"
#include "core/paths.h"
#include "core/profile_document.h"
#include "core/settings.h"
#include "engine/engine.h"
#include "engine/task.h"
#include "engine/task_manager.h"
#include "platform/event_loop.h"
#include "shell/shell_ui_services.h"
#include "tests/engine/task_fakes.h"
#include "tests/support/env_guard.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

using testsupport::CEnvGuard;
using testsupport::CTempDir;

// Says yes to both sheets and records each kind of call in its own list, so the tests need no
// window.
class CRecordingUi : public CShellUiServices {
public:
    using CShellUiServices::CShellUiServices;
    bool RunTorrentMakerSheet(const std::string& source, const std::string& target) override {
        makes.push_back(source + ">" + target);
        return true;
    }
    bool RunTaskPropertySheet(const std::string&, const std::string& folder, int32_t&) override {
        sheets.push_back(folder);
        return true;
    }
    void ShowAddedTask(const std::string& taskId) override {
        // Records the name from inside the torrent, which the test chose. The task has to be in
        // g_taskManager by the time this is called.
        added.push_back(g_taskManager->FindTask(taskId)->GetShowName());
    }
    void ShowCommandLineText(const std::string& text) override { shown.push_back(text); }
    void ShowMessage(const std::string& text, MessageKind) override { messages.push_back(text); }
    std::vector<std::string> makes, added, sheets, shown, messages;
};

// All calls go into one list, so a test can check their order as well. The tray calls are passed
// on to the base class too.
class CRecordingFrame : public CNoWindowFrame {
public:
    bool CreateFrame(bool maximized) override {
        calls.push_back(maximized ? "create maximized" : "create normal");
        return true;
    }
    void ApplyPlacement(int64_t l, int64_t t, int64_t r, int64_t b) override {
        calls.push_back("place " + std::to_string(l) + "," + std::to_string(t) + "," +
                        std::to_string(r) + "," + std::to_string(b));
    }
    void ShowWelcomePage() override { calls.push_back("welcome"); }
    void MinimizeToTray() override {
        calls.push_back("tray");
        CNoWindowFrame::MinimizeToTray();
    }
    void RestoreFromTray() override {
        calls.push_back("restore");
        CNoWindowFrame::RestoreFromTray();
    }
    void RaiseWindow(const std::string& token) override { calls.push_back("raise " + token); }
    std::vector<std::string> calls;
};

// The application with a port of the system's choice and no gateway search.
class CTestApp : public CClientApp {
public:
    using CClientApp::CClientApp;
    void CreateSettings() override {
        // The base call comes first because the lines below need g_settings and must override what
        // it set up.
        CClientApp::CreateSettings();
        g_settings->SetInt(Setting::ListenPort, 0);
        g_settings->SetInt(Setting::EnableUPnP, 0);
        g_settings->SetInt(Setting::DefaultBtClient, defaultClient);
    }
    // Read in CreateSettings, so a test that wants another value sets it before InitInstance.
    int defaultClient = 1;
};

class ClientAppTest : public ::testing::Test {
protected:
    ClientAppTest() {
        // The XDG rules ask for a runtime folder that only its user can enter.
        chmod(m_runtime.Path().c_str(), 0700);
        m_env.Set("HOME", m_dir.Path().c_str());
        // With these two unset the XDG defaults under HOME apply, .local/share and .config, and
        // both lie in the temporary folder.
        m_env.Set("XDG_DATA_HOME", nullptr);
        m_env.Set("XDG_CONFIG_HOME", nullptr);
        m_env.Set("XDG_RUNTIME_DIR", m_runtime.Path().c_str());
        m_env.Set("HALVERN_HOME", (m_dir / "profile").c_str());
        // This folder is not created, so a program looked up by name through PATH is not found.
        m_env.Set("PATH", (m_dir / "nobin").c_str());
        fs::create_directories(m_dir / "profile");
        platform::SetMainLoop(&m_loop);
        InstallFlowWindows(&m_ui, &m_ui);
    }
    ~ClientAppTest() override {
        // The application goes first, while the loop and the windows it was given are still in
        // place.
        m_app.reset();
        InstallFlowWindows(nullptr, nullptr);
        platform::SetMainLoop(nullptr);
    }
    // Takes the arguments without the program name, which is put in front here. The temporary
    // folder is passed as the start folder, so "in/a.torrent" is found below it.
    CTestApp& App(std::vector<std::string> args) {
        args.insert(args.begin(), "halvern");
        // The new object is built before the assignment destroys the old one, so a test that
        // starts a second time resets m_app first.
        m_app = std::make_unique<CTestApp>(m_loop, m_frame, m_ui, args, m_dir.Path(), "tok");
        return *m_app;
    }
    // The name goes into the torrent and not into the path, so m_ui.added shows whose content was
    // read.
    std::string Torrent(const std::string& relative, const std::string& name) {
        const std::string path = m_dir / relative;
        fs::create_directories(fs::path(path).parent_path());
        EXPECT_TRUE(
            WriteStringToFile(path, enginetest::TorrentBytes(enginetest::InfoDict(name, 1000))));
        return path;
    }

    CTempDir m_dir{"halvern-app"};
    CTempDir m_runtime{"halvern-app-run"};
    CEnvGuard m_env;
    platform::CEventLoop m_loop;
    CRecordingUi m_ui{DesktopFolders{}, nullptr};
    CRecordingFrame m_frame;
    std::unique_ptr<CTestApp> m_app;
};

TEST_F(ClientAppTest, StartsInOrderAndKeepsItsRequestForTheFirstTick) {
    const std::string file = Torrent("in/a.torrent", "alpha");
    CTestApp& app = App({"-tray", "in/a.torrent"});
    ASSERT_TRUE(app.InitInstance());
    // The rectangle is handed over before the window is created, and the tray comes last, after
    // the welcome page.
    EXPECT_EQ(m_frame.calls, (std::vector<std::string>{"place 0,0,500,400", "create maximized",
                                                       "welcome", "tray"}));
    EXPECT_TRUE(app.GetInstanceService().IsListening());
    EXPECT_TRUE(m_ui.added.empty());  // not at start-up
    app.RunPendingCommandLine();
    // The second call adds nothing, because the first one used up the request.
    app.RunPendingCommandLine();
    EXPECT_EQ(m_ui.added, std::vector<std::string>{"alpha"});
    EXPECT_EQ(m_ui.sheets, std::vector<std::string>{m_dir / "in"});
}

TEST_F(ClientAppTest, ADummyRequestRunsNothing) {
    Torrent("b.torrent", "beta");
    CTestApp& app = App({"-dummy", "b.torrent"});
    // The start itself goes on as usual; it is the torrent named on the command line that is
    // dropped.
    ASSERT_TRUE(app.InitInstance());
    app.RunPendingCommandLine();
    EXPECT_TRUE(m_ui.added.empty());
}

TEST_F(ClientAppTest, ANormalWindowTakesItsStoredRectangle) {
    // Has to be in the profile before the start. Without this value the window is created
    // maximized, as in the first test.
    WriteProfileBool(kAppWindowSection, "Maximized", false);
    ASSERT_TRUE(App({}).InitInstance());
    EXPECT_EQ(m_frame.calls,
              (std::vector<std::string>{"place 0,0,500,400", "create normal", "welcome"}));
}

// A launcher that passes an option we do not know still gets the program,
// after the box; help and the version end the start.
TEST_F(ClientAppTest, BadCommandLineIsAnsweredHereAndTheProgramStarts) {
    Torrent("b.torrent", "beta");
    CTestApp& app = App({"--nonsense", "b.torrent"});
    ASSERT_TRUE(app.InitInstance());
    EXPECT_EQ(m_ui.shown.size(), 1u);
    EXPECT_EQ(m_ui.shown[0].rfind("Unrecognized argument '--nonsense'.", 0), 0u);
    EXPECT_EQ(m_frame.calls.size(), 3u);  // placed, created, welcome
    app.RunPendingCommandLine();
    EXPECT_TRUE(m_ui.added.empty());  // nothing of that command line is carried out
    m_app.reset();
    for (const char* flag : {"--help", "--version"}) {
        m_ui.shown.clear();
        m_frame.calls.clear();
        CTestApp& asked = App({flag});
        // False with exit code 0 means that the start ended after its answer. A start that fails
        // gives 1, as in the tests of a profile in use.
        EXPECT_FALSE(asked.InitInstance()) << flag;
        EXPECT_EQ(asked.ExitCode(), 0) << flag;
        EXPECT_EQ(m_ui.shown.size(), 1u) << flag;
        EXPECT_TRUE(m_frame.calls.empty()) << flag;
        m_app.reset();
    }
}

TEST_F(ClientAppTest, DropsGoToTheAddOrTheMaker) {
    CTestApp& app = App({});
    ASSERT_TRUE(app.InitInstance());
    Torrent("drop/a.TORRENT", "upper");
    ASSERT_TRUE(WriteStringToFile(m_dir / "drop/a.torrent.part", "x"));
    fs::create_directories(m_dir / "drop/folder.torrent");
    // The ending is matched without regard to case, so this one is added. The next has another
    // ending and the third is a folder, so both go to the torrent maker.
    app.OpenDocumentFile(m_dir / "drop/a.TORRENT");
    app.OpenDocumentFile(m_dir / "drop/a.torrent.part");
    // The final slash is taken off: the maker gets "drop/folder.torrent" as its source and the
    // folder around it as its target.
    app.OpenDocumentFile(m_dir / "drop/folder.torrent/");
    EXPECT_EQ(m_ui.added, std::vector<std::string>{"upper"});
    // NewTaskNoPrompt is off: the task sheet asks, with the drop's folder.
    EXPECT_EQ(m_ui.sheets, std::vector<std::string>{m_dir / "drop"});
    EXPECT_EQ(m_ui.makes,
              (std::vector<std::string>{m_dir / "drop/a.torrent.part>" + m_dir / "drop",
                                        m_dir / "drop/folder.torrent>" + m_dir / "drop"}));
    // On: added without the sheet.
    g_settings->SetInt(Setting::NewTaskNoPrompt, 1);
    Torrent("drop/b.torrent", "quiet");
    app.OpenDocumentFile(m_dir / "drop/b.torrent");
    EXPECT_EQ(m_ui.added, (std::vector<std::string>{"upper", "quiet"}));
    EXPECT_EQ(m_ui.sheets.size(), 1u);
    app.DeleteEngine();
    app.OpenDocumentFile(m_dir / "drop/a.TORRENT");  // no engine: nothing
    EXPECT_EQ(m_ui.added.size(), 2u);
}

TEST_F(ClientAppTest, HandOverRaisesRestoresAndAddsFromTheCopy) {
    CTestApp& app = App({"-tray"});
    ASSERT_TRUE(app.InitInstance());
    // Forgets the calls of the start, so that only those of the hand-over are compared.
    m_frame.calls.clear();
    // A start without arguments still brings the window forward: it is raised with the other
    // start's token, then restored from the tray.
    app.OnHandOver(ParseCommandLine(std::vector<std::string>{"halvern"}, "/"), "t1", "");
    EXPECT_EQ(m_frame.calls, (std::vector<std::string>{"raise t1", "restore"}));

    const std::string copy = Torrent("tmp/copy", "gamma");
    CommandLineRequest r =
        ParseCommandLine(std::vector<std::string>{"halvern", "-s", "/gone/away/g.torrent"}, "/");
    // The path in the request does not exist here, so the task can only come from the copy, whose
    // name does not even end in .torrent.
    app.OnHandOver(r, "t2", copy);
    EXPECT_EQ(m_ui.added, std::vector<std::string>{"gamma"});
    ASSERT_EQ(g_taskManager->GetList(0).size(), 1u);
}

TEST_F(ClientAppTest, HandOverAddsNothingButTheCopy) {
    CTestApp& app = App({});
    ASSERT_TRUE(app.InitInstance());
    const std::string fifo = m_dir / "fifo.torrent";
    // Opening a FIFO for reading waits for a writer, and /dev/zero has no end. If either name were
    // read, the test would hang or run out of memory instead of failing a check.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The service made no copy of these: nothing is read from the names.
    for (const std::string& named : {std::string("/dev/zero"), fifo}) {
        app.OnHandOver(ParseCommandLine(std::vector<std::string>{"halvern", named}, "/"), "t", "");
        app.OnHandOver(ParseCommandLine(std::vector<std::string>{"halvern", "-s", named}, "/"), "t",
                       "");
    }
    EXPECT_TRUE(m_ui.added.empty());
    // Four requests but two messages: the ones with -s fail without a box.
    EXPECT_EQ(m_ui.messages, (std::vector<std::string>{"Can't open torrent file: /dev/zero",
                                                       "Can't open torrent file: " + fifo}));
    EXPECT_TRUE(g_taskManager->GetList(0).empty());
}

TEST_F(ClientAppTest, AProfileOfTheHeadlessHostIsNamedAtOnce) {
    // Takes the lock of the same profile folder under the other host's name. It is held by this
    // very process, so the message must name getpid().
    CInstanceLock headless(m_dir / "profile");
    ASSERT_EQ(headless.TryTake("halvern-headless"), CInstanceLock::Result::kTaken);
    CTestApp& app = App({"x.torrent"});
    EXPECT_FALSE(app.InitInstance());
    EXPECT_EQ(app.ExitCode(), 1);
    EXPECT_EQ(m_ui.messages,
              std::vector<std::string>{"This profile is in use by halvern-headless (process " +
                                       std::to_string(getpid()) + ")."});
    // The start gives up before the window is placed or created.
    EXPECT_TRUE(m_frame.calls.empty());
}

TEST_F(ClientAppTest, WithoutASocketFolderBothStartsSaySo) {
    CTestApp& first = App({});
    first.GetInstanceService().UseSocketPath("");
    // A missing socket does not stop the first start. It runs without listening and says so in the
    // engine log.
    ASSERT_TRUE(first.InitInstance());
    EXPECT_FALSE(first.GetInstanceService().IsListening());
    const std::vector<std::string> log = CopyEngineLog();
    EXPECT_NE(std::find(log.begin(), log.end(),
                        "This instance cannot take the requests of other starts."),
              log.end());

    // Built beside m_app and not through App, because the first application has to stay alive and
    // keep the profile while this one starts.
    CTestApp second(m_loop, m_frame, m_ui, {"halvern", "y.torrent"}, m_dir.Path(), "tok");
    second.GetInstanceService().UseSocketPath("");
    EXPECT_FALSE(second.InitInstance());  // at once, not after the give-up time
    EXPECT_EQ(second.ExitCode(), 1);
    ASSERT_EQ(m_ui.messages.size(), 1u);
    EXPECT_NE(m_ui.messages[0].find("cannot be reached"), std::string::npos);
}

// The program is the default handler only where no other application is:
// another one stays the default and the Options row is unticked.
TEST_F(ClientAppTest, RegistrationLeavesAnotherDefault) {
    // Points the system-wide XDG folders into the temporary one as well, so a default set on the
    // machine cannot decide the result.
    m_env.Set("XDG_CONFIG_DIRS", (m_dir / "etc-xdg").c_str());
    m_env.Set("XDG_DATA_DIRS", (m_dir / "usr-share").c_str());
    const std::string list = m_dir / ".config/mimeapps.list";
    fs::create_directories(m_dir / ".config");
    const std::string other = "[Default Applications]\napplication/x-bittorrent=other.desktop;\n";
    const std::string ours = "[Default Applications]\napplication/x-bittorrent=halvern.desktop;\n";
    struct Case {
        std::string before;
        std::string during;  // the list while the engine runs
        int32_t row;         // DefaultBtClient then
    };
    // A list without a handler gets ours and the row stays 1. A list that names another handler is
    // left as it is and the row falls to 0.
    const Case cases[] = {
        {"[Default Applications]\n", ours, 1},
        {other, other, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        ASSERT_TRUE(WriteStringToFile(list, c.before));
        // The program's own services write the files.
        CShellUiServices ui;
        // This object lives for one pass only, so the application is destroyed and the recording
        // windows are put back before it goes out of scope.
        InstallFlowWindows(&ui, &ui);
        m_app = std::make_unique<CTestApp>(m_loop, m_frame, ui, std::vector<std::string>{"halvern"},
                                           m_dir.Path());
        m_app->defaultClient = 1;
        ASSERT_TRUE(m_app->InitInstance());
        EXPECT_TRUE(FileExists(m_dir / ".local/share/applications/halvern.desktop"));
        std::string text;
        ReadFileToString(list, text);
        EXPECT_EQ(text, c.during);
        EXPECT_EQ(SettingInt<Setting::DefaultBtClient>(), c.row);
        m_app->ExitInstance();
        ReadFileToString(list, text);
        // Leaving the program does not undo the registration: the list reads the same as while it
        // ran.
        EXPECT_EQ(text, c.during);
        m_app.reset();
        InstallFlowWindows(&m_ui, &m_ui);
    }
    // The row ticked again by the user: the next start takes the default.
    {
        const std::string file = m_dir / "profile/Halvern.xml";
        CSettings ticked;
        ASSERT_TRUE(ticked.Load(file));
        // The last case turned the row off, and the value has reached the saved profile. The file
        // is edited while no application runs, so no other writer can replace the change.
        ASSERT_EQ(ticked.GetInt(Setting::DefaultBtClient), 0);
        ticked.SetInt(Setting::DefaultBtClient, 1);
        ASSERT_TRUE(ticked.SaveToFile(file));
    }
    CShellUiServices ui;
    InstallFlowWindows(&ui, &ui);
    m_app = std::make_unique<CTestApp>(m_loop, m_frame, ui, std::vector<std::string>{"halvern"},
                                       m_dir.Path());
    m_app->defaultClient = 1;
    ASSERT_TRUE(m_app->InitInstance());
    std::string text;
    ReadFileToString(list, text);
    // The list still named the other handler from the last case, and this start has replaced it.
    EXPECT_EQ(text, ours);
    EXPECT_EQ(SettingInt<Setting::DefaultBtClient>(), 1);
    m_app->ExitInstance();
    m_app.reset();
    InstallFlowWindows(&m_ui, &m_ui);
}

}  // namespace
