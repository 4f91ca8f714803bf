// ctest-labels: tsan
// Reliable-UDP streams between two of our endpoints on loopback: opened by the NAT-helper
// exchange through a helper tracker, and carrying bytes intact through a lossy channel.
#include <gtest/gtest.h>

#include <cstring>

#include "net/udp_endpoint.h"
#include "platform/clock.h"
#include "udp_endpoint_test_support.h"

namespace {

using udptest::Dotted;
using udptest::Node;
using udptest::RawPeer;

const PeerId kHash = udptest::MakeId('h');
constexpr uint64_t kSize = 987654321;
constexpr int32_t kAnnounceKeyB = 0x0BADCAFE;

// The part of a UDP tracker client the exchange needs: it announces or asks for a relay
// through the endpoint and learns its tracker's address from the endpoint.
struct TrackerClient : CUdpPacketSink {
    CUdpEndpoint& endpoint;
    sockaddr_in tracker{};
    bool trackerKnown = false;
    int replies = 0;
    explicit TrackerClient(CUdpEndpoint& e) : endpoint(e) {}
    void Send(const RawPeer& to, uint32_t transactionId, const std::string& what) {
        std::string d(8, '\0');
        WriteUInt32BE(d.data() + 4, transactionId);
        d += what;
        endpoint.SendTo(this, Dotted(to.address), to.port, transactionId, d.data(), d.size());
    }
    void OnDatagram(const uint8_t*, size_t) override { ++replies; }
    void OnTransactionAddress(uint64_t, const sockaddr_in& address) override {
        tracker = address;
        trackerKnown = true;
    }
};

// The helper tracker: answers each request and, for a relay request, tells the other
// client (by its announce key) who wants to reach it.
struct HelperTracker {
    RawPeer socket{4};
    sockaddr_in announced{};  // B's address as it announced

