/*
 * Tests CTorrentServerModel next to a real CTorrentSheetModel over the same fake task. Open builds
 * the general page first, because the advanced page takes a reference to it and a new code page
 * shows in the general page's rows. A test then edits the advanced page's public fields and calls
 * RunSheetOk without the general page, so only the advanced page writes. Results are read from the
 * task's switches and its call log.
 */
#include "dialogs/torrent_server_model.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/language.h"
#include "core/settings.h"
#include "dialogs/option_entry_model.h"
#include "tests/dialogs/sheet_fakes.h"
#include "tests/support/test_settings.h"

namespace {

using dialogstest::CFakeSheetSystem;
using dialogstest::CFakeSheetTask;
using dialogstest::RunSheetOk;

class TorrentServerTest : public ::testing::Test {
protected:
    void Open() {
        // Calling Open again builds both pages afresh, which is how a test picks up a changed task
        // or setting.
        general = std::make_unique<CTorrentSheetModel>(task, system, "", -1);
        general->Open();
        advanced = std::make_unique<CTorrentServerModel>(task, *general);
        advanced->Open();
    }
    int IndexOf(const std::string& text) const {
        const auto& items = advanced->Encodings();
        for (size_t i = 0; i < items.size(); ++i) {
            if (items[i].text == text) return int(i);
        }
        // Not listed; the caller must check before using the result as an index.
        return -1;
    }
    testsupport::CTestSettings settings;
    CFakeSheetTask task;
    CFakeSheetSystem system;
    // Declared before advanced so that it is destroyed after the page that refers to it.
    std::unique_ptr<CTorrentSheetModel> general;
    std::unique_ptr<CTorrentServerModel> advanced;
};

TEST_F(TorrentServerTest, RatesShowInKBsAndNonZeroIsFlooredAt3KBs) {
    task.switches.uploadRateKept = 10240;
    // Whole KB only, rounded down: 5000 / 1024 is 4.88 and shows as 4.
    task.switches.uploadRateMax = 5000;
    task.switches.taskSpecConfig = true;
    Open();
    EXPECT_EQ(advanced->keptKBs, 10);
    EXPECT_EQ(advanced->maxKBs, 4);
    EXPECT_TRUE(advanced->RatesEnabled());
    struct Case {
        int32_t kbs, stored;
    };
    // 1 and 2 are raised to 3, stored as 3 * 1024 = 3072, while 0 stays 0. A value above
    // kMaxRateKBs is cut to that limit.
    for (const Case c : {Case{1, 3072}, Case{0, 0}, Case{2, 3072}, Case{3, 3072}, Case{4, 4096},
                         Case{kMaxRateKBs + 5, RateKBsToSetting(kMaxRateKBs)}}) {
        advanced->keptKBs = c.kbs;
        advanced->maxKBs = c.kbs;
        RunSheetOk(task, nullptr, advanced.get());
        EXPECT_EQ(task.switches.uploadRateKept, c.stored) << c.kbs;
        EXPECT_EQ(task.switches.uploadRateMax, c.stored) << c.kbs;
    }
    advanced->taskSpecific = false;
    EXPECT_FALSE(advanced->RatesEnabled());
}

TEST_F(TorrentServerTest, BannedPeerExchangeIsOffDisabledAndStoredOff) {
    task.switches.peerExchangeEnabled = true;
    // Enabled and banned at once: the ban has to win.
    task.switches.peerExchangeBanned = true;
    Open();
    EXPECT_FALSE(advanced->peerExchange);
    EXPECT_FALSE(advanced->PeerExchangeEnabled());
    EXPECT_EQ(advanced->PeerExchangeLabel(),
              LanguageText(TextKey::TorrentPropertyDlg_EnablePeerInfoExchangeBanned));
    advanced->peerExchange = true;  // whatever the box says
    RunSheetOk(task, nullptr, advanced.get());
    EXPECT_FALSE(task.switches.peerExchangeEnabled);
}

TEST_F(TorrentServerTest, ChatBoxFollowsTheChatSetting) {
    task.switches.chatEnabled = true;
    settings.Set(Setting::EnableChat, 0);
    Open();
    EXPECT_FALSE(advanced->ChatVisible());
    // The task has chat on, yet the hidden box reads false. Writing the box back would turn chat
    // off for the task, so OK must leave the switch alone.
    EXPECT_FALSE(advanced->chat);
    RunSheetOk(task, nullptr, advanced.get());
    EXPECT_TRUE(task.switches.chatEnabled);  // kept while chat is off

    settings.Set(Setting::EnableChat, 1);
    Open();
    EXPECT_TRUE(advanced->ChatVisible());
    EXPECT_TRUE(advanced->chat);
    advanced->chat = false;
    RunSheetOk(task, nullptr, advanced.get());
    EXPECT_FALSE(task.switches.chatEnabled);
}

TEST_F(TorrentServerTest, TrackerTextGoesBackAfterTheSwitches) {
    task.trackerText = "http://a/announce\r\n|http://b/announce";
    Open();
    EXPECT_EQ(advanced->trackerText, task.trackerText);
    advanced->trackerText = "http://c/announce;http://d/announce";
    // Drops whatever opening the pages logged, so the whole log can be compared below.
    task.calls.clear();
    RunSheetOk(task, nullptr, advanced.get());
    // The bare "ApplyEdits" also shows that opening the page and pressing OK alters no other
    // setting. The tracker text is not part of the edits; it follows in Apply, exactly as typed.
    EXPECT_EQ(task.calls, (std::vector<std::string>{
                              "ApplyEdits", "SetTrackerText http://c/announce;http://d/announce"}));
}

TEST_F(TorrentServerTest, CodePageChangeReReadsAndKeepsTheMarks) {
    task.AddFiles(3, 10);
    Open();
    const std::vector<EncodingItem>& items = advanced->Encodings();
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items[0].text, "Default");
    EXPECT_TRUE(advanced->EncodingEnabled());
    const int gb = IndexOf("Chinese GB");
    // Above 0, not just found: entry 0 is "Default".
    ASSERT_GT(gb, 0) << "iconv has no GBK here";
    EXPECT_EQ(items[size_t(gb)].codePage, 936u);
    general->SetRowChecked(1, false);
    task.calls.clear();

