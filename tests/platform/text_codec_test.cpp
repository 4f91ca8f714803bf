/*
 * Checks conversion between code page bytes and UTF-16 in both directions. Valid text must survive
 * the round trip unchanged. Bad bytes and characters the target cannot hold are replaced, and the
 * call still returns true. An unknown code page is the failing case: it returns false and clears
 * the output.
 */
#include "platform/text_codec.h"

#include <gtest/gtest.h>

using platform::MultiByteToUtf16;
using platform::Utf16ToMultiByte;

namespace {

struct CodePageCase {
    uint32_t codePage;
    // Needs an explicit length where the bytes contain a zero, as in the 1200 row. There 60 4F,
    // low byte first, is U+4F60.
    std::string bytes;
    std::u16string text;
};

// Each row converts both ways: bytes to UTF-16 and back to the same bytes.
const CodePageCase kRoundTrips[] = {
    {0, "gr\xC3\xBC\xC3\x9F \xE4\xBD\xA0", u"grüß 你"},
    {65001, "\xF0\x9F\x98\x80", u"\U0001F600"},
    {936, "\xC4\xE3\xBA\xC3", u"你好"},
    {950, "\xA7\x41\xA6\x6E", u"你好"},
    {932, "\x82\xA0\x83\x41", u"あア"},
    {949, "\xC7\xD1", u"한"},
    {1251, "\xCF\xF0\xE8", u"При"},
    {1252, "\x80 caf\xE9", u"€ café"},
    {874, "\xA1", u"ก"},
    {437, "\x82", u"é"},
    {866, "\x8F", u"П"},
    {28591, "\xE9", u"é"},
    {28605, "\xA4", u"€"},
    {20127, "plain", u"plain"},
    {1200, std::string("A\0\x60\x4F", 4), u"A你"},
};

TEST(TextCodec, ConvertsBothWaysInEachCodePage) {
    for (const CodePageCase& c : kRoundTrips) {
        SCOPED_TRACE(c.codePage);
        std::u16string text;
        ASSERT_TRUE(MultiByteToUtf16(c.bytes, c.codePage, text));
        EXPECT_EQ(text, c.text);
        std::string bytes;
        ASSERT_TRUE(Utf16ToMultiByte(c.text, c.codePage, bytes));
        EXPECT_EQ(bytes, c.bytes);
    }
}

TEST(TextCodec, UnknownCodePageGivesFalseAndEmpty) {
    // Starts with old content, so the check shows that a failed call clears the output.
    std::u16string text = u"old";
    EXPECT_FALSE(MultiByteToUtf16("abc", 12345, text));
    EXPECT_TRUE(text.empty());
    std::string bytes = "old";
    EXPECT_FALSE(Utf16ToMultiByte(u"abc", 12345, bytes));
    EXPECT_TRUE(bytes.empty());
}

TEST(TextCodec, InvalidInputIsReplacedNotDropped) {
    // The first literal is split because "\xFFb" would be read as one longer hex escape. In the
    // second row the cut-off pair E4 BD yields a single U+FFFD, not one per byte.
    const struct {
        uint32_t codePage;
        std::string bytes;
        std::u16string text;
    } cases[] = {
        {65001,
         "a\xFF"
         "b",
         u"a\uFFFDb"},
        {65001, "ab\xE4\xBD", u"ab\uFFFD"},  // cut off at the end
        {936, "x\xC4", u"x\uFFFD"},
        {20127, "a\x80", u"a\uFFFD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        std::u16string text;
        ASSERT_TRUE(MultiByteToUtf16(c.bytes, c.codePage, text));
        EXPECT_EQ(text, c.text);
    }
}

TEST(TextCodec, UnmappableCharactersBecomeTheDefaultCharacter) {
    // Code page 65001 can encode U+FFFD, so a lone surrogate becomes EF BF BD; the other code
    // pages here fall back to "?".
    const struct {
        uint32_t codePage;
        std::u16string text;
        std::string bytes;
    } cases[] = {
        {1252, u"a你b", "a?b"},
        {1252, u"\U0001F600!", "?!"},            // a surrogate pair counts once
        {65001, u"x\xD800y", "x\xEF\xBF\xBDy"},  // a lone surrogate
        {936, u"\u0E01", "?"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codePage);
        std::string bytes;
        ASSERT_TRUE(Utf16ToMultiByte(c.text, c.codePage, bytes));
        EXPECT_EQ(bytes, c.bytes);
    }
}

TEST(TextCodec, LongTextGrowsTheOutput) {
    std::u16string text(10000, u'你');
    std::string bytes;
    ASSERT_TRUE(Utf16ToMultiByte(text, 65001, bytes));
    // Each character takes three bytes in UTF-8, so an output buffer sized by the 10000 input
    // units would be too small.
    EXPECT_EQ(bytes.size(), 30000u);
    std::u16string back;
    // Decodes with code page 0 what 65001 encoded: both stand for UTF-8 here.
    ASSERT_TRUE(MultiByteToUtf16(bytes, 0, back));
    EXPECT_EQ(back, text);
}

}  // namespace
