/*
 * Turns peer messages into bytes and back: writers append big-endian, length-prefixed frames to a
 * caller's buffer, and readers check lengths before touching fields. On the receiving side,
 * ReadFrame finds where a message ends, then ParsePeerMessage splits the bytes after the 4-byte
 * prefix. Extension handshakes take a separate reader, which expects the bytes after the id.
 * Nothing is kept between calls, so the caller holds partial input until a frame is complete.
 */
#include "peer/peer_message.h"

#include <cstdint>
#include <cstring>

#include <string>

#include "core/bencode_map.h"
#include "core/encoding.h"

const std::array<uint8_t, kProtocolHeaderSize> kProtocolHeader = {19,  'B', 'i', 't', 'T', 'o', 'r',
                                                                  'r', 'e', 'n', 't', ' ', 'p', 'r',
                                                                  'o', 't', 'o', 'c', 'o', 'l'};

const ReservedBytes kReservedPlain = {0, 0, 0, 0, 0, 0, 0, 0};
const ReservedBytes kReservedExtension = {'e', 'x', 0, 0, 0, 0, 0, 0};
const ReservedBytes kReservedFlavour2 = {0x80, 0, 0, 0, 0, 0, 0, 0};

namespace {

// Shifting makes the byte order independent of the host: 16393 (0x4009) is written as 00 00 40 09.
void PutUInt32BE(char* at, uint32_t value) {
    at[0] = char(value >> 24);
    at[1] = char(value >> 16);
    at[2] = char(value >> 8);
    at[3] = char(value);
}

}  // namespace

bool HasExtensionMark(const uint8_t* reserved) {
    return reserved[0] == 'e' && reserved[1] == 'x';
}

bool HasStandardExtensionBit(const uint8_t* reserved) {
    return (reserved[kStandardExtensionByte] & kStandardExtensionBit) != 0;
}

// The zero byte is appended on its own because a string literal containing it would be cut short
// there. With queueLength 250 the dictionary is "d1:mde4:reqqi250ee", 18 bytes, so the body is 20
// and the frame 24.
void AppendStandardExtensionHandshake(std::vector<char>& out, int32_t queueLength) {
    std::string body(1, char(kMsgStandardExtension));
    body += '\0';
    body += "d1:mde4:reqqi" + std::to_string(queueLength) + "ee";
    AppendFramed(out, body.data(), body.size());
}

bool ReadStandardExtensionHandshake(const uint8_t* payload, uint32_t length,
                                    int32_t& queueLength) {
    uint16_t listenPort = 0;
    return ReadStandardExtensionHandshake(payload, length, queueLength, listenPort);
}

bool ReadStandardExtensionHandshake(const uint8_t* payload, uint32_t length,
                                    int32_t& queueLength, uint16_t& listenPort) {
    queueLength = 0;
    listenPort = 0;
    if (length < 2 || payload[0] != 0 || payload[1] != 'd') return false;
    // The frame bounds the input and the decoder bounds its depth and the
    // memory its paths take.
    CBencodeMap map;
    // Parsing starts at the 'd', past the sub-id byte.
    if (!map.Parse(reinterpret_cast<const char*>(payload + 1), length - 1)) return false;
    int64_t reqq = 0;
    // An out-of-range value leaves the zero set above and does not fail the handshake; the port is
    // treated the same way.
    if (map.GetInt64("reqq", reqq) && reqq > 0 && reqq <= INT32_MAX) queueLength = int32_t(reqq);
    int64_t port = 0;
    if (map.GetInt64("p", port) && port > 0 && port <= 65535) listenPort = uint16_t(port);
    return true;
}

FrameStatus ReadFrame(const uint8_t* data, size_t available, uint32_t& length) {
    length = 0;
    if (available < kFrameHeaderSize) return FrameStatus::kIncomplete;
    length = ReadUInt32BE(data);
    // The top-bit test comes first: such a length is negative as the signed
    // value the original reader took it for.
    if ((length & 0x80000000u) != 0 || length > kMaxPeerMessageLength) return FrameStatus::kBad;
    // Subtracting is safe after the header check. With 10 bytes available and length 13, 6 < 13
    // means wait; 17 bytes complete the frame.
    if (available - kFrameHeaderSize < length) return FrameStatus::kIncomplete;
    return FrameStatus::kComplete;
}

