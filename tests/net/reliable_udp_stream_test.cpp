#include "net/reliable_udp_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>

#include "platform/clock.h"
#include "udp_test_support.h"

namespace {

using udptest::Bytes;
using udptest::Encode;
using udptest::Package;

constexpr uint64_t kPeerConnectionId = 0x1122334455667788ull;
constexpr uint32_t kWindow = 1048576;

// A link around one stream: it owns the buffers and ticks the stream works on, sends
// every package it is asked for (unless told not to) and records what the stream reports.
class StreamHost : public IReliableUdpStreamHost {
public:
    ReceiveBuffer receive;
    std::vector<char> send;
    uint32_t lastSend = 0;
    uint32_t lastReceive = 0;
    CReliableUdpStream stream{*this, {receive, send, lastSend, lastReceive}};

    bool connected = true;
    bool canSend = true;
    std::vector<std::vector<uint8_t>> out;
    uint64_t acknowledged = 0;
    int headAcks = 0;
    std::vector<uint32_t> receivedCalls;
    std::function<void(std::vector<uint8_t>)> wire;  // where packages go, when set

    void SendStreamPackage(CReliableUdpStream& s, size_t index, const char* data) override {
        if (!canSend) return;
        std::vector<uint8_t> package;
        if (!s.BuildPackage(kPeerConnectionId, index, data, package)) return;
        if (wire)
            wire(std::move(package));
        else
            out.push_back(std::move(package));
    }
    void OnStreamAcknowledged(uint32_t bytes) override { acknowledged += bytes; }
    void OnStreamHeadAcknowledged() override { ++headAcks; }
    void OnStreamReceived(uint32_t bytes) override { receivedCalls.push_back(bytes); }
    bool IsStreamConnected() const override { return connected; }
    // The room the test gives, spent by first acknowledgements; stored bytes counted.
    int64_t AcknowledgementRoom() override { return room; }
    void OnStreamAcknowledging(uint32_t bytes) override {
        room -= bytes;
        firstAcknowledged += bytes;
    }
    void OnStreamStored(uint32_t bytes) override { stored += bytes; }
    int64_t room = INT64_MAX;
    uint64_t firstAcknowledged = 0;
    uint64_t stored = 0;

