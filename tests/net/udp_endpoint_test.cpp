// ctest-labels: tsan
#include "net/udp_endpoint.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/clock.h"
#include "udp_endpoint_test_support.h"

namespace {

using udptest::Loopback;
using udptest::MakeId;
using udptest::Node;
using udptest::RawPeer;

const PeerId kHash = MakeId('h');
constexpr uint64_t kSize = 123456789;

std::string AsString(const uint8_t* data, size_t n) {
    return std::string(reinterpret_cast<const char*>(data), n);
}
template <size_t N>
std::string AsString(const std::array<uint8_t, N>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

std::string Request(uint64_t transactionId, const PeerId& hash = kHash, uint64_t size = kSize) {
    return AsString(BuildConnectRequest({transactionId, hash, size}));
}
std::string Reply(uint64_t echoed, uint64_t sender, const PeerId& hash = kHash,
                  const PeerId& peer = MakeId('p')) {
    return AsString(BuildConnectReply({echoed, sender, hash, peer}));
}

// A transaction reply or relay notice: anything without our magic, the 32-bit value at
// offset 4 telling which.
std::string Tagged(uint32_t value, size_t length = 16) {
    std::string d(length, 'x');
    d[0] = d[1] = d[2] = d[3] = 0;
    d[4] = char(value >> 24);
    d[5] = char(value >> 16);
    d[6] = char(value >> 8);
    d[7] = char(value);
    return d;
}

// A UDP tracker client's part: records what its sink hears.
struct TrackerSink : CUdpPacketSink {
    std::vector<std::string> replies;
    std::vector<sockaddr_in> addresses;
    int failures = 0;
    int timers = 0;
    int tooBig = 0;
    void OnDatagram(const uint8_t* data, size_t length) override {
        replies.push_back(AsString(data, length));
    }
    void OnSendFailed() override { ++failures; }
    void OnReplyTooBig() override { ++tooBig; }
    void OnTimer() override { ++timers; }
    void OnTransactionAddress(uint64_t, const sockaddr_in& address) override {
        addresses.push_back(address);
    }
};

class UdpEndpointTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(node.Open());
        node.engine.tasks[kHash] = kSize;
    }
    void TearDown() override { node.endpoint.Close(); }
    // Hands a datagram to the endpoint as if it came from the raw peer.
    void Deliver(const std::string& d, const RawPeer& from) {
        node.endpoint.Dispatch(from.Address(), udptest::Bytes(d), d.size());
    }
    // Whether the endpoint answered the raw peer (the send queue is drained first).
    bool Answered(RawPeer& to, std::string* answer = nullptr) {
        EXPECT_TRUE(node.Settle());
        std::string d;
        if (!to.HasDatagram() || !to.Receive(d, nullptr, 0)) return false;
        if (answer) *answer = d;
        return true;
    }

    platform::CFakeClock clock{1000000};
    udptest::ClockScope clockScope{clock};  // before the endpoints read the clock
    Node node{2};
    RawPeer peer{3};
};

TEST(UdpEndpointBasics, OpenWithPortZeroStaysClosedAndPausesFollowTheRate) {
    Node n(2);
    EXPECT_TRUE(n.endpoint.Open(0));
    EXPECT_FALSE(n.endpoint.IsOpen());
    TrackerSink sink;
    EXPECT_FALSE(n.endpoint.SendTo(&sink, "127.0.0.1", 9, 5, "x", 1));
    EXPECT_TRUE(n.endpoint.GetTransactions().empty());
    ASSERT_TRUE(n.Open());
    EXPECT_TRUE(n.endpoint.IsOpen());
    EXPECT_EQ(n.endpoint.GetPort(), n.port);
    n.endpoint.Close();
    EXPECT_FALSE(n.endpoint.IsOpen());

    // With datagrams still waiting the queue drains within 50 ms, whatever the meter
    // read; over the upload limit it waits as before.
    struct Case {
        int64_t rate;
        bool overLimit;
        size_t waiting;
        uint32_t pause;
    } cases[] = {{0, false, 0, 40},          {15 * 1024, false, 0, 40},  {60 * 1024, false, 0, 10},
                 {600 * 1024, false, 0, 1},  {6000 * 1024, false, 0, 1}, {0, true, 0, 200},
                 {600 * 1024, true, 0, 200}, {1023, false, 0, 40},       {0, false, 1, 40},
                 {0, false, 2, 25},          {0, false, 10, 5},          {0, false, 1000, 1},
                 {60 * 1024, false, 2, 10},  {0, true, 10, 200},         {60 * 1024, false, 10, 5}};
    for (const Case& c : cases)
        EXPECT_EQ(UdpSendPause(c.rate, c.overLimit, c.waiting), c.pause)
            << c.rate << " " << c.overLimit << " " << c.waiting;
    EXPECT_NE(NewUdpSessionId(), 0u);
    EXPECT_NE(NewUdpSessionId(), NewUdpSessionId());
}

