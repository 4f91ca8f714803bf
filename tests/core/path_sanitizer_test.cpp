/*
 * Checks how names and paths from outside are turned into relative paths that stay below a folder.
 * Single components have separators and control characters replaced and are cut to a byte limit;
 * whole paths and component lists also lose their empty, "." and ".." parts, and are refused when
 * nothing remains.
 */
#include "core/path_sanitizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

// Takes the sequence length from the lead byte, then requires continuation bytes of the form
// 10xxxxxx. For "é", 0xC3 >> 5 is 6, so the length is 2, and 0xA9 & 0xC0 is 0x80. It catches split
// characters, not overlong forms.
bool IsValidUtf8(const std::string& s) {
    size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        const size_t len = c < 0x80         ? 1
                           : (c >> 5) == 6  ? 2
                           : (c >> 4) == 14 ? 3
                           : (c >> 3) == 30 ? 4
                                            : 0;
        if (len == 0 || i + len > s.size()) return false;
        for (size_t k = 1; k < len; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        }
        i += len;
    }
    return true;
}

TEST(PathSanitizer, Components) {
    struct Case {
        std::string in, out;
    };
    // The s suffix keeps the embedded zero byte; a plain literal would end the string there.
    const Case cases[] = {
        {"movie.mkv", "movie.mkv"},
        {"Ünïcødé 日本語 файл.txt", "Ünïcødé 日本語 файл.txt"},  // ordinary names stay
        {"", "_"},
        {".", "_"},
        {"..", "_"},
        {"...", "..."},  // an ordinary (if odd) name
        {".hidden", ".hidden"},
        {"a/b", "a_b"},
        {"a\\b", "a_b"},
        {"a\0b"s, "a_b"},
        {"tab\there\nnl\x7f", "tab_here_nl_"},
        {"/", "_"},
        {"C:", "C:"},
    };
    for (const Case& c : cases) EXPECT_EQ(SanitizePathComponent(c.in), c.out) << c.in;
}

TEST(PathSanitizer, LongComponentsAreCutAtACharacterBoundary) {
    // Two-byte characters: an odd cut would split one.
    std::string e;
    for (int i = 0; i < 200; ++i) e += "é";
    struct Case {
        std::string in;
        std::string keptExtension;
    };
    // The limit is 255 bytes. In 400 bytes of two-byte letters the last whole one ends at 254; a
    // leading "x" moves that boundary to 255.
    const Case cases[] = {
        {std::string(300, 'a'), ""},
        {e, ""},
        {"x" + e, ""},  // shifts the boundary by one byte
        {e + ".mkv", ".mkv"},
        {e + "." + std::string(40, 'z'), ""},  // too long to be an extension
        {std::string(255, 'b'), ""},           // exactly the limit: untouched
    };
    for (const Case& c : cases) {
        const std::string out = SanitizePathComponent(c.in);
        EXPECT_LE(out.size(), kMaxComponentBytes);
        // A UTF-8 character has at most four bytes, so stepping back to a boundary costs at most
        // three.
        EXPECT_GE(out.size(), kMaxComponentBytes - 3);  // nothing thrown away needlessly
        EXPECT_TRUE(IsValidUtf8(out)) << out;
        EXPECT_EQ(out.compare(0, 8, c.in, 0, 8), 0);
        if (!c.keptExtension.empty()) {
            EXPECT_EQ(out.substr(out.size() - c.keptExtension.size()), c.keptExtension);
        }
        if (c.in.size() <= kMaxComponentBytes) {
            EXPECT_EQ(out, c.in);
        }
    }
}

TEST(PathSanitizer, HostileRelativePaths) {
    struct Case {
        std::string in;
        const char* out;  // nullptr: refused
    };
    // Both slashes separate parts here, and ".." is dropped rather than resolved: "a/../../b"
    // gives "a/b", not "b".
    const Case cases[] = {
        {"../x", "x"},
        {"/etc/passwd", "etc/passwd"},
        {"a/../../b", "a/b"},
        {"a\\..\\b", "a/b"},
        {"..\\..\\windows\\system32", "windows/system32"},
        {"C:\\boot.ini", "C:/boot.ini"},
        {"//server/share/x", "server/share/x"},
        {"a//b/./c/", "a/b/c"},
        {"dir/na\0me"s, "dir/na_me"},
        {"dir/\x01\x1b[31m", "dir/__[31m"},
        {"", nullptr},
        {"/", nullptr},
        {"../..", nullptr},
        {"./.\\.", nullptr},
        {"Música/Ñandú.flac", "Música/Ñandú.flac"},
    };
    for (const Case& c : cases) {
        // The preset text shows that a refused path leaves the output untouched.
        std::string out = "unchanged";
        const bool ok = SanitizeRelativePath(c.in, out);
        EXPECT_EQ(ok, c.out != nullptr) << c.in;
        EXPECT_EQ(out, c.out ? c.out : "unchanged") << c.in;
    }
}

TEST(PathSanitizer, ComponentListsReplaceSeparatorsInsideAComponent) {
    struct Case {
        std::vector<std::string> in;
        const char* out;
    };
    // A slash inside a list entry belongs to the name and becomes "_", whereas a lone ".." entry
    // is dropped, not turned into "_" as for a single component.
    const Case cases[] = {
        {{"dir", "file.bin"}, "dir/file.bin"},
        {{"..", "..", "etc", "passwd"}, "etc/passwd"},
        {{"a/../../b"}, "a_.._.._b"},  // one name, not a path
        {{"", "x", ".", ""}, "x"},
        {{"/etc/passwd"}, "_etc_passwd"},
        {{"..", ""}, nullptr},
        {{}, nullptr},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(SanitizeRelativePath(c.in, out), c.out != nullptr);
        if (c.out) {
            EXPECT_EQ(out, c.out);
        }
    }
}

}  // namespace
