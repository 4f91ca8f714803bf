/*
 * Checks the platform layer's atomic file writes and whole-file reads against real files. Every
 * test works on paths in a temporary directory owned by its fixture, writes through the platform
 * calls and then looks at the result from outside, by plain stream, stat or directory listing, so
 * a leftover file counts as a failure just as wrong content does. Failures come partly from real
 * conditions, such as a missing folder or a name that is too long, and partly from an injected
 * step failure. That injection is state outside the fixture, so it is cleared after each test.
 */
#include "platform/atomic_file.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using platform::AtomicWriteStep;

namespace {

class AtomicFileTest : public ::testing::Test {
protected:
    // A test that stops at a failed ASSERT can leave an injection armed. Clearing it here keeps it
    // from hitting the first write of the next test.
    void TearDown() override {
        platform::InjectAtomicWriteFailureForTest(AtomicWriteStep::None, 0);
    }
    std::string Path(const std::string& name) const { return m_tmp / name; }
    // A file that cannot be opened reads as "", the same as an empty one. A check against ""
    // therefore needs Entries() as well to show that the file exists.
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // Bare names in a set, because directory iteration has no fixed order; "." and ".." are not
    // reported.
    std::set<std::string> Entries() const {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(m_dir)) names.insert(e.path().filename());
        return names;
    }
    testsupport::CTempDir m_tmp{"halvern-atomic"};
    // Must stay below m_tmp: members are initialised in declaration order, and this one calls into
    // it.
    const std::string& m_dir = m_tmp.Path();
};

TEST_F(AtomicFileTest, CreatesAndReplacesKeepingPermissions) {
    const std::string p = Path("Downloads.xml");
    ASSERT_TRUE(platform::WriteFileAtomic(p, "first"));
    EXPECT_EQ(Read(p), "first");
    // The mask can be read only by setting it, so it goes to 0 and straight back. With a mask of
    // 022 the new file must have mode 0666 & ~022 = 0644.
    const mode_t mask = umask(0);
    umask(mask);
    struct stat st {};
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);

    // Under the common mask 022 a newly made file would get 0644, so finding 0600 after the
    // replacement shows that the mode was carried over from the old file.
    chmod(p.c_str(), 0600);
    const std::string big(3 << 20, 'x');  // more than one write call may take
    ASSERT_TRUE(platform::WriteFileAtomic(p, big));
    EXPECT_EQ(Read(p), big);
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    ASSERT_TRUE(platform::WriteFileAtomic(p, ""));
    EXPECT_EQ(Read(p), "");
    EXPECT_EQ(Entries(), std::set<std::string>{"Downloads.xml"});  // no temporary left
}

TEST_F(AtomicFileTest, InjectedFailureLeavesTargetIntactAndNoTemporary) {
    const std::string p = Path("settings.xml");
    ASSERT_TRUE(platform::WriteFileAtomic(p, "good"));
    for (AtomicWriteStep step : {AtomicWriteStep::Create, AtomicWriteStep::Write,
                                 AtomicWriteStep::Sync, AtomicWriteStep::Rename}) {
        for (bool backup : {false, true}) {
            // Armed again on each pass because one injection serves one failure: four steps with
            // two writers make eight.
            platform::InjectAtomicWriteFailureForTest(step, ENOSPC);
            int error = 0;
            const bool ok = backup ? platform::WriteFileAtomicWithBackup(p, "bad", &error)
                                   : platform::WriteFileAtomic(p, "bad", &error);
            EXPECT_FALSE(ok) << int(step);
            EXPECT_EQ(error, ENOSPC) << int(step);
            EXPECT_EQ(Read(p), "good") << int(step);
            // The writer with backup may have made its .bak before the failing step, so that name
            // is allowed. Any other extra name is a leftover temporary.
            for (const std::string& name : Entries()) {
                EXPECT_TRUE(name == "settings.xml" || name == "settings.xml.bak") << name;
            }
        }
    }
    // The injection fires once; the next write goes through.
    EXPECT_TRUE(platform::WriteFileAtomic(p, "new"));
    EXPECT_EQ(Read(p), "new");
}

TEST_F(AtomicFileTest, RealFailuresAreReportedWithTheirErrno) {
    struct Case {
        std::string path;
        int error;
    };
    fs::create_directory(Path("folder"));
    const Case cases[] = {
        {Path("missing/file"), ENOENT},
        {Path("folder"), EISDIR},  // rename cannot put a file over a folder
        {Path("folder/"), EISDIR},
        {"", EISDIR},
    };
    for (const Case& c : cases) {
        // Both places that report the error start at 0, so a value left by the previous case
        // cannot pass for this one.
        int error = 0;
        errno = 0;
        EXPECT_FALSE(platform::WriteFileAtomic(c.path, "x", &error)) << c.path;
        EXPECT_EQ(error, c.error) << c.path;
        EXPECT_EQ(errno, c.error) << c.path;
    }
    EXPECT_TRUE(fs::is_directory(Path("folder")));
    EXPECT_EQ(Entries(), std::set<std::string>{"folder"});
}

