/*
 * Checks the digest, random, scrambling and compression helpers. Digests and deflate streams are
 * compared with fixed values, while scrambled data differs on each call and is therefore judged by
 * its length and by the round trip. The failure tests for compression fill the output with a
 * marker first, because these helpers must change it only on success.
 */
#include "core/crypto_helpers.h"

#include <gtest/gtest.h>

#include <string>

#include "core/encoding.h"

namespace {

// Turns a hex literal into bytes. A typing error in the literal is reported here, but the calling
// test goes on with whatever was decoded.
std::string Unhex(std::string_view hex) {
    std::string out;
    EXPECT_TRUE(HexDecode(hex, out)) << hex;
    return out;
}

TEST(CryptoHelpers, DigestsMatchKnownVectors) {
    struct Case {
        std::string data;
        std::string sha1, sha256, md5;
    } cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
         "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
         "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d",
         "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
         "900150983cd24fb0d6963f7d28e17f72"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HexEncode(Sha1Digest(c.data)), c.sha1);
        EXPECT_EQ(HexEncode(Sha256Digest(c.data)), c.sha256);
        EXPECT_EQ(HexEncode(Md5Digest(c.data)), c.md5);
    }
}

TEST(CryptoHelpers, ZeroHintGivesTheRealDigest) {
    // The lengths include 65535, one below a power of two, so a buffer of a less regular size is
    // covered too. The third argument is only a hint that the data may be all zeros, and the
    // digest must not depend on it.
    for (size_t length : {65535u, 65536u, 131072u, 262144u, 524288u, 1048576u}) {
        std::string zeros(length, '\0');
        const std::string real = Sha1Digest(zeros.data(), zeros.size(), false);
        EXPECT_EQ(Sha1Digest(zeros.data(), zeros.size(), true), real) << length;
        // One non-zero byte anywhere must be hashed, not answered from the table.
        zeros[length - 1] = 1;
        const std::string changed = Sha1Digest(zeros.data(), zeros.size(), false);
        EXPECT_NE(changed, real);
        EXPECT_EQ(Sha1Digest(zeros.data(), zeros.size(), true), changed) << length;
    }
}

TEST(CryptoHelpers, RandomBytesFillsTheRequestedLength) {
    std::string a, b;
    RandomBytes(a, 32);
    RandomBytes(b, 32);
    EXPECT_EQ(a.size(), 32u);
    // Two equal draws of 32 random bytes have a chance of 1 in 2^256, so equality means the bytes
    // are not random.
    EXPECT_NE(a, b);
    // The string still holds 32 bytes here, so a request for none must empty it.
    RandomBytes(a, 0);
    EXPECT_TRUE(a.empty());
}

TEST(CryptoHelpers, ScrambleLengthsAndRoundTrip) {
    // The result is 11 bytes plus whole blocks of 15, with at least one byte of padding. 14 bytes
    // fit one block (26), 15 already need two (41), and 1000 need 67, which gives 1005 + 11 =
    // 1016.
    struct Case {
        size_t textLength, scrambledLength;
    } cases[] = {{0, 26}, {1, 26}, {14, 26}, {15, 41}, {16, 41}, {29, 41}, {30, 56}, {1000, 1016}};
    for (const auto& c : cases) {
        std::string text;
        RandomBytes(text, c.textLength);  // binary, zero bytes included
        std::string data = text;
        ScrambleString("key text", data);
        EXPECT_EQ(data.size(), c.scrambledLength) << c.textLength;
        EXPECT_EQ(data.size() % 15, 11u);
        std::string again = text;
        ScrambleString("key text", again);
        EXPECT_NE(again, data) << "prefix and salt must be fresh";
        ASSERT_TRUE(DescrambleString("key text", data));
        EXPECT_EQ(data, text);
    }
}

TEST(CryptoHelpers, DescrambleRefusesShortDataOnly) {
    // One byte less than the shortest possible result, which is 26 for an empty text. The refused
    // data must stay as it was.
    std::string shortData(25, 'x');
    EXPECT_FALSE(DescrambleString("k", shortData));
    EXPECT_EQ(shortData, std::string(25, 'x'));

    std::string data;
    ScrambleString("right key", data);
    ASSERT_EQ(data.size(), 26u);
    // No integrity check: another key text still "succeeds"; callers judge the content.
    EXPECT_TRUE(DescrambleString("wrong key", data));
    // 26 bytes hold a single block of 15, so even a wrong key cannot yield more than that.
    EXPECT_LE(data.size(), 15u);
}

