#include "engine/tracker_manager.h"

#include <gtest/gtest.h>

#include "core/bencode_map.h"

namespace {

std::string Tiers(const CTrackerManager& m) {
    return m.GetAnnounceListText(";");
}

TEST(TrackerManager, AddUrlPlacesUrlsInTiers) {
    CTrackerManager m(nullptr);
    EXPECT_FALSE(m.AddUrl("", "", false, false));
    ASSERT_TRUE(m.AddUrl("a", "", false, false));
    ASSERT_TRUE(m.AddUrl("b", "a", false, false));
    ASSERT_TRUE(m.AddUrl("c", "", false, false));
    EXPECT_EQ(Tiers(m), "a;|b;c");
    // Alone in its tier: only the flags change.
    ASSERT_TRUE(m.AddUrl("c", "", false, true));
    EXPECT_TRUE(m.tiers[1]->hidden);
    ASSERT_TRUE(m.AddUrl("c", "", false, false));
    // Sharing a tier: moved into a tier of its own at the end.
    ASSERT_TRUE(m.AddUrl("a", "", false, false));
    EXPECT_EQ(Tiers(m), "b;c;a");
    // Behind a URL of another tier: moved there.
    ASSERT_TRUE(m.AddUrl("a", "c", false, false));
    EXPECT_EQ(Tiers(m), "b;c;|a");
    // An unknown previous URL gives a new tier.
    ASSERT_TRUE(m.AddUrl("d", "nowhere", false, false));
    EXPECT_EQ(Tiers(m), "b;c;|a;d");
    EXPECT_TRUE(m.RemoveUrl("b"));
    EXPECT_FALSE(m.RemoveUrl("b"));
    EXPECT_EQ(m.tiers.size(), 2u);
    // Tiers of the rules are not shown.
    ASSERT_TRUE(m.AddUrl("r", "", true, false));
    EXPECT_EQ(Tiers(m), "c;|a;d");
}

TEST(TrackerManager, AnnounceListFromMetainfoAndBack) {
    const std::string torrent = BencodeDict(
        {{"announce", BencodeString("http://b/")},
         {"announce-list",
          BencodeList({BencodeList({BencodeString("http://a/"), BencodeString("http://b/")}),
                       BencodeList({BencodeString("udp://c/")})})}});
    CBencodeMap metainfo;
    ASSERT_TRUE(metainfo.Parse(torrent));
    CTrackerManager m(nullptr);
    m.AddUrl("old", "", false, false);
    m.LoadAnnounceList(metainfo, true);
    EXPECT_EQ(Tiers(m), "http://a/;|http://b/;udp://c/");  // "announce" makes no extra tier
    std::map<std::string, std::string> dict;
    m.WriteAnnounceList(dict);
    EXPECT_EQ(dict["announce"], BencodeString("http://a/"));
    EXPECT_EQ(dict["announce-list"],
              BencodeList({BencodeList({BencodeString("http://a/"), BencodeString("http://b/")}),
                           BencodeList({BencodeString("udp://c/")})}));
    CTrackerManager single(nullptr);
    single.AddUrl("http://only/", "", false, false);
    dict.clear();
    single.WriteAnnounceList(dict);
    EXPECT_EQ(dict.size(), 1u);
    EXPECT_EQ(dict["announce"], BencodeString("http://only/"));

    CTrackerManager merged(nullptr);
    merged.AddUrl("http://x/", "", false, false);
    merged.MergeFrom(m);
    EXPECT_EQ(Tiers(merged), "http://x/;http://a/;|http://b/;udp://c/");
}

TEST(TrackerManager, AnnounceSetsEventsAndStatus) {
    CTrackerManager m(nullptr);
    m.AddUrl("http://a/", "", false, false);
    m.ResetTiers();
    EXPECT_TRUE(m.Announce(2));
    EXPECT_TRUE(m.started);
    EXPECT_TRUE(m.tiers[0]->active);
    EXPECT_EQ(m.status, "Connecting Tracker to say Start, waiting for response");
    EXPECT_TRUE(m.Announce(3));
    EXPECT_FALSE(m.started);
    EXPECT_FALSE(m.tiers[0]->active);
    EXPECT_EQ(m.status, "Connecting Tracker to say Stop, waiting for response");
}

}  // namespace
