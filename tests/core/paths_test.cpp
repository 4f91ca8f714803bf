/*
 * Checks the path helpers, first as pure text work and then against real files in a temporary
 * folder. The text tests cover splitting, joining and normalising; the file tests cover metadata,
 * temporary files, whole-file reads and writes, and making folders. The last tests cover
 * containment, which compares paths after following symbolic links, so they build links that lead
 * inside, outside, nowhere or round in a loop. Many cases pin down what an output or a return
 * value is when nothing was done.
 */
#include "core/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "tests/support/env_guard.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

class PathsTest : public ::testing::Test {
protected:
    std::string P(const std::string& rel) const { return m_tmp / rel; }
    // The stream is a temporary, so it is closed and its content written out by the end of the
    // statement.
    void Touch(const std::string& rel, const std::string& content = "") const {
        std::ofstream(P(rel), std::ios::binary) << content;
    }
    testsupport::CTempDir m_tmp{"halvern-paths"};
    // Refers to the string inside m_tmp, so it must be declared after it.
    const std::string& m_dir = m_tmp.Path();
};

TEST(PathsText, SplitPath) {
    struct Case {
        const char* path;
        const char* dir;
        const char* name;
    };
    // The split is at the last slash, and just that one slash is removed: "/x//a" leaves "/x/" as
    // the folder.
    const Case cases[] = {
        {"a.txt", "", "a.txt"}, {"/a.txt", "/", "a.txt"},  // the root stays with the folder
        {"/", "/", ""},         {"/x/a.txt", "/x", "a.txt"},
        {"x/y/", "x/y", ""},    {"x\\y.txt", "", "x\\y.txt"},  // "\" is part of a Linux name
        {"/x//a", "/x/", "a"},
    };
    for (const Case& c : cases) {
        std::string dir = "?", name = "?";
        SplitPath(c.path, dir, name);
        EXPECT_EQ(dir, c.dir) << c.path;
        EXPECT_EQ(name, c.name) << c.path;
        EXPECT_EQ(GetDirectoryPart(c.path), c.dir) << c.path;
        EXPECT_EQ(GetFileNamePart(c.path), c.name) << c.path;
    }
    // An empty path leaves both outputs as they were, so callers must not count on them being
    // cleared.
    std::string dir = "keep", name = "keep";
    SplitPath("", dir, name);
    EXPECT_EQ(dir, "keep");
    EXPECT_EQ(name, "keep");
}

TEST(PathsText, JoinAndStrip) {
    struct Join {
        const char* dir;
        const char* name;
        const char* joined;
    };
    // A slash is added just when neither side brings one: "/x" with "/y" gives "/x/y". An empty
    // folder or name adds none.
    const Join joins[] = {
        {"/x/", "y", "/x/y"},      {"/x", "/y", "/x/y"},   {"/x", "", "/x"}, {"", "y", "y"},
        {"/x", "y", "/x/y"},       {"/x/", "/y", "/x//y"},  // both kept, as documented
        {"/x", "a\\b", "/x/a\\b"},
    };
    for (const Join& j : joins)
        EXPECT_EQ(JoinPath(j.dir, j.name), j.joined) << j.dir << "|" << j.name;

    struct Strip {
        const char* in;
        const char* out;
    };
    // Removes one slash at most, so "/x//" becomes "/x/", and never reduces the root to an empty
    // string.
    const Strip strips[] = {{"/", "/"}, {"/x/", "/x"}, {"/x//", "/x/"},
                            {"", ""},   {"x", "x"},    {"x\\", "x\\"}};
    for (const Strip& s : strips) EXPECT_EQ(StripTrailingSlash(s.in), s.out) << s.in;
}

