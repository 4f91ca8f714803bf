// ctest-labels: tsan
#include "core/engine_log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/password_protector.h"
#include "core/settings.h"

namespace {

class EngineLogTest : public ::testing::Test {
protected:
    void SetUp() override { g_settings = &m_settings; }
    // The log is shared by all tests in the process, so it is closed here. The pointer is reset
    // before m_settings is destroyed, and a later test relies on finding it null.
    void TearDown() override {
        EngineLog().Close();
        g_settings = nullptr;
    }
    CSettings m_settings{std::make_shared<CPasswordProtector>("/nonexistent", false)};
};

TEST_F(EngineLogTest, KeepsTheNewestLinesUpToTheLimit) {
    AppendEngineLog("before the core object");
    EngineLog().Open();
    EXPECT_TRUE(CopyEngineLog().empty());  // the early line was dropped
    for (int i = 0; i < 101; ++i) AppendEngineLog("line " + std::to_string(i));
    auto lines = CopyEngineLog();
    ASSERT_EQ(lines.size(), 100u);
    EXPECT_EQ(lines.front(), "line 1");
    EXPECT_EQ(lines.back(), "line 100");

    // Changing the limit alone removes nothing. The next append does: "x" is added and all but the
    // last two lines are dropped.
    m_settings.SetInt(Setting::LogGlobalLines, 2);
    AppendEngineLog("x");
    EXPECT_EQ(CopyEngineLog(), (std::vector<std::string>{"line 100", "x"}));
    for (int limit : {0, -5}) {  // a negative limit keeps nothing, like 0
        m_settings.SetInt(Setting::LogGlobalLines, limit);
        AppendEngineLog("y");
        EXPECT_TRUE(CopyEngineLog().empty()) << limit;
    }

    m_settings.SetInt(Setting::LogGlobalLines, 100);
    AppendEngineLog("z");
    // Take hands out the lines and empties the log, so the next copy holds only what came later.
    EXPECT_EQ(EngineLog().Take(), std::vector<std::string>{"z"});
    AppendEngineLog("still open");  // taking leaves the log open
    EXPECT_EQ(CopyEngineLog(), std::vector<std::string>{"still open"});
    EngineLog().Close();
    AppendEngineLog("after the core object");
    EngineLog().Open();
    EXPECT_TRUE(CopyEngineLog().empty());
}

// The log's own limit, used before any settings store exists, is the
// settings table's default; without an installed store the table decides.
TEST(EngineLogDefaultLimitTest, IsTheSettingsDefault) {
    EXPECT_EQ(CEngineLog::kDefaultLineLimit, SettingDefaultInt<Setting::LogGlobalLines>());
    // This test uses no fixture, so no settings store is installed and the log must fall back to
    // the default.
    ASSERT_EQ(g_settings, nullptr);
    EngineLog().Open();
    for (int i = 0; i < 150; ++i) AppendEngineLog("line " + std::to_string(i));
    EXPECT_EQ(CopyEngineLog().size(), size_t(CEngineLog::kDefaultLineLimit));
    EngineLog().Close();
}

// Lets the tap, a lambda without captures, reach the vector of the running test.
std::vector<std::string>* g_tapped = nullptr;

TEST_F(EngineLogTest, TapSeesEveryLineAppendedWhileOpen) {
    std::vector<std::string> tapped;
    g_tapped = &tapped;
    EngineLog().SetTap([](const std::string& line) { g_tapped->push_back(line); });
    AppendEngineLog("closed");
    EngineLog().Open();
    // With room for one line, "b" pushes "a" out of the log, yet the tap must have seen both.
    m_settings.SetInt(Setting::LogGlobalLines, 1);
    AppendEngineLog("a");
    AppendEngineLog("b");
    // The tap is removed before the vector it writes to goes out of scope.
    EngineLog().SetTap(nullptr);
    AppendEngineLog("untapped");
    EXPECT_EQ(tapped, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(CopyEngineLog(), std::vector<std::string>{"untapped"});
    g_tapped = nullptr;
}

TEST_F(EngineLogTest, WorkersAppendWhileTheLogClosesAndTheLimitChanges) {
    // Trimming happens on append, so the limit the log starts with must
    // already be within the bound the loop checks.
    m_settings.SetInt(Setting::LogGlobalLines, 6);
    EngineLog().Open();
    std::atomic<bool> stop{false};
    std::vector<std::thread> workers;
    for (int t = 0; t < 3; ++t) {
        // The worker number is copied because the loop variable changes; stop is shared by
        // reference, so the threads must be joined before it goes away.
        workers.emplace_back([&, t] {
            for (int i = 0; !stop.load(); ++i)
                AppendEngineLog(std::to_string(t) + ":" + std::to_string(i));
        });
    }
    for (int round = 0; round < 200; ++round) {
        m_settings.SetInt(Setting::LogGlobalLines, round % 7);
        // The limits used are 0 to 6, so the bound holds whichever of them the latest append has
        // read.
        EXPECT_LE(CopyEngineLog().size(), 7u);
        // The log is closed in rounds 0 to 24 of each 50 and open in the rest, so appends meet
        // both states and both changes.
        if (round % 50 == 0) EngineLog().Close();
        if (round % 50 == 25) EngineLog().Open();
    }
    // The log closes while the workers still run. Their later lines must be dropped, which the
    // final check confirms after all have been joined.
    EngineLog().Close();
    stop = true;
    for (auto& w : workers) w.join();
    EXPECT_TRUE(CopyEngineLog().empty());
}

}  // namespace
