/*
 * Checks where the profile and download folders end up for given environment values. The
 * precedence test only resolves a path, while the later fixture tests also have the folder created
 * and file names joined to it. Fixture tests point HALVERN_HOME, or HOME and XDG_DATA_HOME, into a
 * temporary directory before calling the platform functions. The download choice takes its
 * candidates as arguments and needs no such setup. Failure is reported as an empty string
 * throughout.
 */
#include "platform/profile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/env_guard.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

class ProfileTest : public ::testing::Test {
protected:
    testsupport::CTempDir m_tmp{"halvern-profile"};
    // A reference into m_tmp, so m_tmp has to stay declared before it.
    const std::string& m_root = m_tmp.Path();
    testsupport::CEnvGuard m_env;
};

TEST_F(ProfileTest, EnvironmentPrecedence) {
    const std::string home = m_root + "/home";
    const std::string xdg = m_root + "/xdg";
    const std::string explicitHome = m_root + "/explicit";
    using Opt = std::optional<std::string>;
    struct Case {
        // An empty optional means the variable is not set, as distinct from set to an empty
        // string; the rows cover both.
        Opt halvernHome;
        Opt xdgDataHome;
        std::string expected;
    };
    const Case cases[] = {
        {explicitHome, xdg, explicitHome},
        {explicitHome + "/", {}, explicitHome},  // no trailing "/"
        {"", xdg, xdg + "/halvern"},             // empty counts as unset
        {{}, xdg, xdg + "/halvern"},
        {{}, "relative/xdg", home + "/.local/share/halvern"},  // a relative one is ignored
        {{}, "", home + "/.local/share/halvern"},
        {{}, {}, home + "/.local/share/halvern"},
    };
    // Fixed for the whole table, so the fallback rows depend on the other two variables alone.
    m_env.Set("HOME", home.c_str());
    for (const Case& c : cases) {
        m_env.Set("HALVERN_HOME", c.halvernHome ? c.halvernHome->c_str() : nullptr);
        m_env.Set("XDG_DATA_HOME", c.xdgDataHome ? c.xdgDataHome->c_str() : nullptr);
        EXPECT_EQ(platform::ResolveProfileDirectory(), c.expected)
            << c.halvernHome.value_or("(unset)") << " / " << c.xdgDataHome.value_or("(unset)");
    }
}

TEST(UserDownloadFolder, DesktopFolderElseHomeDownloads) {
    // An absolute desktop folder wins, without its trailing slash; otherwise Downloads under home
    // is used. With neither a desktop folder nor a home the result is empty, not "/Downloads".
    const struct {
        const char* desktop;
        const char* home;
        const char* expected;
    } cases[] = {
        {"/home/u/Téléchargements", "/home/u", "/home/u/Téléchargements"},
        {"/home/u/dl/", "/home/u", "/home/u/dl"},
        {nullptr, "/home/u", "/home/u/Downloads"},
        {"", "/home/u", "/home/u/Downloads"},
        {"relative", "/home/u", "/home/u/Downloads"},  // not a folder one can name
        {nullptr, "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::ChooseDownloadDirectory(c.desktop, c.home), c.expected)
            << (c.desktop ? c.desktop : "(none)") << " / " << c.home;
    }
    // Never inside the profile folder.
    const std::string folder = platform::UserDownloadDirectory();
    EXPECT_EQ(folder.find("/.local/share/halvern"), std::string::npos) << folder;
}

TEST_F(ProfileTest, RelativeHalvernHomeIsMadeAbsolute) {
    m_env.Set("HALVERN_HOME", "some/where");
    const std::string dir = platform::ResolveProfileDirectory();
    EXPECT_EQ(dir, fs::current_path().string() + "/some/where");
}

TEST_F(ProfileTest, ProfileDirectoryIsCreatedWithParentsOnFirstUse) {
    const std::string dir = m_root + "/a/b/profile";
    m_env.Set("HALVERN_HOME", dir.c_str());
    // Neither the folder nor its parents a and b exist yet, so the next call must create all three
    // levels.
    EXPECT_FALSE(fs::exists(dir));
    EXPECT_EQ(platform::ProfileDirectory(), dir);
    EXPECT_TRUE(fs::is_directory(dir));
    struct stat st {};
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    // The mask 077 selects the group and other bits: mode 0700 gives 0, while 0755 would give 055
    // and fail.
    EXPECT_EQ(st.st_mode & 077, 0u);               // private to the user: the settings live here
    EXPECT_EQ(platform::ProfileDirectory(), dir);  // existing: fine as well
    EXPECT_EQ(platform::ProfilePath(platform::kDownloadsFileName), dir + "/Downloads.xml");
    // An empty name gives the folder itself, with no slash appended.
    EXPECT_EQ(platform::ProfilePath(""), dir);
}

TEST_F(ProfileTest, UnusableProfileFolderGivesEmpty) {
    const std::string file = m_root + "/file";
    std::FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    // A regular file stands where a parent folder is needed, so creation fails even for root,
    // which a permission bit would not ensure.
    m_env.Set("HALVERN_HOME", (file + "/profile").c_str());
    EXPECT_EQ(platform::ProfileDirectory(), "");
    // The empty result must carry through: joining the name regardless would give "/Status", a
    // path in the root directory.
    EXPECT_EQ(platform::ProfilePath("Status"), "");
    m_env.Set("HALVERN_HOME", file.c_str());  // a file, not a folder
    EXPECT_EQ(platform::ProfileDirectory(), "");
}

}  // namespace
