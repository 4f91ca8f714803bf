/*
 * Checks the conversions between code pages, UTF-8 and UTF-16, the URL helpers, hex and Base64,
 * big-endian numbers, and peer ids and addresses. Each test compares results with literal values,
 * many of them written as escaped bytes so that the exact encoding is visible. Where a helper
 * fills output arguments in a loop, these start with stale values, so an output that was not set
 * is noticed.
 */
#include "core/encoding.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

namespace {

TEST(Encoding, CodePageConversions) {
    // 0xFF cannot occur in UTF-8, and 0xC3 opens a two-byte character that never comes. With code
    // page 65001 each of them becomes U+FFFD, the bytes EF BF BD.
    const std::string invalid = "a\xFF\xC3";
    EXPECT_EQ(ConvertToAnsi(invalid, 0), invalid);  // code page 0 copies as it is
    EXPECT_EQ(ConvertToAnsi(invalid, 65001), "a\xEF\xBF\xBD\xEF\xBF\xBD");
    // The result is UTF-8 in spite of the name: the code page describes the input, here GBK.
    EXPECT_EQ(ConvertToAnsi("\xC4\xE3\xBA\xC3", 936), "\xE4\xBD\xA0\xE5\xA5\xBD");
    // This form takes a byte count, so the input needs no terminating zero.
    EXPECT_EQ(ConvertToAnsi("caf\xE9", 4, 1252), "caf\xC3\xA9");
    EXPECT_EQ(ConvertToAnsi("abc", 12345), "");  // refused: empty
    EXPECT_EQ(ConvertToAnsi("", 936), "");

    // For wide strings code page 0 means UTF-8, while ConvertToAnsi above takes it as "do not
    // convert".
    EXPECT_EQ(ToWideString("\xE4\xBD\xA0", 0), u"你");
    EXPECT_EQ(ToWideString("", 0), u"");
    EXPECT_EQ(FromWideString(u"你", 936), "\xC4\xE3");
    EXPECT_EQ(FromWideString(u"x", 12345), "");
    EXPECT_EQ(AnsiToUtf8("gr\xC3\xBC\xC3\x9F"), "gr\xC3\xBC\xC3\x9F");
    EXPECT_EQ(WideToUtf8(u"ü"), "\xC3\xBC");
    EXPECT_EQ(WideToString(u"你好", 950), "\xA7\x41\xA6\x6E");
}

TEST(Encoding, SplitUrl) {
    const struct {
        const char* url;
        const char* scheme;
        const char* host;
        int port;
        const char* path;
    } cases[] = {
        {"http://tracker.example:6969/announce?a=1", "http", "tracker.example", 6969,
         "/announce?a=1"},
        {"udp://tracker.example/announce", "udp", "tracker.example", 80, "/announce"},
        {"http://host:80", "http", "host", 80, ""},
        {"host:81", "", "host", 81, ""},
        {"host/path", "", "host", 0, "/path"},
        {"host", "", "host", 0, ""},
        {"", "", "", 0, ""},
        {"http://host:/x", "http", "host", 0, "/x"},
        // The first ":" is the port separator, even in user information.
        {"http://user:pw@host:8080/", "http", "user", 0, "/"},
        // Numbers that cannot be ports give no port.
        {"http://host:65535/", "http", "host", 65535, "/"},
        {"http://host:65536/", "http", "host", 0, "/"},
        {"http://host:99999999999999/", "http", "host", 0, "/"},
        {"http://host:-5/", "http", "host", 0, "/"},
        {"http://host/a:b", "http", "host", 80, "/a:b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        std::string scheme = "x", host = "x", path = "x";
        int port = -1;
        // The call succeeds even for an empty URL or an impossible port, so the return value says
        // nothing about whether host and port can be used.
        EXPECT_TRUE(SplitUrl(c.url, scheme, host, port, path));
        EXPECT_EQ(scheme, c.scheme);
        EXPECT_EQ(host, c.host);
        EXPECT_EQ(port, c.port);
        EXPECT_EQ(path, c.path);
    }
}

TEST(Encoding, UrlEncodeEscapesAllButLettersAndDigits) {
    EXPECT_EQ(UrlEncode("a b-c"), "a%20b%2Dc");
    EXPECT_EQ(UrlEncode("\xE4"), "%E4");
    // Standard URL encoding leaves these four characters as they are; this function escapes them
    // as well.
    EXPECT_EQ(UrlEncode("-._~"), "%2D%2E%5F%7E");
    EXPECT_EQ(UrlEncode(std::string("Az09\0", 5)), "Az09%00");
}

TEST(Encoding, Hex) {
    // The explicit length keeps the leading zero byte, at which a plain literal would end.
    EXPECT_EQ(HexEncode(std::string("\x00\xAB", 2)), "00ab");
    // Digits are taken in pairs and a single last one is dropped, so "abc" gives only 0xAB. It is
    // still checked, though: "abz" fails. On failure the output is emptied, so neither the stale
    // text nor a decoded part remains.
    const struct {
        const char* text;
        bool ok;
        std::string bytes;
    } cases[] = {
        {"00ab", true, std::string("\x00\xAB", 2)},
        {"00AB", true, std::string("\x00\xAB", 2)},
        {"abc", true, "\xAB"},  // odd last digit ignored
        {"", true, ""},
        {"0g", false, ""},
        {"abz", false, ""},
        {"12 3", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string out = "stale";
        EXPECT_EQ(HexDecode(c.text, out), c.ok);
        EXPECT_EQ(out, c.bytes);
    }
    PeerId id{};
    // The largest value is 19 * 13 = 247, which fits a byte. The first three are 0, 13 and 26,
    // hence "000d1a".
    for (size_t i = 0; i < id.size(); ++i) id[i] = uint8_t(i * 13);
    std::string hex = IdToHex(id);
    EXPECT_EQ(hex.size(), 40u);
    EXPECT_EQ(hex.substr(0, 6), "000d1a");
    std::string back;
    ASSERT_TRUE(HexDecode(hex, back));
    EXPECT_TRUE(PeerIdEquals(id, back));
}

TEST(Encoding, Base64) {
    CBase64Encoder encoder;
    EXPECT_EQ(encoder.Encode("abc"), "YWJj");
    EXPECT_EQ(encoder.Encode("ab"), "YWI=");
    EXPECT_EQ(encoder.Encode("a"), "YQ==");
    EXPECT_EQ(encoder.Encode(""), "");
    EXPECT_EQ(encoder.Encode("Aladdin:open sesame"), "QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
    EXPECT_EQ(encoder.Encode(std::string("\xFF\xFE\x00", 3)), "//4A");

    // The buffer form writes exactly EncodedSize + 1 bytes, the last a zero.
    std::string data(60, '\x5A');
    // 60 bytes encode to 80 characters. One more place is for the zero, and the last "#" is a
    // guard that shows a write past the end.
    std::string buffer(CBase64Encoder::EncodedSize(data.size()) + 2, '#');
    ASSERT_EQ(buffer.size(), 82u);
    EXPECT_TRUE(encoder.Encode(data.data(), data.size(), buffer.data()));
    EXPECT_EQ(buffer[80], '\0');
    EXPECT_EQ(buffer[81], '#');
    // 60 is a multiple of 3, so no padding may appear. At 80 characters a line-wrapping encoder
    // would already have inserted a break.
    EXPECT_EQ(buffer.substr(0, 80).find_first_of("\r\n="), std::string::npos);
}

TEST(Encoding, ByteOrder) {
    // The first and last bytes have the top bit set, which would expose sign extension when the
    // bytes are joined into wider numbers.
    const uint8_t bytes[] = {0x81, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x88};
    EXPECT_EQ(ReadUInt32BE(bytes), 0x81020304u);
    EXPECT_EQ(ReadUInt48BE(bytes), 0x810203040506ull);
    EXPECT_EQ(ReadUInt64BE(bytes), 0x8102030405060788ull);
    uint8_t out[8] = {};
    WriteUInt64BE(out, 0x8102030405060788ull);
    EXPECT_EQ(0, memcmp(out, bytes, 8));
    EXPECT_EQ(ReadUInt16BE(bytes), 0x8102u);
    uint8_t narrow[8] = {};
    WriteUInt16BE(narrow, 0x8102);
    // The two writes fill bytes 0 to 1 and 2 to 5, so together they must give the first six bytes
    // of the array.
    WriteUInt32BE(narrow + 2, 0x03040506u);
    EXPECT_EQ(0, memcmp(narrow, bytes, 6));
    // The 48-bit writer keeps the low 48 bits only.
    uint8_t wide[8] = {};
    WriteUInt48BE(wide, 0xFFFF810203040506ull);
    EXPECT_EQ(0, memcmp(wide, bytes, 6));
    // A writer that stored all eight bytes would have changed this one.
    EXPECT_EQ(wide[6], 0);
    EXPECT_EQ(UInt32ToBEString(0x81020304u), "\x81\x02\x03\x04");
    EXPECT_EQ(UInt16ToBEString(0x8102), "\x81\x02");
}

TEST(Encoding, IdsAndAddresses) {
    // Two extra letters on each side show that the offset and the length of 20 are kept; the id
    // itself has no zero after it.
    const char raw[] = "xxABCDEFGHIJKLMNOPQRSTyy";
    EXPECT_EQ(BytesToString(raw, 2, 20), "ABCDEFGHIJKLMNOPQRST");

    PeerId id{};
    CopyPeerId(id.data(), raw + 2);
    EXPECT_EQ(PeerIdToString(id), "ABCDEFGHIJKLMNOPQRST");
    EXPECT_TRUE(PeerIdEquals(id, "ABCDEFGHIJKLMNOPQRST"));
    // An id equals a string only if that has exactly 20 bytes: 19 and 21 are refused, and case
    // matters.
    EXPECT_FALSE(PeerIdEquals(id, "ABCDEFGHIJKLMNOPQRS"));
    EXPECT_FALSE(PeerIdEquals(id, "ABCDEFGHIJKLMNOPQRSTU"));
    EXPECT_FALSE(PeerIdEquals(id, "ABCDEFGHIJKLMNOPQRSt"));
    PeerId copy{};
    CopyPeerId(copy, id);
    EXPECT_EQ(copy, id);

    // The address is expected in network byte order, hence htonl. Zero is the same in either
    // order.
    EXPECT_EQ(Ipv4ToString(htonl(0x7F000001)), "127.0.0.1");
    EXPECT_EQ(Ipv4ToString(htonl(0xFFFFFFFF)), "255.255.255.255");
    EXPECT_EQ(Ipv4ToString(0), "0.0.0.0");
}

}  // namespace
