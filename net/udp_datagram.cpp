/*
 * Converts connect requests, connect replies and data packages between structs and big-endian
 * bytes. The connect builders and parsers use the same fixed offsets, so a layout change must
 * touch both sides. A package is instead walked with a running offset through three counted lists
 * and then a segment, and the view's section count tells how far that got.
 */
#include "net/udp_datagram.h"

#include <cstring>

UdpConnectRequestBytes BuildConnectRequest(const UdpConnectRequest& request) {
    UdpConnectRequestBytes out{};
    WriteUInt64BE(out.data(), kUdpConnectRequestMagic);
    WriteUInt64BE(out.data() + 8, request.transactionId);
    std::memcpy(out.data() + 16, request.infoHash.data(), kPeerIdSize);
    WriteUInt64BE(out.data() + 36, request.totalSize);
    return out;
}

UdpConnectReplyBytes BuildConnectReply(const UdpConnectReply& reply) {
    UdpConnectReplyBytes out{};
    WriteUInt64BE(out.data(), kUdpConnectReplyMagic);
    WriteUInt64BE(out.data() + 8, reply.echoedId);
    WriteUInt64BE(out.data() + 16, reply.senderId);
    std::memcpy(out.data() + 24, reply.infoHash.data(), kPeerIdSize);
    std::memcpy(out.data() + 44, reply.peerId.data(), kPeerIdSize);
    return out;
}

// Bytes past the fixed size are ignored, and a short datagram leaves the result untouched. The
// magic is not compared here.
bool ParseConnectRequest(const uint8_t* data, size_t length, UdpConnectRequest& out) {
    if (length < kUdpConnectRequestSize) return false;
    out.transactionId = ReadUInt64BE(data + 8);
    std::memcpy(out.infoHash.data(), data + 16, kPeerIdSize);
    out.totalSize = ReadUInt64BE(data + 36);
    return true;
}

bool ParseConnectReply(const uint8_t* data, size_t length, UdpConnectReply& out) {
    if (length < kUdpConnectReplySize) return false;
    out.echoedId = ReadUInt64BE(data + 8);
    out.senderId = ReadUInt64BE(data + 16);
    std::memcpy(out.infoHash.data(), data + 24, kPeerIdSize);
    std::memcpy(out.peerId.data(), data + 44, kPeerIdSize);
    return true;
}

namespace {

// One list: its count and entries must be there and the count within the reader's limit.
bool ReadList(const uint8_t* data, size_t length, size_t& at, size_t entrySize,
              const uint8_t*& entries, uint32_t& count) {
    if (at + 2 > length) return false;
    const uint32_t n = ReadUInt16BE(data + at);
    // With 6-byte entries, a count of 3 takes 20 bytes from the offset. On failure the offset and
    // both results keep their values.
    if (n > kUdpPackageMaxListEntries || at + 2 + size_t(n) * entrySize > length) return false;
    entries = data + at + 2;
    count = n;
    at += 2 + size_t(n) * entrySize;
    return true;
}

}  // namespace

// The view points into the datagram instead of copying it, so it is usable only while that buffer
// lives.
void ParseUdpPackage(const uint8_t* data, size_t length, UdpPackageView& out) {
    out = UdpPackageView{};
    if (length < kUdpPackageHeaderSize) return;
    out.connectionId = ReadUInt64BE(data + 8);
    size_t at = kUdpPackageHeaderSize;
    if (!ReadList(data, length, at, kUdpPositionSize, out.acknowledgements,
                  out.acknowledgementCount))
        return;
    out.sections = 1;
    if (!ReadList(data, length, at, kUdpPositionSize, out.confirmations, out.confirmationCount))
        return;
    out.sections = 2;
    if (!ReadList(data, length, at, kUdpRequestSize, out.requests, out.requestCount)) return;
    out.sections = 3;
    if (at + kUdpPositionSize + 2 > length) return;
    out.position = ReadUInt48BE(data + at);
    out.segmentLength = ReadUInt16BE(data + at + kUdpPositionSize);
    at += kUdpPositionSize + 2;
    out.sections = 4;
    // A segment cut short leaves its pointer as reset, although four sections are already
    // reported.
    if (at + out.segmentLength <= length) out.segment = data + at;
}
