// The extension messages' byte layouts, read back and against hostile input.
#include "peer/extension_messages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "core/crypto_helpers.h"

namespace {

// Checks the extension message builders and parsers against literal byte strings, against each
// other and against malformed input. The builders put a one-byte message id in front of the body,
// while the parsers take the body alone, so a built message is parsed from U(m) + 1 with its size
// less one. U only borrows the string's bytes, so the string must outlive the pointer. The last
// test turns to reported numbers, which must saturate instead of wrapping.
const uint8_t* U(const std::string& s) {
    return reinterpret_cast<const uint8_t*>(s.data());
}

PeerId Id(uint8_t fill) {
    PeerId id;
    id.fill(fill);
    return id;
}

// Copying the octets in memory order gives the same four bytes on every host, while the integer's
// numeric value depends on the host's endianness.
uint32_t Ip(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    uint32_t ip;
    const uint8_t bytes[4] = {a, b, c, d};
    std::memcpy(&ip, bytes, 4);
    return ip;
}

TEST(ExtensionMessages, CapabilityListLayout) {
    const std::string plain = MakeExtSupport(false);
    const std::string chat = MakeExtSupport(true);
    EXPECT_EQ(plain, std::string("\xA0\xA0\xA1\xA2\xA3\xA4\xA5\xA6\xA9\xAA\xAD\xAC\xC0", 13));
    EXPECT_EQ(chat, std::string("\xA0\xA0\xA1\xA2\xA3\xA4\xA5\xA6\xA9\xAA\xAD\xAC\xA7\xC0", 14));
    ExtensionCapabilities caps;
    // Skipping the first A0, the message id, leaves the second A0, which is the mark the list
    // itself needs.
    ASSERT_TRUE(ParseExtSupport(U(chat) + 1, chat.size() - 1, caps));
    for (bool c : caps) EXPECT_TRUE(c);
    // caps still holds the all-true result of the chat list, so the false chat flag below also
    // shows that parsing clears old entries.
    ASSERT_TRUE(ParseExtSupport(U(plain) + 1, plain.size() - 1, caps));
    EXPECT_FALSE(caps[kExtCapChat]);
}

TEST(ExtensionMessages, CapabilitiesNeedTheirPairsAndTheListMark) {
    struct Case {
        std::string list;
        bool parsed;
        std::vector<int> set;
    } cases[] = {
        {std::string("\xA1\xA2\xA3\xA4\xA5\xA6\xA7\xA9\xAA\xAC\xAD", 11), false, {}},
        {std::string("\xA0\xA1", 2), true, {}},  // relay needs both ids
        {std::string("\xAD\xA2\xA0\xA1", 4), true, {kExtCapRelay, kExtCapRateReport}},
        {std::string("\xA0\xA3\xA4\xC0", 4), true, {kExtCapAuth, kExtCapExplicitCancel}},
        {std::string("\xA0\xAA\xA9\xAC", 4), true, {kExtCapPieceHash, kExtCapInfoReport}},
        {std::string("\xA0", 1), true, {}},
        {std::string(), false, {}},
    };
    // A1 alone sets nothing, while A1 with A2 sets relay, wherever A0 stands in the list. Without
    // A0 even a list of otherwise complete pairs is refused.
    for (const Case& c : cases) {
        ExtensionCapabilities caps;
        EXPECT_EQ(ParseExtSupport(U(c.list), c.list.size(), caps), c.parsed);
        ExtensionCapabilities want{};
        for (int i : c.set) want[i] = true;
        // Compared after a refused list too: the parser must leave all flags false then, not
        // untouched, since caps starts without an initializer.
        EXPECT_EQ(caps, want) << testing::PrintToString(c.list);
    }
}

TEST(ExtensionMessages, MessageIdsAndTheirCapabilities) {
    EXPECT_EQ(CapabilityForMessage(kMsgExtPeers), kExtCapRelay);
    EXPECT_EQ(CapabilityForMessage(kMsgExtAuthCryptoed), kExtCapAuth);
    EXPECT_EQ(CapabilityForMessage(kMsgExtConnAccept), kExtCapMultiSession);
    EXPECT_EQ(CapabilityForMessage(kMsgExtChat), kExtCapChat);
    EXPECT_EQ(CapabilityForMessage(kMsgExtHash), kExtCapPieceHash);
    EXPECT_EQ(CapabilityForMessage(kMsgExtReportRate), kExtCapRateReport);
    EXPECT_EQ(CapabilityForMessage(kMsgExtReportInfo), kExtCapInfoReport);
    EXPECT_EQ(CapabilityForMessage(kMsgExtSupport), -1);
    for (int id : {20, 0xA0, 0xA1, 0xA7, 0xA9, 0xAA, 0xAC, 0xAD})
        EXPECT_TRUE(IsExtensionMessageId(uint8_t(id)));
    // C0 may appear in a capability list, yet it is not accepted as a message id.
    for (int id : {0, 8, 9, 0xA8, 0xAB, 0xAE, 0xC0})
        EXPECT_FALSE(IsExtensionMessageId(uint8_t(id)));
}

TEST(ExtensionMessages, PeerRequest) {
    const std::string m = MakePeerRequest(7);
    // The explicit length keeps the embedded zero bytes, at which a plain literal would end. After
    // the id come eight header bytes ending in 0x1c, the record length 28, then the count as four
    // big-endian bytes.
    EXPECT_EQ(m, std::string("\xA1\0\0\0\0\0\0\0\x1c\0\0\0\x07", 13));
    uint32_t count = 0;
    EXPECT_TRUE(ParsePeerRequest(U(m) + 1, 12, count));
    EXPECT_EQ(count, 7u);
    EXPECT_FALSE(ParsePeerRequest(U(m) + 1, 11, count));
}

TEST(ExtensionMessages, PeerRecordsRoundTrip) {
    const std::vector<PeerRecord> records = {{Id(1), Ip(10, 0, 0, 1), 6881},
                                             {Id(2), Ip(192, 168, 1, 200), 65535}};
    const std::string m = MakePeers(records);
    // One id byte, eight header bytes and two 28-byte records make 65. A record opens with the
    // 20-byte peer id, so the first address starts at offset 29.
    ASSERT_EQ(m.size(), 1 + 8 + 2 * 28u);
    // Address first octet first, port big-endian, two zero bytes.
    EXPECT_EQ(m.substr(1 + 8 + 20, 8), std::string("\x0a\0\0\x01\x1a\xe1\0\0", 8));
    std::vector<PeerRecord> back;
    ASSERT_EQ(ParsePeers(U(m) + 1, m.size() - 1, back), PeersStatus::kOk);
    EXPECT_EQ(back, records);
}

TEST(ExtensionMessages, HostilePeerLists) {
    const std::string two = MakePeers({{Id(1), Ip(10, 0, 0, 1), 1}, {Id(2), Ip(10, 0, 0, 2), 2}});
    std::string badLength = two;
    // Offset 8 is the low byte of the big-endian record length, so this turns 28 into 27 and
    // leaves the records alone.
    badLength[8] = 27;
    // MakePeers caps its own lists, so the excess records are appended by hand to an empty
    // message. The 300 must stay above kMaxPeerRecordsPerMessage for the case to test the cap.
    std::string tooMany = MakePeers({});
    for (int i = 0; i < 300; ++i)
        tooMany += std::string(20, char(i)) + std::string("\x0a\0\0\x01\0\x01\0\0", 8);
    struct Case {
        const char* name;
        std::string message;
        PeersStatus status;
        size_t records;
    } cases[] = {
        {"header cut", two.substr(0, 8), PeersStatus::kTooShort, 0},
        {"header only", two.substr(0, 9), PeersStatus::kOk, 0},
        {"trailing partial record", two.substr(0, two.size() - 1), PeersStatus::kOk, 1},
        {"ten spare bytes", two + std::string(10, 'x'), PeersStatus::kOk, 2},
        {"record length not 28", badLength, PeersStatus::kBadRecordLength, 0},
        {"more records than the cap", tooMany, PeersStatus::kOk, kMaxPeerRecordsPerMessage},
    };
    // Whole records are kept and an incomplete tail is ignored: with the last byte cut, 55 bytes
    // follow the header, which is one record and 27 bytes over. Only a header under eight bytes or
    // a wrong record length is an error.
    for (const Case& c : cases) {
        std::vector<PeerRecord> out;
        EXPECT_EQ(ParsePeers(U(c.message) + 1, c.message.size() - 1, out), c.status) << c.name;
        EXPECT_EQ(out.size(), c.records) << c.name;
    }
    // Our own lists stay inside the cap too.
    EXPECT_EQ(MakePeers(std::vector<PeerRecord>(1000)).size(),
              1 + 8 + kMaxPeerRecordsPerMessage * kPeerRecordSize);
}

// The first octet decides for the address: 0 and 224 upwards are refused, while loopback and 223
// still pass. Port 0 is refused even with a good address.
TEST(ExtensionMessages, OnlyUnicastAddressesWithAPortAreAccepted) {
    struct Case {
        uint32_t ip;
        uint16_t port;
        bool ok;
    } cases[] = {
        {Ip(10, 1, 2, 3), 6881, true},      {Ip(127, 0, 0, 2), 1, true},
        {Ip(223, 255, 255, 254), 80, true}, {Ip(10, 1, 2, 3), 0, false},
        {Ip(0, 0, 0, 0), 6881, false},      {Ip(0, 1, 2, 3), 6881, false},
        {Ip(224, 0, 0, 1), 6881, false},    {Ip(239, 255, 255, 250), 1900, false},
        {Ip(240, 0, 0, 1), 6881, false},    {Ip(255, 255, 255, 255), 6881, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsAcceptablePeerRecord({Id(1), c.ip, c.port}), c.ok) << c.ip << ":" << c.port;
}

TEST(ExtensionMessages, AuthenticationPayloadLimits) {
    struct Case {
        size_t data;
        AuthStatus status;
    } cases[] = {{0, AuthStatus::kEmpty},
                 {1, AuthStatus::kOk},
                 {198, AuthStatus::kOk},
                 {199, AuthStatus::kTooLong},
                 {5000, AuthStatus::kTooLong}};
    for (const Case& c : cases) {
        // The builder does not enforce the limit, so oversized data reaches the parser, which must
        // refuse it from 199 bytes on.
        const std::string m = MakeAuthMessage(kMsgExtAuthSeed, std::string(c.data, 's'));
        std::string data;
        EXPECT_EQ(ParseAuthPayload(U(m) + 1, m.size() - 1, data), c.status) << c.data;
        if (c.status == AuthStatus::kOk) {
            EXPECT_EQ(data, std::string(c.data, 's'));
        }
    }
    std::string data;
    // A null pointer counts as empty although the length says one byte, so the parser has to
    // settle this before reading.
    EXPECT_EQ(ParseAuthPayload(nullptr, 1, data), AuthStatus::kEmpty);
}

TEST(ExtensionMessages, SeedsAreNeverEmptyNorTooLongAndKeysMirror) {
    // The starting value of 1000 must lie above any seed length, or shortest would never record a
    // real draw.
    size_t shortest = 1000, longest = 0;
    for (int i = 0; i < 2000; ++i) {
        const size_t n = DrawAuthSeed().size();
        shortest = std::min(shortest, n);
        longest = std::max(longest, n);
    }
    EXPECT_GE(shortest, kMinAuthData);
    // Equality relies on at least one of the 2000 draws having the maximum length; a narrower
    // range in DrawAuthSeed would fail here.
    EXPECT_EQ(longest, kMaxAuthSeed);  // the whole range is used
    // The answer to the longest seed is still one the remote accepts.
    std::string answer(kMaxAuthSeed, 's');
    ScrambleString("key", answer);
    EXPECT_LE(answer.size(), kMaxAuthData);
    // The answerer's key for a seed equals the owner's with the ids mirrored.
    EXPECT_EQ(MakeAuthKey("k", Id(1), Id(9), Id(2)),
              "k" + std::string(20, '\x01') + std::string(20, '\x09') + std::string(20, '\x02'));
    // The ids are joined in argument order, so swapping the outer two yields another key. Both
    // ends must agree on whose id goes first.
    EXPECT_NE(MakeAuthKey("k", Id(1), Id(9), Id(2)), MakeAuthKey("k", Id(2), Id(9), Id(1)));
}

TEST(ExtensionMessages, HashGroupsAndReports) {
    const std::string req = MakeHashRequest(3);
    EXPECT_EQ(req, std::string("\xA9\0\0\0\x03", 5));
    uint32_t group = 0;
    EXPECT_TRUE(ParseHashGroupIndex(U(req) + 1, 4, group));
    EXPECT_EQ(group, 3u);
    EXPECT_FALSE(ParseHashGroupIndex(U(req) + 1, 3, group));
    // One id byte, a four-byte group index and the 40 bytes of hash data make 45.
    const std::string hash = MakeHashGroup(2, std::string(40, 'h'));
    EXPECT_EQ(hash.size(), 45u);

    // Eight different bytes make a lost or misplaced one visible. The round trip does not pin the
    // byte order, as no literal is compared.
    const std::string info = MakeReportInfo(0x0102030405060708ull);
    EXPECT_EQ(info.size(), 9u);
    uint64_t size = 0;
    EXPECT_TRUE(ParseReportInfo(U(info) + 1, 8, size));
    EXPECT_EQ(size, 0x0102030405060708ull);
    EXPECT_FALSE(ParseReportInfo(U(info) + 1, 7, size));

    // 3 << 40 does not fit in 32 bits, so a total cut to that width would come back wrong. A body
    // one byte short of 24 is refused below.
    const RateReport r{1000, 2000, 3ull << 40, 5};
    const std::string rate = MakeReportRate(r);
    EXPECT_EQ(rate.size(), 25u);
    RateReport back;
    ASSERT_TRUE(ParseReportRate(U(rate) + 1, 24, back));
    EXPECT_EQ(back.uploadRate, 1000u);
    EXPECT_EQ(back.downloadRate, 2000u);
    EXPECT_EQ(back.uploaded, 3ull << 40);
    EXPECT_EQ(back.downloaded, 5u);
    EXPECT_FALSE(ParseReportRate(U(rate) + 1, 23, back));
}

TEST(ExtensionMessages, ReportedValuesSaturateAndKeepTheirOrder) {
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    constexpr uint64_t kHuge = std::numeric_limits<uint64_t>::max();
    struct Case {
        uint64_t up, down;
        int32_t ratio;
    } cases[] = {
        {0, 0, 0},
        {100, 0, 0},
        {1, 1, 100},
        {1, 3, 33},
        {3, 2, 150},
        {kHuge, 1, kMax},
        {kHuge, kHuge, 100},
        {kHuge - 1, kHuge, 99},
        {uint64_t(kMax), 1, kMax},
        {21474836, 1, 2147483600},
    };
    // The ratio is a percentage rounded down, so 1/3 gives 33, and it is 0 when nothing was
    // downloaded. 21474836/1 gives 2147483600, just under the int32_t maximum, while larger
    // results stop at that maximum. Near kHuge, multiplying by 100 in 64 bits would wrap, yet
    // (kHuge - 1)/kHuge must still give 99.
    for (const Case& c : cases)
        EXPECT_EQ(ReportedShareRatio(c.up, c.down), c.ratio) << c.up << "/" << c.down;
    // Larger claims never compare below smaller ones.
    int32_t last = 0;
    // 1/7 gives 14 and 1000/7 gives 14285; from 1 << 32 on the result stays at the maximum. A
    // wrapping product would show at 1 << 63, where times 100 is 0 in 64 bits and the ratio would
    // fall.
    for (uint64_t up : {uint64_t(1), uint64_t(1000), uint64_t(1) << 32, uint64_t(1) << 40,
                        uint64_t(1) << 63, kHuge}) {
        const int32_t ratio = ReportedShareRatio(up, 7);
        EXPECT_GE(ratio, last);
        last = ratio;
    }
    EXPECT_EQ(ReportedRate(0xFFFFFFFFu), kMax);
    // 0x80000000 is the first value above the int32_t maximum; a plain cast would make it negative
    // and sort it below small rates.
    EXPECT_EQ(ReportedRate(0x80000000u), kMax);
    EXPECT_EQ(ReportedRate(12345), 12345);
}

}  // namespace