// A round of datagrams queued at once (a host's acknowledgements, after a quiet spell
// in which the meter fell to nothing) leaves within a few engine rounds, not 40 ms
// apart. The send thread is held at its first pause until the whole round is queued.
TEST(UdpEndpointBasics, QueuedRoundLeavesWithoutTheIdlePacing) {
    Node n(2);
    RawPeer peer(3);
    std::mutex lock;
    std::condition_variable released;
    bool go = false, first = true;
    std::vector<uint32_t> pauses;
    n.endpoint.SetSendPause([&](uint32_t ms) {
        std::unique_lock hold(lock);
        if (first) {
            first = false;
            released.wait(hold, [&] { return go; });
            return;
        }
        pauses.push_back(ms);
        released.notify_all();
    });
    n.port = udptest::OpenOnFreePort(n.endpoint, n.address);
    ASSERT_NE(n.port, 0);
    constexpr int kRound = 40;
    for (int i = 0; i < kRound; ++i)
        ASSERT_TRUE(n.endpoint.SendTo(nullptr, "127.0.0.3", peer.port, 0, "x", 1));
    {
        std::lock_guard hold(lock);
        go = true;
    }
    released.notify_all();
    ASSERT_TRUE(n.Settle());
    // The last pause follows the last datagram's report.
    std::unique_lock hold(lock);
    ASSERT_TRUE(released.wait_for(hold, std::chrono::seconds(5),
                                  [&] { return pauses.size() == size_t(kRound - 1); }));
    uint32_t total = 0;
    for (uint32_t ms : pauses) total += ms;
    EXPECT_LE(total, 300u);         // 39 x 40 ms paced by the idle meter alone
    EXPECT_EQ(pauses.back(), 40u);  // nothing left waiting: the meter's pace
}

