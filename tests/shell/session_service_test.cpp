// The session service against stand-ins of logind and UPower (python3-dbus)
// on the bus of the test run (./test.sh runs ctest under dbus-run-session).
// ctest-labels: dbus
// ctest-serial
// ctest-timeout: 120
#include "shell/session_service.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "core/paths.h"
#include "tests/support/env_guard.h"
#include "tests/support/hang_guard.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

using testsupport::CTempDir;

// Gives each test its own connection to the bus, a child process that plays the system services,
// and a directory in place of the real power supplies. The child appends what it is asked to a
// record file, and the tests read that file to see what the service really sent. Replies arrive
// through the GLib main context, so nothing moves on unless WaitFor or Pump runs it.
class SessionServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* address = getenv("DBUS_SESSION_BUS_ADDRESS");
        ASSERT_TRUE(address && *address) << "no bus: run the tests under dbus-run-session";
        m_address = address;
        GError* error = nullptr;
        // Opens a connection of its own instead of the one GLib shares in the process. The message
        // bus flag makes GDBus say Hello to the bus, without which the bus would not route its
        // calls.
        m_bus = g_dbus_connection_new_for_address_sync(
            address,
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        ASSERT_NE(m_bus, nullptr) << (error ? error->message : "");
    }
    void TearDown() override {
        // The service goes before its connection, and the short pump lets callbacks still queued
        // run while the connection exists.
        m_service.reset();
        Pump(50);
        // The check matters: the pid is -1 before the start and after a failed fork, and kill(-1)
        // would signal every process the user may signal.
        if (m_mock > 0) {
            kill(m_mock, SIGTERM);
            waitpid(m_mock, nullptr, 0);
        }
        if (m_bus) g_object_unref(m_bus);
    }

    void StartMock(std::vector<std::string> flags = {}) {
        const char* source = getenv("HALVERN_SOURCE_DIR");
        std::vector<std::string> args{
            "/usr/bin/python3",
            std::string(source ? source : "..") + "/tests/shell/session_mocks.py", Record()};
        args.insert(args.end(), flags.begin(), flags.end());
        // Set before the fork, so the child inherits it through execv.
        setenv("HALVERN_MOCK_BUS", m_address.c_str(), 1);
        m_mock = fork();
        if (m_mock == 0) {
            std::vector<char*> argv;
            // The pointers refer into args, which stays alive until execv replaces the process;
            // execv also needs the closing null.
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            // Reached only if execv failed. _exit leaves without running the exit handlers and
            // stream flushes that belong to the parent.
            _exit(127);
        }
        ASSERT_TRUE(WaitFor([&] { return Recorded().find("ready\n") != std::string::npos; }, 20000))
            << "the stand-ins did not start";
        m_service = std::make_unique<CSessionService>(m_bus, m_dir / "power");
    }
    std::string Record() const { return m_dir / "record"; }
    std::string Recorded() const {
        std::string text;
        ReadFileToString(Record(), text);
        return text;
    }
    bool Has(const std::string& line) const {
        // Matches whole lines only. The newline put in front lets the first line of the record
        // match like the others.
        return ("\n" + Recorded()).find("\n" + line + "\n") != std::string::npos;
    }
    // Runs the GLib main context until done (bounded: a hang guard).
    ::testing::AssertionResult WaitFor(const std::function<bool()>& done, int ms = 20000) {
        // Counts the sleeps, not the time spent in callbacks: 20000 ms allow 4000 rounds of 5 ms.
        // Each round empties the context without blocking before it looks at the condition.
        for (int waited = 0; waited < ms; waited += 5) {
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            if (done()) return ::testing::AssertionSuccess();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return testsupport::Awaited(false, ms);
    }
    // Only where nothing is to happen.
    void Pump(int ms) {
        WaitFor([] { return false; }, ms);
    }
    void SetOnBattery(bool value) {
        GVariant* r = g_dbus_connection_call_sync(
            m_bus, "org.halvern.Test", "/control", "org.halvern.Test", "SetOnBattery",
            g_variant_new("(b)", value), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        ASSERT_NE(r, nullptr);
        g_variant_unref(r);
    }
    // Writes the files with a closing newline, as sysfs does. A second call with the same name and
    // key overwrites the value, which is how a test plugs the mains in.
    void PowerSupply(const std::string& name, const std::string& type, const std::string& key,
                     const std::string& value) {
        fs::create_directories(m_dir / ("power/" + name));
        WriteStringToFile(m_dir / ("power/" + name + "/type"), type + "\n");
        WriteStringToFile(m_dir / ("power/" + name + "/" + key), value + "\n");
    }

    CTempDir m_dir{"halvern-session"};
    std::string m_address;
    GDBusConnection* m_bus = nullptr;
    pid_t m_mock = -1;
    std::unique_ptr<CSessionService> m_service;
};

TEST_F(SessionServiceTest, InhibitorHeldOnMainsWhileWantedOnly) {
    StartMock();
    m_service->Update(true);
    ASSERT_TRUE(WaitFor([&] { return m_service->HoldsInhibitor(); }));
    EXPECT_TRUE(Has("Inhibit sleep Halvern block"));
    m_service->Update(true);  // held already: no second one
    // Time for a wrong second request to reach the record; the count at the end of the test would
    // then be 3.
    Pump(200);

    m_service->Update(false);  // idle
    EXPECT_FALSE(m_service->HoldsInhibitor());
    ASSERT_TRUE(WaitFor([&] { return Has("released"); }));

    m_service->Update(true);
    ASSERT_TRUE(WaitFor([&] { return m_service->HoldsInhibitor(); }));
    SetOnBattery(true);
    m_service->Update(true);
    ASSERT_TRUE(WaitFor([&] { return !m_service->HoldsInhibitor(); }));
    // The first and the last match differ only if the word is there at least twice: once from
    // going idle, once from the switch to battery.
    ASSERT_TRUE(WaitFor([&] {
        const std::string r = Recorded();
        return r.find("released") != r.rfind("released");
    }));
    // Two requests are expected, one for the first Update and one after the idle phase; the
    // repeated Update and the one on battery add none.
    size_t inhibits = 0;
    for (size_t at = Recorded().find("Inhibit "); at != std::string::npos;
         at = Recorded().find("Inhibit ", at + 1)) {
        ++inhibits;
    }
    EXPECT_EQ(inhibits, 2u);
}

TEST_F(SessionServiceTest, OnBatteryNothingIsTaken) {
    StartMock({"--on-battery"});
    m_service->Update(true);
    Pump(500);
    EXPECT_FALSE(m_service->HoldsInhibitor());
    EXPECT_FALSE(Has("Inhibit sleep Halvern block"));
}

TEST_F(SessionServiceTest, WithoutUPowerThePowerSuppliesDecide) {
    StartMock({"--no-upower"});
    PowerSupply("AC", "Mains", "online", "0");
    m_service->Update(true);
    // The refusal is shown by nothing happening, so the full half second has to pass before the
    // check means anything.
    Pump(500);
    EXPECT_FALSE(m_service->HoldsInhibitor());
    PowerSupply("AC", "Mains", "online", "1");
    m_service->Update(true);
    EXPECT_TRUE(WaitFor([&] { return m_service->HoldsInhibitor(); }));
}

TEST_F(SessionServiceTest, ShutdownIsScheduledWithAWallMessage) {
    StartMock();
    // -1 marks that no answer has come yet; the callback stores 0 or 1, so a failure can be told
    // from silence.
    int result = -1;
    const int64_t before = g_get_real_time();
    m_service->ShutdownComputer([&](bool ok) { result = ok; });
    ASSERT_TRUE(WaitFor([&] { return result != -1; }));
    EXPECT_EQ(result, 1);
    const std::string r = Recorded();
    EXPECT_NE(r.find("SetWallMessage Halvern: all tasks are finished; powering off. True\n"),
              std::string::npos)
        << r;
    const size_t at = r.find("ScheduleShutdown poweroff ");
    ASSERT_NE(at, std::string::npos) << r;
    // 26 is the length of "ScheduleShutdown poweroff ", so the number behind it is read. It is in
    // microseconds: the shutdown must lie 10000000, or 10 seconds, after a moment between the
    // start of the call and now.
    const int64_t when = std::stoll(r.substr(at + 26));
    EXPECT_GE(when, before + 10000000);
    EXPECT_LE(when, g_get_real_time() + 10000000);
    EXPECT_FALSE(Has("PowerOff True"));
}

// When the schedule is refused the service powers off directly, and the caller still hears
// success.
TEST_F(SessionServiceTest, RefusedScheduleFallsBackToPowerOff) {
    StartMock({"--refuse-schedule"});
    int result = -1;
    m_service->ShutdownComputer([&](bool ok) { result = ok; });
    ASSERT_TRUE(WaitFor([&] { return result != -1; }));
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(Has("PowerOff True"));
}

TEST_F(SessionServiceTest, NotAllowedToPowerOffAsksNothingMore) {
    StartMock({"--can-power-off", "no"});
    int result = -1;
    m_service->ShutdownComputer([&](bool ok) { result = ok; });
    ASSERT_TRUE(WaitFor([&] { return result != -1; }));
    EXPECT_EQ(result, 0);
    // The whole record is compared, so a wall message or a schedule sent after the refusal would
    // fail the test.
    EXPECT_EQ(Recorded(), "ready\nCanPowerOff\n");
}

struct SupplyCase {
    std::vector<std::array<const char*, 4>> supplies;  // name, type, key, value
    int expected;
};

// The result is 1 on mains, 0 on battery and -1 when the supplies do not tell. A discharging
// battery alone means 0, but a full one leaves it open, and an online USB supply does not count as
// mains. A mains supply at 0 wins over a battery that says Charging.
TEST(PowerSupplyTest, MainsBatteryOrUnknown) {
    const SupplyCase cases[] = {
        {{}, -1},
        {{{"AC", "Mains", "online", "1"}}, 1},
        {{{"AC", "Mains", "online", "0"}, {"BAT0", "Battery", "status", "Charging"}}, 0},
        {{{"BAT0", "Battery", "status", "Discharging"}}, 0},
        {{{"BAT0", "Battery", "status", "Full"}}, -1},
        {{{"ucsi", "USB", "online", "1"}}, -1},
    };
    for (const SupplyCase& c : cases) {
        // A new directory for each case, so supplies of the case before cannot decide this one.
        CTempDir dir{"halvern-power"};
        for (const auto& s : c.supplies) {
            fs::create_directories(dir / s[0]);
            WriteStringToFile(dir / (std::string(s[0]) + "/type"), std::string(s[1]) + "\n");
            WriteStringToFile(dir / (std::string(s[0]) + "/" + s[2]), std::string(s[3]) + "\n");
        }
        EXPECT_EQ(CSessionService::MainsFromPowerSupplies(dir.Path()), c.expected);
    }
    EXPECT_EQ(CSessionService::MainsFromPowerSupplies("/nonexistent"), -1);
}

}  // namespace
