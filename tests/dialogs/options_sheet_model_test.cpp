/*
 * Runs the whole Options sheet without a window: a test prepares the store, shows pages, edits
 * their models and presses OK, then reads the settings file into a second store to see what a
 * restart would find. Showing a page matters, because OK writes back only pages that were shown.
 * Recorded effects tell which actions OK asked for and, for some, what the store held at that
 * moment. Two tests replace the recording effects with the real ones, over a task manager and
 * tracker rules. The last test sends every editable tree row through a save and a reload.
 */
#include "dialogs/options_sheet_model.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "dialogs/option_entry_model.h"
#include "engine/task.h"
#include "engine/tracker_rules.h"
#include "tests/dialogs/options_fakes.h"
#include "tests/engine/task_fakes.h"

namespace {

using dialogstest::CFakeOptionsEffects;
using dialogstest::ReadBack;
using dialogstest::ReadWholeFile;

// Gives each test a fresh profile folder, a store inside it and recording effects. The sheet
// itself is made in the test, since the stored values have to be set before it opens.
class OptionsSheetModelTest : public ::testing::Test {
protected:
    // OK refuses a Connection page whose port lies outside 1 to 65535, so a valid port is stored
    // before any test shows that page.
    OptionsSheetModelTest() { m_settings.Set(Setting::ListenPort, 6881); }

    std::string File() { return m_settings.Store().GetString(Setting::VarnowenSettingsFile); }
    // Uses the same key folder as the running store, because the protected password can be read
    // back only with the same key.
    std::unique_ptr<CSettings> Fresh() { return ReadBack(m_settings.Folder(), File()); }
    // Needed by tests that edit several pages, as OK skips the pages that were not shown.
    void ShowAll(COptionsSheetModel& sheet) {
        for (const OptionsPageInfo& p : OptionsPages()) sheet.ShowPage(p.page);
    }