TEST_F(UdpEndpointTest, ConnectRequestIsAnsweredOnlyWhenEveryCheckHolds) {
    struct Case {
        const char* name;
        std::function<void(Node&)> setUp;
        std::string datagram;
        bool answered;
    } cases[] = {
        {"a valid request", {}, Request(77), true},
        {"longer than 44 bytes", {}, Request(77) + "tail", true},
        {"traversal not wanted", [](Node& n) { n.engine.enableListeningUdp = -1; }, Request(77),
         false},
        {"automatic and reachable",
         [](Node& n) {
             n.engine.enableListeningUdp = 0;
             n.engine.reachable = true;
         },
         Request(77), false},
        {"no active task", [](Node& n) { n.engine.activeTasks = false; }, Request(77), false},
        {"43 bytes", {}, Request(77).substr(0, 43), false},
        {"unknown info hash", {}, Request(77, MakeId('u')), false},
        {"another size", {}, Request(77, kHash, kSize + 1), false},
        {"transaction id 0", {}, Request(0), false},
        {"sender blocked", [](Node& n) { n.transport.blocked.insert(Loopback(3)); }, Request(77),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Node n(2);
        ASSERT_TRUE(n.Open());
        n.engine.tasks[kHash] = kSize;
        if (c.setUp) c.setUp(n);
        n.endpoint.Dispatch(peer.Address(), udptest::Bytes(c.datagram), c.datagram.size());
        ASSERT_TRUE(n.Settle());
        std::string answer;
        const bool got = peer.HasDatagram() && peer.Receive(answer, nullptr, 0);
        EXPECT_EQ(got, c.answered);
        EXPECT_EQ(n.endpoint.GetLinkEntries().size(), c.answered ? 1u : 0u);
        if (!got) continue;
        UdpConnectReply reply;
        ASSERT_EQ(answer.size(), kUdpConnectReplySize);
        ASSERT_EQ(ReadUInt64BE(answer.data()), kUdpConnectReplyMagic);
        ASSERT_TRUE(ParseConnectReply(udptest::Bytes(answer), answer.size(), reply));
        const UdpLinkEntry& entry = n.endpoint.GetLinkEntries()[0];
        EXPECT_EQ(reply.echoedId, 77u);
        EXPECT_EQ(reply.senderId, entry.ownId);
        EXPECT_NE(entry.ownId, 0u);
        EXPECT_EQ(entry.peerId, 77u);
        EXPECT_EQ(entry.sink, nullptr);
        EXPECT_EQ(reply.infoHash, kHash);
        EXPECT_EQ(reply.peerId, n.engine.ownPeerId);
    }
}

TEST_F(UdpEndpointTest, RepeatedRequestsAndFloodsGetNoMoreAnswers) {
    Deliver(Request(77), peer);
    EXPECT_TRUE(Answered(peer));
    Deliver(Request(77), peer);  // the same id again, say after a lost 'Q'
    EXPECT_FALSE(Answered(peer));

    // One source gets a burst of answers, then one per two seconds; others are not held up.
    int answered = 1;
    for (uint64_t id = 100; id < 120; ++id) {
        Deliver(Request(id), peer);
        if (Answered(peer)) ++answered;
    }
    EXPECT_EQ(answered, 8);
    clock.Advance(2000);
    Deliver(Request(200), peer);
    EXPECT_TRUE(Answered(peer));
    Deliver(Request(201), peer);
    EXPECT_FALSE(Answered(peer));
    RawPeer other(4);
    Deliver(Request(300), other);
    EXPECT_TRUE(Answered(other));
}

TEST_F(UdpEndpointTest, LinkEntriesAreCappedAt10000) {
    // Requests of our own to a port nobody listens on make the entries.
    RawPeer sink(9);
    const std::string nowhere = udptest::Dotted(sink.address);
    while (node.endpoint.GetLinkEntries().size() < CUdpEndpoint::kMaxLinkEntries)
        node.endpoint.SendConnectRequest(nowhere, sink.port, kHash, kSize);
    ASSERT_TRUE(node.Settle());
    RawPeer a(5), b(6);
    Deliver(Request(1), a);
    EXPECT_TRUE(Answered(a));  // 10000 entries: still taken
    Deliver(Request(2), b);
    EXPECT_FALSE(Answered(b));  // 10001: ignored
    // Our own requests (a relay notice makes one) keep to the bound as well.
    for (int i = 0; i < 3; ++i) node.endpoint.SendConnectRequest(nowhere, sink.port, kHash, kSize);
    EXPECT_EQ(node.endpoint.GetLinkEntries().size(), CUdpEndpoint::kMaxLinkEntries + 1);
}

TEST_F(UdpEndpointTest, ConnectRequestAndRepliesOpenOneLinkOnEachSide) {
    // We ask: the 'P' carries a fresh id, the info hash and the size.
    node.endpoint.SendConnectRequest(udptest::Dotted(peer.address), peer.port, kHash, kSize);
    std::string p;
    ASSERT_TRUE(Answered(peer, &p));
    UdpConnectRequest request;
    ASSERT_EQ(p.size(), kUdpConnectRequestSize);
    EXPECT_EQ(ReadUInt64BE(p.data()), kUdpConnectRequestMagic);
    ASSERT_TRUE(ParseConnectRequest(udptest::Bytes(p), p.size(), request));
    EXPECT_NE(request.transactionId, 0u);
    EXPECT_EQ(request.infoHash, kHash);
    EXPECT_EQ(request.totalSize, kSize);
    const uint64_t w = request.transactionId;

    // Replies that do not fit our request open nothing.
    RawPeer stranger(4);
    Deliver(Reply(w, 0x5555, MakeId('x')), peer);   // another info hash
    Deliver(Reply(w, 0), peer);                     // no id of its own
    Deliver(Reply(w + 1, 0x5555), peer);            // not our id
    Deliver(Reply(w, 0x5555), stranger);            // another host
    Deliver(Reply(w, 0x5555).substr(0, 63), peer);  // short
    EXPECT_FALSE(Answered(peer));
    EXPECT_TRUE(node.transport.links.empty());

    // The peer answers from another port of its host: the entry takes it.
    RawPeer peerOtherPort(3);
    Deliver(Reply(w, 0x5555), peerOtherPort);
    ASSERT_EQ(node.transport.links.size(), 1u);
    CUdpPacketSink* link = node.transport.links[0].get();
    const UdpLinkEntry& entry = node.endpoint.GetLinkEntries()[0];
    EXPECT_EQ(entry.sink, link);
    EXPECT_EQ(entry.peerId, 0x5555u);
    // We sent the 'P', so we answer the answer and attach a peer for it.
    std::string q;
    ASSERT_TRUE(Answered(peerOtherPort, &q));
    UdpConnectReply reply;
    ASSERT_TRUE(ParseConnectReply(udptest::Bytes(q), q.size(), reply));
    EXPECT_EQ(reply.echoedId, 0x5555u);
    EXPECT_EQ(reply.senderId, w);
    ASSERT_EQ(node.engine.attached.size(), 1u);
    EXPECT_EQ(node.engine.attached[0].link, link);
    EXPECT_EQ(node.engine.attached[0].peerId, MakeId('p'));
    EXPECT_EQ(node.engine.attached[0].infoHash, kHash);
    EXPECT_EQ(node.engine.attached[0].sender.sin_port, htons(peerOtherPort.port));

    // A reply for an entry that has its link is ignored entirely.
    Deliver(Reply(w, 0x6666), peer);
    EXPECT_FALSE(Answered(peer));
    EXPECT_EQ(node.transport.links.size(), 1u);

    // The other role: the peer asked, we answered, its answer opens our link, and we wait
    // for its handshake without answering again.
    Node b(5);
    ASSERT_TRUE(b.Open());
    b.engine.tasks[kHash] = kSize;
    b.endpoint.Dispatch(peer.Address(), udptest::Bytes(Request(42)), kUdpConnectRequestSize);
    ASSERT_TRUE(b.Settle());
    ASSERT_TRUE(peer.Receive(q));
    ASSERT_TRUE(ParseConnectReply(udptest::Bytes(q), q.size(), reply));
    const std::string answer = Reply(reply.senderId, 42);
    b.endpoint.Dispatch(peer.Address(), udptest::Bytes(answer), answer.size());
    ASSERT_TRUE(b.Settle());
    EXPECT_EQ(b.transport.links.size(), 1u);
    EXPECT_TRUE(b.engine.attached.empty());
    EXPECT_FALSE(peer.HasDatagram());
}

TEST_F(UdpEndpointTest, PackagesReachTheirLinkAndFollowThePeersPort) {
    node.endpoint.SendConnectRequest(udptest::Dotted(peer.address), peer.port, kHash, kSize);
    std::string p;
    ASSERT_TRUE(Answered(peer, &p));
    const uint64_t w = ReadUInt64BE(p.data() + 8);
    Deliver(Reply(w, 0x5555), peer);
    ASSERT_TRUE(Answered(peer));
    udptest::TestLink& link = *node.transport.links[0];
    link.record = true;

    udptest::Package package;
    package.connectionId = w;
    package.data = "hello";
    const std::string r = udptest::Encode(package);
    RawPeer moved(3);
    Deliver(r, moved);
    EXPECT_EQ(link.portChanges, (std::vector<uint16_t>{moved.port}));
    ASSERT_EQ(link.datagrams.size(), 1u);
    EXPECT_EQ(node.endpoint.GetLinkEntries()[0].address.sin_port, htons(moved.port));
    std::string address;
    uint16_t port = 0;
    ASSERT_TRUE(node.endpoint.GetLinkAddress(&link, address, port));
    EXPECT_EQ(address, "127.0.0.3");
    EXPECT_EQ(port, moved.port);

    // Not delivered: from another host, with another id, too short, traversal not wanted.
    RawPeer stranger(4);
    Deliver(r, stranger);
    package.connectionId = w + 1;
    Deliver(udptest::Encode(package), moved);
    Deliver(r.substr(0, 25), moved);
    node.engine.enableListeningUdp = -1;
    Deliver(r, moved);
    node.engine.enableListeningUdp = 1;
    EXPECT_EQ(link.datagrams.size(), 1u);
    EXPECT_EQ(link.portChanges.size(), 1u);

    // Our packages go to the peer's new port with the peer's id, and the send thread's
    // report finds the link again.
    link.toWrite = 10;
    link.Pump();
    std::string out;
    ASSERT_TRUE(Answered(moved, &out));
    udptest::Package sent;
    ASSERT_TRUE(udptest::Decode(udptest::Bytes(out), out.size(), sent));
    EXPECT_EQ(sent.connectionId, 0x5555u);
    EXPECT_EQ(sent.data.size(), 10u);
    EXPECT_EQ(link.sentNotices, 1);

    node.endpoint.Unregister(&link);
    EXPECT_TRUE(node.endpoint.GetLinkEntries().empty());
    EXPECT_FALSE(node.endpoint.GetLinkAddress(&link, address, port));
    Deliver(r, moved);
    EXPECT_EQ(link.datagrams.size(), 1u);
}

TEST_F(UdpEndpointTest, TrackerRepliesAreMatchedByIdAndSender) {
    TrackerSink sink;
    RawPeer tracker(4);
    ASSERT_TRUE(node.endpoint.SendTo(&sink, udptest::Dotted(tracker.address), tracker.port, 0x1234,
                                     "announce", 8));
    std::string d;
    ASSERT_TRUE(Answered(tracker, &d));
    EXPECT_EQ(d, "announce");
    ASSERT_EQ(sink.addresses.size(), 1u);  // told once, when the datagram has gone
    EXPECT_EQ(sink.addresses[0].sin_port, htons(tracker.port));
    EXPECT_EQ(node.transport.uploaded, 8u);

    RawPeer otherPort(4);
    Deliver(Tagged(0x1234), otherPort);  // right id, wrong sender
    Deliver(Tagged(0x9999), tracker);    // unknown id
    EXPECT_TRUE(sink.replies.empty());
    Deliver(Tagged(0x1234), tracker);
    EXPECT_EQ(sink.replies.size(), 1u);
    EXPECT_TRUE(node.endpoint.GetTransactions().empty());
    Deliver(Tagged(0x1234), tracker);  // delivered once only
    EXPECT_EQ(sink.replies.size(), 1u);
    EXPECT_EQ(sink.addresses.size(), 1u);

    // The registrations of a sink and what its timer hears.
    node.endpoint.SendTo(&sink, udptest::Dotted(tracker.address), tracker.port, 7, "a", 1);
    node.endpoint.SendTo(&sink, udptest::Dotted(tracker.address), tracker.port, 8, "b", 1);
    std::string address = "unchanged";
    uint16_t port = 0;
    EXPECT_TRUE(node.endpoint.GetLinkAddress(&sink, address, port));
    EXPECT_EQ(address, "unchanged");
    clock.Advance(1001);
    node.endpoint.OnTimer();
    EXPECT_EQ(sink.timers, 2);  // once per registration
    clock.Advance(1000);
    node.endpoint.OnTimer();
    EXPECT_EQ(sink.timers, 2);  // not more than once a second
    node.endpoint.Unregister(&sink);
    EXPECT_TRUE(node.endpoint.GetTransactions().empty());
    EXPECT_FALSE(node.endpoint.GetLinkAddress(&sink, address, port));
}

TEST_F(UdpEndpointTest, HostNamesAreResolvedByTheSendThread) {
    TrackerSink sink;
    RawPeer tracker(1);  // "localhost" names 127.0.0.1
    ASSERT_TRUE(node.endpoint.SendTo(&sink, "localhost", tracker.port, 0x42, "hi", 2));
    std::string d;
    ASSERT_TRUE(Answered(tracker, &d));
    EXPECT_EQ(d, "hi");
    ASSERT_EQ(sink.addresses.size(), 1u);
    EXPECT_EQ(sink.addresses[0].sin_addr.s_addr, Loopback(1));
    Deliver(Tagged(0x42), tracker);
    EXPECT_EQ(sink.replies.size(), 1u);

    // A reply that overtakes the send thread's report of where its request went is held
    // for a few rounds.
    const std::string reply = Tagged(0x43);
    ASSERT_TRUE(node.endpoint.SendTo(&sink, "localhost", tracker.port, 0x43, "x", 1));
    ASSERT_TRUE(tracker.Receive(d));
    Deliver(reply, tracker);
    EXPECT_EQ(sink.replies.size(), 1u);
    ASSERT_TRUE(node.Settle());
    EXPECT_EQ(sink.replies.size(), 2u);

    // A name that cannot be resolved: the transaction goes, the owner hears of it.
    ASSERT_TRUE(node.endpoint.SendTo(&sink, "", tracker.port, 0x44, "x", 1));
    ASSERT_TRUE(node.Settle());
    EXPECT_EQ(sink.failures, 1);
    EXPECT_TRUE(node.endpoint.GetTransactions().empty());
}

TEST_F(UdpEndpointTest, BadDatagramsNeitherBlockTheQueueNorStopTheDrain) {
    TrackerSink sink;
    RawPeer tracker(4);
    // A destination the kernel refuses outright is dropped, and the next one goes.
    node.endpoint.SendTo(nullptr, "255.255.255.255", 9, 0, "never", 5);
    node.endpoint.SendTo(&sink, udptest::Dotted(tracker.address), tracker.port, 0x77, "next", 4);
    std::string d;
    ASSERT_TRUE(Answered(tracker, &d));
    EXPECT_EQ(d, "next");
    EXPECT_EQ(node.transport.uploaded, 4u);  // only what was sent counts

    // An oversize and an empty datagram are taken off the socket; the one behind them
    // still arrives. An oversize reply to the transaction is dropped too, but its owner
    // hears of it (once, and only from the tracker's address); the transaction stays.
    RawPeer stranger(5);
    tracker.Send(std::string(9000, 'z'), node.Address());
    stranger.Send(Tagged(0x77, 9000), node.Address());
    tracker.Send(Tagged(0x77, 65507), node.Address());
    tracker.Send(std::string(), node.Address());
    tracker.Send(Tagged(0x77), node.Address());
    ASSERT_TRUE(udptest::WaitFor([&] { return !sink.replies.empty(); },
                                 [&] { node.endpoint.ProcessQueues(); }));
    EXPECT_EQ(sink.tooBig, 1);
    EXPECT_EQ(sink.replies[0], Tagged(0x77));
    EXPECT_EQ(node.transport.downloaded, 16u);
}

TEST_F(UdpEndpointTest, ATrackerReplyFillingTheBufferIsWhole) {
    struct Case {
        size_t size;
        bool taken;
    };
    const Case cases[] = {{8192, true}, {8193, false}};
    uint32_t id = 0x100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        TrackerSink sink;
        RawPeer tracker(4);
        ++id;
        node.endpoint.SendTo(&sink, udptest::Dotted(tracker.address), tracker.port, id, "a", 1);
        std::string d;
        ASSERT_TRUE(Answered(tracker, &d));
        tracker.Send(Tagged(id, c.size), node.Address());
        ASSERT_TRUE(udptest::WaitFor([&] { return !sink.replies.empty() || sink.tooBig > 0; },
                                     [&] { node.endpoint.ProcessQueues(); }));
        EXPECT_EQ(sink.tooBig, c.taken ? 0 : 1);
        ASSERT_EQ(sink.replies.size(), c.taken ? 1u : 0u);
        if (c.taken) {
            EXPECT_EQ(sink.replies[0], Tagged(id, c.size));
        }
        node.endpoint.Unregister(&sink);
    }
}

