// The desktop program itself, twice, in a temporary home with the stand-ins
// of logind and UPower as its system bus, its window on the test display.
// ctest-labels: dbus gui
// ctest-serial
// ctest-timeout: 180
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "core/password_protector.h"
#include "core/paths.h"
#include "core/settings.h"
#include "tests/engine/task_fakes.h"
#include "tests/support/env_guard.h"
#include "tests/support/required_tool.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

using testsupport::CEnvGuard;
using testsupport::CTempDir;

class HalvernAppTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* bus = getenv("DBUS_SESSION_BUS_ADDRESS");
        ASSERT_TRUE(bus && *bus) << "no bus: run the tests under dbus-run-session";
        chmod(m_runtime.Path().c_str(), 0700);
        m_env.Set("HOME", m_home.Path().c_str());
        m_env.Set("XDG_DATA_HOME", nullptr);
        m_env.Set("XDG_CONFIG_HOME", nullptr);
        m_env.Set("XDG_RUNTIME_DIR", m_runtime.Path().c_str());
        m_env.Set("HALVERN_HOME", (m_home / "profile").c_str());
        m_env.Set("DBUS_SYSTEM_BUS_ADDRESS", bus);
        m_env.Set("HALVERN_MOCK_BUS", bus);
        ASSERT_TRUE(getenv("DISPLAY")) << "no display: run the gui tests under Xvfb";
        m_env.Set("WAYLAND_DISPLAY", nullptr);
        fs::create_directories(m_home / "profile");
        fs::create_directories(m_home / ".config");

        const char* source = getenv("HALVERN_SOURCE_DIR");
        m_mock = Spawn({"/usr/bin/python3",
                        std::string(source ? source : "..") + "/tests/shell/session_mocks.py",
                        m_home / "record"},
                       "/");
        ASSERT_TRUE(
            WaitFor([&] { return Read(m_home / "record").find("ready\n") != std::string::npos; }));
    }
    void TearDown() override {
        for (pid_t pid : {m_first, m_mock}) {
            if (pid > 0) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        }
    }

    static std::string Program() {
        const char* bin = getenv("HALVERN_BINARY_DIR");
        return std::string(bin ? bin : ".") + "/apps/halvern/halvern";
    }
    pid_t Spawn(std::vector<std::string> args, const std::string& cwd) {
        const pid_t pid = fork();
        if (pid == 0) {
            std::vector<char*> argv;
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            if (chdir(cwd.c_str()) != 0) _exit(126);
            const std::string log = m_home / ("log-" + std::to_string(getpid()));
            if (!freopen(log.c_str(), "w", stderr)) _exit(125);
            execv(argv[0], argv.data());
            _exit(127);
        }
        return pid;
    }
    int WaitExit(pid_t& pid, int ms = 60000) {
        for (int waited = 0; waited < ms; waited += 10) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }
    static bool WaitFor(const std::function<bool()>& done, int ms = 20000) {
        for (int waited = 0; waited < ms; waited += 20) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    // Whether a top-level window with this exact title exists on the display.
    static bool WindowExists(const std::string& title) {
        FILE* out = popen("xwininfo -root -tree 2>/dev/null", "r");
        if (!out) return false;
        std::string text;
        char buffer[4096];
        while (size_t n = fread(buffer, 1, sizeof buffer, out)) text.append(buffer, n);
        pclose(out);
        return text.find("\"" + title + "\": (") != std::string::npos;
    }
    // A box the start shows ends with the program at a termination signal.
    void ExpectSignalEndsBox(pid_t& pid, const std::string& title, int signo, int code) {
        ASSERT_TRUE(WaitFor([&] { return WindowExists(title); })) << "no box titled " << title;
        kill(pid, signo);
        // Only a guard against a hang: the box holds the program forever otherwise.
        EXPECT_EQ(WaitExit(pid, 20000), code) << "hang guard: the box outlived the signal";
    }
    static std::string Read(const std::string& path) {
        std::string text;
        ReadFileToString(path, text);
        return text;
    }
    // A settings file with the system's choice of port and no gateway search.
    void WriteSettings(int defaultClient) {
        CSettings s(std::make_shared<CPasswordProtector>(m_home / "profile", false));
        s.SetInt(Setting::ListenPort, 0);
        s.SetInt(Setting::EnableUPnP, 0);
        s.SetInt(Setting::DefaultBtClient, defaultClient);
        ASSERT_TRUE(s.SaveToFile(m_home / "profile/Halvern.xml"));
    }

    CTempDir m_home{"halvern-app-home"};
    CTempDir m_runtime{"halvern-app-rt"};
    CEnvGuard m_env;
    pid_t m_mock = -1;
    pid_t m_first = -1;
};

