#include "net/net_config.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/engine_log.h"
#include "core/paths.h"
#include "core/settings.h"
#include "platform/profile.h"
#include "tests/support/env_guard.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_settings.h"

namespace {

// The transport reads the settings file's defaults whether or not the program
// has made its store yet.
TEST(NetConfig, ReadsTheStoresDefaultsWithAndWithoutAStore) {
    const CSettings defaults(std::shared_ptr<IPasswordProtector>{});
    auto expectDefaults = [&](const char* when) {
        SCOPED_TRACE(when);
        for (int i = kSettingIntFirst; i < kSettingIntFirst + kSettingIntCount; ++i) {
            const Setting n = static_cast<Setting>(i);
            EXPECT_EQ(netcfg::GetInt(SettingKey(n)), defaults.GetDefaultInt(n)) << SettingKey(n);
        }
        for (int i = 0; i < kSettingStringCount; ++i) {
            const Setting n = static_cast<Setting>(i);
            if (n == Setting::VarnowenSettingsFile) continue;  // the test store's own file
            EXPECT_EQ(netcfg::GetString(SettingKey(n)), defaults.GetDefaultString(n))
                << SettingKey(n);
        }
        // Settings the transport once read as 0.
        EXPECT_EQ(netcfg::GetInt("MaxDownloadingTask"), 10);
        EXPECT_EQ(netcfg::GetInt("EnableICF"), 1);
        EXPECT_EQ(netcfg::GetInt("MaxTcpConnectionAttempts"), 500);
        EXPECT_EQ(netcfg::GetInt("SocketStartIntervalMs"), 300);
    };
    ASSERT_EQ(g_settings, nullptr);
    EXPECT_EQ(netcfg::GetInt("EnableUPnP"), 1);
    expectDefaults("no store");
    testsupport::CTestSettings settings;
    settings.Set(Setting::EnableUPnP, 1);
    expectDefaults("a store nobody changed");
}

TEST(NetConfig, WritesGoToTheStoreAndAreDroppedWithoutOne) {
    netcfg::SetInt("GlobalMaxUploadRate", 5000);
    netcfg::SetString("ProxyServer", "proxy.test");
    EXPECT_EQ(netcfg::GetInt("GlobalMaxUploadRate"), 0);
    EXPECT_FALSE(netcfg::SaveSettings());  // no store, no file

    testsupport::CTestSettings settings;
    netcfg::SetInt("GlobalMaxUploadRate", 5000);
    netcfg::SetString("ProxyServer", "proxy.test");
    EXPECT_EQ(settings.GetInt(Setting::GlobalMaxUploadRate), 5000);
    EXPECT_TRUE(settings.Store().IsChanged(Setting::GlobalMaxUploadRate));
    EXPECT_EQ(settings.Store().GetString(Setting::ProxyServer), "proxy.test");
    settings.Set(Setting::ListenPort, 6881);
    EXPECT_EQ(netcfg::GetInt("ListenPort"), 6881);

    // Unknown or miswritten keys are no settings.
    for (const char* key : {"NoSuchKey", "listenport", "", "SENTRY"}) {
        netcfg::SetInt(key, 7);
        netcfg::SetString(key, "x");
        EXPECT_EQ(netcfg::GetInt(key), 0) << key;
        EXPECT_EQ(netcfg::GetString(key), "") << key;
    }

    ASSERT_TRUE(netcfg::SaveSettings());
    CSettings saved(std::shared_ptr<IPasswordProtector>{});
    ASSERT_TRUE(saved.Load(settings.Folder() + "/Halvern.xml"));
    EXPECT_EQ(saved.GetInt(Setting::GlobalMaxUploadRate), 5000);
    EXPECT_EQ(saved.GetInt(Setting::ListenPort), 6881);
}

TEST(NetConfig, LogsToTheEngineLog) {
    netcfg::Log("while the log is closed");
    testsupport::CTestSettings settings;  // opens the log
    EXPECT_TRUE(CopyEngineLog().empty());
    netcfg::Log("one");
    netcfg::Log("two");
    EXPECT_EQ(CopyEngineLog(), (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(netcfg::TakeLogLines(), (std::vector<std::string>{"one", "two"}));
    EXPECT_TRUE(CopyEngineLog().empty());
}

TEST(NetConfig, TheProfileFolderIsTheProgramsAndIsMade) {
    testsupport::CTempDir dir;
    testsupport::CEnvGuard env;
    const std::string home = dir / "profile";
    env.Set("HALVERN_HOME", home.c_str());
    EXPECT_EQ(netcfg::ProfileDirectory(), home);
    EXPECT_TRUE(DirectoryExists(home));
    EXPECT_EQ(netcfg::ProfileDirectory(), platform::ProfileDirectory());
}

}  // namespace
