/*
 * Checks the free functions that read and write settings through the global store pointer
 * g_settings, both while it is null and while a CTestSettings object supplies the store. Without a
 * store, reads give the defaults and writes are dropped; with one, written values must also
 * survive a save and a load into a separate CSettings. Both tests start from a null pointer, so a
 * test store has to be gone when its test ends.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/settings.h"
#include "tests/support/test_settings.h"

namespace {

// Every layer reads the settings file's defaults whether or not the program
// has made its store yet.
TEST(SettingAccess, ReadsTheStoresDefaultsWithAndWithoutAStore) {
    // A null protector is enough, as this object is asked for nothing but defaults.
    const CSettings defaults(std::shared_ptr<IPasswordProtector>{});
    auto expectDefaults = [&](const char* when) {
        SCOPED_TRACE(when);
        // Integer settings do not start at 0: they follow the string block in the same enum, so
        // this loop starts at kSettingIntFirst and the string loop below at 0.
        for (int i = kSettingIntFirst; i < kSettingIntFirst + kSettingIntCount; ++i) {
            const Setting n = static_cast<Setting>(i);
            EXPECT_EQ(ReadSettingInt(n), defaults.GetDefaultInt(n)) << SettingKey(n);
            EXPECT_EQ(ReadSettingDefaultInt(n), defaults.GetDefaultInt(n)) << SettingKey(n);
        }
        for (int i = 0; i < kSettingStringCount; ++i) {
            const Setting n = static_cast<Setting>(i);
            // The test store's own file and downloads folder.
            if (n == Setting::VarnowenSettingsFile || n == Setting::DefaultDownloadPath) continue;
            EXPECT_EQ(ReadSettingString(n), defaults.GetDefaultString(n)) << SettingKey(n);
        }
        // Settings once read as 0 or restated by hand where they were read.
        EXPECT_EQ(SettingInt<Setting::MaxDownloadingTask>(), 10);
        EXPECT_EQ(SettingInt<Setting::EnableICF>(), 1);
        EXPECT_EQ(SettingInt<Setting::MaxTcpConnectionAttempts>(), 500);
        EXPECT_EQ(SettingInt<Setting::SocketStartIntervalMs>(), 300);
        EXPECT_EQ(SettingInt<Setting::BackupTrackersActiveMinutes>(), 30);
        EXPECT_EQ(SettingInt<Setting::MaxDisplayPeers>(), 100);
        EXPECT_EQ(SettingInt<Setting::LogGlobalLines>(), 100);
        EXPECT_EQ(SettingString<Setting::TrackerRulesKey>(), "hvTrkRul26");
        EXPECT_EQ(SettingString<Setting::PeerAuthKey>(), "HvPelAuth");
        EXPECT_EQ(SettingInt64<Setting::TotalUpload>(), 0);
        EXPECT_EQ(SettingDefaultInt<Setting::MinUploadRatePerSeedTask>(), 3072);
    };
    // With a store left over from elsewhere, the first pass would not test the null case at all.
    ASSERT_EQ(g_settings, nullptr);
    EXPECT_EQ(SettingInt<Setting::EnableUPnP>(), 1);
    EXPECT_TRUE(SettingFlag<Setting::EnableUPnP>());
    expectDefaults("no store");
    testsupport::CTestSettings settings;
    // 1 is the default of both settings, so the second pass must find the same values as the
    // first.
    settings.Set(Setting::EnableUPnP, 1);
    settings.Set(Setting::HashThreadLowPriority, 1);
    expectDefaults("a store nobody changed");
}

TEST(SettingAccess, WritesGoToTheStoreAndAreDroppedWithoutOne) {
    StoreSettingInt<Setting::GlobalMaxUploadRate>(5000);
    // The write above was dropped, so this is the default.
    EXPECT_EQ(SettingInt<Setting::GlobalMaxUploadRate>(), 0);
    EXPECT_FALSE(SaveSettingsNow());  // no store, no file

    testsupport::CTestSettings settings;
    StoreSettingInt<Setting::GlobalMaxUploadRate>(5000);
    settings.Set(Setting::ProxyServer, "proxy.test");
    EXPECT_EQ(settings.GetInt(Setting::GlobalMaxUploadRate), 5000);
    EXPECT_TRUE(settings.Store().IsChanged(Setting::GlobalMaxUploadRate));
    EXPECT_EQ(SettingString<Setting::ProxyServer>(), "proxy.test");
    settings.Set(Setting::ListenPort, 6881);
    EXPECT_EQ(SettingInt<Setting::ListenPort>(), 6881);
    settings.Set(Setting::MinUploadRatePerSeedTask, 9000);
    // The default form ignores the 9000 just stored.
    EXPECT_EQ(SettingDefaultInt<Setting::MinUploadRatePerSeedTask>(), 3072);

    // A setting of another block reads as nothing.
    EXPECT_EQ(ReadSettingInt(Setting::ProxyServer), 0);
    // ProxyServer and ListenPort both hold values by now, so the empty results come from asking
    // for the wrong kind and not from unset settings.
    EXPECT_EQ(ReadSettingString(Setting::ListenPort), "");

    ASSERT_TRUE(SaveSettingsNow());
    // A separate store that never saw the calls above, so its values can only come from the file.
    CSettings saved(std::shared_ptr<IPasswordProtector>{});
    ASSERT_TRUE(saved.Load(settings.Folder() + "/Halvern.xml"));
    EXPECT_EQ(saved.GetInt(Setting::GlobalMaxUploadRate), 5000);
    EXPECT_EQ(saved.GetInt(Setting::ListenPort), 6881);
}

}  // namespace