TEST_F(HalvernAppTest, SecondStartHandsItsTorrentToTheFirst) {
    WriteSettings(1);
    const std::string mimeApps = m_home / ".config/mimeapps.list";
    const std::string before = "[Default Applications]\napplication/x-bittorrent=other.desktop;\n";
    ASSERT_TRUE(WriteStringToFile(mimeApps, before));
    fs::create_directories(m_home / "elsewhere");
    ASSERT_TRUE(WriteStringToFile(m_home / "elsewhere/x.torrent",
                                  enginetest::TorrentBytes(enginetest::InfoDict("handed", 5000))));

    m_first = Spawn({Program()}, "/");
    const std::string entry = m_home / ".local/share/applications/halvern.desktop";
    ASSERT_TRUE(WaitFor([&] { return FileExists(entry); })) << "no desktop entry";
    EXPECT_NE(Read(entry).find("Exec=\"" + Program() + "\" %F\n"), std::string::npos)
        << Read(entry);
    // Another default handler stays the default; the Options row says so.
    EXPECT_EQ(Read(mimeApps), before);

    // Silent: the first one adds without its property sheet.
    pid_t second = Spawn({Program(), "-s", "x.torrent"}, m_home / "elsewhere");
    EXPECT_EQ(WaitExit(second), 0);
    const std::string firstLog = m_home / ("log-" + std::to_string(m_first));
    EXPECT_TRUE(WaitFor([&] {
        return Read(firstLog).find("Task added: handed") != std::string::npos;
    })) << Read(firstLog);
    // The new row in the first one's window.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const char* binary = getenv("HALVERN_BINARY_DIR");
    const std::string shots = std::string(binary ? binary : ".") + "/screenshots";
    fs::create_directories(shots);
    EXPECT_EQ(std::system(("import -window root '" + shots + "/hand_over.png'").c_str()), 0);

    // A running task on mains: the machine is kept awake through the system bus.
    EXPECT_TRUE(WaitFor([&] {
        return Read(m_home / "record").find("Inhibit sleep Halvern block\n") != std::string::npos;
    }));

    kill(m_first, SIGTERM);
    EXPECT_EQ(WaitExit(m_first), 0);
    // The program logs a failed toolkit check where a test process fails:
    // none may have happened.
    EXPECT_EQ(Read(firstLog).find("Toolkit check failed"), std::string::npos) << Read(firstLog);
    EXPECT_NE(Read(m_home / "profile/Downloads.xml").find("handed"), std::string::npos);
    EXPECT_EQ(Read(mimeApps), before);
    CSettings saved(std::make_shared<CPasswordProtector>(m_home / "profile", false));
    ASSERT_TRUE(saved.Load(m_home / "profile/Halvern.xml"));
    EXPECT_EQ(saved.GetInt(Setting::DefaultBtClient), 0);
    EXPECT_TRUE(
        WaitFor([&] { return Read(m_home / "record").find("released\n") != std::string::npos; }));
}

