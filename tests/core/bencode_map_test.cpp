/*
 * Checks the decoder that flattens bencode into paths such as "files-0-length", and the encoders
 * that write bencode. Most tests run a table of short inputs through Parse and then compare
 * leaves, error codes, info hashes or raw spans. Each row gets a map of its own, because Parse
 * adds to what a map already holds. Lenient parsing is the default; strict parsing is asked for by
 * name and adds rules for torrent files. The last test ties both halves together by decoding what
 * the encoders wrote.
 */
#include "core/bencode_map.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/crypto_helpers.h"
#include "core/encoding.h"

namespace {

using Error = BencodeError;

// "s:path=value" for strings, "i:path=value" for integers, in map order.
std::vector<std::string> Leaves(const CBencodeMap& map) {
    std::vector<std::string> out;
    // Strings are listed before integers, so an expected list need not follow the input:
    // "files-0-length" comes after both "files-0-path" entries although it was decoded first. The
    // two computed hash entries are left out, so inputs with a top-level "info" need no digest in
    // the table.
    for (const auto& [path, value] : map.Strings()) {
        if (path != CBencodeMap::kInfoHashKey && path != CBencodeMap::kInfoHashHexKey)
            out.push_back("s:" + path + "=" + value);
    }
    for (const auto& [path, value] : map.Integers())
        out.push_back("i:" + path + "=" + std::to_string(value));
    return out;
}

TEST(BencodeMap, DecodesIntoFlatPaths) {
    // A value at the root has the empty path. Below that, keys and list indexes are joined with
    // "-", and an empty outer key still gets its dash, as in "-a". An empty list leaves no leaf, a
    // repeated key keeps the last value, and bytes after the root value are ignored. In "i1-2e"
    // the digits build 12 and the "-" then makes it -12.
    struct Case {
        std::string input;
        std::vector<std::string> leaves;
    } cases[] = {
        {"d8:announce3:abc4:infod4:name1:xee", {"s:announce=abc", "s:info-name=x"}},
        {"l1:a1:be", {"s:0=a", "s:1=b"}},
        {"i42e", {"i:=42"}},
        {"3:abc", {"s:=abc"}},
        {":", {"s:="}},
        {"d1:ad1:bi1eee", {"i:a-b=1"}},
        {"d1:alee", {}},
        {"d1:ai1e1:ai2ee", {"i:a=2"}},
        {"d13:announce-listll2:u12:u2el2:u3eee",
         {"s:announce-list-0-0=u1", "s:announce-list-0-1=u2", "s:announce-list-1-0=u3"}},
        {"d5:filesld6:lengthi5e4:pathl1:a1:beeee",
         {"s:files-0-path-0=a", "s:files-0-path-1=b", "i:files-0-length=5"}},
        {"d3:a b2:xy3:c-d1:ze", {"s:a b=xy", "s:c-d=z"}},  // keys joined without escaping
        {"d0:d1:ai1eee", {"i:-a=1"}},
        {"i1e trailing bytes", {"i:=1"}},
        // The integer rule as it stands: "-" anywhere marks the value negative.
        {"li0eiei-ei-0ei007ei1-2ee", {"i:0=0", "i:1=0", "i:2=0", "i:3=0", "i:4=7", "i:5=-12"}},
        {"li9223372036854775807ei-9223372036854775808ee",
         {"i:0=9223372036854775807", "i:1=-9223372036854775808"}},
        // Lenient: input that ends inside open containers closes them.
        {"d1:ai1e", {"i:a=1"}},
        {"ld1:ad1:bl1:x", {"s:0-a-b-0=x"}},
    };
    for (const auto& c : cases) {
        CBencodeMap map;
        ASSERT_TRUE(map.Parse(c.input)) << c.input;
        EXPECT_EQ(Leaves(map), c.leaves) << c.input;
        EXPECT_EQ(map.GetError(), Error::kNone);
    }
}

TEST(BencodeMap, RefusesMalformedAndHostileInput) {
    // One level more than allowed. The depth error must come before the missing "e" bytes could
    // matter, since lenient mode would simply close the lists.
    const std::string deep(kMaxBencodeDepth + 1, 'l');
    // A long key over many leaves: each leaf would copy the key into its path.
    const std::string longKey(100000, 'k');
    // About 106 KB of input would expand to 2000 paths of over 100000 bytes each, some 200 MB. A
    // limit on input size or depth would not stop this, so the decoder has to bound the total it
    // stores.
    std::string amplifier = "d" + std::to_string(longKey.size()) + ":" + longKey + "l";
    for (int i = 0; i < 2000; ++i) amplifier += "i0e";
    amplifier += "ee";

    // The overflow rows sit one step beyond the int64_t range on both sides. The length
    // 18446744073709551616 is 2^64: in wrapping 64-bit arithmetic it would become 0 and pass as an
    // empty string. Digits that simply end with the input, as in "1", are an unexpected end, while
    // "3abc" is a bad string because no colon follows.
    struct Case {
        std::string input;
        Error error;
    } cases[] = {
        {"", Error::kEmpty},
        {"4:abc", Error::kStringPastEnd},
        {"3abc", Error::kBadString},
        {"x", Error::kBadString},
        {"i12", Error::kUnexpectedEnd},
        {"i1x2e", Error::kBadInteger},
        {"d1:a", Error::kUnexpectedEnd},
        {"d1:ai1ei2ee", Error::kBadString},  // an integer where a key belongs
        {"1", Error::kUnexpectedEnd},
        {"i9223372036854775808e", Error::kIntegerOverflow},
        {"i-9223372036854775809e", Error::kIntegerOverflow},
        {"i99999999999999999999999e", Error::kIntegerOverflow},
        {"99999999999999999999999:x", Error::kStringPastEnd},
        {"18446744073709551616:x", Error::kStringPastEnd},
        {deep, Error::kTooDeep},
        {amplifier, Error::kTooLarge},
    };
    for (const auto& c : cases) {
        CBencodeMap map;
        // The message shows 40 bytes at most, since two of the inputs are very long.
        EXPECT_FALSE(map.Parse(c.input)) << c.input.substr(0, 40);
        EXPECT_EQ(map.GetError(), c.error) << c.input.substr(0, 40);
        // The offset may equal the input size, because some errors are found only at the end of
        // the input.
        EXPECT_LE(map.GetErrorOffset(), c.input.size());
    }

    // Nesting right at the limit is fine.
    const std::string atLimit =
        std::string(kMaxBencodeDepth, 'l') + std::string(kMaxBencodeDepth, 'e');
    CBencodeMap map;
    EXPECT_TRUE(map.Parse(atLimit));
}

TEST(BencodeMap, InfoHashCoversTheRawTopLevelInfoValue) {
    const std::string info = "d4:name1:x3:zzzi1e1:ai2ee";  // keys not sorted: hashed as they stand
    CBencodeMap map;
    ASSERT_TRUE(map.Parse("d8:announce3:abc4:info" + info + "e"));
    std::string hash, hex;
    ASSERT_TRUE(map.GetString(CBencodeMap::kInfoHashKey, hash));
    ASSERT_TRUE(map.GetString(CBencodeMap::kInfoHashHexKey, hex));
    EXPECT_EQ(hash, Sha1Digest(info));
    EXPECT_EQ(hex, HexEncode(hash));
    EXPECT_EQ(hex.size(), 40u);
    EXPECT_TRUE(map.HasInfoHash());
    // The value starts after "d" (1 byte), "8:announce" (10), "3:abc" (5) and "4:info" (6), which
    // makes 22.
    EXPECT_EQ(map.GetInfoStart(), 22u);
    EXPECT_EQ(map.GetInfoLength(), info.size());

    // Only an "info" key of the outermost dictionary counts, wherever nested ones stand. If
    // lenient input has two, the hash and the span both belong to the later one. Keys in the input
    // that carry the reserved hash names are not stored, so an entry found under those names was
    // computed by the decoder.
    struct Case {
        const char* what;
        std::string input;
        std::string hashed;  // empty: no info hash
    } cases[] = {
        {"no info", "d4:name1:xe", ""},
        {"nested info is data", "d1:ad4:infod1:bi1eee", ""},
        {"inner info does not replace the outer", "d4:infod4:infod1:bi1eeee", "d4:infod1:bi1eee"},
        {"nested info after the top-level one", "d4:infod1:bi1ee1:cd4:infoi5eee", "d1:bi1ee"},
        {"lenient: a later top-level info wins", "d4:infoi1e4:infoi2ee", "i2e"},
        {"lenient: unterminated info runs to the end", "d4:infod1:bi1e", "d1:bi1e"},
        {"a list is no dictionary", "l4:infod1:bi1eee", ""},
        {"forged hash keys are dropped", "d12:__InfoHash__3:abc15:__InfoHashHex__3:abce", ""},
    };
    for (const auto& c : cases) {
        CBencodeMap m;
        ASSERT_TRUE(m.Parse(c.input)) << c.what;
        std::string got;
        EXPECT_EQ(m.GetString(CBencodeMap::kInfoHashKey, got), !c.hashed.empty()) << c.what;
        EXPECT_EQ(m.GetString(CBencodeMap::kInfoHashHexKey, got), !c.hashed.empty()) << c.what;
        if (!c.hashed.empty()) {
            // The check above overwrote got with the hex form, so the raw digest is read again.
            m.GetString(CBencodeMap::kInfoHashKey, got);
            EXPECT_EQ(got, Sha1Digest(c.hashed)) << c.what;
            EXPECT_EQ(std::string(c.input, m.GetInfoStart(), m.GetInfoLength()), c.hashed);
        }
    }
}

// A span is an offset and a length that cover the whole encoded value, type marks included. Here
// "announce" starts at 11 and is 5 bytes long, giving "3:abc" rather than "abc". A root that is a
// list has no keys and so no spans.
TEST(BencodeMap, TopLevelSpansLocateEveryOuterValue) {
    const std::string input = "d8:announce3:abc4:infod1:ai1ee8:url-listl1:xee";
    CBencodeMap map;
    ASSERT_TRUE(map.Parse(input));
    std::map<std::string, std::string> raw;
    for (const auto& [key, span] : map.TopLevelSpans()) {
        raw[key] = input.substr(span.first, span.second);
    }
    EXPECT_EQ(raw, (std::map<std::string, std::string>{
                       {"announce", "3:abc"}, {"info", "d1:ai1ee"}, {"url-list", "l1:xe"}}));
    CBencodeMap list;
    ASSERT_TRUE(list.Parse("l4:infoi1ee"));
    EXPECT_TRUE(list.TopLevelSpans().empty());
}

TEST(BencodeMap, StrictModeForTorrentFiles) {
    // The unterminated rows lack an "e" at different depths. Lenient mode would let an open "info"
    // run to the end of the input and hash that, so strict mode refuses it. A second "info" is
    // refused at the top level only, where it would make the hash ambiguous.
    struct Case {
        std::string input;
        bool ok;
        Error error;
    } cases[] = {
        {"d4:infod4:name1:xee", true, Error::kNone},
        {"d4:infod4:name1:xe", false, Error::kUnterminated},  // top level open
        {"d4:infod4:name1:x", false, Error::kUnterminated},   // info open
        {"d4:infod5:filesl", false, Error::kUnterminated},
        {"d4:infod1:ai1ee4:infod1:ai2eee", false, Error::kDuplicateInfo},
        {"d4:infod4:infoi1e4:infoi2eee", true, Error::kNone},  // nested keys are data
    };
    for (const auto& c : cases) {
        CBencodeMap map;
        EXPECT_EQ(map.Parse(c.input, BencodeMode::kStrict), c.ok) << c.input;
        EXPECT_EQ(map.GetError(), c.error) << c.input;
        // The same input is taken as it stands by the lenient mode.
        CBencodeMap lenient;
        EXPECT_TRUE(lenient.Parse(c.input)) << c.input;
    }
}

TEST(BencodeMap, GettersLeaveOutputAloneWhenAbsent) {
    CBencodeMap map;
    ASSERT_TRUE(map.Parse("d1:si7e1:bi4294967297e1:ni-1e1:t3:abc1:ui12345678901ee"));
    // Recognizable start values show whether a failed getter wrote to its output.
    int64_t i64 = 5;
    int32_t i32 = 5;
    std::string s = "untouched";
    EXPECT_FALSE(map.GetInt64("x", i64));
    EXPECT_FALSE(map.GetInt32("x", i32));
    EXPECT_FALSE(map.GetString("s", s));  // an integer path is no string
    EXPECT_FALSE(map.GetText("x", s, 0));
    EXPECT_EQ(i64, 5);
    EXPECT_EQ(i32, 5);
    EXPECT_EQ(s, "untouched");

    // GetInt32 succeeds for larger values too and keeps the low 32 bits. 4294967297 is 2^32 + 1
    // and gives 1; 12345678901 leaves 3755744309, which reads as -539222987 when signed.
    struct Case {
        const char* path;
        int64_t i64;
        int32_t i32;
    } cases[] = {{"s", 7, 7}, {"b", 4294967297, 1}, {"n", -1, -1}, {"u", 12345678901, -539222987}};
    for (const auto& c : cases) {
        ASSERT_TRUE(map.GetInt64(c.path, i64));
        ASSERT_TRUE(map.GetInt32(c.path, i32));
        EXPECT_EQ(i64, c.i64) << c.path;
        EXPECT_EQ(i32, c.i32) << c.path;
    }
}

TEST(BencodeMap, GetTextPrefersTheUtf8Key) {
    CBencodeMap map;
    // "name" has a sibling "name.utf-8", whose value is returned instead. "other" has none, so its
    // own bytes go through the given code page.
    ASSERT_TRUE(map.Parse("d4:name5:plain10:name.utf-86:\xc3\xa4nder5:other3:\xe4nde"));
    std::string text;
    ASSERT_TRUE(map.GetText("name", text, 0));
    EXPECT_EQ(text, "\xc3\xa4nder");
    ASSERT_TRUE(map.GetText("other", text, 0));  // code page 0: the bytes as they are
    EXPECT_EQ(text, "\xe4nd");
}

TEST(BencodeMap, ParseAddsToEarlierEntries) {
    CBencodeMap map;
    ASSERT_TRUE(map.Parse("d1:ai1e1:bi2ee"));
    // The map is not cleared between calls: "b" is replaced and "a" survives. To see one document
    // alone, use a new map.
    ASSERT_TRUE(map.Parse("d1:bi3ee"));
    EXPECT_EQ(Leaves(map), (std::vector<std::string>{"i:a=1", "i:b=3"}));
    // A failed parse keeps what it stored before the failure.
    EXPECT_FALSE(map.Parse("d1:ci4e1:dx"));
    EXPECT_EQ(Leaves(map), (std::vector<std::string>{"i:a=1", "i:b=3", "i:c=4"}));
}

TEST(BencodeEncoders, WriteCanonicalBencode) {
    EXPECT_EQ(BencodeString(""), "0:");
    // The explicit lengths are needed because a plain literal would end at the zero byte. The
    // length prefix counts bytes, zero included.
    EXPECT_EQ(BencodeString(std::string("a\0b", 3)), std::string("3:a\0b", 5));
    EXPECT_EQ(BencodeInt(0), "i0e");
    // The smallest value has no positive counterpart in int64_t, so an encoder that negates first
    // would fail here.
    EXPECT_EQ(BencodeInt(INT64_MIN), "i-9223372036854775808e");
    EXPECT_EQ(BencodeList({}), "le");
    EXPECT_EQ(BencodeList({BencodeInt(1), BencodeString("x")}), "li1e1:xe");

    std::map<std::string, std::string> dict;
    // std::string compares bytes as unsigned, so "B" sorts before "a" and "\xff" comes last. This
    // is the key order that bencode requires.
    for (const char* key : {"z", "b", "ab", "a", "m", "\xff", "B"}) dict[key] = BencodeInt(1);
    EXPECT_EQ(BencodeDict(dict), "d1:Bi1e1:ai1e2:abi1e1:bi1e1:mi1e1:zi1e1:\xffi1ee");
    EXPECT_EQ(BencodeDict({}), "de");

    // What the encoders write decodes back to the same leaves.
    const std::string encoded = BencodeDict(
        {{"completed_size", BencodeInt(123456789012)},
         {"list", BencodeList({BencodeString("p"), BencodeDict({{"k", BencodeString("v")}})})}});
    CBencodeMap map;
    ASSERT_TRUE(map.Parse(encoded, BencodeMode::kStrict));
    EXPECT_EQ(Leaves(map), (std::vector<std::string>{"s:list-0=p", "s:list-1-k=v",
                                                     "i:completed_size=123456789012"}));
}

}  // namespace
