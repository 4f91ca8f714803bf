/*
 * Builds and reads the peer extension messages, and keeps no state between calls. A maker returns
 * a whole message with its id byte first, while a parser gets only the payload behind that byte,
 * so parser offsets are one less than positions in the built string. Integers travel big-endian.
 * Parsers check the length before they read and, apart from the authentication data with its upper
 * bound, accept extra bytes at the end. The capabilities read from a support message use the same
 * slots that CapabilityForMessage returns for a message id.
 */
#include "peer/extension_messages.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "core/string_utils.h"
#include "platform/random.h"

namespace {

// The first byte of an extension message.
std::string MessageId(ExtensionMessageId id) {
    return std::string(1, char(id));
}

std::string U64ToBEString(uint64_t value) {
    std::string s(8, '\0');
    WriteUInt64BE(s.data(), value);
    return s;
}

bool Contains(const uint8_t* data, size_t length, uint8_t id) {
    return std::find(data, data + length, id) != data + length;
}

}  // namespace

bool IsExtensionMessageId(uint8_t id) {
    // The list and support messages belong to no capability, so CapabilityForMessage answers -1
    // for them and they must be named here.
    return id == kMsgExtList || id == kMsgExtSupport || id == kMsgExtChat ||
           CapabilityForMessage(id) >= 0;
}

// The result indexes ExtensionCapabilities, so a caller has to rule out -1 first. Explicit cancel
// has a slot there but no case here.
int CapabilityForMessage(uint8_t id) {
    switch (id) {
        case kMsgExtPeerReq:
        case kMsgExtPeers:
            return kExtCapRelay;
        case kMsgExtAuthSeed:
        case kMsgExtAuthCryptoed:
            return kExtCapAuth;
        case kMsgExtConnGrant:
        case kMsgExtConnAccept:
            return kExtCapMultiSession;
        case kMsgExtChat:
            return kExtCapChat;
        case kMsgExtHashReq:
        case kMsgExtHash:
            return kExtCapPieceHash;
        case kMsgExtReportInfo:
            return kExtCapInfoReport;
        case kMsgExtReportRate:
            return kExtCapRateReport;
        default:
            return -1;
    }
}

std::string MakeExtSupport(bool chat) {
    static constexpr uint8_t kList[] = {0xA0, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4,
                                        0xA5, 0xA6, 0xA9, 0xAA, 0xAD, 0xAC};
    // The length comes from sizeof because the bytes have no terminator. The result is 13 bytes
    // without chat and 14 with it; leaving the chat id out is what turns the chat capability off
    // at the reader.
    std::string s(reinterpret_cast<const char*>(kList), sizeof kList);
    if (chat) s += char(kMsgExtChat);
    s += char(kExtExplicitCancel);
    return s;
}

bool ParseExtSupport(const uint8_t* payload, size_t length, ExtensionCapabilities& out) {
    // Cleared first, so a payload that does not list the support id leaves every capability off
    // rather than keeping older values.
    out.fill(false);
    if (!Contains(payload, length, kMsgExtSupport)) return false;
    auto has = [&](uint8_t id) { return Contains(payload, length, id); };
    // A capability made of a request and its answer counts only when both ids are listed, in
    // whatever order; one of the two alone leaves it off.
    out[kExtCapRelay] = has(kMsgExtPeerReq) && has(kMsgExtPeers);
    out[kExtCapAuth] = has(kMsgExtAuthSeed) && has(kMsgExtAuthCryptoed);
    out[kExtCapMultiSession] = has(kMsgExtConnGrant) && has(kMsgExtConnAccept);
    out[kExtCapChat] = has(kMsgExtChat);
    out[kExtCapPieceHash] = has(kMsgExtHashReq) && has(kMsgExtHash);
    out[kExtCapExplicitCancel] = has(kExtExplicitCancel);
    out[kExtCapRateReport] = has(kMsgExtReportRate);
    out[kExtCapInfoReport] = has(kMsgExtReportInfo);
    return true;
}

// --- peer exchange ---------------------------------------------------------------