TEST_F(HalvernAppTest, TerminationSignalEndsTheStartsBoxes) {
    WriteSettings(0);
    // The usage box of an option the program does not know.
    for (int signo : {SIGTERM, SIGINT}) {
        pid_t usage = Spawn({Program(), "--no-such-option"}, "/");
        ExpectSignalEndsBox(usage, "halvern", signo, 0);
        if (usage > 0) kill(usage, SIGKILL);
    }

    // The profile held by another program: "This profile is in use by ...".
    const char* bin = getenv("HALVERN_BINARY_DIR");
    m_first = Spawn({std::string(bin ? bin : ".") + "/tests/shell/shell_instance_peer", "--program",
                     "other-program", "--"},
                    "/");
    ASSERT_TRUE(WaitFor(
        [&] { return Read(m_home / "profile/events").find("listening ") != std::string::npos; }));
    for (int signo : {SIGTERM, SIGINT}) {
        pid_t held = Spawn({Program()}, "/");
        ExpectSignalEndsBox(held, "Halvern", signo, 1);
        if (held > 0) kill(held, SIGKILL);
    }
}

// The box of a start that finds the profile held by the desktop program
// but neither socket folder usable ("... no usable folder for its socket."):
// $XDG_RUNTIME_DIR/halvern is a file, and so is /tmp/halvern-<uid> in a
// mount namespace of the start's own (its /tmp a fresh one, with the home
// and the display's sockets bound back), so no other program sees it.
TEST_F(HalvernAppTest, TerminationSignalEndsTheSocketFolderBox) {
    if (std::system("unshare -rm true 2>/dev/null") != 0)
        HALVERN_SKIP_OR_FAIL("no mount namespace of a test's own (unshare -rm)");
    WriteSettings(0);
    const char* bin = getenv("HALVERN_BINARY_DIR");
    m_first = Spawn({std::string(bin ? bin : ".") + "/tests/shell/shell_instance_peer", "--"}, "/");
    ASSERT_TRUE(WaitFor(
        [&] { return Read(m_home / "profile/events").find("listening ") != std::string::npos; }));
    fs::create_directories(m_home / "run");
    chmod((m_home / "run").c_str(), 0700);
    ASSERT_TRUE(WriteStringToFile(m_home / "run/halvern", "not a folder"));
    const std::string script =
        "mount -t tmpfs none /mnt && mkdir /mnt/home /mnt/x11 && "
        "mount --bind \"$1\" /mnt/home && mount --bind /tmp/.X11-unix /mnt/x11 && "
        "mount -t tmpfs none /tmp && mkdir -p \"$1\" /tmp/.X11-unix && "
        "mount --bind /mnt/home \"$1\" && mount --bind /mnt/x11 /tmp/.X11-unix && "
        ": > /tmp/halvern-$(id -u) && XDG_RUNTIME_DIR=\"$1/run\" exec \"$2\"";
    for (int signo : {SIGTERM, SIGINT}) {
        pid_t start = Spawn(
            {"/usr/bin/unshare", "-rm", "/bin/sh", "-c", script, "sh", m_home.Path(), Program()},
            "/");
        const std::string log = m_home / ("log-" + std::to_string(start));
        ExpectSignalEndsBox(start, "Halvern", signo, 1);
        if (start > 0) kill(start, SIGKILL);
        // Not the box of a holder that does not answer: nothing was tried.
        EXPECT_EQ(Read(log).find("waiting for it"), std::string::npos) << Read(log);
    }
    EXPECT_EQ(Read(m_home / "profile/events").find("request"), std::string::npos)
        << Read(m_home / "profile/events");
}

// A box of the running program (here: a handed-over file that is no
// torrent) does not hold back the end either.
TEST_F(HalvernAppTest, TerminationSignalEndsABoxOverTheWindow) {
    WriteSettings(0);
    fs::create_directories(m_home / "elsewhere");
    ASSERT_TRUE(WriteStringToFile(m_home / "elsewhere/bad.torrent", "not bencoded"));
    m_first = Spawn({Program()}, "/");
    ASSERT_TRUE(
        WaitFor([&] { return FileExists(m_home / ".local/share/applications/halvern.desktop"); }));
    ASSERT_FALSE(WindowExists("Halvern")) << "the box is told from the window by its title";
    pid_t second = Spawn({Program(), "bad.torrent"}, m_home / "elsewhere");
    EXPECT_EQ(WaitExit(second), 0);
    ExpectSignalEndsBox(m_first, "Halvern", SIGTERM, 0);
}

}  // namespace