TEST(CryptoHelpers, GzipRoundTrips) {
    std::string random;
    RandomBytes(random, 100000);
    // A single byte, text that shrinks very well, and random bytes that do not shrink, so that the
    // output can also be larger than the input.
    const std::string inputs[] = {"a", std::string(5000, 'x'), random};
    for (int level : {1, 5, 9}) {
        for (const auto& input : inputs) {
            std::string gz, back;
            ASSERT_TRUE(GzipString(gz, level, input));
            // Every gzip stream starts with these two bytes; GunzipString alone would not show
            // that the header is a standard one.
            EXPECT_EQ(gz.substr(0, 2), "\x1f\x8b");
            ASSERT_TRUE(GunzipString(back, gz));
            EXPECT_EQ(back, input);
        }
    }
}

TEST(CryptoHelpers, CompressionFailuresLeaveOutputAlone) {
    std::string gz;
    ASSERT_TRUE(GzipString(gz, 5, std::string(3000, 'q')));
    const std::string emptyGzip = Unhex("1f8b080000000000020303000000000000000000");
    // A gzip stream ends with a 4-byte checksum and a 4-byte length. The fifth byte from the end
    // is the last one of the checksum, so the data itself still decompresses and only the
    // comparison fails.
    std::string badCrc = gz;
    badCrc[badCrc.size() - 5] ^= 1;

    struct Case {
        const char* what;
        std::string data;
    } cases[] = {
        {"empty input", ""},
        {"truncated", gz.substr(0, gz.size() / 2)},
        {"truncated trailer", gz.substr(0, gz.size() - 3)},
        {"bad checksum", badCrc},
        {"not gzip", "plain text, not compressed"},
        {"decompresses to nothing", emptyGzip},
    };
    for (const auto& c : cases) {
        std::string out = "untouched";
        EXPECT_FALSE(GunzipString(out, c.data)) << c.what;
        EXPECT_EQ(out, "untouched") << c.what;
        // InflateString must refuse gzip data too, even a damaged one, because it takes only zlib
        // and raw deflate streams.
        EXPECT_FALSE(InflateString(out, c.data)) << c.what;
        EXPECT_EQ(out, "untouched") << c.what;
    }

    std::string out = "untouched";
    EXPECT_FALSE(GzipString(out, 5, ""));
    // Levels run from 1 to 9. Level 0, which zlib itself accepts as "store only", is refused.
    EXPECT_FALSE(GzipString(out, 0, "x"));
    EXPECT_FALSE(GzipString(out, 10, "x"));
    EXPECT_EQ(out, "untouched");
}

TEST(CryptoHelpers, DecompressionStopsAtTheCap) {
    std::string gz, out;
    ASSERT_TRUE(GzipString(gz, 5, std::string(1000, 'z')));
    // The cap is inclusive: 1000 bytes pass with a cap of 1000 and fail with 999.
    EXPECT_TRUE(GunzipString(out, gz, 1000));
    EXPECT_EQ(out.size(), 1000u);
    out = "untouched";
    EXPECT_FALSE(GunzipString(out, gz, 999));
    EXPECT_EQ(out, "untouched");

    // A bomb: 40 MiB of zeros in about 40 KiB must fail under the default cap.
    std::string bomb;
    ASSERT_TRUE(GzipString(bomb, 9, std::string(40 << 20, '\0')));
    // The compressed form is small, so the refusal below must come from the size of the output.
    EXPECT_LT(bomb.size(), 200000u);
    EXPECT_FALSE(GunzipString(out, bomb));
    EXPECT_EQ(out, "untouched");
}

TEST(CryptoHelpers, InflateTakesRawAndZlibDeflate) {
    // Made by zlib itself: a zlib-wrapped and a raw stream of the same text.
    const std::string text = "hello hello hello hello, deflate body";
    const std::string zlibWrapped =
        Unhex("789ccb48cdc9c957c8402775145252d372124b521592f2532a0103df0da0");
    const std::string raw = Unhex("cb48cdc9c957c8402775145252d372124b521592f2532a01");
    for (const auto& data : {zlibWrapped, raw}) {
        std::string out;
        ASSERT_TRUE(InflateString(out, data));
        EXPECT_EQ(out, text);
        // One byte below the full length must fail for both stream kinds, not return a shortened
        // text.
        EXPECT_FALSE(InflateString(out, data, text.size() - 1));
    }
    std::string damaged = zlibWrapped;
    damaged.back() ^= 0x55;  // Adler-32 no longer matches, and it is no raw stream either
    std::string out;
    EXPECT_FALSE(InflateString(out, damaged));
}

}  // namespace
