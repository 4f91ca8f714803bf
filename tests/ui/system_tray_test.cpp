// ctest-labels: gui dbus
// ctest-serial
// ctest-timeout: 120
#include "ui/system_tray.h"

#include <gio/gio.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "core/profile_document.h"
#include "shell/tray_service.h"
#include "tests/ui/ui_fixture.h"
#include "ui/desktop_app.h"
#include "ui/main_frame.h"

namespace {

using uitest::RunFor;
using uitest::RunUntil;

// Drives the real program against a scripted notification area on the session bus and checks how
// minimising, clicking the icon and losing the host change window and tray state. The mock is a
// child process that logs what it receives to a record file under m_home, and the tests count
// lines in that file. The program and its bus item live in the test process, so every wait has to
// run the GUI loop through RunUntil or RunFor. Mocks, when a test wants them, are started before
// the program; TearDown stops them and closes the program even after a failed assertion.
class SystemTrayTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* bus = getenv("DBUS_SESSION_BUS_ADDRESS");
        ASSERT_TRUE(bus && *bus) << "no bus: run the tests under dbus-run-session";
        // The environment has to point into m_home before wx and the program start, or they could
        // read the user's own profile.
        uitest::UseTempProfile(m_env, m_home);
        WriteProfileBool("AppWindow", "Maximized", false);
        uitest::StartWx();
    }
    void TearDown() override {
        StopMocks();
        if (m_app) CloseApp();
    }

    // A record that does not exist yet reads as empty text, so Count gives 0 before the first mock
    // has started.
    std::string Record() const {
        std::ifstream in(m_home / "record");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    size_t Count(const std::string& what) const {
        const std::string text = Record();
        size_t count = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
            ++count;
        }
        return count;
    }

    // The notification area and notification server; waits until they serve.
    void StartMocks() {
        // The record outlives a mock, so an earlier "ready" line may still be in it: on a restart
        // the count is already 1 and the wait below needs 2.
        const size_t ready = Count("ready\n");
        const char* source = getenv("HALVERN_SOURCE_DIR");
        const std::string script = std::string(source ? source : "..") + "/tests/ui/tray_mocks.py";
        const std::string record = m_home / "record";
        m_mock = fork();
        // The strings are built before the fork, leaving the child only the exec. If that fails,
        // _exit ends the child without running the exit handlers or flushing the stdio buffers it
        // shares with the test, and the wait for "ready" runs out.
        if (m_mock == 0) {
            execl("/usr/bin/python3", "python3", script.c_str(), record.c_str(), nullptr);
            _exit(127);
        }
        ASSERT_TRUE(RunUntil([&] { return Count("ready\n") > ready; }, 15000));
    }
    void StopMocks() {
        // kill with -1 would signal every process it may reach, and with 0 the test's own group,
        // so only a real child's id may pass. Resetting m_mock below makes a second call, as from
        // TearDown, harmless.
        if (m_mock <= 0) return;
        kill(m_mock, SIGTERM);
        waitpid(m_mock, nullptr, 0);
        m_mock = -1;
    }

    void StartApp() {
        m_quit = false;
        m_app = std::make_unique<CDesktopApp>(std::vector<std::string>{"halvern"}, m_home.Path(),
                                              "", [this] { m_quit = true; });
        ASSERT_TRUE(m_app->Start());
        ASSERT_TRUE(RunUntil([&] { return m_app->GetFrame()->IsShownOnScreen(); }));
    }
    void CloseApp() {
        m_app->GetController()->CloseApplication();
        // The quit callback arrives through the loop, so it is awaited before Finish and before
        // the object goes. An expired wait is recorded as a failure and the teardown still goes
        // on.
        EXPECT_TRUE(RunUntil([&] { return m_quit; }, 20000));
        m_app->Finish();
        m_app.reset();
    }

    // What the notification area does on a click: Activate on the item.
    void ClickIcon() {
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        ASSERT_NE(bus, nullptr);
        bool done = false;
        // Asynchronous because the item answers from this same loop; a blocking call would stall
        // its own reply. The 5000 ms call timeout is shorter than RunUntil's 10000 ms, so the
        // callback normally runs while the local flag it writes to still exists.
        g_dbus_connection_call(
            bus, m_app->GetTray()->GetService().GetBusName().c_str(), CTrayService::kItemPath,
            "org.kde.StatusNotifierItem", "Activate", g_variant_new("(ii)", 10, 10), nullptr,
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer done) {
                GVariant* reply =
                    g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
                // An error reply is null and still sets the flag: this helper waits for the call
                // to end, and the caller checks what the click did.
                if (reply) g_variant_unref(reply);
                *static_cast<bool*>(done) = true;
            },
            &done);
        EXPECT_TRUE(RunUntil([&] { return done; }));
        g_object_unref(bus);
    }

    // The item's ToolTip as the notification area reads it: title and body.
    std::pair<std::string, std::string> ReadToolTip() {
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        std::pair<std::string, std::string> tip;
        bool done = false;
        // The callback must be a plain function pointer and so captures nothing; the result and
        // the flag travel through this struct. After a failed call both texts stay empty.
        struct Call {
            std::pair<std::string, std::string>* tip;
            bool* done;
        } call{&tip, &done};
        g_dbus_connection_call(
            bus, m_app->GetTray()->GetService().GetBusName().c_str(), CTrayService::kItemPath,
            "org.freedesktop.DBus.Properties", "Get",
            g_variant_new("(ss)", "org.kde.StatusNotifierItem", "ToolTip"), G_VARIANT_TYPE("(v)"),
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                auto* call = static_cast<Call*>(data);
                GVariant* reply =
                    g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
                if (reply) {
                    GVariant* value = nullptr;
                    g_variant_get(reply, "(v)", &value);
                    const gchar *icon = nullptr, *title = nullptr, *body = nullptr;
                    // "&s" lends pointers into value, so title and body are copied into the pair
                    // before value is released. The null skips the icon pixmap array.
                    g_variant_get(value, "(&sa(iiay)&s&s)", &icon, nullptr, &title, &body);
                    call->tip->first = title;
                    call->tip->second = body;
                    g_variant_unref(value);
                    g_variant_unref(reply);
                }
                *call->done = true;
            },
            &call);
        // The first test calls this from inside another RunUntil's condition. The inner loop
        // finishes before the outer condition returns, and the outer one ends only its own loop.
        EXPECT_TRUE(RunUntil([&] { return done; }));
        g_object_unref(bus);
        return tip;
    }

    // A string property of the item, as the notification area reads it.
    std::string ReadItemString(const char* name) {
        // Asked from this loop, which also answers it.
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        struct Call {
            std::string text;
            bool done = false;
        } call;
        g_dbus_connection_call(
            bus, m_app->GetTray()->GetService().GetBusName().c_str(), CTrayService::kItemPath,
            "org.freedesktop.DBus.Properties", "Get",
            g_variant_new("(ss)", "org.kde.StatusNotifierItem", name), G_VARIANT_TYPE("(v)"),
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                auto* call = static_cast<Call*>(data);
                GVariant* reply =
                    g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
                if (reply) {
                    GVariant* value = nullptr;
                    g_variant_get(reply, "(v)", &value);
                    // g_variant_get_string accepts only string types; a property of another type
                    // leaves the text empty, as a failed call does.
                    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING))
                        call->text = g_variant_get_string(value, nullptr);
                    g_variant_unref(value);
                    g_variant_unref(reply);
                }
                call->done = true;
            },
            &call);
        EXPECT_TRUE(RunUntil([&] { return call.done; }));
        g_object_unref(bus);
        return call.text;
    }

    void Minimise() { m_app->GetController()->OnSysCommand(SysCommand::kMinimize); }

    // Declared first and so destroyed last: the environment variables and the program both use
    // paths inside it.
    testsupport::CTempDir m_home{"halvern-tray"};
    testsupport::CEnvGuard m_env;
    std::unique_ptr<CDesktopApp> m_app;
    // Above 0 only while a mock is running.
    pid_t m_mock = -1;
    bool m_quit = false;
};

