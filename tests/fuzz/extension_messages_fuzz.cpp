// Extension messages from a remote that speaks them: the pure parsers take
// any bytes without reading past them, and a flavour-1 peer fed any stream
// of framed messages keeps its task's counters straight.
// fuzz-libs: peer
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "peer/extension_messages.h"
#include "tests/peer/peer_harness.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

// A pool frees its chunks when its last block comes back and links a whole
// fresh chunk for the next: one block of each kept out for the whole run
// spares every input that (175 peers, 512 links).
const bool g_poolsKept = [] {
    CPeer::Pool().Alloc();
    CPeerLink::Pool().Alloc();
    return true;
}();

void CheckParsers(const uint8_t* data, size_t size) {
    ExtensionCapabilities caps;
    ParseExtSupport(data, size, caps);
    uint32_t value = 0;
    Check(ParsePeerRequest(data, size, value) == (size >= kPeerRequestPayload));
    std::vector<PeerRecord> records;
    if (ParsePeers(data, size, records) == PeersStatus::kOk) {
        Check(records.size() <= kMaxPeerRecordsPerMessage);
        Check(kPeersHeaderPayload + records.size() * kPeerRecordSize <= size);
        for (const PeerRecord& r : records) IsAcceptablePeerRecord(r);
    }
    std::string auth;
    if (ParseAuthPayload(data, size, auth) == AuthStatus::kOk)
        Check(auth.size() >= kMinAuthData && auth.size() <= kMaxAuthData);
    RateReport rate;
    if (ParseReportRate(data, size, rate))
        Check(ReportedShareRatio(rate.uploaded, rate.downloaded) >= 0);
    uint64_t total = 0;
    ParseReportInfo(data, size, total);
    ParseHashGroupIndex(data, size, value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CheckParsers(data, size);
    if (size < 1) return 0;
    // The first byte picks the task; the rest are message bodies, each led by
    // a one-byte length, framed here so every one reaches the dispatcher.
    const uint8_t mode = data[0];
    std::string stream;
    for (size_t at = 1; at < size;) {
        const size_t n = std::min<size_t>(data[at], size - at - 1);
        stream += UInt32ToBEString(uint32_t(n));
        stream.append(reinterpret_cast<const char*>(data + at + 1), n);
        at += 1 + n;
    }
    {
        peertest::CPeerHarness h(4, (mode & 1) != 0);
        h.manager.chatRoom = (mode & 2) != 0;
        h.manager.peerExchange = (mode & 4) == 0;
        if (mode & 8) h.settings.SetInt(Setting::ProtocalExtension, 0);
        CPeerLink* link = h.Incoming();
        peertest::CPeerHarness::Feed(
            link, peertest::Handshake(h.manager.GetInfoHash(), peertest::MakeId(0x22),
                                      kReservedExtension));
        // Our capability list first, so every capability is open to the input.
        if (link->GetPeer())
            peertest::CPeerHarness::Feed(link,
                                         peertest::Msg(0xA0, {}, MakeExtSupport(true).substr(1)));
        if (link->GetPeer()) peertest::CPeerHarness::Feed(link, stream);
        Check(h.ServeThenEndCleanly(link));
    }
    return 0;
}
