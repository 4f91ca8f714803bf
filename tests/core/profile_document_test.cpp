/*
 * Checks that profile values written under a section and a name read back in their text, flag and
 * number forms, and that the caller's default is returned when nothing usable is stored. The
 * fixture points HALVERN_HOME at a temporary folder before each test, so each test starts without
 * a store file and the first write creates it there.
 */
#include "core/profile_document.h"

#include <gtest/gtest.h>

#include "core/paths.h"
#include "tests/support/env_guard.h"
#include "tests/support/temp_dir.h"

namespace {

class RegistryProfileTest : public ::testing::Test {
protected:
    void SetUp() override { m_env.Set("HALVERN_HOME", m_dir.Path().c_str()); }
    // Declared before m_env and so destroyed after it: the folder outlives the guard that holds
    // its path.
    testsupport::CTempDir m_dir{"halvern-profile"};
    testsupport::CEnvGuard m_env;
};

TEST_F(RegistryProfileTest, ValuesPersistWithTheirTextForms) {
    EXPECT_TRUE(GetProfileBool("AppWindow", "Maximized", true));  // no store yet
    EXPECT_EQ(GetProfileInt64("AppWindow", "right", 500), 500);

    ASSERT_TRUE(WriteProfileBool("AppWindow", "Maximized", false));
    ASSERT_TRUE(WriteProfileInt64("AppWindow", "left", -20));
    // 1LL << 40 does not fit in 32 bits, so a narrower step on the way to the store or back would
    // show.
    ASSERT_TRUE(WriteProfileInt64("AppWindow", "left", 1LL << 40));  // replaces
    ASSERT_TRUE(WriteProfileText("Other", "Name", "a <b> & c"));
    ASSERT_TRUE(WriteProfileText("Other", "Empty", ""));
    // The space in the section name makes the write fail.
    EXPECT_FALSE(WriteProfileText("bad section", "x", "y"));

    EXPECT_FALSE(GetProfileBool("AppWindow", "Maximized", true));
    EXPECT_EQ(GetProfileInt64("AppWindow", "left", 0), 1LL << 40);
    EXPECT_EQ(GetProfileText("Other", "Name", "d"), "a <b> & c");
    EXPECT_EQ(GetProfileText("Other", "Empty", "d"), "");  // present, though empty
    EXPECT_EQ(GetProfileText("Other", "Missing", "d"), "d");
    // Empty text has no digits and is no flag, so the typed readers return the default although
    // the text reader returns "".
    EXPECT_EQ(GetProfileInt64("Other", "Empty", 7), 7);
    EXPECT_TRUE(GetProfileBool("Other", "Empty", true));

    // Hand-edited values: only "true" is true, numbers read their leading digits.
    ASSERT_TRUE(WriteProfileText("AppWindow", "ToolBar", "True"));
    ASSERT_TRUE(WriteProfileText("AppWindow", "top", "12px"));
    EXPECT_FALSE(GetProfileBool("AppWindow", "ToolBar", true));
    EXPECT_EQ(GetProfileInt64("AppWindow", "top", 0), 12);
}

TEST_F(RegistryProfileTest, DamagedStoreReadsAsDefaultsAndIsRebuilt) {
    // Neither element is closed, so the text does not parse as XML.
    ASSERT_TRUE(WriteStringToFile(m_dir / kProfileFileName, "<Profile><AppWindow>"));
    EXPECT_EQ(GetProfileInt64("AppWindow", "bottom", 400), 400);
    ASSERT_TRUE(WriteProfileInt64("AppWindow", "bottom", 300));
    EXPECT_EQ(GetProfileInt64("AppWindow", "bottom", 400), 300);
}

}  // namespace