    void Feed(const std::string& bytes, uint32_t window = kWindow) {
        stream.OnDatagram(Bytes(bytes), bytes.size(), window);
    }
    void Feed(const Package& p, uint32_t window = kWindow) { Feed(Encode(p), window); }
    // A data segment of the pattern at a position, nothing else.
    void FeedSegment(uint64_t position, size_t length, uint32_t window = kWindow) {
        Package p;
        p.position = position;
        p.data = udptest::Pattern(1, position, length);
        Feed(p, window);
    }
    Package LastSent() {
        Package p;
        EXPECT_FALSE(out.empty());
        if (!out.empty()) {
            EXPECT_TRUE(udptest::Decode(out.back(), p));
        }
        return p;
    }
    // Queues bytes and sends them as segments.
    bool Write(size_t length, uint32_t sendChunk = 262144) {
        std::string bytes = udptest::Pattern(2, stream.GetSendBase() + send.size(), length);
        send.insert(send.end(), bytes.begin(), bytes.end());
        return stream.SendPackages(sendChunk);
    }
};

class ReliableUdpStreamTest : public ::testing::Test {
protected:
    void SetUp() override { platform::SetClock(&clock); }
    void TearDown() override { platform::SetClock(nullptr); }
    platform::CFakeClock clock{500000};
    StreamHost host;
};

TEST_F(ReliableUdpStreamTest, SegmentsGoOutInKilobytePiecesAndBlockPastTheSendChunk) {
    EXPECT_FALSE(host.Write(2500, 4096));
    ASSERT_EQ(host.out.size(), 3u);
    Package p = host.LastSent();
    EXPECT_EQ(p.connectionId, kPeerConnectionId);
    EXPECT_EQ(p.position, 2048u);
    EXPECT_EQ(p.data, udptest::Pattern(2, 2048, 452));
    // With nothing received the only request says where received data ends.
    EXPECT_TRUE(p.acks.empty());
    ASSERT_EQ(p.requests.size(), 1u);
    EXPECT_EQ(p.requests[0], std::make_pair(uint64_t(0), uint16_t(0)));
    ASSERT_EQ(host.stream.GetInFlight().size(), 3u);
    EXPECT_EQ(host.stream.GetInFlight()[1].position, 1024u);
    EXPECT_EQ(host.stream.GetInFlight()[1].resendTimeout, 3000u);
    EXPECT_EQ(host.lastSend, clock.TickCount());

    EXPECT_TRUE(host.Write(2000, 4096));  // 4500 unacknowledged bytes > 4096
}

TEST_F(ReliableUdpStreamTest, AcknowledgementsReleaseBytesAndOnlyTheHeadUnblocks) {
    host.Write(3072);
    // Acknowledging later segments reports their bytes but does not unblock.
    Package ack;
    ack.acks = {2048, 1024};
    host.Feed(ack);
    EXPECT_EQ(host.acknowledged, 2048u);
    EXPECT_EQ(host.headAcks, 0);
    host.stream.EraseAcknowledged();  // the head is still in flight: nothing to erase
    EXPECT_EQ(host.send.size(), 3072u);

    clock.Advance(2500);
    ack.acks = {0, 0};  // a repeat in the same list counts once
    host.Feed(ack);
    EXPECT_EQ(host.acknowledged, 3072u);
    EXPECT_EQ(host.headAcks, 1);
    EXPECT_TRUE(host.stream.GetInFlight().empty());
    host.stream.EraseAcknowledged();
    EXPECT_TRUE(host.send.empty());
    EXPECT_EQ(host.stream.GetSendBase(), 3072u);
    EXPECT_EQ(host.stream.GetSentCount(), 0u);
    // Each acknowledged position is confirmed once, in the next package.
    EXPECT_EQ(host.stream.GetAcksToConfirm(), (std::deque<uint64_t>{2048, 1024, 0}));
    EXPECT_EQ(host.stream.GetRttSamples(), (std::deque<uint16_t>{0, 0, 2}));
    host.Write(10);
    EXPECT_EQ(host.LastSent().confirmations, (std::vector<uint64_t>{2048, 1024, 0}));
    EXPECT_TRUE(host.stream.GetAcksToConfirm().empty());
    host.Write(10);
    EXPECT_TRUE(host.LastSent().confirmations.empty());
}

TEST_F(ReliableUdpStreamTest, AcknowledgementsAreConfirmedOnlyForBytesThatWereSent) {
    host.Write(1024);
    Package ack;
    ack.acks = {1024, 5000, 0xFFFFFFFFFFFFull, 0};
    host.Feed(ack);
    EXPECT_EQ(host.stream.GetAcksToConfirm(), (std::deque<uint64_t>{0}));
    host.Write(10);
    EXPECT_EQ(host.LastSent().confirmations, (std::vector<uint64_t>{0}));
    // The peer acknowledges again (our confirmation was lost): it is confirmed again.
    ack.acks = {0};
    host.Feed(ack);
    host.Feed(ack);
    EXPECT_EQ(host.stream.GetAcksToConfirm(), (std::deque<uint64_t>{0}));

    // The queue of confirmations a peer can make us hold is capped. Nothing goes out
    // meanwhile, so none is used up; each round acknowledges every segment in flight,
    // which opens the send window for the next.
    host.canSend = false;
    host.Write(size_t(CReliableUdpStream::kMaxAcksToConfirm + 100) * 1024, UINT32_MAX);
    for (int round = 0; round < 20 && !host.stream.GetInFlight().empty(); ++round) {
        Package many;
        for (const InFlightPackage& p : host.stream.GetInFlight()) {
            many.acks.push_back(p.position);
            if (many.acks.size() == 1000) {
                host.Feed(many);
                many.acks.clear();
            }
        }
        host.Feed(many);
        host.stream.EraseAcknowledged();
        host.stream.SendPackages(UINT32_MAX);
    }
    EXPECT_TRUE(host.send.empty());  // all of it sent and acknowledged
    EXPECT_EQ(host.stream.GetAcksToConfirm().size(), CReliableUdpStream::kMaxAcksToConfirm);
}

TEST_F(ReliableUdpStreamTest, SendWindowFollowsWhatThePeerAcknowledges) {
    constexpr uint32_t kMin = CReliableUdpStream::kMinSendWindow;
    // A fresh stream keeps the least window unacknowledged and counts as blocked
    // while more waits.
    EXPECT_TRUE(host.Write(200 * 1024));
    EXPECT_EQ(host.stream.GetSentCount(), kMin);
    auto acknowledgeAll = [&] {
        Package ack;
        for (const InFlightPackage& p : host.stream.GetInFlight()) ack.acks.push_back(p.position);
        host.Feed(ack);
        host.stream.EraseAcknowledged();
    };
    // A fast peer: every round trip acknowledges the whole window, which doubles.
    acknowledgeAll();
    EXPECT_EQ(host.stream.GetSendWindow(), kMin);
    EXPECT_TRUE(host.stream.SendPackages(262144));
    acknowledgeAll();
    EXPECT_EQ(host.stream.GetSendWindow(), 2 * kMin);
    EXPECT_TRUE(host.stream.SendPackages(262144));
    EXPECT_EQ(host.stream.GetSentCount(), 2 * kMin);
    acknowledgeAll();
    EXPECT_EQ(host.stream.GetSendWindow(), 4 * kMin);
    // Nothing acknowledged since: the window shrinks with the second sliding past.
    clock.Advance(1500);
    EXPECT_EQ(host.stream.GetSendWindow(), 2 * kMin);
    clock.Advance(250);
    EXPECT_EQ(host.stream.GetSendWindow(), kMin);
    clock.Advance(200);
    EXPECT_EQ(host.stream.GetSendWindow(), kMin);
    EXPECT_TRUE(host.stream.SendPackages(262144));
    EXPECT_EQ(host.stream.GetSentCount(), kMin);
    EXPECT_TRUE(host.stream.IsConsistent());
}

TEST_F(ReliableUdpStreamTest, OutOfOrderSegmentsAreReportedOnceContiguous) {
    host.FeedSegment(1024, 1024);
    EXPECT_TRUE(host.receivedCalls.empty());
    EXPECT_EQ(host.stream.GetInOrderCount(), 0u);
    EXPECT_EQ(host.lastReceive, clock.TickCount());
    host.FeedSegment(0, 1024);
    EXPECT_EQ(host.receivedCalls, (std::vector<uint32_t>{2048}));
    EXPECT_EQ(host.stream.GetInOrderCount(), 2048u);
    EXPECT_EQ(std::string(host.receive.begin(), host.receive.end()), udptest::Pattern(1, 0, 2048));

    host.stream.ConsumeReceived(1000);
    EXPECT_EQ(host.stream.GetReceiveBase(), 1000u);
    EXPECT_EQ(host.stream.GetInOrderCount(), 1048u);
    host.FeedSegment(2048, 10);
    EXPECT_EQ(host.receivedCalls.back(), 10u);
    EXPECT_EQ(std::string(host.receive.begin(), host.receive.end()),
              udptest::Pattern(1, 1000, 1058));
}

TEST_F(ReliableUdpStreamTest, SegmentsOutsideTheWindowOrOverlappingAreDropped) {
    struct Case {
        const char* name;
        uint64_t position;
        size_t length;
        bool kept;
    } cases[] = {
        {"starts exactly at the window's end", 4096, 100, true},
        {"starts one byte beyond the window", 4097, 100, false},
        {"repeats a held segment", 2000, 100, false},
        {"overlaps a held segment by one byte", 1901, 100, false},
        {"ends where a held segment starts", 1900, 100, true},
        {"starts where a held segment ends", 2100, 100, true},
        {"lies before the in-order point", 0, 100, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StreamHost h;
        h.FeedSegment(0, 100);     // in order: receive base 0, in-order count 100
        h.FeedSegment(2000, 100);  // held out of order
        const size_t before = h.stream.GetReceived().size();
        h.FeedSegment(c.position, c.length, 4096);
        EXPECT_EQ(h.stream.GetReceived().size(), before + (c.kept ? 1 : 0));
        EXPECT_EQ(h.stream.GetInOrderCount(), 100u);
    }
}

TEST_F(ReliableUdpStreamTest, DamagedPackagesTakeEffectUpToTheFirstBadSection) {
    host.Write(2048);
    const std::string full = [] {
        Package p;
        p.acks = {0};
        p.requests = {{1024, 0}};
        p.position = 0;
        p.data = udptest::Pattern(1, 0, 10);
        return Encode(p);
    }();
    ASSERT_EQ(Encode(Package{}).size(), 34u);  // the shortest package with a segment field

    struct Case {
        const char* name;
        std::string bytes;
        bool acknowledged;
        bool segmentRead;
    } cases[] = {
        {"shorter than 22 bytes", full.substr(0, 21), false, false},
        {"acknowledgement list cut short", full.substr(0, 27), false, false},
        {"requests missing", full.substr(0, 30), true, false},
        {"segment field cut short", full.substr(0, 43), true, false},
        {"segment data cut short", full.substr(0, full.size() - 1), true, false},
        {"whole", full, true, true},
    };
    Package oneAck;
    oneAck.acks = {0};
    std::string tooMany = Encode(oneAck);
    tooMany[28] = char(10001 >> 8);  // the confirmations' count
    tooMany[29] = char(10001 & 0xFF);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StreamHost h;
        h.Write(2048);
        h.Feed(c.bytes);
        EXPECT_EQ(h.acknowledged, c.acknowledged ? 1024u : 0u);
        EXPECT_EQ(h.stream.GetInOrderCount(), c.segmentRead ? 10u : 0u);
    }
    // A count of 10001 ends the reading at that list, after the acknowledgements took
    // effect.
    StreamHost h;
    h.Write(2048);
    h.Feed(tooMany);
    EXPECT_EQ(h.acknowledged, 1024u);
}

TEST_F(ReliableUdpStreamTest, TimedResendsAndKeepAlives) {
    host.Write(1024);
    ASSERT_EQ(host.out.size(), 1u);
    clock.Advance(2999);
    host.stream.OnTimer();
    EXPECT_EQ(host.out.size(), 1u);  // one millisecond short of the time-out
    clock.Advance(1);
    host.stream.OnTimer();
    ASSERT_EQ(host.out.size(), 2u);  // elapsed equals the time-out: sent again
    EXPECT_EQ(host.LastSent().data, udptest::Pattern(2, 0, 1024));
    EXPECT_EQ(host.stream.GetInFlight()[0].resendTimeout, 100000u);

    // Keep-alives: after more than 3000 ms of silence; after more than 700 ms only while
    // a received segment's acknowledgement has not been confirmed.
    struct Case {
        uint32_t idle;
        bool unconfirmed;
        bool keepAlive;
    } cases[] = {{3000, false, false},
                 {3001, false, true},
                 {700, true, false},
                 {701, true, true},
                 {2000, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.idle << " ms, unconfirmed " << c.unconfirmed);
        StreamHost h;
        if (c.unconfirmed) h.FeedSegment(0, 10);
        h.lastSend = clock.TickCount() - c.idle;
        h.stream.OnTimer();
        ASSERT_EQ(h.out.size(), c.keepAlive ? 1u : 0u);
        if (!c.keepAlive) continue;
        Package p = h.LastSent();
        EXPECT_TRUE(p.data.empty());
        EXPECT_GT(p.position, 0u);  // the keep-alive number
        EXPECT_EQ(p.acks.size(), c.unconfirmed ? 1u : 0u);
        EXPECT_TRUE(h.stream.GetInFlight().empty());
        EXPECT_EQ(h.lastSend, clock.TickCount());
    }
}

TEST_F(ReliableUdpStreamTest, RequestsHastenResendsOnlyOfSegmentsSentAnRtoAgo) {
    host.Write(3072);
    Package request;
    request.requests = {{1024, 1024}};
    clock.Advance(2999);
    host.Feed(request);  // sooner than one RTO after the send: unchanged
    EXPECT_EQ(host.stream.GetInFlight()[1].resendTimeout, 3000u);
    clock.Advance(1);
    host.Feed(request);
    EXPECT_EQ(host.stream.GetInFlight()[0].resendTimeout, 3000u);
    EXPECT_EQ(host.stream.GetInFlight()[1].resendTimeout, 1000u);
    EXPECT_EQ(host.stream.GetInFlight()[2].resendTimeout, 3000u);

    // A position request marks the segment it falls in (past its start) and the first
    // one from there on.
    request.requests = {{2100, 0}};
    host.Feed(request);
    EXPECT_EQ(host.stream.GetInFlight()[2].resendTimeout, 1000u);
    StreamHost h;
    h.Write(3072);
    clock.Advance(3000);
    request.requests = {{1024, 0}};
    h.Feed(request);
    EXPECT_EQ(h.stream.GetInFlight()[0].resendTimeout, 3000u);
    EXPECT_EQ(h.stream.GetInFlight()[1].resendTimeout, 1000u);
}

// A gap the peer asks for whose segment went out before one the peer acknowledged was
// lost: it goes again at once, without waiting for a time-out, and once only until
// something sent after the new copy is acknowledged. Where the peer's data ends is no
// such proof.
TEST_F(ReliableUdpStreamTest, RequestedGapsBehindAcknowledgedSegmentsGoAgainAtOnce) {
    host.Write(4096);  // segments 0, 1024, 2048, 3072
    ASSERT_EQ(host.out.size(), 4u);
    Package p;
    p.acks = {1024, 3072};
    p.requests = {{0, 1024}, {2048, 1024}, {4096, 0}};
    host.Feed(p);
    ASSERT_EQ(host.out.size(), 6u);
    Package first, second;
    ASSERT_TRUE(udptest::Decode(host.out[4], first));
    ASSERT_TRUE(udptest::Decode(host.out[5], second));
    EXPECT_EQ(first.position, 0u);
    EXPECT_EQ(second.position, 2048u);
    EXPECT_EQ(first.data, udptest::Pattern(2, 0, 1024));
    // The same request again, nothing newer acknowledged: no second copy.
    p.acks = {};
    host.Feed(p);
    EXPECT_EQ(host.out.size(), 6u);
    // Something sent after the copies arrives while 2048 is still asked for: it was lost
    // again.
    host.Write(1024);  // segment 4096
    ASSERT_EQ(host.out.size(), 7u);
    p.acks = {4096, 0};
    p.requests = {{2048, 1024}, {5120, 0}};
    host.Feed(p);
    ASSERT_EQ(host.out.size(), 8u);
    EXPECT_EQ(host.LastSent().position, 2048u);

    // Only the end of the peer's data: marked for the timer, not sent at once.
    StreamHost h;
    h.Write(2048);
    Package tail;
    tail.acks = {1024};
    tail.requests = {{0, 0}};
    h.Feed(tail);
    EXPECT_EQ(h.out.size(), 2u);
}

// Received segments are acknowledged in the round they arrive, each listed once; one
// whose acknowledgement stays unconfirmed is listed again after a while, and nothing is
// sent for segments whose acknowledgements were confirmed.
TEST_F(ReliableUdpStreamTest, EveryRoundAcknowledgesNewSegmentsAndRepeatsUnconfirmedOnes) {
    host.stream.FlushAcknowledgements();
    EXPECT_TRUE(host.out.empty());
    host.FeedSegment(0, 100);
    host.FeedSegment(200, 100);
    EXPECT_TRUE(host.out.empty());  // fewer than a batch: they wait for the round's end
    host.stream.FlushAcknowledgements();
    ASSERT_EQ(host.out.size(), 1u);
    EXPECT_EQ(host.LastSent().acks, (std::vector<uint64_t>{0, 200}));
    EXPECT_TRUE(host.LastSent().data.empty());
    host.stream.FlushAcknowledgements();
    EXPECT_EQ(host.out.size(), 1u);

    Package confirm;
    confirm.confirmations = {200};
    host.Feed(confirm);
    clock.Advance(CReliableUdpStream::kReAckMs);
    host.stream.FlushAcknowledgements();
    ASSERT_EQ(host.out.size(), 2u);
    EXPECT_EQ(host.LastSent().acks, (std::vector<uint64_t>{0}));
    confirm.confirmations = {0};
    host.Feed(confirm);
    clock.Advance(CReliableUdpStream::kReAckMs);
    host.stream.FlushAcknowledgements();
    EXPECT_EQ(host.out.size(), 2u);
    EXPECT_TRUE(host.stream.IsConsistent());

    // A full batch is acknowledged at once, mid-round.
    for (uint32_t i = 0; i < CReliableUdpStream::kAckBatch; ++i) host.FeedSegment(1000 + i, 1);
    ASSERT_EQ(host.out.size(), 3u);
    EXPECT_EQ(host.LastSent().acks.size(), CReliableUdpStream::kAckBatch);
    EXPECT_TRUE(host.stream.IsConsistent());
}

TEST_F(ReliableUdpStreamTest, FirstAcknowledgementsGoOutAsTheRoomAllows) {
    // Over the download limit the segments are kept and read, but no
    // package lists them: not a round's, not a full batch's, not one going
    // out with data. The sender, which keeps only a send chunk in flight,
    // pauses instead of sending on.
    host.room = 0;
    for (uint32_t i = 0; i < CReliableUdpStream::kAckBatch; ++i) host.FeedSegment(i * 10, 10);
    // A copy of a segment held is not stored again.
    host.FeedSegment(0, 10);
    EXPECT_EQ(host.stored, CReliableUdpStream::kAckBatch * 10);
    host.stream.FlushAcknowledgements();
    EXPECT_TRUE(host.out.empty());
    host.Write(100);
    ASSERT_EQ(host.out.size(), 1u);
    EXPECT_TRUE(host.LastSent().acks.empty());
    EXPECT_EQ(host.stream.GetInOrderCount(), CReliableUdpStream::kAckBatch * 10);

    // Room for 25 bytes: the first three segments in order (the last one may
    // pass the room), not all of them at once.
    host.room = 25;
    host.stream.FlushAcknowledgements();
    ASSERT_EQ(host.out.size(), 2u);
    EXPECT_EQ(host.LastSent().acks, (std::vector<uint64_t>{0, 10, 20}));
    EXPECT_EQ(host.firstAcknowledged, 30u);
    EXPECT_EQ(host.room, -5);
    // Spent: nothing more goes, not even an empty package; listed ones that
    // wait for their confirmation are listed again all the same.
    host.stream.FlushAcknowledgements();
    EXPECT_EQ(host.out.size(), 2u);
    clock.Advance(CReliableUdpStream::kReAckMs);
    host.stream.FlushAcknowledgements();
    ASSERT_EQ(host.out.size(), 3u);
    EXPECT_EQ(host.LastSent().acks, (std::vector<uint64_t>{0, 10, 20}));
    EXPECT_EQ(host.firstAcknowledged, 30u);

    // Room again: the next round lists the rest.
    host.room = INT64_MAX;
    host.stream.FlushAcknowledgements();
    ASSERT_EQ(host.out.size(), 4u);
    EXPECT_EQ(host.LastSent().acks.size(), CReliableUdpStream::kAckBatch - 3);
    EXPECT_EQ(host.firstAcknowledged, CReliableUdpStream::kAckBatch * 10);
    EXPECT_TRUE(host.stream.IsConsistent());
}

TEST_F(ReliableUdpStreamTest, GapsAreRequestedInPiecesOfAtMost65535Bytes) {
    host.FeedSegment(0, 100);
    host.FeedSegment(100 + 70000, 50);
    host.FeedSegment(100 + 70000 + 50 + 10, 5);
    host.canSend = true;
    host.Write(1);
    Package p = host.LastSent();
    using R = std::pair<uint64_t, uint16_t>;
    EXPECT_EQ(
        p.requests,
        (std::vector<R>{{100, 65535}, {100 + 65535, 70000 - 65535}, {70150, 10}, {70165, 0}}));
    // Every held segment is acknowledged until confirmed.
    EXPECT_EQ(p.acks, (std::vector<uint64_t>{0, 70100, 70160}));
    Package confirm;
    confirm.confirmations = {70100, 0, 12345};
    host.Feed(confirm);
    // Listed acknowledgements are not repeated in every package: an unconfirmed one
    // comes again only after a while.
    host.Write(1);
    EXPECT_TRUE(host.LastSent().acks.empty());
    clock.Advance(CReliableUdpStream::kReAckMs);
    host.Write(1);
    EXPECT_EQ(host.LastSent().acks, (std::vector<uint64_t>{70160}));
}

TEST_F(ReliableUdpStreamTest, ListsStopAtTheBudget) {
    // Many unconfirmed segments: the acknowledgement list stops once the package passes
    // 1200 bytes with the segment counted, the other lists still get their entries.
    host.canSend = false;  // no acknowledgement package goes out meanwhile
    for (uint64_t i = 0; i < 400; ++i) host.FeedSegment(i * 2, 1);
    host.canSend = true;
    host.Write(500);
    Package p = host.LastSent();
    // Part of the budget stays for the gap requests, so that one package asks for many
    // gaps, not just the first.
    const size_t reserve = std::min<size_t>(CReliableUdpStream::kRequestReserve,
                                            (CReliableUdpStream::kListBudget - 500) / 2);
    const size_t listBytes = 22 + 6 * p.acks.size();
    EXPECT_GT(listBytes + 500 + reserve, CReliableUdpStream::kListBudget);
    EXPECT_LE(listBytes + 500 + reserve - 6, CReliableUdpStream::kListBudget);
    // Then the requests spend the rest: gaps in order, then where that walk ended.
    ASSERT_GT(p.requests.size(), 20u);
    const size_t requestBytes = 8 * p.requests.size();
    EXPECT_LE(listBytes + requestBytes + 500 - 16, CReliableUdpStream::kListBudget);
    for (size_t i = 0; i + 1 < p.requests.size(); ++i)
        EXPECT_EQ(p.requests[i], (std::pair<uint64_t, uint16_t>{2 * i + 1, 1}));
    EXPECT_EQ(p.requests.back(), (std::pair<uint64_t, uint16_t>{2 * p.requests.size() - 1, 0}));
    EXPECT_LT(host.out.back().size(), CReliableUdpStream::kMaxPackageSize);
}

TEST_F(ReliableUdpStreamTest, ReceivedSegmentsAreCappedWithoutStallingTheStream) {
    // A peer that never confirms fills the queue with held segments: beyond the cap new
    // ones are dropped rather than held.
    const size_t cap = CReliableUdpStream::kMaxReceivedPackages;
    for (uint64_t i = 0; i < cap + 10; ++i) host.FeedSegment(1 + i * 2, 1);
    EXPECT_EQ(host.stream.GetReceived().size(), cap);

    // Confirmed segments before the in-order point make room again.
    StreamHost h;
    for (uint64_t i = 0; i < cap; ++i) h.FeedSegment(i, 1);
    ASSERT_EQ(h.stream.GetInOrderCount(), cap);
    ASSERT_EQ(h.stream.GetReceived().size(), cap);  // none confirmed yet
    h.FeedSegment(cap, 1);
    EXPECT_EQ(h.stream.GetInOrderCount(), cap);  // dropped: the queue is full
    Package confirm;
    for (uint64_t i = 0; i < cap; i += 8000) {
        confirm.confirmations.clear();
        for (uint64_t j = i; j < std::min<uint64_t>(i + 8000, cap); ++j)
            confirm.confirmations.push_back(j);
        h.Feed(confirm);
    }
    h.FeedSegment(cap, 1);
    EXPECT_EQ(h.stream.GetInOrderCount(), cap + 1);
    EXPECT_LT(h.stream.GetReceived().size(), 10u);
}

TEST_F(ReliableUdpStreamTest, RtoFollowsTheRoundTripSamples) {
    EXPECT_EQ(host.stream.GetRto(), 3000u);
    struct Case {
        uint32_t roundTripMs;
        uint32_t rto;
    } cases[] = {{0, 3000}, {1500, 3000}, {10000, 16000}, {4000, 8000}};
    for (const Case& c : cases) {
        StreamHost h;
        h.Write(1024);
        clock.Advance(c.roundTripMs);
        Package ack;
        ack.acks = {0};
        h.Feed(ack);
        EXPECT_EQ(h.stream.GetRto(), c.rto) << c.roundTripMs;
    }
}

TEST_F(ReliableUdpStreamTest, SentNoticeRestampsTheSegment) {
    host.Write(2048);
    clock.Advance(400);
    host.stream.OnDatagramSent(1024, 1024);
    host.stream.OnDatagramSent(0, 10);  // wrong length: not this segment
    EXPECT_EQ(host.stream.GetInFlight()[0].sendTick, clock.TickCount() - 400);
    EXPECT_EQ(host.stream.GetInFlight()[1].sendTick, clock.TickCount());
}

TEST_F(ReliableUdpStreamTest, AnEndedLinkStopsReadingAndSendsNothing) {
    host.Write(1024);
    host.connected = false;  // as if OnSent had ended the link
    Package p;
    p.acks = {0};
    p.position = 0;
    p.data = "abc";
    host.Feed(p);
    EXPECT_EQ(host.acknowledged, 1024u);
    EXPECT_EQ(host.stream.GetInOrderCount(), 0u);
    // The link frees its buffers when it ends: a due resend finds nothing to send.
    host.Write(1024);
    std::vector<char>().swap(host.send);
    const size_t sent = host.out.size();
    clock.Advance(5000);
    host.stream.OnTimer();
    EXPECT_EQ(host.out.size(), sent + 1);  // only the keep-alive
    EXPECT_TRUE(host.LastSent().data.empty());
}

// Two streams move a megabyte each way through a channel that drops, duplicates and
// reorders; both sides must read exactly the bytes the other wrote.
TEST_F(ReliableUdpStreamTest, TwoStreamsCarryBytesIntactThroughALossyChannel) {
    struct Case {
        uint64_t seed;
        udptest::Faults faults;
    } cases[] = {{1, {0, 0, 0}}, {2, {3, 3, 5}}, {3, {10, 5, 10}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seed);
        udptest::CStreamPeer a(100 + c.seed, 200 + c.seed), b(200 + c.seed, 100 + c.seed);
        using Datagram = std::vector<uint8_t>;
        udptest::CLossyChannel<Datagram> toB(c.seed, c.faults), toA(c.seed + 50, c.faults);
        std::deque<Datagram> inboxA, inboxB;
        auto wire = [](udptest::CLossyChannel<Datagram>& channel, std::deque<Datagram>& inbox) {
            return [&channel, &inbox](CReliableUdpStream& s, size_t index, const char* data) {
                Datagram d;
                if (!s.BuildPackage(kPeerConnectionId, index, data, d)) return;
                for (auto& x : channel.Pass(std::move(d))) inbox.push_back(std::move(x));
            };
        };
        a.sendPackage = wire(toB, inboxB);
        b.sendPackage = wire(toA, inboxA);
        a.toWrite = 1 << 20;
        b.toWrite = 1 << 20;
        a.Pump();
        b.Pump();
        int steps = 0;
        for (; steps < 20000; ++steps) {
            if (a.HasRead(b) && b.HasRead(a)) break;
            clock.Advance(100);
            for (auto* box : {&inboxA, &inboxB}) {
                udptest::CStreamPeer& to = box == &inboxA ? a : b;
                std::deque<Datagram> now;
                now.swap(*box);
                for (auto& d : now) to.stream.OnDatagram(d.data(), d.size(), to.window);
            }
            if (steps % 10 == 0) {
                for (auto& d : toA.Flush()) inboxA.push_back(std::move(d));
                for (auto& d : toB.Flush()) inboxB.push_back(std::move(d));
                a.stream.OnTimer();
                b.stream.OnTimer();
            }
            a.Pump();
            b.Pump();
        }
        EXPECT_FALSE(a.corrupt);
        EXPECT_FALSE(b.corrupt);
        EXPECT_TRUE(a.HasRead(b));
        EXPECT_TRUE(b.HasRead(a));
        EXPECT_LT(steps, 20000);
    }
}

}  // namespace
