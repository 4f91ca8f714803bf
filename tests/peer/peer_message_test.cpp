// The wire format: framing limits, base-message fields and the writers'
// bytes.
#include "peer/peer_message.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/encoding.h"
#include "core/string_utils.h"

namespace {

// Checks the peer wire format in both directions: messages built by hand or by the writers go
// through the frame reader, the message parser and the extension handshake reader, and the
// writers' output is compared byte for byte. The writers append to a char vector, so a test that
// reuses one clears it between messages. Bytes turns that vector into a string by its length, so
// zero bytes inside a message take part in the comparison.
std::string Bytes(const std::vector<char>& v) {
    return std::string(v.begin(), v.end());
}

TEST(PeerMessageTest, FrameLengthLimits) {
    // 82119 is the largest length accepted and 82120 the first refused. The huge lengths come with
    // nothing after them and must still be kBad, not kIncomplete: the limit is judged before the
    // bytes have arrived.
    struct Case {
        uint32_t length;
        size_t available;  // bytes after the length
        FrameStatus expected;
    } cases[] = {
        {0, 0, FrameStatus::kComplete},  // keep-alive
        {5, 4, FrameStatus::kIncomplete},       {5, 9, FrameStatus::kComplete},
        {82119, 82119, FrameStatus::kComplete}, {82119, 100, FrameStatus::kIncomplete},
        {82120, 82120, FrameStatus::kBad},      {0x80000000u, 0, FrameStatus::kBad},
        {0xFFFFFFFFu, 0, FrameStatus::kBad},    {0x7FFFFFFFu, 0, FrameStatus::kBad},
    };
    for (const Case& c : cases) {
        // The data holds the four length bytes as well, so {5, 4} gives 8 bytes, one short of the
        // 9 that frame needs.
        std::string data = UInt32ToBEString(c.length) + std::string(c.available, 'x');
        uint32_t length = 1;
        EXPECT_EQ(ReadFrame(reinterpret_cast<const uint8_t*>(data.data()), data.size(), length),
                  c.expected)
            << c.length;
    }
    // Three bytes cannot hold the length itself, so even zeros are not yet a keep-alive.
    uint32_t length = 7;
    const uint8_t three[3] = {0, 0, 0};
    EXPECT_EQ(ReadFrame(three, 3, length), FrameStatus::kIncomplete);
}

TEST(PeerMessageTest, ParsesFixedFieldsAsSignedAndRefusesShortOnes) {
    std::vector<char> out;
    AppendBlockMessage(out, kMsgRequest, 0xFFFFFFFFu, 16384, 0x80000000u);
    PeerMessage m;
    // The parser takes a message without its length prefix, hence the 4 skipped; 13 is the id plus
    // three four-byte fields.
    ASSERT_TRUE(ParsePeerMessage(reinterpret_cast<const uint8_t*>(out.data()) + 4, 13, m));
    EXPECT_EQ(m.id, kMsgRequest);
    EXPECT_EQ(m.index, -1);
    EXPECT_EQ(m.begin, 16384);
    EXPECT_LT(m.length, 0);
    // One byte short of each fixed layout.
    for (uint8_t id : {kMsgHave, kMsgRequest, kMsgPiece, kMsgCancel}) {
        // The minimum counts the id byte, so min - 1 cuts the last byte of the last field.
        const uint32_t min = MinimumMessageLength(id);
        std::string msg(min - 1, '\0');
        msg[0] = char(id);
        EXPECT_FALSE(ParsePeerMessage(reinterpret_cast<const uint8_t*>(msg.data()), min - 1, m))
            << int(id);
        // A refused message still reports its id; each id differs from the one before it, so a
        // stale value in m would show.
        EXPECT_EQ(m.id, id);
    }
    // A PIECE's block is the rest of the message; an empty one is allowed.
    std::string piece =
        std::string(1, char(kMsgPiece)) + UInt32ToBEString(3) + UInt32ToBEString(0) + "abc";
    ASSERT_TRUE(ParsePeerMessage(reinterpret_cast<const uint8_t*>(piece.data()),
                                 uint32_t(piece.size()), m));
    EXPECT_EQ(m.index, 3);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.data), m.dataLength), "abc");
    // Nine bytes are the id, index and begin alone, which leaves out "abc".
    ASSERT_TRUE(ParsePeerMessage(reinterpret_cast<const uint8_t*>(piece.data()), 9, m));
    EXPECT_EQ(m.dataLength, 0u);
}