    // Must stay above m_settings: members are constructed in declaration order, and the store
    // takes its default paths from the environment that this one sets.
    dialogstest::CProfileHome m_home;
    testsupport::CTestSettings m_settings;
    CFakeOptionsEffects m_effects;
};

// Makes at least one edit on each of the nine pages, so a page that OK fails to save shows up as a
// wrong value in the file.
TEST_F(OptionsSheetModelTest, EditsOfEveryPageReachTheFile) {
    const std::string secret = "s3cret-pass";
    {
        COptionsSheetModel sheet(m_effects);
        ShowAll(sheet);
        sheet.Connection().uploadText = "12";
        CProxyPageModel& proxy = sheet.Proxy();
        // The type is chosen before the fields are filled in, because SelectType can clear or
        // restore the server and port texts.
        proxy.SelectType(CProxyPageModel::kSocks5);
        proxy.server = "proxy.test";
        proxy.portText = "1080";
        proxy.SetAuth(true);
        proxy.username = "user";
        proxy.password = secret;
        sheet.Tree(OptionsPage::Task).SetChecked(Setting::NewTaskNoPrompt, true);
        sheet.Tree(OptionsPage::Appearance).SetText(Setting::MaxDisplayPeers, "50");
        sheet.Tree(OptionsPage::Chat).SetText(Setting::ChatNickName, "nick");
        sheet.Tree(OptionsPage::Advanced).SetText(Setting::BackupTrackersActiveMinutes, "45");
        sheet.Tree(OptionsPage::AdvancedConnection).SetText(Setting::ConnectedPeersMax, "40");
        sheet.Tree(OptionsPage::AdvancedIP).SetChecked(Setting::EnableReportLanIp, false);
        sheet.Tree(OptionsPage::AdvancedDiskCache).SetText(Setting::DiskCacheMaxSizeMB, "80");
        // SetText already applies the editor's format, so the unit appears before OK.
        EXPECT_EQ(sheet.Tree(OptionsPage::AdvancedDiskCache).Text(Setting::DiskCacheMaxSizeMB),
                  "80 MB");
        EXPECT_TRUE(sheet.Ok().closed);
    }
    // Reads the file into a new store; asking the running store would pass even if nothing had
    // been saved.
    auto back = Fresh();
    // The page takes KB/s and the store holds bytes: 12 * 1024 = 12288.
    EXPECT_EQ(back->GetInt(Setting::GlobalMaxUploadRate), 12288);
    EXPECT_EQ(back->GetInt(Setting::ProxyType), 3);
    EXPECT_EQ(back->GetString(Setting::ProxyServer), "proxy.test");
    EXPECT_EQ(back->GetInt(Setting::ProxyPort), 1080);
    EXPECT_EQ(back->GetInt(Setting::ProxyAuth), 1);
    EXPECT_EQ(back->GetString(Setting::ProxyUsername), "user");
    EXPECT_EQ(back->GetInt(Setting::NewTaskNoPrompt), 1);
    EXPECT_EQ(back->GetInt(Setting::MaxDisplayPeers), 50);
    EXPECT_EQ(back->GetString(Setting::ChatNickName), "nick");
    EXPECT_EQ(back->GetInt(Setting::BackupTrackersActiveMinutes), 45);
    EXPECT_EQ(back->GetInt(Setting::ConnectedPeersMax), 40);
    EXPECT_EQ(back->GetInt(Setting::EnableReportLanIp), 0);
    EXPECT_EQ(back->GetInt(Setting::DiskCacheMaxSizeMB), 80);
    // The password is kept protected: never in the file, yet read back.
    EXPECT_TRUE(ReadWholeFile(File()).find(secret) == std::string::npos);
    // Compared inside EXPECT_TRUE, so that a failure does not print the password as EXPECT_EQ
    // would.
    EXPECT_TRUE(back->GetString(Setting::ProxyPassword) == secret);
}

TEST_F(OptionsSheetModelTest, CancelLeavesTheFileByteIdentical) {
    m_settings.Set(Setting::GlobalMaxUploadRate, 4096);
    // The file has to exist first. ReadWholeFile returns an empty string for a missing file, so
    // without this save the two reads would match and prove nothing.
    ASSERT_TRUE(m_settings.Store().SaveToFile(File()));
    const std::string before = ReadWholeFile(File());
    {
        COptionsSheetModel sheet(m_effects);
        ShowAll(sheet);
        sheet.Connection().uploadText = "99";
        sheet.Connection().portText = "7001";
        sheet.Tree(OptionsPage::Chat).SetText(Setting::ChatNickName, "other");
    }  // Cancel: the sheet goes without OK
    EXPECT_EQ(ReadWholeFile(File()), before);
    // Opening the sheet and showing its pages must not cause effects either, so the list is empty
    // rather than merely free of OK's calls.
    EXPECT_TRUE(m_effects.calls.empty());
    EXPECT_EQ(m_settings.GetInt(Setting::GlobalMaxUploadRate), 4096);
}

// 1500 is not a whole number of KB, which makes a write visible: a page that is saved turns it
// into 1024, and a page that is skipped leaves 1500.
TEST_F(OptionsSheetModelTest, APageNeverShownWritesNothing) {
    m_settings.Set(Setting::MinUploadRate, 1500);
    {
        COptionsSheetModel sheet(m_effects);
        sheet.ShowPage(OptionsPage::Connection);
        EXPECT_TRUE(sheet.Ok().closed);
    }
    EXPECT_EQ(Fresh()->GetInt(Setting::MinUploadRate), 1500);
    // The disk cache page was not shown either, so its OK step must not run.
    EXPECT_EQ(m_effects.Count("ShrinkDiskCache"), 0);
    {
        // Shown, its row hidden (AdvancedInterface 0): stored as whole KB/s.
        COptionsSheetModel sheet(m_effects);
        sheet.ShowPage(OptionsPage::AdvancedConnection);
        EXPECT_TRUE(sheet.Ok().closed);
    }
    // OK writes hidden rows as well. The row loaded 1500 as "1", and 1 KB/s is stored as 1024,
    // although the user changed nothing.
    EXPECT_EQ(Fresh()->GetInt(Setting::MinUploadRate), 1024);
}

// OK has to check the pages before it writes any of them. The cases share one store, which works
// because a refused OK leaves nothing behind for the next case.
TEST_F(OptionsSheetModelTest, BadPortsKeepTheSheetOpenAndWriteNothing) {
    const struct {
        OptionsPage page;
        const char* text;
        const char* message;
    } cases[] = {
        {OptionsPage::Connection, "0", "Please enter an integer between 1 and 65535."},
        {OptionsPage::Connection, "65536", "Please enter an integer between 1 and 65535."},
        {OptionsPage::Connection, "abc", "Please enter an integer between 1 and 65535."},
        {OptionsPage::Connection, "", "Please enter an integer between 1 and 65535."},
        {OptionsPage::Proxy, "65536", "Please enter an integer between 0 and 65535."},
        {OptionsPage::Proxy, "abc", "Please enter an integer between 0 and 65535."},
        {OptionsPage::Proxy, "-1", "Please enter an integer between 0 and 65535."},
    };
    for (const auto& c : cases) {
        COptionsSheetModel sheet(m_effects);
        ShowAll(sheet);
        // A valid edit on another page than the bad proxy port: if OK saved page by page, this
        // rate would reach the store before the Proxy page was refused.
        sheet.Connection().uploadText = "5";
        // Selected before portText is set, since a change of type can replace the port text.
        sheet.Proxy().SelectType(CProxyPageModel::kHttp11);
        if (c.page == OptionsPage::Connection) {
            sheet.Connection().portText = c.text;
        } else {
            sheet.Proxy().portText = c.text;
        }
        const auto result = sheet.Ok();
        EXPECT_FALSE(result.closed) << c.text;
        // The result names the page at fault, so that the sheet can turn to it along with the
        // message.
        EXPECT_EQ(result.page, c.page) << c.text;
        EXPECT_EQ(result.message, c.message) << c.text;
    }
    // The file was not there before the loop, so its absence shows that no refused OK saved
    // anything.
    EXPECT_FALSE(std::filesystem::exists(File()));
    EXPECT_TRUE(m_effects.calls.empty());
    EXPECT_EQ(m_settings.GetInt(Setting::GlobalMaxUploadRate), 0);

    COptionsSheetModel sheet(m_effects);
    sheet.ShowPage(OptionsPage::Proxy);
    sheet.Proxy().SelectType(CProxyPageModel::kSocks4);
    sheet.Proxy().portText = "0";  // a proxy port of 0 is allowed, and keeps the stored one
    EXPECT_TRUE(sheet.Ok().closed);
}

// The port is 7000 + random % 20767. So 20766 gives the highest port, 27766, 20767 wraps to 7000,
// and 32767 leaves 12000, which gives 19000.
TEST_F(OptionsSheetModelTest, RandomPortLiesFrom7000Below27767) {
    CConnectionPageModel page;
    const struct {
        int random;
        const char* port;
    } cases[] = {{0, "7000"}, {20766, "27766"}, {20767, "7000"}, {32767, "19000"}};
    for (const auto& c : cases) {
        page.ChooseRandomPort(c.random);
        EXPECT_EQ(page.portText, c.port) << c.random;
    }
    EXPECT_TRUE(m_effects.calls.empty());
    EXPECT_EQ(m_settings.GetInt(Setting::ListenPort), 6881);  // nothing stored before OK
}

// The edge cases of the pages, each on a fresh store: what is set before the
// sheet opens, what the user does on the page, and what must follow.
struct EdgeCase {
    const char* name;
    OptionsPage page;
    // May be null when the default store will do; edit and check are called without a test, so a
    // case must supply both.
    std::function<void(testsupport::CTestSettings&, CFakeOptionsEffects&)> before;
    std::function<void(COptionsSheetModel&)> edit;
    // Gets the store read back from the file, not the running one, so a value that was changed
    // only in memory fails the check.
    std::function<void(CSettings&, CFakeOptionsEffects&)> check;
};

TEST(OptionsSheetEdgeCasesTest, Table) {
    // Only a name to compare: the fake effects record the CreateFolder call and make nothing on
    // disk.
    const std::string home = "/tmp/halvern-dl-edge";
    const EdgeCase cases[] = {
        {"socket interval is cut at 10000", OptionsPage::AdvancedConnection, nullptr,
         [](auto& s) {
             // The arrows stop at 100, but a typed value may go beyond them; the cut at 10000 is
             // made by OK.
             s.Tree(OptionsPage::AdvancedConnection)
                 .SetText(Setting::SocketStartIntervalMs, "12000");
         },
         [](CSettings& st, auto&) { EXPECT_EQ(st.GetInt(Setting::SocketStartIntervalMs), 10000); }},
        {"cache 2/1 becomes 4/4 and shrinks at once", OptionsPage::AdvancedDiskCache, nullptr,
         [](auto& s) {
             // The two sizes are both too small and in the wrong order, so raising the minimum
             // alone would leave the maximum below it.
             s.Tree(OptionsPage::AdvancedDiskCache).SetText(Setting::DiskCacheMinSizeMB, "2");
             s.Tree(OptionsPage::AdvancedDiskCache).SetText(Setting::DiskCacheMaxSizeMB, "1");
         },
         [](CSettings& st, auto& fx) {
             EXPECT_EQ(st.GetInt(Setting::DiskCacheMinSizeMB), 4);
             EXPECT_EQ(st.GetInt(Setting::DiskCacheMaxSizeMB), 4);
             EXPECT_EQ(fx.Count("ShrinkDiskCache"), 1);
         }},
        {"share ratio 99 is stored as 0", OptionsPage::Task,
         [](auto& st, auto&) { st.Set(Setting::AutoStopWhenShareRatio, 500); },
         [](auto& s) {
             s.Tree(OptionsPage::Task).SetText(Setting::AutoStopWhenShareRatio, "99");
             // A ratio of 99 is outside the accepted range and reads as 0, so the editor shows "No
             // Limit" before OK. The 500 stored beforehand proves that the 0 was really written.
             EXPECT_EQ(s.Tree(OptionsPage::Task).Text(Setting::AutoStopWhenShareRatio), "No Limit");
         },
         [](CSettings& st, auto&) { EXPECT_EQ(st.GetInt(Setting::AutoStopWhenShareRatio), 0); }},
        {"a path differing by a trailing slash is stored and made", OptionsPage::Task,
         [&](auto& st, auto&) { st.Set(Setting::DefaultDownloadPath, home); },
         [&](auto& s) {
             // The paths are compared as plain text, so the added slash counts as a change even
             // though both name the same folder.
             s.Tree(OptionsPage::Task).SetText(Setting::DefaultDownloadPath, home + "/");
         },
         [&](CSettings& st, auto& fx) {
             EXPECT_EQ(st.GetString(Setting::DefaultDownloadPath), home + "/");
             EXPECT_EQ(fx.Count("CreateFolder " + home + "/"), 1);
         }},
        {"only the seeding upload rate changed: rows redrawn once", OptionsPage::Task, nullptr,
         [](auto& s) { s.Tree(OptionsPage::Task).SetText(Setting::MinUploadRatePerSeedTask, "5"); },
         [](CSettings& st, auto& fx) {
             // 5 KB/s is stored as 5 * 1024 = 5120 bytes.
             EXPECT_EQ(st.GetInt(Setting::MinUploadRatePerSeedTask), 5120);
             EXPECT_EQ(fx.Count("InvalidateAllTasks"), 1);
         }},
        {"nothing changed on the task page: nothing redrawn, no folder", OptionsPage::Task, nullptr,
         [](auto&) {}, [](CSettings&, auto& fx) { EXPECT_TRUE(fx.calls.empty()); }},
        {"filter off to on loads the file before storing", OptionsPage::AdvancedIP,
         [](auto& st, auto&) { st.Set(Setting::EnableIPFilter, 0); },
         [](auto& s) { s.Tree(OptionsPage::AdvancedIP).SetChecked(Setting::EnableIPFilter, true); },
         [](CSettings& st, auto& fx) {
             // The fake notes the setting as it stands during the call. The 0 in the line shows
             // that the filter file was loaded before the new value was stored.
             EXPECT_EQ(fx.calls, std::vector<std::string>{"LoadIpFilter while EnableIPFilter=0"});
             EXPECT_EQ(st.GetInt(Setting::EnableIPFilter), 1);
         }},
        {"filter on and on loads nothing", OptionsPage::AdvancedIP,
         [](auto& st, auto&) { st.Set(Setting::EnableIPFilter, 1); }, [](auto&) {},
         [](CSettings&, auto& fx) { EXPECT_EQ(fx.Count("LoadIpFilter"), 0); }},
        {"unchanged listening does not restart", OptionsPage::Connection, nullptr, [](auto&) {},
         [](CSettings&, auto& fx) {
             EXPECT_EQ(fx.Count("StartListening"), 0);
             EXPECT_EQ(fx.Count("ApplyMaxDownloadingTask"), 0);
             // The network policy is applied on OK even when nothing changed, while listening and
             // the task limit wait for a change.
             EXPECT_EQ(fx.Count("ApplyNetworkPolicy"), 1);
         }},
        {"a new port restarts listening on it", OptionsPage::Connection, nullptr,
         [](auto& s) { s.Connection().portText = "7001"; },
         [](CSettings& st, auto& fx) {
             // The port in this line is read from the store during the call, so 7001 shows that
             // the new port was stored before listening restarted, the reverse of the order used
             // for the IP filter.
             EXPECT_EQ(fx.calls.front(), "StartListening 7001");
             EXPECT_EQ(st.GetInt(Setting::ListenPort), 7001);
         }},
        {"no listening restarts listening (to stop it)", OptionsPage::Connection, nullptr,
         [](auto& s) { s.Connection().listeningChoice = 1; },
         [](CSettings& st, auto& fx) {
             EXPECT_EQ(fx.Count("StartListening"), 1);
             EXPECT_EQ(st.GetInt(Setting::EnableListeningTCP), 0);
         }},
        {"No Proxy keeps server and port; Socks5 shows them again", OptionsPage::Proxy,
         [](auto& st, auto&) {
             st.Set(Setting::ProxyType, 3);
             st.Set(Setting::ProxyServer, "old.proxy");
             st.Set(Setting::ProxyPort, 1080);
         },
         [](auto& s) {
             CProxyPageModel& p = s.Proxy();
             p.SelectType(CProxyPageModel::kNoProxy);
             // The page blanks the fields for No Proxy but remembers their texts, so that choosing
             // a proxy type later can bring them back.
             EXPECT_EQ(p.server, "");
             EXPECT_EQ(p.portText, "0");
             EXPECT_FALSE(p.serverEnabled || p.authEnabled || p.httpOnlyEnabled);
             p.SelectType(CProxyPageModel::kNoProxy);  // chosen twice: the texts stay saved
             p.SelectType(CProxyPageModel::kSocks5);
             EXPECT_EQ(p.server, "old.proxy");
             EXPECT_EQ(p.portText, "1080");
             EXPECT_TRUE(p.serverEnabled && p.authEnabled);
             // Ends on No Proxy with a blank server and port "0" on the page; the check below
             // makes sure OK does not store these over the old values.
             p.SelectType(CProxyPageModel::kNoProxy);
         },
         [](CSettings& st, auto&) {
             EXPECT_EQ(st.GetInt(Setting::ProxyType), 0);
             EXPECT_EQ(st.GetString(Setting::ProxyServer), "old.proxy");
             EXPECT_EQ(st.GetInt(Setting::ProxyPort), 1080);
         }},
        {"Socks4 stores empty credentials", OptionsPage::Proxy,
         [](auto& st, auto&) {
             st.Set(Setting::ProxyType, 3);
             st.Set(Setting::ProxyAuth, 1);
             st.Set(Setting::ProxyUsername, "someone");
             st.Set(Setting::ProxyPassword, "pw-edge");
         },
         [](auto& s) {
             CProxyPageModel& p = s.Proxy();
             EXPECT_TRUE(p.credentialsEnabled);
             EXPECT_EQ(p.username, "someone");
             // Socks4 goes without a user name and password, so the page clears and disables both,
             // and OK stores them empty. No Proxy, by contrast, leaves the stored server and port
             // alone.
             p.SelectType(CProxyPageModel::kSocks4);
             EXPECT_FALSE(p.credentialsEnabled || p.authEnabled);
             EXPECT_EQ(p.username, "");
             EXPECT_TRUE(p.password.empty());
         },
         [](CSettings& st, auto&) {
             EXPECT_EQ(st.GetInt(Setting::ProxyType), 1);
             EXPECT_EQ(st.GetString(Setting::ProxyUsername), "");
             EXPECT_TRUE(st.GetString(Setting::ProxyPassword).empty());
         }},
        {"stored type 7 shows No Proxy and stores 0", OptionsPage::Proxy,
         [](auto& st, auto&) { st.Set(Setting::ProxyType, 7); },
         [](auto& s) {
             // An unknown stored type falls back to No Proxy on loading, and OK then writes 0
             // without any edit by the user.
             EXPECT_EQ(s.Proxy().Type(), CProxyPageModel::kNoProxy);
             EXPECT_STREQ(CProxyPageModel::TypeName(s.Proxy().Type()), "No Proxy");
         },
         [](CSettings& st, auto&) { EXPECT_EQ(st.GetInt(Setting::ProxyType), 0); }},
        {"the nickname is stored with chat off", OptionsPage::Chat,
         [](auto& st, auto&) { st.Set(Setting::EnableChat, 0); },
         [](auto& s) { s.Tree(OptionsPage::Chat).SetText(Setting::ChatNickName, "Someone"); },
         [](CSettings& st, auto&) {
             // Turning chat off must not stop its nickname from being saved.
             EXPECT_EQ(st.GetString(Setting::ChatNickName), "Someone");
             EXPECT_EQ(st.GetInt(Setting::EnableChat), 0);
         }},
        {"an empty backup list is handed on", OptionsPage::Advanced,
         [](auto&, auto& fx) { fx.backupText = "http://a/announce"; },
         [](auto& s) { s.Tree(OptionsPage::Advanced).SetText(Setting::BackupTrackers, ""); },
         [](CSettings&, auto& fx) {
             // The brackets enclose the text, here empty, and the 3 is the number of separator
             // characters. Clearing the list must still lead to a call, or the old trackers would
             // stay in use.
             EXPECT_EQ(fx.calls, std::vector<std::string>{"SetBackupTrackers [] 3"});
         }},
        {"the task limit is re-applied when it changes", OptionsPage::Connection, nullptr,
         [](auto& s) { s.Connection().taskLimitText = "2x"; },
         [](CSettings& st, auto& fx) {
             EXPECT_EQ(st.GetInt(Setting::MaxDownloadingTask), 2);
             // Compares the whole list, which also fixes the order: network policy first, then the
             // task limit.
             EXPECT_EQ(fx.calls,
                       (std::vector<std::string>{"ApplyNetworkPolicy", "ApplyMaxDownloadingTask"}));
         }},
        {"a rate above 2097151 KB/s is clamped", OptionsPage::Connection, nullptr,
         [](auto& s) { s.Connection().downloadText = "3000000"; },
         [](CSettings& st, auto&) {
             // 3000000 KB/s would overflow an int32 in bytes, so it is limited to 2097151 * 1024 =
             // 2147482624.
             EXPECT_EQ(st.GetInt(Setting::GlobalMaxDownloadRate), 2147482624);
         }},
    };
    // Each case gets its own profile, store and effects, so the cases can be added, removed or
    // reordered freely.
    for (const EdgeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Comes before the store, whose default paths are taken from the environment set here.
        dialogstest::CProfileHome profile;
        testsupport::CTestSettings settings;
        settings.Set(Setting::ListenPort, 6881);
        CFakeOptionsEffects effects;
        if (c.before) c.before(settings, effects);
        {
            COptionsSheetModel sheet(effects);
            sheet.ShowPage(c.page);
            c.edit(sheet);
            // An ASSERT, as the check would otherwise run against a file that was not written; it
            // ends the whole table, not just this case.
            ASSERT_TRUE(sheet.Ok().closed);
        }
        auto back =
            ReadBack(settings.Folder(), settings.Store().GetString(Setting::VarnowenSettingsFile));
        c.check(*back, effects);
    }
}

// Over the real engine objects that exist in a test: the task manager and
// the tracker rules.
TEST(OptionsSheetEngineTest, TaskLimitTenToTwoQueuesThreeOfFive) {
    enginetest::CTaskEnvironment env{enginetest::TasksById::kPublished};
    env.Settings().SetInt(Setting::ListenPort, 6881);
    CTask* t[5];
    for (int i = 0; i < 5; ++i) {
        t[i] = env.AddTask(char('a' + i));
        ASSERT_TRUE(t[i]->Start(false));
    }
    // The scenario needs room for all five tasks at the start, so a changed default fails here and
    // not in the count below.
    ASSERT_EQ(env.Settings().GetInt(Setting::MaxDownloadingTask), 10);
    CEngineOptionsEffects effects;
    COptionsSheetModel sheet(effects);
    sheet.ShowPage(OptionsPage::Connection);
    sheet.Connection().taskLimitText = "2";
    ASSERT_TRUE(sheet.Ok().closed);
    int queued = 0;
    // The comparison yields 0 or 1, so the sum counts the queued tasks.
    for (CTask* task : t) queued += task->GetState() == CTask::kQueued;
    EXPECT_EQ(queued, 3);
    EXPECT_EQ(env.Settings().GetInt(Setting::MaxDownloadingTask), 2);
}

TEST(OptionsSheetEngineTest, AnEmptyBackupListLeavesNoBackupTracker) {
    dialogstest::CProfileHome profile;
    testsupport::CTestSettings settings;
    CTrackerRules rules;
    rules.SetBackupTrackers("http://a.test/announce;http://b.test/announce", ";\r\n");
    CTrackerRules* previous = g_trackerRules;
    // The real effects reach the tracker rules through this global, so it is set before the sheet
    // loads its texts.
    g_trackerRules = &rules;
    CEngineOptionsEffects effects;
    {
        COptionsSheetModel sheet(effects);
        // Trackers given with ";" between them come back one per line, joined by CR LF, which the
        // multi-line editor needs. Reading a page's model works before the page is shown.
        EXPECT_EQ(sheet.Tree(OptionsPage::Advanced).Text(Setting::BackupTrackers),
                  "http://a.test/announce\r\nhttp://b.test/announce");
        // Without this the cleared text would stay in the model, as OK passes over a page that was
        // not shown.
        sheet.ShowPage(OptionsPage::Advanced);
        sheet.Tree(OptionsPage::Advanced).SetText(Setting::BackupTrackers, "");
        ASSERT_TRUE(sheet.Ok().closed);
    }
    // The rules object is local to this test, so the global must stop pointing at it before the
    // test ends.
    g_trackerRules = previous;
    EXPECT_TRUE(rules.backupTrackers.empty());
    EXPECT_EQ(settings.Store().GetString(Setting::BackupTrackers), "");
}

// Every row of every tree page keeps what was typed or ticked through OK and
// a restart: each row is given a value other than its loaded one, the sheet
// saves, and a fresh store read from the file shows the same in new pages.
TEST(OptionsSheetRowsTest, EveryRowKeepsItsValueThroughOkAndARestart) {
    dialogstest::CProfileHome profile;
    testsupport::CTestSettings settings;
    settings.Set(Setting::ListenPort, 6881);
    // Makes the advanced rows visible, since the loop below visits shown rows only.
    settings.Set(Setting::AdvancedInterface, 1);
    CFakeOptionsEffects effects;
    const OptionsPage pages[] = {OptionsPage::Task,     OptionsPage::Appearance,
                                 OptionsPage::Chat,     OptionsPage::Advanced,
                                 OptionsPage::AdvancedConnection, OptionsPage::AdvancedIP,
                                 OptionsPage::AdvancedDiskCache};
    // A value of each kind that no default has and no OK rule changes.
    auto valueFor = [&](const OptionRow& row, int n) -> std::string {
        switch (row.kind) {
            case EntryKind::Text:
                return "http://portal" + std::to_string(n) + ".example/";
            case EntryKind::Path:
                return profile.dir.Path() + "/folder" + std::to_string(n);
            case EntryKind::MultiLine:
                return "udp://t" + std::to_string(n) + ".example:80\r\nudp://u.example:80";
            case EntryKind::Enable:
                return EntryText(row.kind, 1);
            case EntryKind::SendBuffer:
                return SendBufferItems().back();
            case EntryKind::Percent:
                return EntryText(row.kind, 150);
            case EntryKind::MB:
                return EntryText(row.kind, 40 + n % 5);
            default:
                return EntryText(row.kind, 3 + n % 5);
        }
    };
    std::map<Setting, std::string> typed;
    std::map<Setting, bool> ticked;
    {
        COptionsSheetModel sheet(effects);
        int n = 0;
        for (OptionsPage page : pages) {
            sheet.ShowPage(page);
            COptionsTreePageModel& model = sheet.Tree(page);
            const auto rows = model.Rows();
            for (int i : model.ShownRows()) {
                const OptionRow& row = rows[size_t(i)];
                // A disabled row ignores edits, so it has no new value to follow through the save.
                if (row.kind == EntryKind::Group || !model.RowEnabled(i)) continue;
                if (row.kind == EntryKind::Check) {
                    model.SetChecked(row.setting, !model.IsChecked(row.setting));
                    // Records what the model reports after the edit, not what was asked for.
                    ticked[row.setting] = model.IsChecked(row.setting);
                } else {
                    model.SetText(row.setting, valueFor(row, n++));
                    // Keeps the formatted text, such as "43 MB", because that is what the reopened
                    // page will show.
                    typed[row.setting] = model.Text(row.setting);
                }
            }
        }
        ASSERT_TRUE(sheet.Ok().closed);
    }
    // Guards against an empty run: if the loop had skipped its rows, the maps would be empty and
    // the comparisons below would pass without checking anything.
    ASSERT_TRUE(typed.count(Setting::PortalUrl) && ticked.count(Setting::ConfirmExit));
    auto back =
        ReadBack(settings.Folder(), settings.Store().GetString(Setting::VarnowenSettingsFile));
    CSettings* const running = g_settings;
    // A new sheet loads from the global store, so pointing it at the read-back store stands in for
    // a restart.
    g_settings = back.get();
    // Takes the same effects object on purpose: the backup tracker text is loaded from it, and the
    // fake kept the text that OK handed over.
    COptionsSheetModel sheet(effects);
    for (OptionsPage page : pages) {
        sheet.ShowPage(page);
        COptionsTreePageModel& model = sheet.Tree(page);
        for (int i : model.ShownRows()) {
            const OptionRow& row = model.Rows()[size_t(i)];
            const std::string key = SettingKey(row.setting);
            // Rows found in neither map were not edited above and are passed over.
            if (ticked.count(row.setting)) {
                EXPECT_EQ(model.IsChecked(row.setting), ticked[row.setting]) << key;
            } else if (typed.count(row.setting)) {
                EXPECT_EQ(model.Text(row.setting), typed[row.setting]) << key;
            }
        }
    }
    // The read-back store goes away with this test, so the global is returned to the store it held
    // before.
    g_settings = running;
}

}  // namespace
