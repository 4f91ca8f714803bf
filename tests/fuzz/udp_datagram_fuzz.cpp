// Every datagram on the UDP port comes from outside: the NAT-helper datagrams, the
// reliable-UDP packages and whatever else the endpoint dispatches must be read or dropped
// cleanly, and the streams they reach must stay consistent.
// fuzz-libs: net
//
// Input: records of [control byte][length, 2 bytes big-endian][datagram]. The control
// byte picks the sender (bits 0-1); bit 2 patches bytes 8-15 of a 'Q' or 'R' with the own
// id of the link entry that bits 3-5 choose, so the fuzzer gets past the random ids;
// bit 6 lets a second pass on the clock (timers and the sweep run).
#include <arpa/inet.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "net/reliable_udp_stream.h"
#include "net/udp_datagram.h"
#include "net/udp_endpoint.h"
#include "platform/clock.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

PeerId Filled(char c) {
    PeerId id;
    id.fill(uint8_t(c));
    return id;
}

// A link that carries a stream with something in flight, so acknowledgements, requests
// and confirmations have something to act on.
class FuzzLink : public CUdpPacketSink, public IReliableUdpStreamHost {
public:
    explicit FuzzLink(CUdpEndpoint& endpoint) : m_endpoint(endpoint) {
        m_send.assign(8000, 's');
        stream.SendPackages(UINT32_MAX);
    }
    void OnDatagram(const uint8_t* data, size_t length) override {
        stream.OnDatagram(data, length, 65536);
        Check(stream.IsConsistent());
    }
    void OnTimer() override { stream.OnTimer(); }
    void OnDatagramSent(uint64_t position, uint16_t length) override {
        stream.OnDatagramSent(position, length);
    }
    void SendStreamPackage(CReliableUdpStream& s, size_t index, const char* data) override {
        // The endpoint is closed, so build here to cover the writer too.
        std::vector<uint8_t> out;
        if (s.BuildPackage(0x1234, index, data, out)) {
            Check(out.size() < CReliableUdpStream::kMaxPackageSize);
            UdpPackageView view;
            ParseUdpPackage(out.data(), out.size(), view);
            Check(view.sections == 4);
        }
        m_endpoint.SendPackage(this, s, index, data);
    }
    void OnStreamAcknowledged(uint32_t) override {}
    void OnStreamHeadAcknowledged() override {}
    void OnStreamReceived(uint32_t) override {
        // Consume half of what arrived, as a reader that lags behind would.
        stream.ConsumeReceived(stream.GetInOrderCount() / 2);
    }
    bool IsStreamConnected() const override { return true; }

    ReceiveBuffer m_receive;
    std::vector<char> m_send;
    uint32_t m_lastSend = 0;
    uint32_t m_lastReceive = 0;
    CReliableUdpStream stream{*this, {m_receive, m_send, m_lastSend, m_lastReceive}};

private:
    CUdpEndpoint& m_endpoint;
};

class Services : public IUdpEngineServices, public IUdpTransportServices {
public:
    CUdpEndpoint* endpoint = nullptr;
    std::vector<std::unique_ptr<FuzzLink>> links;

    bool NeedsUdpTraversal() override { return true; }
    bool HasActiveTasks() override { return true; }
    bool FindRunningTask(const PeerId& infoHash, uint64_t& totalSize) override {
        totalSize = 1000;
        return infoHash == Filled('h');
    }
    int32_t GetAnnounceKey() override { return 0x41414141; }
    void OnRelayNotice(const PeerId&, const sockaddr_in&, const uint8_t*, size_t length) override {
        Check(length >= 28);
    }
    PeerId GetOwnPeerId() override { return Filled('o'); }
    void AttachUdpPeer(CUdpPacketSink*, const PeerId&, const PeerId&, const sockaddr_in&) override {
    }
    CUdpPacketSink* CreateUdpLink(CUdpEndpoint& e) override {
        if (links.size() >= 8) return nullptr;
        links.push_back(std::make_unique<FuzzLink>(e));
        return links.back().get();
    }
    void CountUpload(uint32_t) override {}
    void CountDownload(uint32_t) override {}
    bool IsOverUploadLimit() override { return false; }
    bool IsBlocked(uint32_t) override { return false; }
};

struct FakeClock {
    platform::CFakeClock clock{1000};
    FakeClock() { platform::SetClock(&clock); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FakeClock fakeClock;
    Services services;
    CUdpEndpoint endpoint(services, services);
    services.endpoint = &endpoint;
    sockaddr_in senders[4];
    for (int i = 0; i < 4; ++i) {
        senders[i] = sockaddr_in{};
        senders[i].sin_family = AF_INET;
        senders[i].sin_addr.s_addr = htonl(0x7F000002u + uint32_t(i / 2));
        senders[i].sin_port = htons(uint16_t(6000 + i));
    }

    size_t at = 0;
    while (at + 3 <= size) {
        const uint8_t control = data[at];
        size_t length = size_t(data[at + 1]) << 8 | data[at + 2];
        at += 3;
        length = std::min(length, size - at);
        std::vector<uint8_t> datagram(data + at, data + at + length);
        at += length;

        // The parsers on their own: what they report lies within the datagram.
        UdpConnectRequest request;
        UdpConnectReply reply;
        Check(ParseConnectRequest(datagram.data(), datagram.size(), request) ==
              (datagram.size() >= kUdpConnectRequestSize));
        Check(ParseConnectReply(datagram.data(), datagram.size(), reply) ==
              (datagram.size() >= kUdpConnectReplySize));
        UdpPackageView view;
        ParseUdpPackage(datagram.data(), datagram.size(), view);
        const uint8_t* end = datagram.data() + datagram.size();
        if (view.sections >= 1) Check(view.acknowledgements + 6 * view.acknowledgementCount <= end);
        if (view.sections >= 2) Check(view.confirmations + 6 * view.confirmationCount <= end);
        if (view.sections >= 3) Check(view.requests + 8 * view.requestCount <= end);
        if (view.segment) Check(view.segment + view.segmentLength <= end);

        const auto& entries = endpoint.GetLinkEntries();
        if ((control & 4) && datagram.size() >= 16 && !entries.empty())
            WriteUInt64BE(datagram.data() + 8, entries[(control >> 3 & 7) % entries.size()].ownId);
        endpoint.Dispatch(senders[control & 3], datagram.data(), datagram.size());
        if (control & 0x40) {
            fakeClock.clock.Advance(1001);
            for (auto& link : services.links) {
                link->OnTimer();
                Check(link->stream.IsConsistent());
            }
            endpoint.PurgeStaleEntries();
        }
        Check(endpoint.GetLinkEntries().size() <= CUdpEndpoint::kMaxLinkEntries + 1);
    }
    for (auto& link : services.links) endpoint.Unregister(link.get());
    return 0;
}