TEST_F(UdpEndpointTest, RelayNoticesGoToTheEngineWithTheirSender) {
    RawPeer tracker(4);
    node.engine.announceKey = 0x01020304;
    std::string notice = Tagged(0x01020304, 40);
    std::memcpy(notice.data() + 8, kHash.data(), kPeerIdSize);
    Deliver(notice, tracker);
    ASSERT_EQ(node.engine.relays.size(), 1u);
    EXPECT_EQ(node.engine.relays[0].infoHash, kHash);
    EXPECT_EQ(node.engine.relays[0].sender.sin_port, htons(tracker.port));
    EXPECT_EQ(node.engine.relays[0].data, notice);

    Deliver(notice.substr(0, 27), tracker);  // too short
    node.engine.enableListeningUdp = -1;
    Deliver(notice, tracker);
    node.engine.enableListeningUdp = 1;
    EXPECT_EQ(node.engine.relays.size(), 1u);

    // Notices from one source are rate-limited.
    for (int i = 0; i < 40; ++i) Deliver(notice, tracker);
    EXPECT_EQ(node.engine.relays.size(), 20u);

    // A negative key marks nothing: such datagrams are transaction replies.
    node.engine.announceKey = -1;
    TrackerSink sink;
    node.endpoint.SendTo(&sink, udptest::Dotted(tracker.address), tracker.port, 0xFFFFFFFFu, "q",
                         1);
    ASSERT_TRUE(node.Settle());
    Deliver(Tagged(0xFFFFFFFFu), tracker);
    EXPECT_EQ(sink.replies.size(), 1u);
    EXPECT_EQ(node.engine.relays.size(), 20u);
}