std::string MakePeerRequest(uint32_t count) {
    return Concat(MessageId(kMsgExtPeerReq), UInt32ToBEString(0), UInt32ToBEString(kPeerRecordSize),
                  UInt32ToBEString(count));
}

bool ParsePeerRequest(const uint8_t* payload, size_t length, uint32_t& count) {
    if (length < kPeerRequestPayload) return false;
    // The count is the third field; the two before it are skipped unread.
    count = ReadUInt32BE(payload + 8);
    return true;
}

std::string MakePeers(const std::vector<PeerRecord>& records) {
    // Records beyond the limit are left out without notice, so the caller's order decides which
    // ones go.
    const size_t n = std::min(records.size(), kMaxPeerRecordsPerMessage);
    std::string s(1, char(kMsgExtPeers));
    s.reserve(1 + kPeersHeaderPayload + n * kPeerRecordSize);
    s += UInt32ToBEString(0);
    s += UInt32ToBEString(kPeerRecordSize);
    for (size_t i = 0; i < n; ++i) {
        const PeerRecord& r = records[i];
        s += PeerIdToString(r.peerId);
        s.append(reinterpret_cast<const char*>(&r.ip), 4);  // already network order
        s += UInt16ToBEString(r.port);
        // Padding that completes the record: 20 bytes of id, 4 of address, 2 of port and these 2
        // make 28.
        s.append(2, '\0');
    }
    return s;
}

PeersStatus ParsePeers(const uint8_t* payload, size_t length, std::vector<PeerRecord>& out) {
    out.clear();
    if (length < kPeersHeaderPayload) return PeersStatus::kTooShort;
    // The loop below steps by our own record size, so any other size would misread every record
    // after the first.
    if (ReadUInt32BE(payload + 4) != kPeerRecordSize) return PeersStatus::kBadRecordLength;
    // A partial record at the end is ignored. With the 8-byte header and 28-byte records, a
    // 70-byte payload gives records at 8 and 36 and leaves 6 bytes unused. No record at all is
    // still kOk.
    for (size_t at = kPeersHeaderPayload;
         at + kPeerRecordSize <= length && out.size() < kMaxPeerRecordsPerMessage;
         at += kPeerRecordSize) {
        PeerRecord r;
        std::memcpy(r.peerId.data(), payload + at, kPeerIdSize);
        // The address stays in network order, as MakePeers expects it, while the port is converted
        // to host order.
        std::memcpy(&r.ip, payload + at + 20, 4);
        r.port = ReadUInt16BE(payload + at + 24);
        out.push_back(r);
    }
    return PeersStatus::kOk;
}

bool IsAcceptablePeerRecord(const PeerRecord& record) {
    if (record.port == 0) return false;
    // Network order puts the first octet at the lowest address, so this works on hosts of either
    // byte order.
    const uint8_t first = reinterpret_cast<const uint8_t*>(&record.ip)[0];
    // 0.0.0.0/8 names no host; 224/4 is multicast; 240/4 (with broadcast)
    // is reserved.
    return first != 0 && first < 224;
}

// --- peer authentication ---------------------------------------------------------

std::string MakeAuthMessage(uint8_t id, std::string_view data) {
    // The id is followed by two zero bytes, which is why ParseAuthPayload takes the data from
    // offset 2.
    std::string s(3, '\0');
    s[0] = char(id);
    s.append(data);
    return s;
}

AuthStatus ParseAuthPayload(const uint8_t* payload, size_t length, std::string& data) {
    // Besides rejecting short data, this keeps length - 2 below from wrapping around.
    if (length < 2 + kMinAuthData) return AuthStatus::kEmpty;
    if (length > 2 + kMaxAuthData) return AuthStatus::kTooLong;
    data.assign(reinterpret_cast<const char*>(payload) + 2, length - 2);
    return AuthStatus::kOk;
}

// The parts are joined without separators, so both sides must use the same order. Exchanging the
// two peer ids gives a different key, which keeps the two directions apart.
std::string MakeAuthKey(std::string_view constant, const PeerId& seedOwner, const PeerId& infoHash,
                        const PeerId& answerer) {
    std::string key(constant);
    key += PeerIdToString(seedOwner);
    key += PeerIdToString(infoHash);
    key += PeerIdToString(answerer);
    return key;
}

