#pragma once
// The datagrams of the NAT-helper exchange and the magic every one of our UDP datagrams
// starts with: 00 00 08 27 37 50 29 and a type letter ('P' connect request, 'Q' connect
// reply, 'R' reliable-UDP package). Integers are big-endian.
#include <array>
#include <cstddef>
#include <cstdint>

#include "core/encoding.h"

inline constexpr uint64_t kUdpMagicBase = 0x0000082737502900ull;
inline constexpr uint64_t kUdpConnectRequestMagic = kUdpMagicBase | 'P';
inline constexpr uint64_t kUdpConnectReplyMagic = kUdpMagicBase | 'Q';
inline constexpr uint64_t kUdpPackageMagic = kUdpMagicBase | 'R';

inline constexpr size_t kUdpConnectRequestSize = 44;
inline constexpr size_t kUdpConnectReplySize = 64;
// The shortest 'R' the endpoint routes: magic, connection id and a little more.
inline constexpr size_t kUdpPackageMinSize = 26;
// Most entries a reader takes in one list of an 'R' package.
inline constexpr uint32_t kUdpPackageMaxListEntries = 10000;

// 'P': a requester asks a peer behind NAT for a reliable-UDP connection.
struct UdpConnectRequest {
    uint64_t transactionId = 0;  // the requester's fresh non-zero id
    PeerId infoHash{};
    uint64_t totalSize = 0;  // of the torrent, in bytes
};

// 'Q': the answer, and the requester's answer to the answer.
struct UdpConnectReply {
    uint64_t echoedId = 0;  // the id the receiver of this 'Q' chose
    uint64_t senderId = 0;  // the id the sender chose
    PeerId infoHash{};
    PeerId peerId{};  // the sender's peer id
};

using UdpConnectRequestBytes = std::array<uint8_t, kUdpConnectRequestSize>;
using UdpConnectReplyBytes = std::array<uint8_t, kUdpConnectReplySize>;

UdpConnectRequestBytes BuildConnectRequest(const UdpConnectRequest& request);
UdpConnectReplyBytes BuildConnectReply(const UdpConnectReply& reply);
// False when the datagram is too short; the magic is the caller's to check. Longer
// datagrams are read as far as the format goes.
bool ParseConnectRequest(const uint8_t* data, size_t length, UdpConnectRequest& out);
bool ParseConnectReply(const uint8_t* data, size_t length, UdpConnectReply& out);

// An 'R' package as read, pointing into the datagram. Its sections come in order and a
// reader stops at the first that is cut short or too long; `sections` says how many were
// whole: 0 none (not even the acknowledgements), 1 acknowledgements, 2 and the
// confirmations, 3 and the requests, 4 and the segment's position and length.
// Layout: magic(8) connection id(8) zero(4), then
//   A(2) A x position(6), C(2) C x position(6), Q(2) Q x {position(6) length(2)},
//   position(6) L(2) data(L).
struct UdpPackageView {
    int sections = 0;
    uint64_t connectionId = 0;
    const uint8_t* acknowledgements = nullptr;  // count x 6 bytes
    uint32_t acknowledgementCount = 0;
    const uint8_t* confirmations = nullptr;  // count x 6 bytes
    uint32_t confirmationCount = 0;
    const uint8_t* requests = nullptr;  // count x 8 bytes
    uint32_t requestCount = 0;
    uint64_t position = 0;
    uint16_t segmentLength = 0;
    const uint8_t* segment = nullptr;  // null when the segment's bytes are not all there
};

inline constexpr size_t kUdpPackageHeaderSize = 20;
inline constexpr size_t kUdpPositionSize = 6;
inline constexpr size_t kUdpRequestSize = 8;

// Reads as far as the checks allow; the magic is the caller's to check.
void ParseUdpPackage(const uint8_t* data, size_t length, UdpPackageView& out);
// Entry i of a list of positions (acknowledgements, confirmations) or of the requests.
inline uint64_t UdpPackagePosition(const uint8_t* list, uint32_t i) {
    return ReadUInt48BE(list + size_t(i) * kUdpPositionSize);
}
inline void UdpPackageRequest(const uint8_t* list, uint32_t i, uint64_t& position,
                              uint16_t& length) {
    position = ReadUInt48BE(list + size_t(i) * kUdpRequestSize);
    length = ReadUInt16BE(list + size_t(i) * kUdpRequestSize + kUdpPositionSize);
}
