/*
 * Checks a filter that reads lines of the form "first - last , level , name" and then tells
 * whether an address is blocked. Some tests hand over single lines with ParseLine, while others
 * write temporary files and go through ReadFile or Load before asking the same lookups. Together
 * they cover malformed lines, overlapping ranges, line ends and input that is not sorted.
 */
#include "net/ip_filter.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace {

uint32_t Ip(const char* dotted) {
    // inet_addr returns the address in network byte order, the form in which the tests pass it to
    // IsBlocked.
    return inet_addr(dotted);
}

struct LineCase {
    const char* line;
    const char* probe;
    bool blocked;
};

TEST(IpFilter, ParsesLinesAndAnswersLookups) {
    // Both ends of a range are blocked, and 126 is the highest level that still blocks. The probes
    // for octets over 255 are the values they would wrap to: 300 - 256 = 44 and 256 - 256 = 0.
    const LineCase cases[] = {
        {"1.2.3.4 - 1.2.3.10 , 100 , x", "1.2.3.4", true},
        {"1.2.3.4 - 1.2.3.10 , 100 , x", "1.2.3.10", true},
        {"1.2.3.4 - 1.2.3.10 , 100 , x", "1.2.3.11", false},
        {"1.2.3.4 - 1.2.3.10 , 100 , x", "1.2.3.3", false},
        {"1.2.3.4 - 1.2.3.10 , 127 , x", "1.2.3.5", false},  // level too high
        {"1.2.3.4 - 1.2.3.10 , 126 , x", "1.2.3.5", true},
        {"1.2.3.4 - 1.2.3.10 , 100", "1.2.3.5", false},      // no second comma
        {"#1.2.3.4 - 1.2.3.10 , 0 , x", "1.2.3.5", false},   // comment
        {"  1.2.3.4 - 1.2.3.10 , 0 , x", "1.2.3.5", true},   // leading spaces
        {"1.2.3 - 1.2.3.10 , 0 , x", "1.2.3.5", false},      // three parts
        {"1.2.3.4 - 1.2.3.300 , 0 , x", "1.2.3.44", false},  // octet over 255
        {"1.2.3.256 - 1.2.3.9 , 0 , x", "1.2.3.0", false},
        {"1.2.3.x - 1.2.3.9 , 0 , x", "1.2.3.0", true},    // non-digits read as 0
        {"1.2.3.10 - 1.2.3.4 , 0 , x", "1.2.3.5", false},  // reversed: blocks nothing
        {"0.0.0.0 - 255.255.255.255 , 0 , all", "255.255.255.255", true},
    };
    for (const auto& c : cases) {
        // A fresh filter for each row keeps ranges of earlier rows from answering the probe.
        CIpFilter f;
        f.ParseLine(c.line);
        EXPECT_EQ(f.IsBlocked(Ip(c.probe)), c.blocked) << c.line << " / " << c.probe;
    }
}

TEST(IpFilter, OverlappingRangesAreFoundPastTheFirstCandidate) {
    CIpFilter f;
    f.ParseLine("1.0.0.0 - 1.0.0.255 , 0 , a");
    f.ParseLine("0.0.0.0 - 9.255.255.255 , 0 , b");
    f.ParseLine("20.0.0.0 - 20.0.0.9 , 0 , c");
    EXPECT_TRUE(f.IsBlocked(Ip("5.5.5.5")));
    EXPECT_TRUE(f.IsBlocked(Ip("1.0.0.7")));
    EXPECT_FALSE(f.IsBlocked(Ip("10.0.0.1")));
    EXPECT_TRUE(f.IsBlocked(Ip("20.0.0.9")));
    EXPECT_FALSE(f.IsBlocked(Ip("20.0.0.10")));
}

class IpFilterFile : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name into this buffer, so it must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/ipfilter_testXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_dir = tmpl;
    }
    void TearDown() override { std::system(("rm -rf '" + m_dir + "'").c_str()); }
    std::string Write(const std::string& name, const std::string& text) {
        std::string p = m_dir + "/" + name;
        // Binary mode keeps the line ends as given. The temporary stream closes at the end of the
        // statement, so the text is on disk before the path is returned.
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
    std::string m_dir;
};

TEST_F(IpFilterFile, AcceptsCrLfAndLfLineEnds) {
    for (const char* eol : {"\r\n", "\n"}) {
        std::string text = std::string("# comment") + eol + "1.0.0.1 - 1.0.0.2 , 0 , a" + eol +
                           eol + "2.0.0.1 - 2.0.0.2 , 0 , b" + eol + "3.0.0.1 - 3.0.0.2 , 0 , c";
        CIpFilter f;
        ASSERT_TRUE(f.ReadFile(Write("f.dat", text)));
        // The comment and the empty line add no range.
        EXPECT_EQ(f.GetRangeCount(), 3u) << "eol " << int(eol[0]);
        EXPECT_TRUE(f.IsBlocked(Ip("2.0.0.2")));
        EXPECT_TRUE(f.IsBlocked(Ip("3.0.0.1")));  // last line without an end
        EXPECT_FALSE(f.IsBlocked(Ip("3.0.0.3")));
    }
}

TEST_F(IpFilterFile, MissingFileLoadsNothingAndLoadReadsTheProfileRules) {
    CIpFilter f;
    EXPECT_FALSE(f.ReadFile(m_dir + "/absent.dat"));
    EXPECT_EQ(f.GetRangeCount(), 0u);

    ASSERT_EQ(mkdir((m_dir + "/rules").c_str(), 0700), 0);
    Write("rules/ipfilter.dat", "7.7.7.0 - 7.7.7.255 , 50 , x\r\n");
    setenv("HALVERN_HOME", m_dir.c_str(), 1);
    EXPECT_TRUE(f.Load());
    // The variable is removed right after use, since TearDown deletes the directory it names.
    unsetenv("HALVERN_HOME");
    EXPECT_TRUE(f.IsBlocked(Ip("7.7.7.7")));
}

TEST(IpFilter, ManyRangesLoadInOrder) {
    // Lines in descending order exercise the one sort after reading.
    std::string text;
    for (int i = 200; i >= 1; --i)
        text += "10." + std::to_string(i) + ".0.0 - 10." + std::to_string(i) + ".0.255 , 1 , r\n";
    char path[] = "/tmp/ipfilter_manyXXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, text.data(), text.size()), ssize_t(text.size()));
    close(fd);
    CIpFilter f;
    ASSERT_TRUE(f.ReadFile(path));
    unlink(path);
    EXPECT_EQ(f.GetRangeCount(), 200u);
    EXPECT_TRUE(f.IsBlocked(Ip("10.1.0.0")));
    EXPECT_TRUE(f.IsBlocked(Ip("10.200.0.255")));
    EXPECT_FALSE(f.IsBlocked(Ip("10.200.1.0")));
    EXPECT_FALSE(f.IsBlocked(Ip("10.0.255.255")));
}

}  // namespace
