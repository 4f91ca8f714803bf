// What a remote peer sends after its handshake goes through the framing and
// the message dispatcher: any bytes must be handled or end the link cleanly,
// and a link that ends leaves the task's counters as they were.
// fuzz-libs: peer
#include <cstdint>
#include <cstdlib>
#include <string>

#include "peer/peer_message.h"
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

// The pure parsers agree with each other on any input.
void CheckParsers(const uint8_t* data, size_t size) {
    uint32_t length = 0;
    const FrameStatus status = ReadFrame(data, size, length);
    if (status == FrameStatus::kComplete) {
        Check(length <= kMaxPeerMessageLength && size >= 4 + size_t(length));
        PeerMessage m;
        if (length > 0 && ParsePeerMessage(data + 4, length, m)) {
            Check(length >= MinimumMessageLength(m.id));
            Check(m.data + m.dataLength <= data + 4 + length);
        }
        if (length > 0 && data[4] == kMsgStandardExtension) {
            int32_t queueLength = -1;
            const bool read = ReadStandardExtensionHandshake(data + 5, length - 1, queueLength);
            Check(queueLength >= 0 && (read || queueLength == 0));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CheckParsers(data, size);
    if (size < 2) return 0;
    // First byte: what kind of task; second: where the stream is cut in two.
    const uint8_t mode = data[0];
    const size_t cut = size_t(data[1]) * (size - 2) / 255;
    const std::string stream(reinterpret_cast<const char*>(data + 2), size - 2);
    {
        peertest::CPeerHarness h(4, (mode & 1) != 0);
        h.manager.chatRoom = (mode & 2) != 0;
        h.manager.seedOnly = (mode & 4) != 0;
        if (mode & 8) h.settings.SetInt(Setting::ProtocalExtension, 0);
        CPeerLink* link = nullptr;
        CPeer* peer = h.Connected(&link);
        if (!peer) return 0;
        peertest::CPeerHarness::Feed(link, stream.substr(0, cut));
        if (link->GetPeer()) peertest::CPeerHarness::Feed(link, stream.substr(cut));
        Check(h.ServeThenEndCleanly(link));
    }
    return 0;
}
