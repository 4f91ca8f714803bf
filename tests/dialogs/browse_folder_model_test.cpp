/*
 * Tests three path helpers without opening a window: whether OK is allowed for a checked name, how
 * a chosen path is shortened for display, and which existing folder stands in for a missing one.
 * The first and third run against real entries in a temporary folder, the second on strings alone.
 */
#include "dialogs/browse_folder_model.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

TEST(BrowseFolderModelTest, CheckNameGatesOk) {
    testsupport::CTempDir dir;
    fs::create_directory(dir / "folder");
    std::ofstream(dir / "file.bin") << "x";
    // Only the suffixed name is on disk, so "part.bin" passes only if the check also tries the
    // name with ".vn!" added.
    std::ofstream(dir / "part.bin.vn!") << "x";
    fs::create_directory(dir / "partdir.vn!");
    const struct {
        const char* name;
        bool isFolder;
        bool ok;
    } cases[] = {
        {"folder", true, true},    {"folder", false, false},  // wrong kind
        {"file.bin", false, true}, {"file.bin", true, false},
        {"part.bin", false, true},  // only with ".vn!" appended
        {"partdir", true, true},   {"partdir", false, false},
        {"missing", false, false}, {"missing", true, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FolderCheckAllowsOk(dir.Path(), c.name, c.isFolder), c.ok) << c.name;
        // A trailing slash on the folder must not change the answer.
        EXPECT_EQ(FolderCheckAllowsOk(dir.Path() + "/", c.name, c.isFolder), c.ok) << c.name;
    }
    EXPECT_TRUE(FolderCheckAllowsOk(dir / "nowhere", "", true));  // nothing to check
    EXPECT_FALSE(FolderCheckAllowsOk("", "folder", true));
}

TEST(BrowseFolderModelTest, StatusCutsAfter35Characters) {
    // 11 characters and 24 more make exactly 35, the longest text kept whole.
    const std::string p35 = "/home/user/" + std::string(24, 'a');
    ASSERT_EQ(p35.size(), 35u);
    EXPECT_EQ(FolderStatusText(p35), p35);
    EXPECT_EQ(FolderStatusText(p35 + "b"), p35 + "...");
    // Characters, not bytes: 35 three-byte characters stay whole; a 36th cuts.
    std::string wide;
    for (int i = 0; i < 35; ++i) wide += "下";
    EXPECT_EQ(FolderStatusText(wide), wide);
    EXPECT_EQ(FolderStatusText(wide + "载"), wide + "...");
    EXPECT_EQ(FolderStatusText("/"), "/");
}

TEST(BrowseFolderModelTest, StartsAtTheNearestExistingFolder) {
    testsupport::CTempDir dir;
    EXPECT_EQ(NearestExistingFolder(dir.Path()), dir.Path());
    EXPECT_EQ(NearestExistingFolder(dir / "gone/deeper"), dir.Path());
    // None of these parts exists, so the climb ends at the root.
    EXPECT_EQ(NearestExistingFolder("/surely/not/here"), "/");
}

}  // namespace
