/*
 * Checks two services of netcfg against a temporary environment. Lines logged through it land in
 * the engine log in order and leave it once taken, and the profile folder follows HALVERN_HOME and
 * is created when asked for.
 */
#include "net/net_config.h"

#include <gtest/gtest.h>

#include <string>

#include "core/engine_log.h"
#include "core/paths.h"
#include "platform/profile.h"
#include "tests/support/env_guard.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_settings.h"

namespace {

TEST(NetConfig, LogsToTheEngineLog) {
    // Must stay ahead of the settings object: the emptiness check below shows that a line logged
    // now is dropped, not held back.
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