    std::string Take(sockaddr_in& from) {
        std::string d;
        EXPECT_TRUE(socket.Receive(d, &from));
        return d;
    }
    void Answer(const std::string& request, const sockaddr_in& to) {
        socket.Send(request.substr(0, 8) + "ok", to);
    }
    void Relay(const sockaddr_in& requester) {
        std::string notice(34, '\0');
        WriteUInt32BE(notice.data() + 4, uint32_t(kAnnounceKeyB));
        std::memcpy(notice.data() + 8, kHash.data(), kPeerIdSize);
        std::memcpy(notice.data() + 28, &requester.sin_addr.s_addr, 4);
        std::memcpy(notice.data() + 32, &requester.sin_port, 2);
        socket.Send(notice, announced);
    }
};

class UdpEndpointStreamTest : public ::testing::Test {
protected:
    platform::CFakeClock clock{5000000};
    udptest::ClockScope clockScope{clock};
};

TEST_F(UdpEndpointStreamTest, HelperTrackerExchangeOpensAStream) {
    for (int enable : {1, -1}) {
        SCOPED_TRACE(testing::Message() << "EnableListeningUDP " << enable);
        Node a(2), b(3);
        a.transport.seed = b.transport.peerSeed = 11;
        b.transport.seed = a.transport.peerSeed = 22;
        a.engine.enableListeningUdp = enable;
        for (Node* n : {&a, &b}) {
            ASSERT_TRUE(n->Open());
            n->engine.tasks[kHash] = kSize;
        }
        HelperTracker tracker;
        TrackerClient clientA(a.endpoint), clientB(b.endpoint);

        // B announces; it now knows where its tracker is.
        b.engine.announceKey = kAnnounceKeyB;
        clientB.Send(tracker.socket, 0x1111, "announce");
        std::string request = tracker.Take(tracker.announced);
        // The send thread reports the send after the datagram left; a reply
        // that comes first waits a few rounds for it, which the engine's
        // 100 ms rounds give it and this loop's rounds may not.
        ASSERT_TRUE(udptest::WaitFor([&] { return clientB.trackerKnown; },
                                     [&] { b.endpoint.ProcessQueues(); }));
        tracker.Answer(request, tracker.announced);
        ASSERT_TRUE(udptest::WaitFor([&] { return clientB.replies == 1; },
                                     [&] { b.endpoint.ProcessQueues(); }));

        // B's client acts on notices from its own tracker only: it asks the requester for
        // a connection, which opens B's NAT towards it.
        b.engine.onRelay = [&](const udptest::FakeEngine::Relay& relay) {
            if (!clientB.trackerKnown ||
                relay.sender.sin_addr.s_addr != clientB.tracker.sin_addr.s_addr ||
                relay.sender.sin_port != clientB.tracker.sin_port || relay.data.size() < 34)
                return;
            uint32_t address = 0;
            uint16_t port = 0;
            std::memcpy(&address, relay.data.data() + 28, 4);
            std::memcpy(&port, relay.data.data() + 32, 2);
            b.endpoint.SendConnectRequest(Dotted(address), ntohs(port), relay.infoHash, kSize);
        };
        // The side that sent the request writes first (the handshake, in the peer layer).
        b.engine.onAttach = [&](const udptest::FakeEngine::Attach& attach) {
            static_cast<udptest::TestLink*>(attach.link)->toWrite = 200000;
        };

        // A asks the tracker to relay its wish to B.
        clientA.Send(tracker.socket, 0x2222, "relay to B");
        sockaddr_in fromA{};
        request = tracker.Take(fromA);
        tracker.Answer(request, fromA);
        tracker.Relay(fromA);

        auto both = [&] { return !a.transport.links.empty() && !b.transport.links.empty(); };
        auto step = [&] {
            a.endpoint.ProcessQueues();
            b.endpoint.ProcessQueues();
        };
        if (enable != 1) {
            // A ignores every NAT-helper datagram: B's request gets no answer.
            ASSERT_TRUE(udptest::WaitFor(
                [&] { return b.endpoint.IsQuiet() && a.endpoint.IsQuiet(); }, step));
            EXPECT_EQ(b.engine.relays.size(), 1u);
            EXPECT_FALSE(both());
            EXPECT_EQ(a.endpoint.GetLinkEntries().size(), 0u);
            continue;
        }
        ASSERT_TRUE(udptest::WaitFor(both, step));
        EXPECT_EQ(clientA.replies, 1);
        ASSERT_EQ(b.engine.attached.size(), 1u);
        EXPECT_EQ(b.engine.attached[0].peerId, a.engine.ownPeerId);
        EXPECT_EQ(b.engine.attached[0].sender.sin_port, htons(a.port));
        EXPECT_TRUE(a.engine.attached.empty());

        udptest::TestLink& la = *a.transport.links[0];
        udptest::TestLink& lb = *b.transport.links[0];
        la.toWrite = 300000;
        ASSERT_TRUE(udptest::RunStreams(clock, a, b, la, lb, nullptr, 2000));
        EXPECT_FALSE(la.corrupt);
        EXPECT_FALSE(lb.corrupt);
    }
}

TEST_F(UdpEndpointStreamTest, ByteStreamSurvivesDropsDuplicatesAndReordering) {
    struct Case {
        uint64_t seed;
        udptest::Faults faults;
        uint64_t aToB;
        uint64_t bToA;
    } cases[] = {{7, {3, 3, 5}, 5 << 20, 1 << 20}, {8, {8, 2, 10}, 1 << 20, 1 << 20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seed);
        Node a(2), b(3);
        a.transport.seed = b.transport.peerSeed = 100 + c.seed;
        b.transport.seed = a.transport.peerSeed = 200 + c.seed;
        ASSERT_TRUE(a.Open());
        ASSERT_TRUE(b.Open());
        // The exchange itself runs on a clean channel; the streams then meet the faults.
        udptest::LossyRelay relay(4, 5, a.Address(), b.Address(), c.seed, {});
        ASSERT_TRUE(udptest::ConnectThroughRelay(a, b, relay, kHash, kSize));
        relay.SetFaults(c.faults, c.seed);
        udptest::TestLink& la = *a.transport.links[0];
        udptest::TestLink& lb = *b.transport.links[0];
        la.toWrite = c.aToB;
        lb.toWrite = c.bToA;
        EXPECT_TRUE(udptest::RunStreams(clock, a, b, la, lb, &relay, 20000));
        EXPECT_FALSE(la.corrupt);
        EXPECT_FALSE(lb.corrupt);
        EXPECT_EQ(lb.readPosition, c.aToB);
        EXPECT_EQ(la.readPosition, c.bToA);
        EXPECT_GT(relay.Dropped(), 0u);
    }
}

}  // namespace