TEST(PathsText, FullPathAndExtension) {
    const std::string cwd = fs::current_path().string();
    struct Case {
        std::string in;
        std::string out;
    };
    // Going up from the root stays at the root, a trailing slash is kept, and an empty path stays
    // empty instead of becoming the working folder.
    const Case cases[] = {
        {"/a/b/../c", "/a/c"}, {"/a/./b//c", "/a/b/c"}, {"/../..", "/"},
        {"/a/b/", "/a/b/"},    {"rel", cwd + "/rel"},   {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(GetFullPath(c.in), c.out) << c.in;

    // The last dot of the file name counts; a dot in a folder name, as in "/d.x/name", does not.
    const std::pair<const char*, const char*> exts[] = {
        {"x.torrent", "torrent"},
        {"/d.x/name", ""},
        {"a.tar.gz", "gz"},
        {"noext", ""},
        {"dot.", ""},
    };
    for (auto& [in, ext] : exts) EXPECT_EQ(GetFileExtension(in), ext) << in;
}

TEST_F(PathsTest, ExistenceAndMetadata) {
    Touch("file", "12345");
    fs::create_directory(P("dir"));
    EXPECT_TRUE(FileExists(P("file")));
    EXPECT_FALSE(FileExists(P("dir")));  // a folder is not a file
    EXPECT_FALSE(FileExists(P("none")));
    EXPECT_TRUE(DirectoryExists(P("dir")));
    EXPECT_TRUE(DirectoryExists(P("dir/")));
    EXPECT_FALSE(DirectoryExists(P("file")));  // a file is not a folder
    EXPECT_TRUE(DirectoryExists("/"));
    EXPECT_FALSE(DirectoryExists(""));
    EXPECT_EQ(GetFileSize64(P("file")), 5u);
    // A missing file and an empty one both give 0, so the size alone cannot tell whether a file
    // exists.
    EXPECT_EQ(GetFileSize64(P("none")), 0u);
    EXPECT_GT(GetFileModifiedTime(P("file")), 1600000000);
    EXPECT_EQ(GetFileModifiedTime(P("none")), 0);
}

TEST_F(PathsTest, VolumeQueries) {
    // A folder about to be made is asked about through its existing parent.
    const std::string notYet = P("new/sub");
    EXPECT_GT(GetDiskFreeSpace64(notYet), 0);
    EXPECT_GE(GetDiskFreeSpace64("relative/to/the/working/folder"), 0);
    const int32_t sector = GetSectorSize(notYet);
    EXPECT_GE(sector, 512);
    // Clearing the lowest set bit of a power of two leaves nothing: 4096 & 4095 is 0, while 4608 &
    // 4607 is not.
    EXPECT_EQ(sector & (sector - 1), 0) << sector;  // a power of two
    // These two depend on the file system that holds the temporary folder, so they can fail on an
    // unusual machine without a change in the code.
    EXPECT_FALSE(IsNtfsVolume(m_dir));
    EXPECT_TRUE(VolumeAllowsFilesOver4GB(m_dir));
    // /proc is a mount of its own on Linux, which gives a volume root with a known name.
    EXPECT_EQ(GetVolumeRoot("/proc/self/status"), "/proc");
    EXPECT_EQ(GetVolumeRoot("/"), "/");
    const std::string root = GetVolumeRoot(notYet);
    EXPECT_FALSE(root.empty());
    // The actual mount point differs between machines, so the test asks just that it contains the
    // folder.
    EXPECT_TRUE(IsPathInside(m_dir, root)) << root;
}

TEST_F(PathsTest, WellKnownFolders) {
    const std::string module = GetModulePath();
    // Ties the test to the name of its executable: renaming the test target breaks this line.
    EXPECT_EQ(GetFileNamePart(module), "core_tests");
    EXPECT_TRUE(FileExists(module));

    testsupport::CEnvGuard env;
    env.Set("HALVERN_HOME", P("profile").c_str());
    EXPECT_EQ(GetProgramDirectory(), P("profile"));
    // Asking for the program folder also creates it; nothing above made "profile".
    EXPECT_TRUE(DirectoryExists(P("profile")));
}

TEST_F(PathsTest, TempFilesAreNewEmptyAndUnpredictable) {
    testsupport::CEnvGuard env;
    env.Set("TMPDIR", m_dir.c_str());
    std::set<std::string> names;
    for (int i = 0; i < 20; ++i) {
        const std::string t = MakeTempFileName();
        ASSERT_FALSE(t.empty());
        EXPECT_EQ(GetDirectoryPart(t), m_dir);
        // Searching backwards from position 0 can match at the start alone, so this is a prefix
        // test.
        EXPECT_EQ(GetFileNamePart(t).rfind("Var", 0), 0u) << t;
        EXPECT_EQ(GetFileExtension(t), "tmp");
        EXPECT_TRUE(FileExists(t));
        EXPECT_EQ(GetFileSize64(t), 0u);
        struct stat st {};
        ASSERT_EQ(stat(t.c_str(), &st), 0);
        // The octal mask 077 selects the permission bits of group and others, which must all be
        // clear.
        EXPECT_EQ(st.st_mode & 077, 0u);  // others can neither read nor swap it
        names.insert(t);
    }
    // A set drops duplicates, so 20 entries mean that no name came back twice.
    EXPECT_EQ(names.size(), 20u);
    env.Set("TMPDIR", P("missing").c_str());  // an unusable TMPDIR falls back to /tmp
    const std::string t = MakeTempFileName();
    EXPECT_EQ(GetDirectoryPart(t), "/tmp");
    // This file lies outside the test's own folder, so it has to be removed by hand.
    EXPECT_TRUE(DeleteFileSafe(t));
}

TEST_F(PathsTest, WholeFiles) {
    const std::string p = P("data");
    // The explicit length keeps the zero byte and the "b" after it; built from the literal alone,
    // the string would stop at "a".
    ASSERT_TRUE(WriteStringToFile(p, std::string("a\0b", 3)));
    std::string out;
    ASSERT_TRUE(ReadFileToString(p, out));
    EXPECT_EQ(out, std::string("a\0b", 3));
    // The new content is shorter than the old three bytes, so a write that did not truncate would
    // leave a tail behind.
    ASSERT_TRUE(WriteBufferToFile(p, "xy", 2));  // truncates
    ASSERT_TRUE(ReadFileToString(p, out));
    EXPECT_EQ(out, "xy");
    EXPECT_FALSE(WriteStringToFile(P("missing/data"), "x"));
    out = "unchanged";
    EXPECT_FALSE(ReadFileToString(P("missing"), out));
    EXPECT_EQ(out, "unchanged");
    EXPECT_TRUE(DeleteFileSafe(p));
    // Deleting a file that is already gone counts as failure, not as success.
    EXPECT_FALSE(DeleteFileSafe(p));
    fs::create_directory(P("dir"));
    EXPECT_FALSE(DeleteFileSafe(P("dir")));  // folders are not files

    Touch("src", "content");
    Touch("taken", "old");
    EXPECT_TRUE(CopyFileNoReplace(P("src"), P("copy")));
    ASSERT_TRUE(ReadFileToString(P("copy"), out));
    EXPECT_EQ(out, "content");
    EXPECT_FALSE(CopyFileNoReplace(P("src"), P("taken")));
    ASSERT_TRUE(ReadFileToString(P("taken"), out));
    EXPECT_EQ(out, "old");
    // The link's target does not exist, so a plain existence check would call the name free and
    // the copy would then create "elsewhere" through the link. The link itself has to count as
    // taken.
    ASSERT_EQ(symlink(P("elsewhere").c_str(), P("link").c_str()), 0);
    EXPECT_FALSE(CopyFileNoReplace(P("src"), P("link")));  // not through a dangling link
    EXPECT_FALSE(fs::exists(P("elsewhere")));
    EXPECT_FALSE(CopyFileNoReplace(P("missing"), P("copy2")));
    // A failed copy must not leave an empty target behind.
    EXPECT_FALSE(fs::exists(P("copy2")));
}

TEST_F(PathsTest, FolderCreation) {
    EXPECT_TRUE(CreateDirectorySafe(P("one/")));
    EXPECT_FALSE(CreateDirectorySafe(P("one")));  // exists already
    EXPECT_FALSE(CreateDirectorySafe(P("no/parent")));
    EXPECT_FALSE(CreateDirectorySafe(""));

    // Parents all there: only the last is made; a second run changes nothing.
    EXPECT_TRUE(CreateDirectoryTree(P("one/two")));
    // False here means that nothing was made, not that the folder is missing. Callers that need
    // the folder must ask DirectoryExists.
    EXPECT_FALSE(CreateDirectoryTree(P("one/two")));
    EXPECT_TRUE(DirectoryExists(P("one/two")));
    EXPECT_TRUE(CreateDirectoryTree(P("a/b/c/")));
    EXPECT_TRUE(DirectoryExists(P("a/b/c")));
    // An empty tree has nothing to make and succeeds, unlike CreateDirectorySafe with an empty
    // path above.
    EXPECT_TRUE(CreateDirectoryTree(""));
    Touch("file");
    // A plain file stands where a parent folder is needed.
    EXPECT_FALSE(CreateDirectoryTree(P("file/sub")));

    // Three folders below a base, top first; the base is never made.
    EXPECT_FALSE(CreateDirectoryOfFile(P("base"), "x/y/z/file.bin"));  // no base
    EXPECT_FALSE(DirectoryExists(P("base")));
    fs::create_directory(P("base"));
    // The last part is taken as the file's name: x, y and z are made, file.bin is not.
    EXPECT_TRUE(CreateDirectoryOfFile(P("base"), "x/y/z/file.bin"));
    EXPECT_TRUE(DirectoryExists(P("base/x/y/z")));
    EXPECT_FALSE(FileExists(P("base/x/y/z/file.bin")));
    // With no folder in the relative path there is nothing to make, and this counts as success,
    // unlike a repeated CreateDirectoryTree.
    EXPECT_TRUE(CreateDirectoryOfFile(P("base"), "direct.bin"));
    EXPECT_TRUE(CreateDirectoryTreeBelow(P("base"), ""));

    EXPECT_FALSE(RemoveDirectorySafe(P("base/x")));  // not empty
    EXPECT_TRUE(RemoveDirectorySafe(P("base/x/y/z/")));
    EXPECT_FALSE(DirectoryExists(P("base/x/y/z")));
}

TEST_F(PathsTest, IsPathInside) {
    fs::create_directories(P("dl/a/b"));
    fs::create_directories(P("Down"));
    fs::create_directories(P("Downloads/x"));
    fs::create_directories(P("elsewhere"));
    fs::create_directory_symlink(P("elsewhere"), P("dl/out"));
    fs::create_directory_symlink(P("dl/a"), P("dl/alias"));
    fs::create_symlink(P("nowhere"), P("dl/dangling"));
    struct Case {
        std::string path, base;
        bool inside;
    };
    // Whole components are compared after links and ".." are resolved, so "Downloads" is not
    // inside "Down". Parts that do not exist yet are still accepted, because a download's folder
    // is often checked before it is made.
    const Case cases[] = {
        {P("dl/../x"), P("dl"), false},
        {P("dl/a/b"), P("dl"), true},
        {P("dl/a/b"), P("dl/"), true},
        {P("dl"), P("dl"), true},
        {P("dl/"), P("dl"), true},
        {P("Downloads/x"), P("Down"), false},  // a shared prefix of a name is not enough
        {P("dl/not/yet/there"), P("dl"), true},
        {P("dl/not/../../x"), P("dl"), false},
        {P("dl/out/file"), P("dl"), false},  // a link leading outside
        {P("dl/alias/b"), P("dl"), true},    // a link staying inside
        {P("dl/dangling"), P("dl"), false},  // could be made to point anywhere
        {P("dl/dangling/x"), P("dl"), false},
        {P("elsewhere/f"), P("dl/out"), true},  // the base's own link is resolved too
        {P("dl"), "/", true},
        {"", P("dl"), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsPathInside(c.path, c.base), c.inside) << c.path << " in " << c.base;
    // IsPathInside accepts the base itself, as the cases above show; IsPathBelow does not, even
    // when the two differ by a trailing slash.
    EXPECT_FALSE(IsPathBelow(P("dl"), P("dl/")));
    EXPECT_TRUE(IsPathBelow(P("dl/a"), P("dl")));

    std::string canon;
    // The alias leads to dl/a, "new" does not exist and is kept as text, "." vanishes and "x/.."
    // cancels out, which leaves dl/a/new.
    ASSERT_TRUE(CanonicalizeExistingPrefix(P("dl/alias/new/./x/.."), canon));
    std::string base;
    // The base is made canonical too, since the temporary folder may itself be reached through a
    // link.
    ASSERT_TRUE(CanonicalizeExistingPrefix(P("dl"), base));
    EXPECT_EQ(canon, base + "/a/new");
}

// Relative targets, chains, loops and links to files: the canonical form of
// an existing path is what the system's own resolution gives, and a link
// cannot smuggle a path out of its folder whatever its target looks like.
TEST_F(PathsTest, CanonicalFormFollowsLinksAsTheSystemDoes) {
    fs::create_directories(P("dl/a/b"));
    fs::create_directories(P("elsewhere/deep"));
    { std::ofstream(P("dl/a/file.bin")) << "x"; }
    // A relative target counts from the folder that holds the link, not from the working folder:
    // "a/b" here means dl/a/b.
    fs::create_directory_symlink("a/b", P("dl/rel"));                 // relative, inside
    fs::create_directory_symlink("../elsewhere", P("dl/up"));         // relative, out
    // Followed step by step, rel leads to dl/a/b, two steps up reach dl, and "a" ends at dl/a.
    // Cancelling "rel/.." as text would give "../a", outside dl.
    fs::create_directory_symlink("rel/../../a", P("dl/dotdot"));      // ".." after a link
    fs::create_directory_symlink("rel", P("dl/chain"));               // a link to a link
    fs::create_symlink("a/file.bin", P("dl/tofile"));
    // Each of the two links names the other, so following them never ends; resolution has to give
    // up instead of hanging.
    fs::create_symlink("loop2", P("dl/loop1"));
    fs::create_symlink("loop1", P("dl/loop2"));
    fs::create_symlink("a/missing", P("dl/halfway"));                 // parent exists, name not
    fs::create_symlink("a/file.bin/x", P("dl/throughfile"));
    struct Case {
        std::string path;
        bool canonical;  // a canonical form exists
        bool inside;     // below dl
    };
    // For "dl/up/../outside", up leads to elsewhere, its parent is the temporary folder, and the
    // result lies beside dl. Read as plain text, the same path would seem to be dl/outside and so
    // inside.
    const Case cases[] = {
        {P("dl/rel"), true, true},
        {P("dl/rel/new/f"), true, true},
        {P("dl/up/deep"), true, false},
        {P("dl/up/../outside"), true, false},  // ".." goes up from where the link led
        {P("dl/dotdot/b"), true, true},
        {P("dl/chain/x"), true, true},
        {P("dl/tofile"), true, true},
        {P("dl/tofile/x"), true, true},     // a file is no folder: the rest is text
        {P("dl/a/file.bin/.."), true, true},
        {P("dl/loop1"), false, false},
        {P("dl/loop1/x"), false, false},
        {P("dl/halfway"), false, false},
        {P("dl/throughfile"), false, false},
    };
    for (const Case& c : cases) {
        std::string canon;
        EXPECT_EQ(CanonicalizeExistingPrefix(c.path, canon), c.canonical) << c.path;
        // A path without a canonical form must also be refused here, so a failed resolution never
        // counts as being below the folder.
        EXPECT_EQ(IsPathBelow(c.path, P("dl")), c.inside) << c.path;
        char real[PATH_MAX];
        // realpath fails where part of the path does not exist, as in "dl/rel/new/f", so the
        // comparison with the system covers just the paths it can resolve.
        if (c.canonical && realpath(c.path.c_str(), real)) {
            EXPECT_EQ(canon, real) << c.path;
        }
    }
}

}  // namespace
