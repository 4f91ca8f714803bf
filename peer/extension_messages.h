#pragma once
// The system's extension messages (ids from 0xA0) as bytes: the capability
// list, peer exchange records, the two authentication messages, piece-hash
// groups, grants and the rate and size reports. Pure functions over byte
// buffers, so every layout is tested and fuzzed without a peer. A "message"
// below is the id byte and its payload, without the 4-byte frame length; a
// "payload" is what follows the id. The chat message (0xA7) has its own
// codec in the chat carrier.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/encoding.h"
#include "core/piece_hash_table.h"

enum ExtensionMessageId : uint8_t {
    kMsgExtList = 20,  // the second flavour's bencoded list; never sent
    kMsgExtSupport = 0xA0,
    kMsgExtPeerReq = 0xA1,
    kMsgExtPeers = 0xA2,
    kMsgExtAuthSeed = 0xA3,
    kMsgExtAuthCryptoed = 0xA4,
    kMsgExtConnGrant = 0xA5,
    kMsgExtConnAccept = 0xA6,
    kMsgExtChat = 0xA7,
    kMsgExtHashReq = 0xA9,
    kMsgExtHash = 0xAA,
    kMsgExtReportInfo = 0xAC,
    kMsgExtReportRate = 0xAD,
    // Listed as a capability only (requests survive a choke); a message with
    // this id is an unknown message.
    kExtExplicitCancel = 0xC0,
};

// Ids the dispatcher hands to the extension handlers.
bool IsExtensionMessageId(uint8_t id);

// Capabilities of a remote, in their storage order (CPeer keeps them so).
enum ExtensionCapability : int {
    kExtCapRelay = 0,
    kExtCapAuth,
    kExtCapMultiSession,
    kExtCapChat,
    kExtCapPieceHash,
    kExtCapExplicitCancel,
    kExtCapRateReport,
    kExtCapInfoReport,
    kExtCapCount
};
using ExtensionCapabilities = std::array<bool, kExtCapCount>;

// The capability a message id needs of the remote; -1 for none (the
// capability list itself) or an unknown id.
int CapabilityForMessage(uint8_t id);

// MSG_EXT_SUPPORT: 0xA0 then A0 A1 A2 A3 A4 A5 A6 A9 AA AD AC, then A7 with
// chat, then C0.
std::string MakeExtSupport(bool chat);
// The capabilities a received list announces; false (nothing set) when the
// list lacks 0xA0. Positions do not matter.
bool ParseExtSupport(const uint8_t* payload, size_t length, ExtensionCapabilities& out);

// --- peer exchange ---
constexpr uint32_t kPeerRecordSize = 28;
// Records we write or read per MSG_EXT_PEERS at most; the rest of a longer
// message is ignored. A full list of a well-connected task fits easily.
constexpr size_t kMaxPeerRecordsPerMessage = 200;
// Payload sizes: MSG_EXT_PEERREQ holds three u32; MSG_EXT_PEERS starts with two.
constexpr size_t kPeerRequestPayload = 12;
constexpr size_t kPeersHeaderPayload = 8;

struct PeerRecord {
    PeerId peerId{};
    uint32_t ip = 0;  // network byte order
    uint16_t port = 0;
    bool operator==(const PeerRecord&) const = default;
};

std::string MakePeerRequest(uint32_t count);
// False when the payload is shorter than 12 bytes (the connection closes).
bool ParsePeerRequest(const uint8_t* payload, size_t length, uint32_t& count);
// One record per entry, at most kMaxPeerRecordsPerMessage.
std::string MakePeers(const std::vector<PeerRecord>& records);
enum class PeersStatus { kOk, kTooShort, kBadRecordLength };
// Reads whole records after the header (a trailing partial record is
// ignored), at most kMaxPeerRecordsPerMessage of them.
PeersStatus ParsePeers(const uint8_t* payload, size_t length, std::vector<PeerRecord>& out);
// An address learnt from a peer is tried only when it names one host that
// can listen: a non-zero port and a unicast IPv4 (not 0.0.0.0/8, multicast,
// the reserved 240.0.0.0/4 block or broadcast).
bool IsAcceptablePeerRecord(const PeerRecord& record);

// --- peer authentication ---
// A seed or its answer carries 1 to 198 bytes after two zero bytes.
constexpr size_t kMinAuthData = 1;
constexpr size_t kMaxAuthData = 198;
std::string MakeAuthMessage(uint8_t id, std::string_view data);
enum class AuthStatus { kOk, kEmpty, kTooLong };
AuthStatus ParseAuthPayload(const uint8_t* payload, size_t length, std::string& data);
// The scrambler key for one seed: the shared constant, the seed owner's id,
// the info hash and the answerer's id.
std::string MakeAuthKey(std::string_view constant, const PeerId& seedOwner, const PeerId& infoHash,
                        const PeerId& answerer);
// The seeds we draw: never empty (an empty seed is never answered) and
// short enough that the enciphered answer (the scrambler adds a prefix, a
// salt and block padding) stays inside the 198 bytes the remote accepts.
constexpr size_t kMaxAuthSeed = 99;
// A new seed of 1 to kMaxAuthSeed bytes from the cryptographic source.
std::string DrawAuthSeed();

// --- piece hashes ---
constexpr size_t kHashGroupPieces = 50;
std::string MakeHashRequest(uint32_t group);
// HASH_REQ and HASH both start with the group; false below 4 bytes. For
// HASH, `hashes` is the rest.
bool ParseHashGroupIndex(const uint8_t* payload, size_t length, uint32_t& group);
std::string MakeHashGroup(uint32_t group, std::string_view hashes);

// --- reports ---
std::string MakeReportInfo(uint64_t totalSize);
bool ParseReportInfo(const uint8_t* payload, size_t length, uint64_t& totalSize);
struct RateReport {
    uint32_t uploadRate = 0;
    uint32_t downloadRate = 0;
    uint64_t uploaded = 0;
    uint64_t downloaded = 0;
};
std::string MakeReportRate(const RateReport& report);
bool ParseReportRate(const uint8_t* payload, size_t length, RateReport& out);
// Uploaded x 100 / downloaded, 0 when nothing was downloaded; saturates at
// INT32_MAX instead of wrapping, so a huge claim stays the largest ratio.
int32_t ReportedShareRatio(uint64_t uploaded, uint64_t downloaded);
// A reported rate as the choking pass compares it: saturates at INT32_MAX.
int32_t ReportedRate(uint32_t rate);
