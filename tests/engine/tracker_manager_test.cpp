/*
 * Drives the tracker manager and its tiers with no network: the fake factory logs what each client
 * was asked to send, and the fake clock moves only when a test moves it. Most tests take the same
 * path: URLs are added, ResetTiers readies them, Announce sends an event to the head of each tier,
 * then the clock is advanced and Check does what has come due. Replies are imitated by calling
 * OnFailure or OnUrlFailed on a tier, or by setting its fields. The rest check list text, retry
 * and reannounce times, and text clean-up.
 */
#include "engine/tracker_manager.h"

#include <gtest/gtest.h>

#include "core/bencode_map.h"
#include "tests/engine/tracker_fakes.h"

namespace {

using TrackerManagerTest = CTrackerFixture;

TEST_F(TrackerManagerTest, AnnounceListTextRoundTrip) {
    CTrackerManager m(task);
    // A leading "|" keeps a URL in the tier of the entry before it; an entry without one opens a
    // new tier. So a and b share tier 0 and c is alone in tier 1. Each character of the second
    // argument separates, and the empty piece inside "\r\n" makes no tier.
    m.SetAnnounceListText("http://a/\r\n|http://b/\r\nhttp://c/", ";\r\n");
    ASSERT_EQ(m.GetTiers().size(), 2u);
    EXPECT_EQ(m.GetTiers()[0]->urls.size(), 2u);
    EXPECT_EQ(m.GetAnnounceListText("\r\n"), "http://a/\r\n|http://b/\r\nhttp://c/");
    EXPECT_EQ(m.GetTrackersText(), "http://a/;|http://b/;http://c/");

    m.SetAnnounceListText("http://c/", ";\r\n");  // the others go
    EXPECT_EQ(m.GetAnnounceListText(";"), "http://c/");
}

TEST_F(TrackerManagerTest, AddUrlPlacement) {
    CTrackerManager m(task);
    ASSERT_TRUE(m.AddUrl("http://a/", "", false, false));
    // The second argument names a URL whose tier the new one joins; left empty, it asks for a tier
    // of its own.
    ASSERT_TRUE(m.AddUrl("http://b/", "http://a/", false, false));
    EXPECT_FALSE(m.AddUrl("", "", false, false));
    // Alone in its tier: only the flags change.
    m.AddUrl("http://c/", "", false, false);
    m.AddUrl("http://c/", "", true, true);
    ASSERT_EQ(m.GetTiers().size(), 2u);
    EXPECT_TRUE(m.GetTiers()[1]->hidden);
    // Sharing a tier: moves into a new tier of its own at the end.
    m.AddUrl("http://a/", "", false, false);
    // The tiers were {a, b} and {c}. Taking a out leaves b at the head of tier 0, and a lands
    // behind c as tier 2.
    ASSERT_EQ(m.GetTiers().size(), 3u);
    EXPECT_EQ(m.GetTiers()[0]->GetUrl(0), "http://b/");
    EXPECT_EQ(m.GetTiers()[2]->GetUrl(0), "http://a/");
    // Unknown previous URL: a new tier.
    m.AddUrl("http://d/", "http://none/", false, false);
    EXPECT_EQ(m.GetTiers().size(), 4u);
    // Removing the only URL of a tier removes the tier too, so four become three; a second removal
    // finds nothing.
    EXPECT_TRUE(m.RemoveUrl("http://d/"));
    EXPECT_FALSE(m.RemoveUrl("http://d/"));
    EXPECT_EQ(m.GetTiers().size(), 3u);
}

TEST_F(TrackerManagerTest, LoadAndWriteAnnounceList) {
    CBencodeMap meta;
    // The single "announce" URL, b, is already in the list, so it adds no tier, and the order
    // comes from the list alone.
    ASSERT_TRUE(meta.Parse(
        "d8:announce9:http://b/13:announce-listll9:http://a/9:http://b/el9:http://c/eee"));
    CTrackerManager m(task);
    m.LoadAnnounceList(meta, true);
    EXPECT_EQ(m.GetAnnounceListText(" "), "http://a/ |http://b/ http://c/");

    std::map<std::string, std::string> dict;
    m.WriteAnnounceList(dict);
    // The values are already bencoded. "announce" is written from the head of the first tier, so
    // it is now a, although b was loaded.
    EXPECT_EQ(dict["announce"], "9:http://a/");
    EXPECT_EQ(dict["announce-list"], "ll9:http://a/9:http://b/el9:http://c/ee");

    CTrackerManager one(task);
    one.AddUrl("http://x/", "", false, false);
    dict.clear();
    one.WriteAnnounceList(dict);
    // With one URL in all, "announce" says everything and no "announce-list" key is written.
    EXPECT_EQ(dict.size(), 1u);
    EXPECT_EQ(dict["announce"], "9:http://x/");
}

TEST_F(TrackerManagerTest, RetryDelaysDivideByUsableUrls) {
    CTrackerManager m(task);
    m.AddUrl("http://a/", "", false, false);
    CTrackerTier& tier = *m.GetTiers()[0];
    tier.Reset();
    // Delay in seconds by failure count while one URL is usable. ScheduleRetry(0) means no
    // interval came from a tracker, so the count decides.
    const int one[] = {10, 10, 20, 20, 30, 30, 40, 40, 40, 60};
    for (int f = 0; f < 10; ++f) {
        tier.failures = f;
        EXPECT_EQ(tier.ScheduleRetry(0), one[f]) << f;
    }
    tier.failures = 24;
    // 600 s is the ceiling: 24 failures reach it and 500 do not pass it.
    EXPECT_EQ(tier.ScheduleRetry(0), 600);
    tier.failures = 500;
    EXPECT_EQ(tier.ScheduleRetry(0), 600);
    tier.AddUrl("http://b/");
    // This URL came after Reset, so its flag is set by hand to make it count as usable.
    tier.urls[1].usable = true;
    // The same table read at failures divided by usable URLs: 5 failures over 2 URLs read entry 2,
    // which is 20 s. Each URL thus gets its turn before the wait grows.
    const int two[] = {10, 10, 10, 10, 20, 20};
    for (int f = 0; f < 6; ++f) {
        tier.failures = f;
        EXPECT_EQ(tier.ScheduleRetry(0), two[f]) << f;
    }
}

TEST_F(TrackerManagerTest, MinIntervalIsAFloorForRegularAnnounces) {
    CTrackerManager m(task);
    m.AddUrl("http://a/", "", false, false);
    CTrackerTier& tier = *m.GetTiers()[0];
    tier.lastRequest = 100;
    tier.minInterval = 900;
    // The 180 s asked for is raised to the tracker's minimum of 900, counted from the last
    // request: 100 + 900 = 1000.
    EXPECT_EQ(tier.ScheduleRetry(180), 900);
    EXPECT_EQ(tier.nextAnnounce, 1000);
}

TEST_F(TrackerManagerTest, StartShufflesUdpFirstAndAnnouncesEveryTier) {
    CTrackerManager m(task);
    // The first five entries form one tier and e a second. A bare "udp:" has nothing after the
    // scheme, so it ranks with the HTTP URLs behind b and d.
    m.SetAnnounceListText("http://a/;|udp://b:1/;|http://c/;|udp://d:1/;|udp:;udp://e:1/", ";");
    m.ResetTiers();
    EXPECT_TRUE(m.Announce(kEventStarted));
    EXPECT_TRUE(m.started);
    EXPECT_TRUE(scheduler.IsActive(&m));
    EXPECT_EQ(m.status, "Connecting Tracker to say Start, waiting for response");
    const CTrackerTier& tier = *m.GetTiers()[0];
    EXPECT_TRUE(IsUdpUrl(tier.GetUrl(0)));
    EXPECT_TRUE(IsUdpUrl(tier.GetUrl(1)));
    for (size_t i = 2; i < tier.urls.size(); ++i) EXPECT_FALSE(IsUdpUrl(tier.GetUrl(i)));
    EXPECT_EQ(tier.event, kEventStarted);
    EXPECT_TRUE(tier.active);
    // One request per tier, to its head only. The shuffle may put b or d first, so the expected
    // line is built from GetUrl(0).
    EXPECT_EQ(factory.log.announces.size(), 2u);
    EXPECT_EQ(factory.log.announces[0], "udp " + tier.GetUrl(0));
}

TEST_F(TrackerManagerTest, WithoutATrackerTheStatusWaitsForNothing) {
    for (const TrackerEvent event : {kEventStarted, kEventNone, kEventCompleted, kEventStopped}) {
        CTrackerManager m(task);
        m.Announce(event);
        EXPECT_EQ(m.status, "") << event;
        EXPECT_TRUE(factory.log.announces.empty());
    }
}

TEST_F(TrackerManagerTest, BusyHttpClientKeepsTheEvent) {
    CTrackerManager m(task);
    m.AddUrl("http://a/", "", false, false);
    m.ResetTiers();
    m.Announce(kEventStarted);
    factory.log.httpBusy = true;
    // The start is marked as over by hand, so that a "completed" recorded in spite of the refusal
    // would show.
    m.GetTiers()[0]->event = kEventNone;
    EXPECT_FALSE(m.Announce(kEventCompleted));
    EXPECT_EQ(m.GetTiers()[0]->event, kEventNone);
}

TEST_F(TrackerManagerTest, StoppedWithoutGoodReplyStopsAndIsAbandonedAfterThreeFailures) {
    CTrackerManager m(task);
    m.AddUrl("http://a/", "", false, false);
    m.ResetTiers();
    m.Announce(kEventStarted);
    factory.log.announces.clear();
    m.Announce(kEventStopped);
    CTrackerTier& tier = *m.GetTiers()[0];
    // No good reply ever came, so the tracker has nothing to be told: the tier ends without a
    // request.
    EXPECT_FALSE(tier.active);
    EXPECT_TRUE(factory.log.announces.empty());

    m.ResetTiers();
    m.Announce(kEventStarted);
    // Stands for an earlier good reply; now the stop is worth sending and the tier stays active
    // until it is answered or given up.
    tier.hadOk = true;
    m.Announce(kEventStopped);
    EXPECT_TRUE(tier.active);
    for (int i = 0; i < 3; ++i) tier.OnFailure();
    // With the URL usable again, only the three failed stops can be what ends the tier.
    tier.urls[0].usable = true;
    tier.ScheduleRetry(0);
    EXPECT_FALSE(tier.active);
}

TEST_F(TrackerManagerTest, UrlFailureRotatesAndReportsUnlessHidden) {
    CTrackerManager m(task);
    m.SetAnnounceListText("http://a/;|http://b/", ";");
    m.ResetTiers();
    m.Announce(kEventNone);
    CTrackerTier& tier = *m.GetTiers()[0];
    // Kept for comparison, because the failure does not move the head at once; the rotation comes
    // with the next due request.
    const std::string head = tier.GetUrl(0);
    tier.SetStatus("Tracker Return Code: 404, Stop!\x01");
    tier.OnUrlFailed();
    // The control character became a space, hence two spaces before "in Tracker".
    EXPECT_EQ(m.status, "Error: Tracker Return Code: 404, Stop!  in Tracker: " + head);
    EXPECT_TRUE(tier.active);
    // One second past the 10 s retry wait.
    clock.Advance(11000);
    m.Check();
    EXPECT_NE(tier.GetUrl(0), head);
    tier.OnUrlFailed();
    EXPECT_FALSE(tier.active);  // nothing usable left
}

TEST_F(TrackerManagerTest, CheckStartsDueTiersAndLeavesSchedulerWhenDone) {
    CTrackerManager m(task);
    m.AddUrl("udp://a:1/", "", false, false);
    m.ResetTiers();
    m.Announce(kEventStarted);
    factory.log.announces.clear();
    factory.log.keepAliveDue = true;
    m.Check();
    // The announce is not due yet, so the keep-alive is all that this Check sends.
    EXPECT_EQ(factory.log.announces, std::vector<std::string>{"keepalive udp://a:1/"});
    clock.Advance(11000);
    m.Check();
    EXPECT_EQ(factory.log.announces.back(), "udp udp://a:1/");
    m.Announce(kEventStopped);  // never answered: stops at once
    m.Check();
    // Announce only ends the tier; it is the next Check that finds none active and takes the
    // manager off the scheduler.
    EXPECT_FALSE(scheduler.IsActive(&m));
}

TEST_F(TrackerManagerTest, AnnouncesAndAnswerTimeOutsComeOnTheTickWhenTheWallClockStepsBack) {
    CTrackerManager m(task);
    m.AddUrl("http://a/", "", false, false);
    m.ResetTiers();
    m.Announce(kEventStarted);
    CTrackerTier& tier = *m.GetTiers()[0];
    ASSERT_EQ(factory.log.announces.size(), 1u);
    tier.ScheduleRetry(1800);
    // Only the wall clock goes back an hour. A due time kept in wall time would now be an hour
    // late; the elapsed tick still counts 1800 s.
    clock.SetNow(clock.Now() - 3600);
    clock.Advance(1800000);
    m.Check();
    EXPECT_EQ(factory.log.announces.size(), 1u);  // 1800 s: not more than 1800
    EXPECT_EQ(tier.GetSecondsToNextAnnounce(), 0);
    clock.Advance(1000);
    m.Check();
    ASSERT_EQ(factory.log.announces.size(), 2u);

    // That request is never answered: it is given up 15 s after it went.
    factory.log.httpOutstanding = true;
    clock.SetNow(clock.Now() - 3600);
    clock.Advance(14000);
    // At 14 s the pending request still blocks a new one.
    EXPECT_FALSE(tier.Start());
    EXPECT_EQ(factory.log.httpTimeouts, 0);
    clock.Advance(1000);
    // At exactly 15 s the same call gives up the old request and sends the next, while a regular
    // announce needs more than its interval to pass.
    EXPECT_TRUE(tier.Start());
    EXPECT_EQ(factory.log.httpTimeouts, 1);
    EXPECT_EQ(factory.log.announces.size(), 3u);
}

TEST_F(TrackerManagerTest, BackupTrackersWhenNoTierIsActive) {
    rules.SetBackupTrackers("http://backup/", ";");
    CTrackerManager m(task);
    m.AddUrl("http://a/", "", false, false);
    m.ResetTiers();
    m.Announce(kEventStarted);
    m.Check();
    // An active tier is enough to keep the backups out.
    EXPECT_FALSE(m.backupAdded);
    m.GetTiers()[0]->OnUrlFailed();
    m.Check();
    EXPECT_TRUE(m.backupAdded);
    EXPECT_TRUE(m.ContainsUrl("http://backup/"));
    // The backup tier is in use but left out of the list text, so it does not mix with the task's
    // own trackers.
    EXPECT_EQ(m.GetAnnounceListText(";"), "http://a/");
}

TEST_F(TrackerManagerTest, ReannounceIntervalCaps) {
    struct Row {
        int interval;
        int64_t running;
        int snubbed;
        int incoming;
        int expected;
    };
    // An interval of 3600 is capped by running time: 180 at 600 s, 600 at 3600 s, 1200 at 10800 s.
    // Ten snubbed lift these caps to 600, 1200 and 1800, and one incoming lifts the first to 300.
    // 30 is raised to the floor of 60, and 100 lies under its cap and stays.
    const Row rows[] = {
        {30, 0, 0, 0, 60},         {3600, 600, 0, 0, 180},     {3600, 600, 0, 1, 300},
        {3600, 600, 10, 0, 600},   {3600, 3600, 0, 0, 600},    {3600, 3600, 10, 0, 1200},
        {3600, 10800, 0, 0, 1200}, {3600, 10800, 10, 0, 1800}, {100, 10800, 0, 0, 100},
    };
    CTrackerManager m(task);
    for (const Row& row : rows) {
        task.secondsSinceStart = row.running;
        task.snubbed = row.snubbed;
        task.incoming = row.incoming;
        EXPECT_EQ(m.ReannounceInterval(row.interval), row.expected)
            << row.interval << " " << row.running;
    }
    // ReannounceInterval also writes the status; this is what the last row left.
    EXPECT_EQ(m.status, "Tracker Response OK, reannounce in 100 s");
}

TEST_F(TrackerManagerTest, NumWantAndPeers) {
    CTrackerManager m(task);
    // The rows sit on both sides of each limit: under 100 known peers ask for 200, under 500 for
    // 100, from 500 on for 50.
    const std::pair<int, int> rows[] = {{99, 200}, {100, 100}, {499, 100}, {500, 50}};
    for (auto [known, want] : rows) {
        task.known = known;
        EXPECT_EQ(m.GetNumWant(), want) << known;
    }
    m.AddPeers({"btp://1.2.3.4:6881/", "btp://5.6.7.8:80/"});
    EXPECT_EQ(task.added.size(), 2u);
    // Two new peers in one call are reported as one change, and a repeated address as none.
    EXPECT_EQ(task.changed, 1);
    m.AddPeers({"btp://1.2.3.4:6881/"});
    EXPECT_EQ(task.changed, 1);
    // 500 peers are still set as known, which would give 50; without a peer manager the count is
    // not used.
    task.hasPeerManager = false;
    EXPECT_EQ(m.GetNumWant(), 200);
}

TEST_F(TrackerManagerTest, OldTrackerRulesBanPeerExchange) {
    rules.oldTrackers = {"http://old/"};
    CTrackerManager m(task);
    m.AddUrl("http://OLD/a", "", false, false);
    m.AddUrl("http://new/", "", true, false);  // rules tiers do not count
    EXPECT_TRUE(m.ApplyOldTrackerRules());
    EXPECT_TRUE(task.pexBanned);
}

TEST(TrackerText, UdpUrlAndSanitizing) {
    EXPECT_FALSE(IsUdpUrl("udp:"));
    EXPECT_TRUE(IsUdpUrl("UDP:x"));
    EXPECT_FALSE(IsUdpUrl("http://udp:"));
    EXPECT_EQ(SanitizeTrackerText("a\r\nb\x7f", 100), "a  b ");
    // The limit counts the text kept, not the dots: three characters and "..." make six.
    EXPECT_EQ(SanitizeTrackerText("abcdef", 3), "abc...");
    EXPECT_EQ(TrackerPeersStatus(0), "Tracker returned 0 peers");
    EXPECT_EQ(TrackerPeersStatus(1), "Tracker returned 1 peer");
    EXPECT_EQ(TrackerPeersStatus(50), "Tracker returned 50 peers");
}

}  // namespace