TEST_F(UdpEndpointTest, SilentEntriesWithoutALinkAreSweptAfterTenMinutes) {
    node.endpoint.SendConnectRequest(udptest::Dotted(peer.address), peer.port, kHash, kSize);
    std::string p;
    ASSERT_TRUE(Answered(peer, &p));
    // A second request whose exchange completes: its entry has a link and stays.
    node.endpoint.SendConnectRequest(udptest::Dotted(peer.address), peer.port, kHash, kSize);
    ASSERT_TRUE(Answered(peer, &p));
    Deliver(Reply(ReadUInt64BE(p.data() + 8), 0x5555), peer);
    ASSERT_EQ(node.endpoint.GetLinkEntries().size(), 2u);

    clock.Advance(600999);
    node.endpoint.PurgeStaleEntries();
    EXPECT_EQ(node.endpoint.GetLinkEntries().size(), 2u);  // 600 whole seconds: kept
    clock.Advance(1);
    node.endpoint.PurgeStaleEntries();
    ASSERT_EQ(node.endpoint.GetLinkEntries().size(), 1u);
    EXPECT_NE(node.endpoint.GetLinkEntries()[0].sink, nullptr);
}

TEST_F(UdpEndpointTest, SendConnectRequestTakesOnlyDottedAddresses) {
    node.endpoint.SendConnectRequest("localhost", peer.port, kHash, kSize);
    node.endpoint.SendConnectRequest("127.1", peer.port, kHash, kSize);
    EXPECT_TRUE(node.endpoint.GetLinkEntries().empty());
    EXPECT_FALSE(Answered(peer));
}

}  // namespace