// One id byte plus four per fixed field. A PIECE of exactly 9 is valid and has an empty block, the
// form AppendPieceLost writes.
uint32_t MinimumMessageLength(uint8_t id) {
    switch (id) {
        case kMsgHave:
            return 5;
        case kMsgRequest:
        case kMsgCancel:
            return 13;
        case kMsgPiece:
            return 9;
        default:
            return 1;
    }
}

// Copies no payload: out.data points into message and is valid only as long as that buffer. An
// empty message leaves id 0, which equals kMsgChoke, so test the result before the id.
bool ParsePeerMessage(const uint8_t* message, uint32_t length, PeerMessage& out) {
    out = PeerMessage{};
    if (length == 0) return false;
    out.id = message[0];
    if (length < MinimumMessageLength(out.id)) return false;
    // Reads without a bounds check, relying on the minimum length tested above.
    auto field = [message](size_t offset) { return int32_t(ReadUInt32BE(message + offset)); };
    switch (out.id) {
        case kMsgHave:
            out.index = field(1);
            break;
        case kMsgRequest:
        case kMsgCancel:
            out.index = field(1);
            out.begin = field(5);
            out.length = field(9);
            break;
        case kMsgPiece:
            out.index = field(1);
            out.begin = field(5);
            out.data = message + 9;
            out.dataLength = length - 9;
            out.length = int32_t(out.dataLength);
            // Returns early because the shared ending would move data back to just after the id,
            // in front of the index.
            return true;
        default:
            break;
    }
    out.data = message + 1;
    out.dataLength = length - 1;
    return true;
}

void AppendUInt32BE(std::vector<char>& out, uint32_t value) {
    char b[4];
    PutUInt32BE(b, value);
    out.insert(out.end(), b, b + 4);
}

void AppendKeepAlive(std::vector<char>& out) {
    AppendUInt32BE(out, 0);
}

void AppendBareMessage(std::vector<char>& out, uint8_t id) {
    AppendUInt32BE(out, 1);
    out.push_back(char(id));
}

void AppendHave(std::vector<char>& out, uint32_t index) {
    AppendUInt32BE(out, 5);
    out.push_back(char(kMsgHave));
    AppendUInt32BE(out, index);
}

void AppendBitfield(std::vector<char>& out, std::string_view bits) {
    AppendUInt32BE(out, uint32_t(bits.size() + 1));
    out.push_back(char(kMsgBitfield));
    out.insert(out.end(), bits.begin(), bits.end());
}

void AppendBlockMessage(std::vector<char>& out, uint8_t id, uint32_t index, uint32_t begin,
                        uint32_t length) {
    AppendUInt32BE(out, 13);
    out.push_back(char(id));
    AppendUInt32BE(out, index);
    AppendUInt32BE(out, begin);
    AppendUInt32BE(out, length);
}

void AppendPieceLost(std::vector<char>& out, uint32_t index, uint32_t begin) {
    AppendUInt32BE(out, 9);
    out.push_back(char(kMsgPiece));
    AppendUInt32BE(out, index);
    AppendUInt32BE(out, begin);
}

// The caller provides 13 writable bytes. The length counts id, index, begin and block but not
// itself: a 16384-byte block gives 16393.
void WritePieceHeader(char* at, uint32_t index, uint32_t begin, uint32_t blockLength) {
    PutUInt32BE(at, blockLength + 9);
    at[4] = char(kMsgPiece);
    PutUInt32BE(at + 5, index);
    PutUInt32BE(at + 9, begin);
}

// The body must already begin with its message id and must not lie inside out, since growing the
// vector can move its storage.
void AppendFramed(std::vector<char>& out, const void* body, size_t length) {
    AppendUInt32BE(out, uint32_t(length));
    const char* p = static_cast<const char*>(body);
    out.insert(out.end(), p, p + length);
}