TEST(PeerMessageTest, WritersProduceTheWireBytes) {
    std::vector<char> out;
    AppendKeepAlive(out);
    // The explicit count is needed because a plain literal would end at its first zero byte.
    EXPECT_EQ(Bytes(out), std::string("\0\0\0\0", 4));
    out.clear();
    AppendBareMessage(out, kMsgUnchoke);
    EXPECT_EQ(Bytes(out), std::string("\0\0\0\1\1", 5));
    out.clear();
    AppendHave(out, 258);
    // 258 is 0x0102, sent high byte first; the length 5 covers the id and one field.
    EXPECT_EQ(Bytes(out), std::string("\0\0\0\5\4\0\0\1\2", 9));
    out.clear();
    AppendBitfield(out, std::string("\xC0", 1));
    EXPECT_EQ(Bytes(out), std::string("\0\0\0\2\5\xC0", 6));
    out.clear();
    AppendBlockMessage(out, kMsgCancel, 1, 16384, 16384);
    EXPECT_EQ(Bytes(out), std::string("\0\0\0\x0D\x08\0\0\0\1\0\0\x40\0\0\0\x40\0", 17));
    out.clear();
    AppendPieceLost(out, 2, 0);
    EXPECT_EQ(Bytes(out), std::string("\0\0\0\x09\x07\0\0\0\2\0\0\0\0", 13));
    char header[kPieceHeaderSize];
    // Only the 13 header bytes are written, but the length counts the block to follow: 9 + 100 =
    // 109, or 0x6D.
    WritePieceHeader(header, 2, 16384, 100);
    EXPECT_EQ(std::string(header, kPieceHeaderSize),
              std::string("\0\0\0\x6D\x07\0\0\0\2\0\0\x40\0", 13));
}

TEST(PeerMessageTest, ReservedSetsAndTheExtensionMark) {
    EXPECT_TRUE(HasExtensionMark(kReservedExtension.data()));
    EXPECT_FALSE(HasExtensionMark(kReservedPlain.data()));
    EXPECT_FALSE(HasExtensionMark(kReservedFlavour2.data()));
    // The sent sets leave the top bit of the first byte clear.
    EXPECT_EQ(kReservedExtension[0] & 0x80, 0);
    EXPECT_EQ(std::string(kProtocolHeader.begin() + 1, kProtocolHeader.end()),
              "BitTorrent protocol");
    EXPECT_EQ(kProtocolHeader[0], 19);
    // The ordinary extension bit lies outside every mark of the system.
    for (const ReservedBytes& set : {kReservedPlain, kReservedExtension, kReservedFlavour2}) {
        EXPECT_FALSE(HasStandardExtensionBit(set.data()));
        ReservedBytes marked = set;
        marked[kStandardExtensionByte] |= kStandardExtensionBit;
        EXPECT_TRUE(HasStandardExtensionBit(marked.data()));
        // Setting the ordinary bit must not change whether the system's own mark is seen.
        EXPECT_EQ(HasExtensionMark(marked.data()), HasExtensionMark(set.data()));
    }
}

TEST(PeerMessageTest, StandardExtensionHandshakeWrittenAndReadSafely) {
    std::vector<char> out;
    AppendStandardExtensionHandshake(out, 1500);
    const std::string body = Concat(std::string_view("\x14\0", 2), "d1:mde4:reqqi1500ee");
    // One char can hold the low length byte because the body is only 21 bytes long.
    EXPECT_EQ(Bytes(out), Concat(std::string_view("\0\0\0", 3), std::string(1, char(body.size())), body));
    struct Case {
        const char* name;
        // Starts at the sub-id, so "ours" drops the first byte of the body.
        std::string payload;  // after the id
        bool read;
        int32_t queueLength;
    };
    const std::string zero(1, '\0');
    // An unusable reqq reads as 0 while the handshake is still accepted, as with 4294967296, which
    // is 2^32. An integer past 64 bits refuses the whole handshake. A missing final "e" is
    // tolerated, but an integer or string cut short is not.
    const Case cases[] = {
        {"ours", body.substr(1), true, 1500},
        {"with other keys", zero + "d1:md6:ut_pexi1ee1:v4:test4:reqqi250e6:yourip4:abcde",
         true, 250},
        {"no reqq", zero + "d1:mdee", true, 0},
        {"reqq of zero", zero + "d4:reqqi0ee", true, 0},
        {"negative reqq", zero + "d4:reqqi-5ee", true, 0},
        {"reqq beyond 32 bits", zero + "d4:reqqi4294967296ee", true, 0},
        {"reqq past 64 bits", zero + "d4:reqqi99999999999999999999ee", false, 0},
        {"reqq as a string", zero + "d4:reqq4:1500e", true, 0},
        {"reqq only nested", zero + "d1:md4:reqqi9eee", true, 0},
        {"unclosed dictionary", zero + "d4:reqqi7e", true, 7},
        {"cut inside an integer", zero + "d4:reqqi7", false, 0},
        {"string past the end", zero + "d4:reqq999:x", false, 0},
        {"list, not a dictionary", zero + "li1ee", false, 0},
        {"nested past the depth", zero + "d1:a" + std::string(5000, 'l'), false, 0},
        {"sub-id not the handshake", std::string("\x01") + "d4:reqqi9ee", false, 0},
        {"only the sub-id", zero, false, 0},
        {"nothing", "", false, 0},
    };
    for (const Case& c : cases) {
        // Starts at -1 so that a refusal must be seen to set it to 0.
        int32_t queueLength = -1;
        EXPECT_EQ(ReadStandardExtensionHandshake(
                      reinterpret_cast<const uint8_t*>(c.payload.data()),
                      uint32_t(c.payload.size()), queueLength),
                  c.read)
            << c.name;
        EXPECT_EQ(queueLength, c.queueLength) << c.name;
    }
}

}  // namespace