std::string DrawAuthSeed() {
    // The remainder runs from 0 to kMaxAuthSeed - 1, so a seed has at least kMinAuthData bytes.
    const size_t length = kMinAuthData + platform::SecureRandomUInt32() % kMaxAuthSeed;
    std::string seed(length, '\0');
    if (!platform::SecureRandomBytes(seed.data(), seed.size())) {
        // Without the kernel source no seed is sent, so no remote passes.
        return {};
    }
    return seed;
}

// --- piece hashes ----------------------------------------------------------------

std::string MakeHashRequest(uint32_t group) {
    return Concat(MessageId(kMsgExtHashReq), UInt32ToBEString(group));
}

// Request and answer both begin with the group index, so this reads either; in an answer the
// hashes start at payload + 4.
bool ParseHashGroupIndex(const uint8_t* payload, size_t length, uint32_t& group) {
    if (length < 4) return false;
    group = ReadUInt32BE(payload);
    return true;
}

std::string MakeHashGroup(uint32_t group, std::string_view hashes) {
    // No hash count is sent, so the receiver has to work it out from the payload length.
    return Concat(MessageId(kMsgExtHash), UInt32ToBEString(group), hashes);
}

// --- reports ---------------------------------------------------------------------

std::string MakeReportInfo(uint64_t totalSize) {
    return Concat(MessageId(kMsgExtReportInfo), U64ToBEString(totalSize));
}

bool ParseReportInfo(const uint8_t* payload, size_t length, uint64_t& totalSize) {
    if (length < 8) return false;
    totalSize = ReadUInt64BE(payload);
    return true;
}

std::string MakeReportRate(const RateReport& r) {
    return Concat(MessageId(kMsgExtReportRate), UInt32ToBEString(r.uploadRate),
                  UInt32ToBEString(r.downloadRate), U64ToBEString(r.uploaded),
                  U64ToBEString(r.downloaded));
}

bool ParseReportRate(const uint8_t* payload, size_t length, RateReport& out) {
    // Two 4-byte rates and two 8-byte totals make 24 bytes.
    if (length < 24) return false;
    out.uploadRate = ReadUInt32BE(payload);
    out.downloadRate = ReadUInt32BE(payload + 4);
    out.uploaded = ReadUInt64BE(payload + 8);
    out.downloaded = ReadUInt64BE(payload + 16);
    return true;
}

// Gives the ratio in percent, rounded down: 7 uploaded and 3 downloaded give whole 2, rest 1 and
// fraction 33, so 233.
int32_t ReportedShareRatio(uint64_t uploaded, uint64_t downloaded) {
    if (downloaded == 0) return 0;
    constexpr uint64_t kMax = uint64_t(std::numeric_limits<int32_t>::max());
    // uploaded * 100 / downloaded without overflow: split the quotient.
    const uint64_t whole = uploaded / downloaded;
    // The bound is 21474837, whose hundredfold 2147483700 no longer fits an int32. Returning here
    // also keeps whole * 100 from overflowing.
    if (whole >= kMax / 100 + 1) return int32_t(kMax);
    const uint64_t rest = uploaded % downloaded;  // < downloaded
    // rest * 100 may overflow for huge values; rest / downloaded < 1, so
    // its share is below 100 and computed in long double precision.
    const uint64_t fraction =
        uint64_t((static_cast<long double>(rest) * 100.0L) / static_cast<long double>(downloaded));
    // Rounding may lift a rest just below downloaded to a full 100, so the fraction is held at 99.
    const uint64_t ratio = whole * 100 + std::min<uint64_t>(fraction, 99);
    // Still needed at whole = 21474836, where 2147483600 plus a fraction above 47 passes the
    // maximum.
    return int32_t(std::min(ratio, kMax));
}

int32_t ReportedRate(uint32_t rate) {
    // A plain cast would turn a rate such as 3000000000 negative; it becomes 2147483647 instead.
    return int32_t(std::min<uint32_t>(rate, uint32_t(std::numeric_limits<int32_t>::max())));
}
