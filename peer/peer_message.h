#pragma once
// The BitTorrent wire format as the peer link speaks it: the 68-byte
// handshake, the reserved-byte sets, the 4-byte big-endian framing and the
// base messages (ids 0 to 8). Pure functions over byte buffers, so framing
// and parsing are tested and fuzzed without sockets.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

// Message ids of the base protocol.
enum PeerMessageId : uint8_t {
    kMsgChoke = 0,
    kMsgUnchoke = 1,
    kMsgInterested = 2,
    kMsgUninterested = 3,
    kMsgHave = 4,
    kMsgBitfield = 5,
    kMsgRequest = 6,
    kMsgPiece = 7,
    kMsgCancel = 8,
};

// A framed message (id included) longer than this is a framing error. It
// holds a 65536-byte block with its header and the largest extension body.
constexpr uint32_t kMaxPeerMessageLength = 82119;
constexpr size_t kFrameHeaderSize = 4;

// Handshake: 1 + 19 bytes of protocol text, 8 reserved bytes, the 20-byte
// info hash and the 20-byte peer id.
constexpr size_t kProtocolHeaderSize = 20;
constexpr size_t kReservedSize = 8;
constexpr size_t kHandshakeSize = 68;
// The protocol text with its length byte in front.
extern const std::array<uint8_t, kProtocolHeaderSize> kProtocolHeader;

using ReservedBytes = std::array<uint8_t, kReservedSize>;
// Sent while ProtocalExtension is off.
extern const ReservedBytes kReservedPlain;
// "ex" then zeros: the system's extension mark, sent while ProtocalExtension
// is on. Ordinary clients ignore these bits.
extern const ReservedBytes kReservedExtension;
// Kept for recognising the second extension flavour, never sent: the top bit
// of the first byte belongs to another protocol in the public registry.
extern const ReservedBytes kReservedFlavour2;

// True when received reserved bytes carry the system's extension mark.
bool HasExtensionMark(const uint8_t* reserved);

// The extension handshake ordinary clients speak: bit 0x10 of reserved byte
// 5 in both handshakes, then a message of id 20 whose next byte is 0 and
// whose rest is a bencoded dictionary. It shares id 20 with the second
// flavour's list (whose dictionary follows the id at once), so it is told
// apart only on a link where both sides set the bit and not both the
// system's mark. We speak nothing of it
// but the queue length ("reqq") and read the remote's listening port ("p"),
// which an incoming peer's address lacks: a remote that hears none keeps few requests
// open to us, which holds a long link far below its rate.
constexpr size_t kStandardExtensionByte = 5;
constexpr uint8_t kStandardExtensionBit = 0x10;
constexpr uint8_t kMsgStandardExtension = 20;
bool HasStandardExtensionBit(const uint8_t* reserved);
// The handshake message, framed: no extension messages, `queueLength`
// requests taken.
void AppendStandardExtensionHandshake(std::vector<char>& out, int32_t queueLength);
// A received message of id 20 on such a link (`payload` is what follows the
// id). True when it is a handshake whose dictionary decodes; `queueLength`
// is then its "reqq" when that is a positive integer that fits, else 0.
// Anything else (another sub-id, a dictionary that does not decode) is
// false: the caller ignores it.
bool ReadStandardExtensionHandshake(const uint8_t* payload, uint32_t length,
                                    int32_t& queueLength);
// The same, with the remote's listening port ("p", 1 to 65535; else 0).
bool ReadStandardExtensionHandshake(const uint8_t* payload, uint32_t length,
                                    int32_t& queueLength, uint16_t& listenPort);

// Framing. kFrameIncomplete: fewer than 4 bytes or the message is not all
// there yet; kFrameBad: a length with the top bit set or above the maximum.
enum class FrameStatus { kComplete, kIncomplete, kBad };
// Looks at the frame at `data`; on kComplete and kIncomplete with a known
// length, `length` is the message length (0 = keep-alive).
FrameStatus ReadFrame(const uint8_t* data, size_t available, uint32_t& length);

// The fixed fields of a received base message, taken as signed 32-bit values
// as the wire gives them.
struct PeerMessage {
    uint8_t id = 0;
    int32_t index = 0;
    int32_t begin = 0;
    int32_t length = 0;
    // BITFIELD: the bits; PIECE: the block; anything else: what follows the id.
    const uint8_t* data = nullptr;
    uint32_t dataLength = 0;
};
// The minimum message length (id included) of a base message id; 1 for ids
// without fixed fields.
uint32_t MinimumMessageLength(uint8_t id);
// Splits a message (id included, at least 1 byte) into its fields. False when
// it is shorter than its id requires; `out` is then left with the id only.
bool ParsePeerMessage(const uint8_t* message, uint32_t length, PeerMessage& out);

// Writers: each appends one framed message to `out`.
void AppendKeepAlive(std::vector<char>& out);
// CHOKE, UNCHOKE, INTERESTED, UNINTERESTED: an id without payload.
void AppendBareMessage(std::vector<char>& out, uint8_t id);
void AppendHave(std::vector<char>& out, uint32_t index);
void AppendBitfield(std::vector<char>& out, std::string_view bits);
// REQUEST or CANCEL.
void AppendBlockMessage(std::vector<char>& out, uint8_t id, uint32_t index, uint32_t begin,
                        uint32_t length);
// A PIECE without a block: the sender no longer has the piece.
void AppendPieceLost(std::vector<char>& out, uint32_t index, uint32_t begin);
// The 13-byte header of a PIECE carrying `blockLength` bytes, written at
// `at` (the block follows it).
void WritePieceHeader(char* at, uint32_t index, uint32_t begin, uint32_t blockLength);
constexpr size_t kPieceHeaderSize = 13;
// A length then a prepared body (the extension messages).
void AppendFramed(std::vector<char>& out, const void* body, size_t length);

void AppendUInt32BE(std::vector<char>& out, uint32_t value);
