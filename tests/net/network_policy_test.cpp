/*
 * Drives the network policy with a fake clock, a list of tracker URLs and a real settings store. A
 * campus tracker URL among the tasks switches the policy to CERNET, which caps the download rate
 * and the task count. Once the URL is gone, the next due check restores the saved limits. Time
 * moves only through SetTick, so the one-minute spacing of checks is tested to the millisecond.
 */
#include "net/network_policy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/net_config.h"
#include "platform/clock.h"
#include "tests/support/test_settings.h"

namespace {

// Stops at the first URL the visitor accepts and passes that on as true; an empty list gives
// false.
struct FakeTasks : INetworkPolicyTasks {
    bool AnyTrackerUrl(const std::function<bool(std::string_view)>& visit) override {
        for (const auto& url : urls)
            if (visit(url)) return true;
        return false;
    }
    std::vector<std::string> urls;
};

class NetworkPolicyTest : public ::testing::Test {
protected:
    void SetUp() override { platform::SetClock(&m_clock); }
    // The clock is a member of the fixture, so it has to be uninstalled before the fixture is
    // destroyed.
    void TearDown() override { platform::SetClock(nullptr); }
    void SetLimits(int rate, int tasks) {
        m_settings.Set(Setting::GlobalMaxDownloadRate, rate);
        m_settings.Set(Setting::MaxDownloadingTask, tasks);
    }
    int Rate() const { return m_settings.GetInt(Setting::GlobalMaxDownloadRate); }
    int Tasks() const { return m_settings.GetInt(Setting::MaxDownloadingTask); }
    testsupport::CTestSettings m_settings;
    platform::CFakeClock m_clock{0};
    FakeTasks m_tasks;
};

const std::string kCampusUrl = std::string("http://") + kCampusTrackerHost + ":8080/announce";

TEST_F(NetworkPolicyTest, CernetCapsTheLimitsAndNormalRestoresThem) {
    struct Case {
        int rate, tasks;
        int cappedRate, cappedTasks;
    };
    // A rate of 0 means no limit, so it is capped like 700000 is, and 0 tasks likewise become 10.
    // Values at or under the caps stay: 614399 and 9 come through unchanged.
    const Case cases[] = {
        {0, 10, 614400, 10},  // the settings' defaults
        {0, 0, 614400, 10},     {700000, 12, 614400, 10}, {614400, 10, 614400, 10},
        {614399, 9, 614399, 9}, {100000, 5, 100000, 5},
    };
    // What the policy sees of a store nobody changed.
    ASSERT_EQ(Rate(), 0);
    ASSERT_EQ(Tasks(), 10);
    for (const Case& c : cases) {
        CNetworkPolicy policy(&m_tasks);
        SetLimits(c.rate, c.tasks);
        m_tasks.urls = {"http://other.example/announce", kCampusUrl};
        m_clock.SetTick(60001);
        policy.Check();
        ASSERT_EQ(policy.GetPolicy(), kPolicyCernet);
        EXPECT_EQ(Rate(), c.cappedRate) << c.rate;
        EXPECT_EQ(Tasks(), c.cappedTasks) << c.tasks;

        // The user raises the limits while the policy holds: capped again.
        SetLimits(0, 50);
        policy.Apply(false);
        EXPECT_EQ(Rate(), 614400);
        EXPECT_EQ(Tasks(), 10);

        m_tasks.urls.clear();
        m_clock.SetTick(120002);
        policy.Check();
        EXPECT_EQ(policy.GetPolicy(), kPolicyNormal);
        // The values saved when the policy took hold come back, not the 0 and 50 set in the
        // meantime.
        EXPECT_EQ(Rate(), c.rate);
        EXPECT_EQ(Tasks(), c.tasks);
    }
    std::vector<std::string> log = netcfg::TakeLogLines();
    EXPECT_EQ(log.front(), "Apply Network Connection Policy: CERNET");
    EXPECT_EQ(log.back(), "Apply Network Connection Policy: Normal");
    // Six cases give 12 lines, one for each switch of policy; the Apply(false) in between logs
    // nothing.
    EXPECT_EQ(log.size(), 2 * std::size(cases));
}

TEST_F(NetworkPolicyTest, ChecksAtMostOncePerMinute) {
    CNetworkPolicy policy(&m_tasks);
    m_tasks.urls = {kCampusUrl};
    m_clock.SetTick(60000);
    policy.Check();  // exactly 60000 ms after the start: not yet
    EXPECT_EQ(policy.GetPolicy(), kPolicyNormal);
    m_clock.SetTick(60001);
    policy.Check();
    EXPECT_EQ(policy.GetPolicy(), kPolicyCernet);
    m_tasks.urls.clear();
    // The last check ran at 60001, so this is exactly 60000 ms later and still too early; 120002
    // makes it 60001 ms.
    m_clock.SetTick(120001);
    policy.Check();
    EXPECT_EQ(policy.GetPolicy(), kPolicyCernet);
    m_clock.SetTick(120002);
    policy.Check();
    EXPECT_EQ(policy.GetPolicy(), kPolicyNormal);
}

TEST_F(NetworkPolicyTest, DetectionNeedsTheHostInAUrl) {
    // Without a task source there are no URLs to look at, and the answer is Normal.
    CNetworkPolicy none;
    EXPECT_EQ(none.Detect(), kPolicyNormal);
    CNetworkPolicy policy(&m_tasks);
    m_tasks.urls = {"http://TRACKER.CERNET.EDU.CN/announce"};  // the match is case-sensitive
    EXPECT_EQ(policy.Detect(), kPolicyNormal);
    m_tasks.urls.push_back(kCampusUrl);
    EXPECT_EQ(policy.Detect(), kPolicyCernet);
    // Restoring without saved limits changes nothing.
    SetLimits(1234, 3);
    policy.RestoreLimits();
    EXPECT_EQ(Rate(), 1234);
}

}  // namespace
