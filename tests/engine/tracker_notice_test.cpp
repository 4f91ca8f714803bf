/*
 * Follows a tracker notice from the code that raises it to its log line. Notices are posted to the
 * main loop and reach the sink only when ProcessEvents runs, so the posting tests install a loop
 * of their own, run it once and then look at what was seen. They unset the main loop before the
 * local one is destroyed, or the global pointer would outlive it.
 */
#include <gtest/gtest.h>

#include <ctime>

#include "core/engine_notice.h"
#include "engine/engine_notify.h"
#include "engine/tracker_rules.h"
#include "net/local_address.h"
#include "platform/event_loop.h"

TEST(TrackerNotice, HelperLineAndWanAddress) {
    struct tm local {};
    local.tm_year = 2024 - 1900;
    local.tm_mon = 2;
    local.tm_mday = 5;
    local.tm_hour = 7;
    local.tm_min = 9;
    // Lets mktime work out daylight saving, so 07:09 holds in the time zone of any machine.
    local.tm_isdst = -1;
    const time_t when = mktime(&local);
    EXPECT_EQ(FormatTrackerNotice(HelperTrackerConnected{}, when, "en_us"),
              "Connected to UDP helper tracker on 2024-03-05 07:09");
    EXPECT_EQ(FormatTrackerNotice(WanAddressChanged{"203.0.113.7"}),
              "UDP tracker report: WAN IP = 203.0.113.7");
    // In Chinese the line is UTF-8 like every other log line.
    EXPECT_EQ(
        FormatTrackerNotice(HelperTrackerConnected{}, when, "zh_cn"),
        "\xE5\xB7\xB2\xE6\x88\x90\xE5\x8A\x9F\xE8\xBF\x9E\xE6\x8E\xA5\xE5\x86\x85\xE7\xBD\x91"
        "\xE4\xBA\x92\xE8\x81\x94\xE6\x9C\x8D\xE5\x8A\xA1\xE5\x99\xA8\xEF\xBC\x8C\xE4\xBA\x8E "
        "2024-03-05 07:09");
}

// The notice of a changed WAN address carries that address, so the line
// names the address reported, not whatever is stored when it is handled.
TEST(TrackerNotice, ReportedAddressTravelsWithTheNotice) {
    platform::CEventLoop loop;
    platform::SetMainLoop(&loop);
    std::vector<EngineNotice> seen;
    loop.SetNoticeSink<EngineNotice>([&](const EngineNotice& n) { seen.push_back(n); });
    {
        // The address object is gone before the loop runs, so each notice must own its text.
        CLocalAddress local;
        // The lowest byte comes first: 0xCB, 0xCB, 0x71, 0x07 are 203, 203, 113, 7.
        local.SetReportedIp(0x0771CBCB);  // 203.203.113.7 in network order
        local.SetReportedIp(0x0771CBCB);  // unchanged: no second notice
        local.SetReportedIp(0x0871CBCB);
    }
    loop.ProcessEvents(0);
    platform::SetMainLoop(nullptr);
    ASSERT_EQ(seen.size(), 2u);
    ASSERT_TRUE(std::holds_alternative<WanAddressChanged>(seen[0]));
    ASSERT_TRUE(std::holds_alternative<WanAddressChanged>(seen[1]));
    // By now .8 had long replaced .7, yet the first notice still names .7.
    EXPECT_EQ(std::get<WanAddressChanged>(seen[0]).address, "203.203.113.7");
    EXPECT_EQ(std::get<WanAddressChanged>(seen[1]).address, "203.203.113.8");
}

TEST(TrackerNotice, FirstHelperReplyPostsOneNotice) {
    platform::CEventLoop loop;
    platform::SetMainLoop(&loop);
    std::vector<EngineNotice> seen;
    loop.SetNoticeSink<EngineNotice>([&](const EngineNotice& n) { seen.push_back(n); });
    // No onHelperConnected handler is set here, so the notice takes the default way, through the
    // main loop.
    CTrackerRules rules;
    rules.NotifyHelperConnected();
    rules.NotifyHelperConnected();
    loop.ProcessEvents(0);
    platform::SetMainLoop(nullptr);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<HelperTrackerConnected>(seen[0]));
}