TEST_F(SystemTrayTest, MinimiseHidesActivateRestoresRestartedWatcherGetsTheItemAgain) {
    StartMocks();
    StartApp();
    CSystemTray* tray = m_app->GetTray();
    // The closing newline makes the whole name match, so a name ending in 1.5 is not also counted
    // for one ending in 1.52.
    const std::string item = "register " + tray->GetService().GetBusName() + "\n";
    ASSERT_TRUE(RunUntil([&] { return Count(item) == 1 && tray->HasHost(); }));
    EXPECT_FALSE(tray->IsIconShown());  // Passive until the window goes there
    // The one-second tick's status is the tooltip; with balloons on the
    // status balloon's texts are its body.
    EXPECT_TRUE(RunUntil([&] { return ReadToolTip().first != "Halvern Tray Icon!"; }, 5000));
    EXPECT_FALSE(ReadToolTip().second.empty());
    // The program's own icon, from the user's icon theme.
    EXPECT_EQ(ReadItemString("IconName"), "halvern");

    Minimise();
    EXPECT_TRUE(RunUntil(
        [&] { return m_app->GetController()->IsInTray() && !m_app->GetFrame()->IsShown(); }));
    EXPECT_TRUE(tray->IsIconShown());
    EXPECT_TRUE(uitest::TakeScreenshot("in_tray"));

    ClickIcon();
    ASSERT_TRUE(RunUntil([&] { return m_app->GetFrame()->IsShown(); }));
    EXPECT_FALSE(m_app->GetController()->IsInTray());
    EXPECT_FALSE(tray->IsIconShown());

    // The notification area restarts: the item is registered with it again.
    StopMocks();
    // The loss of the old host must be seen first, otherwise the HasHost check after the restart
    // could pass on the stale state.
    ASSERT_TRUE(RunUntil([&] { return !tray->HasHost(); }));
    StartMocks();
    // Two, because the first mock's registration line is still in the record: one from each run.
    EXPECT_TRUE(RunUntil([&] { return Count(item) == 2 && tray->HasHost(); }));

    // A completion while in the tray: one notification.
    Minimise();
    ASSERT_TRUE(m_app->GetController()->IsInTray());
    m_app->GetController()->ShowCompletionBalloon("Download complete", "first-file.bin");
    EXPECT_TRUE(RunUntil([&] { return Count("notify ") == 1; }));
    // The first notification ends the wait above at once; this pause gives an unwanted second one
    // time to reach the record before the exact count.
    RunFor(300);
    EXPECT_EQ(Count("notify "), 1u) << Record();
    EXPECT_NE(Record().find("notify Download complete|first-file.bin"), std::string::npos);
}

TEST_F(SystemTrayTest, WithoutANotificationAreaMinimiseKeepsTheWindow) {
    StartApp();
    // No mock was started, and a host that never appears cannot be awaited, so the program simply
    // gets time to look for one.
    RunFor(500);
    EXPECT_FALSE(m_app->GetTray()->HasHost());
    Minimise();
    RunFor(200);
    // The window is iconified, never hidden where nothing could bring it back.
    EXPECT_FALSE(m_app->GetController()->IsInTray());
    // IsShown stays true for an iconified window and turns false only for a hidden one, which is
    // what tells the two apart here.
    EXPECT_TRUE(m_app->GetFrame()->IsShown());
    EXPECT_FALSE(m_app->GetTray()->IsIconShown());
}

}  // namespace