TEST_F(AtomicFileTest, BackupKeepsThePreviousGoodFile) {
    const std::string p = Path("task.xml");
    const std::string bak = platform::BackupPathFor(p);
    EXPECT_EQ(bak, p + ".bak");
    ASSERT_TRUE(platform::WriteFileAtomicWithBackup(p, "one"));
    EXPECT_FALSE(fs::exists(bak));  // nothing to keep yet
    ASSERT_TRUE(platform::WriteFileAtomicWithBackup(p, "two"));
    EXPECT_EQ(Read(p), "two");
    EXPECT_EQ(Read(bak), "one");
    // The backup is one version deep: after "one", "two" and "three" it holds "two", and "one" is
    // gone.
    ASSERT_TRUE(platform::WriteFileAtomicWithBackup(p, "three"));
    EXPECT_EQ(Read(p), "three");
    EXPECT_EQ(Read(bak), "two");
    // A later plain write does not touch the backup.
    ASSERT_TRUE(platform::WriteFileAtomic(p, "four"));
    EXPECT_EQ(Read(bak), "two");
    EXPECT_EQ(Entries(), (std::set<std::string>{"task.xml", "task.xml.bak"}));
}

TEST_F(AtomicFileTest, SymlinkAtTargetIsReplacedNotFollowed) {
    const std::string outside = Path("outside");
    ASSERT_TRUE(platform::WriteFileAtomic(outside, "untouched"));
    const std::string link = Path("link");
    ASSERT_EQ(symlink(outside.c_str(), link.c_str()), 0);
    // The new file takes over the name "link" itself, so the link is gone afterwards and the file
    // it pointed to keeps its text.
    ASSERT_TRUE(platform::WriteFileAtomicWithBackup(link, "new"));
    EXPECT_EQ(Read(outside), "untouched");
    EXPECT_FALSE(fs::is_symlink(link));
    EXPECT_EQ(Read(link), "new");
}

TEST_F(AtomicFileTest, LongestNameStillGetsATemporary) {
    // 255 bytes is the usual limit for one file name on Linux. A temporary named by adding a
    // suffix to the target would not fit, and neither does the backup name at 255 + 4 = 259. The
    // first save succeeds because there is no earlier file to back up.
    const std::string p = Path(std::string(255, 'n'));
    ASSERT_TRUE(platform::WriteFileAtomicWithBackup(p, "a"));
    // The backup of such a name cannot exist; the save must fail cleanly.
    EXPECT_FALSE(platform::WriteFileAtomicWithBackup(p, "b"));
    EXPECT_EQ(Read(p), "a");
    EXPECT_EQ(Entries().size(), 1u);
}

TEST_F(AtomicFileTest, ReadWholeFile) {
    std::string out = "unchanged";
    EXPECT_FALSE(platform::ReadWholeFile(Path("none"), out));
    EXPECT_FALSE(platform::ReadWholeFile(m_dir, out));  // a folder
    EXPECT_FALSE(platform::ReadWholeFile("", out));
    EXPECT_EQ(out, "unchanged");
    // The length is passed because the text holds a zero byte; without it the string would end
    // after "a".
    std::string binary("a\0b\xff", 4);
    ASSERT_TRUE(platform::WriteFileAtomic(Path("bin"), binary));
    ASSERT_TRUE(platform::ReadWholeFile(Path("bin"), out));
    EXPECT_EQ(out, binary);
    // Kernel files claim a size of 0 but have content.
    ASSERT_TRUE(platform::ReadWholeFile("/proc/self/status", out));
    EXPECT_NE(out.find("Umask:"), std::string::npos);
}

TEST_F(AtomicFileTest, ReadWholeFileRefusesWhatNeverEnds) {
    ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
    ASSERT_EQ(symlink("/dev/zero", Path("zero").c_str()), 0);
    ASSERT_TRUE(platform::WriteFileAtomic(Path("ten"), "0123456789"));
    using platform::ReadRefusal;
    struct Case {
        std::string path;
        size_t cap;
        ReadRefusal why;
    };
    // The cap is inclusive: ten bytes pass with a cap of 10 and are refused with 9. The last case
    // shows that the cap must also hold for the bytes really read, as the reported size of 0 is
    // below it.
    const Case cases[] = {
        {"/dev/zero", 1 << 20, ReadRefusal::kNotRegular},
        {Path("zero"), 1 << 20, ReadRefusal::kNotRegular},
        {Path("fifo"), 1 << 20, ReadRefusal::kNotRegular},  // no writer: must not wait
        {m_dir, 1 << 20, ReadRefusal::kNotRegular},
        {Path("none"), 1 << 20, ReadRefusal::kCannotOpen},
        {Path("ten"), 9, ReadRefusal::kTooLarge},
        {Path("ten"), 10, ReadRefusal::kNone},
        {"/proc/self/status", 8, ReadRefusal::kTooLarge},  // its size says 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " cap " + std::to_string(c.cap));
        std::string out = "unchanged";
        // Starts at a reason that no case expects, so a call that leaves it unset is caught, on
        // success too.
        ReadRefusal why = ReadRefusal::kReadFailed;
        EXPECT_EQ(platform::ReadWholeFile(c.path, out, c.cap, &why), c.why == ReadRefusal::kNone);
        EXPECT_EQ(why, c.why);
        EXPECT_EQ(out, c.why == ReadRefusal::kNone ? "0123456789" : "unchanged");
    }
}

}  // namespace
