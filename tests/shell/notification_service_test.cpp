// Desktop notifications against a stand-in notification server (python3-dbus)
// on the bus of the test run (./test.sh runs ctest under dbus-run-session).
// ctest-labels: dbus
// ctest-serial
// ctest-timeout: 60
#include "shell/notification_service.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "core/paths.h"
#include "tests/support/hang_guard.h"
#include "tests/support/temp_dir.h"

namespace {

using testsupport::CTempDir;

class NotificationServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* address = getenv("DBUS_SESSION_BUS_ADDRESS");
        ASSERT_TRUE(address && *address) << "no bus: run the tests under dbus-run-session";
        const char* source = getenv("HALVERN_SOURCE_DIR");
        std::vector<std::string> args{
            "/usr/bin/python3",
            std::string(source ? source : "..") + "/tests/shell/notification_mocks.py", Record()};
        m_mock = fork();
        if (m_mock == 0) {
            std::vector<char*> argv;
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        ASSERT_TRUE(WaitFor([&] { return Recorded().find("ready\n") != std::string::npos; }))
            << "the stand-in did not start";
    }
    void TearDown() override {
        if (m_mock > 0) {
            kill(m_mock, SIGTERM);
            waitpid(m_mock, nullptr, 0);
        }
    }
    std::string Record() const { return m_dir / "record"; }
    std::string Recorded() const {
        std::string text;
        ReadFileToString(Record(), text);
        return text;
    }
    // Runs the GLib main context until done (bounded: a hang guard).
    ::testing::AssertionResult WaitFor(const std::function<bool()>& done, int ms = 20000) {
        for (int waited = 0; waited < ms; waited += 5) {
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            if (done()) return ::testing::AssertionSuccess();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return testsupport::Awaited(false, ms);
    }

    CTempDir m_dir{"halvern-notify"};
    pid_t m_mock = -1;
};

// On the session bus, with the program's name and its icon from the icon
// theme; the time-out as given, the server's own for 0.
TEST_F(NotificationServiceTest, ToldWithTheProgramsIcon) {
    CNotificationService service;
    service.Show("Finished", "a.iso is complete", 3000);
    service.Show("Finished", "b", 0);
    EXPECT_TRUE(WaitFor([&] { return Recorded().find("|b\n") != std::string::npos; }));
    EXPECT_EQ(Recorded(),
              "ready\n"
              "notify Halvern halvern 3000 Finished|a.iso is complete\n"
              "notify Halvern halvern -1 Finished|b\n");
}

}  // namespace
