/*
 * Checks the tables that describe the Options sheet, then the tree page models built from them.
 * The first tests compare page order, parents, row order and setting types with fixed lists, so a
 * change to the tables has to be repeated here. The later ones set values in a test store, build a
 * page model, and look at which rows it shows and what texts it loads. The models are given no
 * store of their own, so the settings must be in place before a model is constructed.
 */
#include "dialogs/option_pages_model.h"

#include <gtest/gtest.h>

#include "tests/dialogs/options_fakes.h"

namespace {

using dialogstest::CFakeOptionsEffects;

// Relies on the string settings being numbered before the others, with kSettingStringCount as the
// boundary.
bool IsStringSetting(Setting s) {
    return static_cast<int>(s) < kSettingStringCount;
}

// Lists a page's rows by setting key in row order. A group row has no setting of its own to
// compare, so it becomes "-", which lets the expected lists pin where each group starts.
std::vector<std::string> SettingKeys(OptionsPage page) {
    std::vector<std::string> keys;
    for (const OptionRow& r : OptionRows(page))
        keys.push_back(r.kind == EntryKind::Group ? "-" : SettingKey(r.setting));
    return keys;
}

TEST(OptionPagesModelTest, SheetPagesInOrderWithTheirParents) {
    const auto pages = OptionsPages();
    ASSERT_EQ(pages.size(), 9u);
    std::vector<std::string> titles;
    std::vector<int> icons;
    for (const OptionsPageInfo& p : pages) {
        // The parent is an index into the same page list, and a negative one marks a top-level
        // page. The joined "parent > child" title therefore checks the index and the order
        // together.
        std::string title =
            p.parent >= 0
                ? std::string(LanguageKey(static_cast<int>(pages[p.parent].title))) + " > "
                : "";
        titles.push_back(title + LanguageKey(static_cast<int>(p.title)));
        icons.push_back(p.icon);
    }
    EXPECT_EQ(titles, (std::vector<std::string>{
                          "Options::TitleConnection",
                          "Options::TitleConnection > Options::TitleConnectionProxy",
                          "Options::TitleTask",
                          "Options::TitleAppearance",
                          "Options::TitleChat",
                          "Options::TitleAdvanced",
                          "Options::TitleAdvanced > Options::TitleAdvancedConnection",
                          "Options::TitleAdvanced > Options::TitleAdvancedIP",
                          "Options::TitleAdvanced > Options::TitleAdvancedDiskCache",
                      }));
    // The icon numbers do not follow page order: Appearance has 11 and Chat 10, AdvancedIP 15 and
    // AdvancedDiskCache 14.
    EXPECT_EQ(icons, (std::vector<int>{7, 8, 9, 11, 10, 12, 13, 15, 14}));
    // Connection and Proxy are edited through their own models rather than through rows, so an
    // empty row list is right for Proxy.
    EXPECT_FALSE(IsTreePage(OptionsPage::Connection));
    EXPECT_FALSE(IsTreePage(OptionsPage::Proxy));
    EXPECT_TRUE(OptionRows(OptionsPage::Proxy).empty());
}

TEST(OptionPagesModelTest, EveryRowNamesAnExistingSettingOfItsType) {
    for (const OptionsPageInfo& p : OptionsPages()) {
        const auto rows = OptionRows(p.page);
        if (!IsTreePage(p.page)) continue;
        // Stops the test before rows[0] is read from an empty list.
        ASSERT_FALSE(rows.empty());
        EXPECT_EQ(rows[0].kind, EntryKind::Group) << "a page opens with its group";
        for (const OptionRow& r : rows) {
            ASSERT_NE(LanguageKey(static_cast<int>(r.text)), nullptr);
            // Only the title of a group row is checked; its setting field carries no meaning.
            if (r.kind == EntryKind::Group) continue;
            const char* key = SettingKey(r.setting);
            ASSERT_NE(key, nullptr);
            EXPECT_STRNE(key, "SENTRY") << LanguageKey(static_cast<int>(r.text));
            // The three free-text kinds must sit on string settings and the remaining kinds on
            // numeric ones. Comparing the two flags for equality catches a mismatch in either
            // direction, such as a Number row placed on a string setting.
            const bool text = r.kind == EntryKind::Text || r.kind == EntryKind::Path ||
                              r.kind == EntryKind::MultiLine;
            EXPECT_EQ(IsStringSetting(r.setting), text) << key;
        }
    }
}

// These lists hold the full tables, including rows that are hidden without the advanced interface:
// AdvancedConnection names 14 settings here, though only 11 of them are shown by default.
TEST(OptionPagesModelTest, RowsInTreeOrder) {
    using V = std::vector<std::string>;
    EXPECT_EQ(SettingKeys(OptionsPage::Task),
              (V{"-", "DefaultDownloadPath", "NewTaskNoPrompt", "AllocateBeforeDownload",
                 "UnfinishedAddExtension", "RemoveZeroFileOnDelete", "-", "HashCheckOnFinished",
                 "AutoStopWhenShareRatio", "NoAutoStopWhenFewSeed", "ShutdownWhenAllFinished", "-",
                 "MaxUploadRatePerTask", "MinUploadRatePerTask", "MinUploadRatePerSeedTask"}));
    EXPECT_EQ(SettingKeys(OptionsPage::Appearance),
              (V{"-", "StartupWithWindows", "StartupAutoRunTask", "StartupMinimized",
                 "EnableWebsiteWelcome", "WebsiteWelcome", "-", "MinimizeToTray",
                 "AvoidEnterSuspendMode", "TrayBalloonNotify", "TrayBalloonTimeOut",
                 "AddMakerToExplorerRuntime", "MaxDisplayPeers", "UrlOpenInVN", "ShowToolbarText",
                 "-", "CloseToTray", "ConfirmExit"}));
    EXPECT_EQ(SettingKeys(OptionsPage::Chat), (V{"-", "EnableChat", "ChatNickName"}));
    EXPECT_EQ(SettingKeys(OptionsPage::Advanced),
              (V{"-", "DefaultBtClient", "HashThreadLowPriority", "BackupTrackersActiveMinutes",
                 "BackupTrackers", "-", "PortalUrl", "SearchDownloadUrl", "SubmitServiceUrl",
                 "HomePageUrl", "ForumUrl", "DocsUrl", "ChatSiteUrl", "WebSearchUrl",
                 "WebSearchChineseUrl", "UDPNatHelperTrackers"}));
    EXPECT_EQ(SettingKeys(OptionsPage::AdvancedConnection),
              (V{"-", "EnableICF", "EnableUPnP", "ReleasePortMappingOnExit", "ConnectedPeersMax",
                 "ConnectedPeersKept", "UploadSlotsMax", "UploadSlotsKept", "SendBufSize",
                 "SocketStartIntervalMs", "MaxTcpConnectionAttempts", "EnableListeningUDP",
                 "LogPeerCommLines", "UpDownRatio", "MinUploadRate"}));
    EXPECT_EQ(SettingKeys(OptionsPage::AdvancedIP),
              (V{"-", "EnableReportLanIp", "EnableIPFilter", "DownloadMaxSessionPerIP",
                 "SeedMaxSessionPerIP"}));
    EXPECT_EQ(SettingKeys(OptionsPage::AdvancedDiskCache),
              (V{"-", "EnableSystemCache", "DiskCacheMinSizeMB", "DiskCacheMaxSizeMB",
                 "MinFreePhysMemMB", "AutoResizeCache", "EnableReadCache"}));
}

TEST(OptionPagesModelTest, SpinsBoundTheirArrowsOnly) {
    // Returns -1, -1 when the page has no row for the setting, which keeps a missing row apart
    // from a row without arrows, whose range is 0, 0.
    auto spin = [](OptionsPage page, Setting s) {
        for (const OptionRow& r : OptionRows(page)) {
            if (r.kind != EntryKind::Group && r.setting == s)
                return std::make_pair(r.spinMin, r.spinMax);
        }
        return std::make_pair(-1, -1);
    };
    // The lower end, 99, is one below the smallest ratio that reads as a number, so stepping down
    // to it gives "No Limit".
    EXPECT_EQ(spin(OptionsPage::Task, Setting::AutoStopWhenShareRatio), std::make_pair(99, 2001));
    EXPECT_EQ(spin(OptionsPage::AdvancedDiskCache, Setting::DiskCacheMaxSizeMB),
              std::make_pair(0, 1000));
    EXPECT_EQ(spin(OptionsPage::AdvancedConnection, Setting::SocketStartIntervalMs),
              std::make_pair(0, 100));
    EXPECT_EQ(spin(OptionsPage::Chat, Setting::ChatNickName), std::make_pair(0, 0));

    // A loaded value outside the arrows' range is kept as it is.
    testsupport::CTestSettings settings;
    CFakeOptionsEffects effects;
    COptionsTreePageModel page(OptionsPage::AdvancedConnection, effects);
    // A fresh store holds 300 for this interval, three times the arrows' maximum of 100, and the
    // page must show it uncut.
    EXPECT_EQ(page.Text(Setting::SocketStartIntervalMs), "300");
}

// Three of the 14 connection rows and one of the 6 disk cache rows depend on AdvancedInterface.
// Each pass uses a new store, so the flag of one pass cannot reach the next.
TEST(OptionPagesModelTest, AdvancedRowsShownOnlyWithTheAdvancedInterface) {
    for (int advanced : {0, 1}) {
        testsupport::CTestSettings settings;
        settings.Set(Setting::AdvancedInterface, advanced);
        CFakeOptionsEffects effects;
        COptionsTreePageModel connection(OptionsPage::AdvancedConnection, effects);
        COptionsTreePageModel cache(OptionsPage::AdvancedDiskCache, effects);
        // Less the group row.
        EXPECT_EQ(connection.ShownRows().size() - 1, advanced ? 14u : 11u);
        EXPECT_EQ(cache.ShownRows().size() - 1, advanced ? 6u : 5u);
    }
}

// Each value is chosen so that its text differs from the raw number or from the default: 1500
// bytes show as "1", 0 peers as "Auto", and -1 as "Disable".
TEST(OptionPagesModelTest, LoadsEditorTextsAndKeepsTheFirewallRowAsItWas) {
    testsupport::CTestSettings settings;
    settings.Set(Setting::MinUploadRate, 1500);
    settings.Set(Setting::ConnectedPeersMax, 0);
    settings.Set(Setting::MaxUploadRatePerTask, 12288);
    settings.Set(Setting::EnableListeningUDP, -1);
    settings.Set(Setting::SendBufSize, 4096);
    settings.Set(Setting::EnableICF, 1);
    settings.Set(Setting::HashCheckOnFinished, 7);
    CFakeOptionsEffects effects;
    // The tracker list is loaded through the effects object, not from the settings store, so the
    // fake has to hold it before the Advanced page is built.
    effects.backupText = "http://a/announce\r\nhttp://b/announce";
    COptionsTreePageModel adv(OptionsPage::AdvancedConnection, effects);
    EXPECT_EQ(adv.Text(Setting::MinUploadRate), "1");
    EXPECT_EQ(adv.Text(Setting::ConnectedPeersMax), "Auto");
    EXPECT_EQ(adv.Text(Setting::EnableListeningUDP), "Disable");
    EXPECT_EQ(adv.Text(Setting::SendBufSize), "4096");
    // RowEnabled takes a row number, so the setting is first turned into its position on the page.
    const int icf = adv.RowOf(Setting::EnableICF);
    EXPECT_FALSE(adv.RowEnabled(icf));
    EXPECT_TRUE(adv.RowEnabled(adv.RowOf(Setting::EnableUPnP)));
    // The firewall row is disabled, so the model ignores the change, and the OK below must leave
    // the stored 1 alone.
    adv.SetChecked(Setting::EnableICF, false);
    EXPECT_TRUE(adv.IsChecked(Setting::EnableICF));
    adv.Ok();
    EXPECT_EQ(settings.GetInt(Setting::EnableICF), 1);

    COptionsTreePageModel task(OptionsPage::Task, effects);
    EXPECT_EQ(task.Text(Setting::MaxUploadRatePerTask), "12 KB/s");
    EXPECT_EQ(task.Text(Setting::MinUploadRatePerTask), "No Limit");
    EXPECT_TRUE(task.IsChecked(Setting::HashCheckOnFinished));  // any non-zero reads as checked
    COptionsTreePageModel advanced(OptionsPage::Advanced, effects);
    EXPECT_EQ(advanced.Text(Setting::BackupTrackers), effects.backupText);
}

}  // namespace
