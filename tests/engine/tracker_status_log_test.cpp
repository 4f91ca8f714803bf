/*
 * Checks which lines the status log yields when it looks at a task's trackers. Tests set status
 * texts on the tiers, directly or through an HTTP client fed with replies, and compare the lines
 * of the next look. The log remembers texts from look to look, so the steps inside a test depend
 * on their order.
 */
#include "engine/tracker_status_log.h"

#include <gtest/gtest.h>

#include "engine/http_tracker_client.h"
#include "tests/engine/tracker_fakes.h"

namespace {

using Lines = std::vector<std::string>;

// Each address gets a tier of its own in the order added: tier 0 is HTTP with a key in its path,
// tier 1 is UDP and tier 2 is hidden through the last AddUrl argument.
class TrackerStatusLogTest : public CTrackerFixture {
protected:
    TrackerStatusLogTest() {
        manager.AddUrl("http://a.example:2710/announce/SECRETKEY", "", false, false);
        manager.AddUrl("udp://b.example:6969", "", false, false);
        manager.AddUrl("udp://helper.example:7000", "", false, true);  // hidden
        manager.ResetTiers();
    }
    CTrackerTier& tier(size_t i) { return *manager.GetTiers().at(i); }
    Lines Look() { return log.Look({{&task, &name, &manager}}); }

    const std::string name = "Movie";
    CTrackerManager manager{task};
    CTrackerStatusLog log;
};

TEST_F(TrackerStatusLogTest, OneLinePerNewTextOfEachTracker) {
    EXPECT_EQ(Look(), Lines{});
    tier(0).SetStatus("Tracker Response Error:unregistered torrent");
    tier(1).SetStatus("Tracker returned 3 peers");
    tier(2).SetStatus("Tracker returned 1 peer");  // hidden: not the user's
    EXPECT_EQ(Look(), (Lines{"Movie: http://a.example:2710: Tracker Response Error:unregistered torrent",
                             "Movie: udp://b.example:6969: Tracker returned 3 peers"}));
    EXPECT_EQ(Look(), Lines{});
    tier(1).SetStatus("Tracker returned 3 peers");  // the same text again
    EXPECT_EQ(Look(), Lines{});
    tier(1).SetStatus("Tracker returned 4 peers");
    tier(1).SetStatus("Tracker returned 3 peers");  // between two looks: the last one counts
    EXPECT_EQ(Look(), Lines{});
    tier(1).SetStatus("Tracker returned 4 peers");
    EXPECT_EQ(Look(), Lines{"Movie: udp://b.example:6969: Tracker returned 4 peers"});
    // A task that left the list and comes back says its texts again.
    EXPECT_EQ(log.Look({}), Lines{});
    // Both visible trackers speak again because the empty look before made the log forget the
    // task.
    EXPECT_EQ(Look().size(), 2u);
    // Texts that go blank leave what was logged: the same text back is not new.
    tier(0).SetStatus("");
    tier(1).SetStatus("");
    EXPECT_EQ(Look(), Lines{});
    tier(1).SetStatus("Tracker returned 4 peers");
    EXPECT_EQ(Look(), Lines{});
}

TEST_F(TrackerStatusLogTest, TheAnnouncePathStaysOutOfTheLog) {
    // The status text itself carries the full address, so shortening only the tracker name in
    // front would still leak the key.
    tier(0).SetStatus("Tracker URL Paser Failed, Stopped. Tracker URL:" + tier(0).GetUrl(0));
    const Lines lines = Look();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
              "Movie: http://a.example:2710: Tracker URL Paser Failed, Stopped. Tracker "
              "URL:http://a.example:2710");
    EXPECT_EQ(TrackerShownName("udp://c.example:80?x=1"), "udp://c.example:80");
    // Without a scheme the name ends at the first slash.
    EXPECT_EQ(TrackerShownName("c.example/announce"), "c.example");
}

TEST_F(TrackerStatusLogTest, FailureReasonAndWarningReachTheLog) {
    CHttpTrackerClient client(tier(0), nullptr);
    // No look falls between these two replies, so the second status replaces the first before the
    // log sees it. The final e closes the bencoded dictionary and is not part of the message.
    client.OnResponse(200, "d14:failure reason12:not a membere");
    client.OnResponse(200,
                      "d8:intervali900e5:peers0:15:warning message13:ratio too lowe");
    EXPECT_EQ(Look(), Lines{"Movie: http://a.example:2710: Tracker returned 0 peers, Tracker "
                            "Warning: ratio too low"});
    // The same reason again after another text is new again.
    client.OnResponse(200, "d14:failure reason12:not a membere");
    EXPECT_EQ(Look(),
              Lines{"Movie: http://a.example:2710: Tracker Response Error:not a member"});
}

}  // namespace
