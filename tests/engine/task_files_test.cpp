/*
 * Checks on real files which of them a task may delete and which folders it may clear away. A
 * TaskDataPlace holds the save location, whether that is a single file, and the name;
 * DeleteTaskFile and RemoveEmptyTaskFolders measure each listed path against it. Paths outside the
 * place, or reached through a link, must be left alone.
 */
#include "engine/task_files.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/paths.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// The size is what the task expects, which may differ from the bytes on disk.
TaskFileInfo File(const std::string& path, int64_t size) {
    TaskFileInfo file;
    file.path = path;
    file.size = size;
    return file;
}

TEST(TaskDataPlaceTest, OnlyPlainFilesWhereTheTaskKeepsItsData) {
    testsupport::CTempDir dir("halvern-task-files");
    const TaskDataPlace single{dir / "movie.bin", true, "movie.bin"};
    ASSERT_TRUE(WriteStringToFile(dir / "movie.bin", "data"));
    ASSERT_TRUE(WriteStringToFile(dir / "movie.bin.part", ""));
    ASSERT_TRUE(WriteStringToFile(dir / "other.bin", "x"));
    fs::create_directories(dir / "away");
    ASSERT_TRUE(WriteStringToFile(dir / "away/target", "kept"));
    fs::create_symlink(dir / "away/target", dir / "movie.bin.link");

    // Not the task's: another name, another folder, a link.
    EXPECT_FALSE(DeleteTaskFile(single, File(dir / "other.bin", 1), false));
    EXPECT_FALSE(DeleteTaskFile(single, File(dir / "away/movie.bin", 1), false));
    EXPECT_FALSE(DeleteTaskFile(single, File(dir / "movie.bin.link", 4), false));
    EXPECT_TRUE(fs::exists(dir / "away/target"));
    // Only empty: a file with bytes stays, an empty one that should have
    // bytes goes.
    EXPECT_FALSE(DeleteTaskFile(single, File(dir / "movie.bin", 4), true));
    // The name with ".part" added still counts as the task's. The file has 0 bytes on disk though
    // 4 are expected, and the size on disk decides.
    EXPECT_TRUE(DeleteTaskFile(single, File(dir / "movie.bin.part", 4), true));
    EXPECT_TRUE(DeleteTaskFile(single, File(dir / "movie.bin", 4), false));
    EXPECT_FALSE(fs::exists(dir / "movie.bin"));
    EXPECT_TRUE(fs::exists(dir / "other.bin"));
}

TEST(TaskDataPlaceTest, EmptyFoldersGoUpToTheSaveLocationAndNothingBehindALinkOut) {
    testsupport::CTempDir dir("halvern-task-files");
    const std::string top = dir / "album";
    const TaskDataPlace place{top, false, "album"};
    fs::create_directories(top + "/cd1/extra");
    fs::create_directories(top + "/cd2");
    ASSERT_TRUE(WriteStringToFile(top + "/cd2/kept.txt", "x"));
    const std::vector<TaskFileInfo> files{File(top + "/cd1/extra/a.bin", 1),
                                          File(top + "/cd2/b.bin", 1)};
    // The listed files need not exist: their paths name the folders to try. extra goes first,
    // which empties cd1, so that goes too; cd2 stays for kept.txt.
    RemoveEmptyTaskFolders(place, files);
    EXPECT_FALSE(fs::exists(top + "/cd1"));
    EXPECT_TRUE(fs::exists(top + "/cd2/kept.txt"));

    // The top folder is a link out of its folder: nothing there is ours.
    fs::create_directories(dir / "elsewhere/cd1");
    // Left empty on purpose, so the only-empty rule would let it go and the refusal below can only
    // come from the link.
    ASSERT_TRUE(WriteStringToFile(dir / "elsewhere/cd1/a.bin", ""));
    const std::string linked = dir / "linked/album";
    fs::create_directories(dir / "linked");
    fs::create_symlink(dir / "elsewhere", linked);
    const TaskDataPlace redirected{linked, false, "album"};
    EXPECT_FALSE(DeleteTaskFile(redirected, File(linked + "/cd1/a.bin", 1), true));
    RemoveEmptyTaskFolders(redirected, {File(linked + "/cd1/a.bin", 1)});
    EXPECT_TRUE(fs::exists(dir / "elsewhere/cd1/a.bin"));
}

}  // namespace
