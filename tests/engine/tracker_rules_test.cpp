/*
 * Fills the tracker rules from setting text, a plain XML file or a scrambled one, then applies
 * them to a tracker manager and looks at the tiers that result. Loading replaces lists only when a
 * file parses; a missing or broken file leaves them as they were. The files live in a temporary
 * home folder, so no rules of the machine running the tests take part.
 */
#include "engine/tracker_rules.h"

#include <gtest/gtest.h>

#include "core/crypto_helpers.h"
#include "core/paths.h"
#include "tests/engine/tracker_fakes.h"
#include "tests/support/env_guard.h"
#include "tests/support/temp_dir.h"

namespace {

class TrackerRulesTest : public CTrackerFixture {
protected:
    TrackerRulesTest() {
        // Points the program's home at the temporary folder. This has to come before a test loads
        // a file, since the rules are looked up below it.
        env_.Set("HALVERN_HOME", dir_.Path().c_str());
        CreateDirectorySafe(JoinPath(dir_.Path(), "rules"));
    }
    std::string RulesPath(const char* name) const {
        return JoinPath(JoinPath(dir_.Path(), "rules"), name);
    }

    testsupport::CTempDir dir_{"halvern-rules"};
    testsupport::CEnvGuard env_;
};

// Holds the awkward cases on purpose: two patterns that differ only in case, a URL element with
// another name (X), a longer pattern that matches the same tracker, a group without a pattern, and
// a foreign and an empty element among the old trackers.
const char* const kRulesXml =
    "<Varnowen><Rules>"
    "<TrackerAlias>"
    "<G><Pattern>http://a.example/</Pattern><U>http://a2.example/ann</U>"
    "<U>http://a1.example/ann</U></G>"
    "<G><Pattern>HTTP://A.EXAMPLE/</Pattern><X>udp://a3.example:80/</X></G>"
    "<G><Pattern>http://a.example/an</Pattern><U>http://never.example/</U></G>"
    "<G><U>http://nopattern.example/</U></G>"
    "</TrackerAlias>"
    "<OldTracker><Pattern>http://Old.Example/</Pattern><Other>x</Other><Pattern></Pattern>"
    "</OldTracker>"
    "<ChinaBackupTracker><T>http://cn1.example/</T><T>http://cn2.example/</T>"
    "</ChinaBackupTracker>"
    "<NATHelperTracker><T>udp://h0.example:6060/</T><T>udp://h1.example:6060/</T>"
    "<T>udp://h2.example:6060/</T></NATHelperTracker>"
    "</Rules></Varnowen>";

TEST_F(TrackerRulesTest, BackupTextSplitsAtEverySeparatorAndJoins) {
    rules.SetBackupTrackers("http://a/;http://b/\r\n\r\nhttp://c/;", ";\r\n");
    // Every character of ";\r\n" splits, and the empty pieces from the blank line and the final
    // ";" are dropped. The setting keeps the text as it was typed.
    EXPECT_EQ(rules.backupTrackers,
              (std::vector<std::string>{"http://a/", "http://b/", "http://c/"}));
    EXPECT_EQ(settings.GetString(Setting::BackupTrackers), "http://a/;http://b/\r\n\r\nhttp://c/;");
    EXPECT_EQ(rules.GetBackupTrackersText("\r\n"), "http://a/\r\nhttp://b/\r\nhttp://c/");
}

TEST_F(TrackerRulesTest, PlainFileMergesAliasesAndReplacesHelpers) {
    ASSERT_TRUE(WriteStringToFile(RulesPath("tracker.xml"), kRulesXml));
    ASSERT_TRUE(rules.LoadTrackerXml());
    ASSERT_EQ(rules.aliases.size(), 2u);  // same pattern merged; no-pattern group dropped
    // The set sorts: the file names a2 before a1. The URL under X came from the second group,
    // merged in because patterns are compared without case.
    EXPECT_EQ(rules.aliases[0].urls,
              (std::set<std::string>{"http://a1.example/ann", "http://a2.example/ann",
                                     "udp://a3.example:80/"}));
    EXPECT_EQ(rules.oldTrackers, std::vector<std::string>{"http://Old.Example/"});
    EXPECT_TRUE(rules.IsOldTracker("http://old.example/announce"));
    EXPECT_FALSE(rules.IsOldTracker("http://new.example/announce"));
    EXPECT_EQ(rules.chinaBackupTrackers.size(), 2u);
    EXPECT_EQ(rules.natHelperTrackers.size(), 3u);

    // The first matching group only, each alias in ascending order in the URL's tier.
    CTrackerManager manager(task);
    manager.AddUrl("http://a.example/announce", "", false, false);
    rules.AddAliases(manager, "http://a.example/announce");
    ASSERT_EQ(manager.GetTiers().size(), 1u);
    EXPECT_EQ(manager.GetAnnounceListText(" "),
              "http://a.example/announce |http://a1.example/ann |http://a2.example/ann "
              "|udp://a3.example:80/");
}

TEST_F(TrackerRulesTest, HelperListWithoutFilesAndWithoutElement) {
    // None built in; the setting's, one a line.
    EXPECT_TRUE(rules.natHelperTrackers.empty());
    settings.SetString(Setting::UDPNatHelperTrackers, "udp://h1.example:6060/\r\n udp://h2.example:6060/\r\n");
    // The setting is read in the constructor. The fixture's rules were built before it was set and
    // are still empty, so a new object is needed. The blank before the second URL is trimmed.
    CTrackerRules configured;
    EXPECT_EQ(configured.natHelperTrackers,
              (std::vector<std::string>{"udp://h1.example:6060/", "udp://h2.example:6060/"}));
    rules = configured;
    EXPECT_FALSE(rules.LoadTrackerDat());
    EXPECT_FALSE(rules.LoadTrackerXml());
    // Neither file exists, so both loads fail and the setting's two helpers stay.
    EXPECT_EQ(rules.natHelperTrackers.size(), 2u);
    ASSERT_TRUE(WriteStringToFile(RulesPath("tracker.xml"),
                                  "<Varnowen><Rules><OldTracker/></Rules></Varnowen>"));
    EXPECT_TRUE(rules.LoadTrackerXml());
    // A file that parses has the last word: without a helper element it empties the list that came
    // from the setting.
    EXPECT_TRUE(rules.natHelperTrackers.empty());
}

TEST_F(TrackerRulesTest, ScrambledFileUsesTheKeySetting) {
    std::string data = kRulesXml;
    // Scrambled with the key from the setting, which LoadTrackerDat has to use as well to get the
    // XML back.
    ScrambleString(settings.GetString(Setting::TrackerRulesKey), data);
    ASSERT_TRUE(WriteStringToFile(RulesPath("tracker.dat"), data));
    EXPECT_TRUE(rules.LoadTrackerDat());
    EXPECT_EQ(rules.natHelperTrackers.size(), 3u);

    settings.SetString(Setting::UDPNatHelperTrackers, "udp://h1.example:6060/ udp://h2.example:6060/");
    CTrackerRules other;
    // Changed after the object was built: the key is read when the file is loaded, not in the
    // constructor, so this load already uses the wrong one.
    settings.SetString(Setting::TrackerRulesKey, "otherkey10");
    EXPECT_FALSE(other.LoadTrackerDat());  // garbage does not parse; lists stay
    EXPECT_EQ(other.natHelperTrackers.size(), 2u);
    EXPECT_TRUE(other.aliases.empty());
}

TEST_F(TrackerRulesTest, MalformedFileLeavesListsAlone) {
    // The elements are never closed, so parsing fails before a list is touched.
    ASSERT_TRUE(WriteStringToFile(RulesPath("tracker.xml"), "<Varnowen><Rules>"));
    rules.natHelperTrackers = {"udp://h1.example:6060/", "udp://h2.example:6060/"};
    EXPECT_FALSE(rules.LoadTrackerXml());
    EXPECT_EQ(rules.natHelperTrackers.size(), 2u);
}

TEST_F(TrackerRulesTest, HelperChosenBySignExtendedFirstHashByte) {
    struct Row {
        size_t count;
        unsigned char first;
        size_t index;
    };
    // The byte's remainder by the number of helpers is the index. 0x80 sign-extended to 32 bits
    // and taken as unsigned is 4294967168, which leaves 2 when divided by 3; with two helpers the
    // lowest bit decides, so 0xFF gives 1.
    const Row rows[] = {{2, 0x00, 0}, {2, 0x80, 0}, {2, 0x01, 1}, {2, 0xFF, 1}, {3, 0x80, 2}};
    for (const Row& row : rows) {
        rules.natHelperTrackers.clear();
        for (size_t i = 0; i < row.count; ++i)
            rules.natHelperTrackers.push_back("udp://h" + std::to_string(i) + ":6060/");
        task.infoHash[0] = static_cast<char>(row.first);
        CTrackerManager manager(task);
        rules.AddNatHelperTracker(manager);
        ASSERT_EQ(manager.GetTiers().size(), 1u);
        EXPECT_EQ(manager.GetTiers()[0]->GetUrl(0), rules.natHelperTrackers[row.index])
            << "byte " << int(row.first);
        EXPECT_TRUE(manager.GetTiers()[0]->hidden);
        rules.RemoveNatHelperTrackers(manager);
        // The helper was alone in its tier, so the tier goes with it.
        EXPECT_TRUE(manager.GetTiers().empty());
    }
}

TEST_F(TrackerRulesTest, BackupTrackersFormOneVisibleTierAndRegionalOneHidden) {
    rules.SetBackupTrackers("http://b1/;http://b2/;http://b3/", ";");
    rules.chinaBackupTrackers = {"http://c1/", "http://c2/"};
    CTrackerManager manager(task);
    rules.AddChinaBackupTrackers(manager);
    EXPECT_TRUE(manager.GetTiers().empty());  // regional flag off
    // Works while the regional flag is still off, as that flag holds back only the regional list.
    // Added first, these form tier 0.
    rules.AddBackupTrackers(manager);
    rules.useChinaBackups = true;
    rules.AddChinaBackupTrackers(manager);
    ASSERT_EQ(manager.GetTiers().size(), 2u);
    // All URLs of a list share one tier, so they are tried in turn and not all announced to at
    // once.
    EXPECT_EQ(manager.GetTiers()[0]->urls.size(), 3u);
    EXPECT_TRUE(manager.GetTiers()[0]->addedByRules);
    EXPECT_FALSE(manager.GetTiers()[0]->hidden);
    EXPECT_EQ(manager.GetTiers()[1]->urls.size(), 2u);
    EXPECT_TRUE(manager.GetTiers()[1]->hidden);
}

TEST_F(TrackerRulesTest, HelperNoticeOnlyOnce) {
    int notices = 0;
    // The handler takes the place of posting to the main loop, so no event loop is needed to
    // count.
    rules.onHelperConnected = [&] { ++notices; };
    rules.NotifyHelperConnected();
    rules.NotifyHelperConnected();
    EXPECT_EQ(notices, 1);
}

}  // namespace