    advanced->SelectEncoding(gb);
    // No SetFilePriority appears, because the untick so far lives in the sheet and not in the
    // task.
    EXPECT_EQ(task.calls, std::vector<std::string>{"Reload 936"});
    EXPECT_EQ(general->Rows()[0].name, "cp936-f0");
    EXPECT_FALSE(general->Rows()[1].checked);
    EXPECT_TRUE(general->Rows()[2].checked);
    // Two of three files of 10 bytes are still ticked, so the mark survived the re-read.
    EXPECT_EQ(general->SelectedSize(), 20);
    advanced->SelectEncoding(gb);  // the same again: nothing
    EXPECT_EQ(task.Count("Reload"), 1);
    advanced->SelectEncoding(0);  // back to Default re-reads
    EXPECT_EQ(task.calls.back(), "Reload 0");
    EXPECT_EQ(general->Rows()[0].name, "cp0-f0");

    // Names already in UTF-8 leave nothing to choose: a single entry and a disabled list.
    task.utf8Names = true;
    Open();
    ASSERT_EQ(advanced->Encodings().size(), 1u);
    EXPECT_EQ(advanced->Encodings()[0].text, "UTF-8");
    EXPECT_FALSE(advanced->EncodingEnabled());
}

TEST_F(TorrentServerTest, PageNeverShownAppliesNothing) {
    general = std::make_unique<CTorrentSheetModel>(task, system, "", -1);
    // Built but never opened, so its fields were not filled from the task. Ok and Apply must
    // notice this, or they would write those unfilled values over the real ones.
    CTorrentServerModel hidden(task, *general);
    SheetTaskEdits edits = task.GetEdits();
    hidden.Ok(edits);
    hidden.Apply();
    EXPECT_EQ(edits, task.GetEdits());
    EXPECT_TRUE(task.calls.empty());
}

}  // namespace
