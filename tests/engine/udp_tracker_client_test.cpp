/*
 * Plays the tracker for the UDP client: a fake transport records outgoing datagrams, and the tests
 * hand crafted replies back to the client. Most tests begin with Connect, which leaves the
 * announce as the last recorded datagram; its transaction id must go into the replies that follow.
 * Effects are then read from the tier, the task and the environment, while a fake clock decides
 * when connection ids and keep-alives age.
 */
#include "engine/udp_tracker_client.h"

#include <gtest/gtest.h>

#include "core/encoding.h"
#include "tests/engine/tracker_fakes.h"

namespace {

struct Sent {
    std::string host;
    uint16_t port;
    uint32_t transactionId;
    std::string datagram;
};

class FakeTransport : public IUdpTrackerTransport {
public:
    // The client owns the transport, so the record is kept outside it, where the test can read it.
    explicit FakeTransport(std::vector<Sent>& sent) : m_sent(sent) {}
    void Send(const std::string& host, uint16_t port, uint32_t id,
              const std::string& datagram) override {
        m_sent.push_back({host, port, id, datagram});
    }
    void Leave() override {}
    void SendConnectRequest(uint32_t, uint16_t port, const std::string&, int64_t) override {
        // Only the port is kept from a connect request; the fixed host text marks the entry as
        // one.
        m_sent.push_back({"connect-request", port, 0, ""});
    }

private:
    std::vector<Sent>& m_sent;
};

uint32_t Action(const std::string& d) {
    // Requests start with the 8-byte connection id, so the action sits at offset 8. Replies have
    // no such id and start with the action.
    return ReadUInt32BE(d.data() + 8);
}

std::string Reply(uint32_t action, uint32_t id, const std::string& rest) {
    return UInt32ToBEString(action) + UInt32ToBEString(id) + rest;
}

class UdpTrackerClientTest : public CTrackerFixture {
protected:
    UdpTrackerClientTest() {
        manager.AddUrl("udp://t.example:6969/announce", "", false, false);
        manager.ResetTiers();
        // Set by hand in place of a manager announce, so the client has a started event to report
        // without anything having been sent yet.
        manager.started = true;
        tier().event = kEventStarted;
        client = std::make_unique<CUdpTrackerClient>(tier(), std::make_unique<FakeTransport>(sent));
    }
    CTrackerTier& tier() { return *manager.GetTiers()[0]; }
    void Deliver(const std::string& d) {
        client->OnDatagram(reinterpret_cast<const uint8_t*>(d.data()), d.size());
    }
    // Connect and take the connect reply; the announce follows.
    void Connect(size_t replyLength = 16) {
        client->StartUdp(false);
        ASSERT_EQ(Action(sent.back().datagram), kUdpConnect);
        // The explicit lengths are needed because the literals contain zero bytes. The connection
        // id reads as 42. Action, transaction id and connection id make 16 bytes; a replyLength of
        // 22 adds all six bytes of address and port, and 16 adds none. A value below 16 would wrap
        // around in the subtraction.
        std::string rest = std::string("\x00\x00\x00\x00\x00\x00\x00\x2a", 8);
        rest += std::string("\x08\x08\x04\x04\x00\x00", 6).substr(0, replyLength - 16);
        Deliver(Reply(kUdpConnect, sent.back().transactionId, rest));
    }

    // The transport inside client writes to sent, and client is built on a tier of manager. Both
    // are declared before client, so they are destroyed after it.
    std::vector<Sent> sent;
    CTrackerManager manager{task};
    std::unique_ptr<CUdpTrackerClient> client;
};

TEST(UdpTrackerDatagrams, Layouts) {
    const std::string connect = BuildUdpConnect(0x01020304);
    // Eight bytes of fixed protocol id, then action 0, then the transaction id.
    EXPECT_EQ(HexEncode(connect), "00000417271019800000000001020304");
    UdpAnnounceFields f;
    f.connectionId = 7;
    f.transactionId = 9;
    f.infoHash = std::string(20, 'h');
    f.peerId = std::string(20, 'p');
    f.event = kEventStarted;
    f.key = 0x1234;
    f.numWant = 200;
    f.listenPort = 0x1AE1;
    f.traversal = true;
    const std::string a = BuildUdpAnnounce(f);
    // The standard announce is 98 bytes and ends with the port at offset 96; two more bytes follow
    // here, the first of which is checked below.
    ASSERT_EQ(a.size(), 100u);
    EXPECT_EQ(ReadUInt32BE(a.data() + 80), 2u);
    EXPECT_EQ(ReadUInt32BE(a.data() + 88), 0x1234u);
    EXPECT_EQ(ReadUInt32BE(a.data() + 92), 200u);
    EXPECT_EQ(static_cast<uint8_t>(a[96]), 0x1A);
    EXPECT_EQ(static_cast<uint8_t>(a[98]), 0x50);
    EXPECT_EQ(BuildUdpKeepAlive(1, 2).size(), 16u);
    EXPECT_EQ(BuildUdpRelayRequest(1, f.infoHash, f.peerId, 0, 0, 5).size(), 62u);
}

TEST_F(UdpTrackerClientTest, ConnectIdReusedForAtMostSixtySeconds) {
    Connect();
    EXPECT_EQ(client->connectionId, 42u);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(Action(sent[1].datagram), kUdpAnnounce);
    EXPECT_EQ(tier().GetStatus(), "Tracker Connected!");
    // At exactly 60 seconds the id is still used and an announce goes out directly; at 61 a new
    // connect has to come first.
    clock.Advance(60000);
    client->StartUdp(false);
    EXPECT_EQ(Action(sent.back().datagram), kUdpAnnounce);
    clock.Advance(1000);
    client->StartUdp(false);
    EXPECT_EQ(Action(sent.back().datagram), kUdpConnect);
}

TEST_F(UdpTrackerClientTest, TheConnectIdAgesOnTheTickWhenTheWallClockStepsBack) {
    Connect();
    // Measured on the wall clock the id would now have a negative age and look fresh for almost
    // another hour.
    clock.SetNow(clock.Now() - 3600);
    clock.Advance(61000);
    client->StartUdp(false);
    EXPECT_EQ(Action(sent.back().datagram), kUdpConnect);
}

TEST_F(UdpTrackerClientTest, ConnectReplyOf22BytesReportsAddress) {
    Connect(16);
    EXPECT_EQ(env.reportedIp, 0u);
    // Without this the id from the first Connect would still be fresh, StartUdp would send an
    // announce and the check inside Connect would fail.
    client->connectionId = 0;
    Connect(22);
    EXPECT_EQ(Ipv4ToString(env.reportedIp), "8.8.4.4");
}

TEST_F(UdpTrackerClientTest, AnnounceReplies) {
    Connect();
    const uint32_t id = sent.back().transactionId;
    // The interval of 900 seconds and two zero counts; with action and transaction id this makes
    // the 20 bytes that an announce reply needs at least.
    const std::string header = UInt32ToBEString(900) + std::string(8, '\0');
    Deliver(Reply(kUdpAnnounce, id ^ 1, header));
    EXPECT_EQ(tier().GetStatus(), "incorrect transaction_id, ignoring");
    Deliver(Reply(kUdpAnnounce, id, header.substr(0, 8)));  // 16 bytes: dropped
    EXPECT_FALSE(tier().hadOk);
    Deliver(Reply(kUdpAnnounce, id, header));
    EXPECT_TRUE(tier().hadOk);
    EXPECT_EQ(tier().GetStatus(), "Tracker returned 0 peers");
    EXPECT_EQ(tier().event, kEventNone);
    EXPECT_TRUE(tier().rotatePending);
    // The same transaction id is accepted a second time, so a good reply does not use it up. A
    // wide record has 8 bytes: address, port 0x1ae1 (6881) and a UDP port, here 0x0050 (80).
    Deliver(
        Reply(kUdpAnnounceWide, id, header + std::string("\x01\x02\x03\x04\x1a\xe1\x00\x50", 8)));
    ASSERT_EQ(task.added.size(), 1u);
    EXPECT_EQ(task.added[0].udpPort, 80);
    EXPECT_TRUE(client->wideRecords);
    EXPECT_TRUE(rules.helperNoticeSent);
}

// A reply cut inside a record keeps its whole records and its interval; the status
// says that the rest was left.
TEST_F(UdpTrackerClientTest, RepliesCutInsideARecordKeepTheirWholeRecords) {
    // The length is that of the whole datagram, 20 bytes of it header. For 1500 bytes, 1480 / 6
    // gives 246 records with 4 bytes left over, while 1480 / 8 gives exactly 185. At 25 bytes
    // there is no whole record, yet the reply still counts as a success.
    const struct {
        uint32_t action;
        size_t length;
        size_t peers;
        bool cut;
    } cases[] = {
        {kUdpAnnounce, 1500, 246, true},     {kUdpAnnounce, 1502, 247, false},
        {kUdpAnnounceWide, 1500, 185, false}, {kUdpAnnounceWide, 1502, 185, true},
        {kUdpAnnounce, 25, 0, true},          {kUdpAnnounceWide, 25, 0, true},
    };
    const std::string note = " (the reply was cut, its trailing bytes ignored)";
    Connect();
    const uint32_t id = sent.back().transactionId;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.action) + "/" + std::to_string(c.length));
        // Put back before each case, so that the checks below cannot pass on what an earlier reply
        // left behind.
        task.added.clear();
        tier().hadOk = false;
        tier().active = true;
        tier().event = kEventStarted;
        std::string rest = UInt32ToBEString(120) + std::string(8, '\0');
        // Records 10.0.x.y:(1000 + n), each address distinct so none is merged away.
        const size_t record = c.action == kUdpAnnounce ? 6 : 8;
        // The 8 stands for the action and transaction id that Reply puts in front of rest.
        for (size_t n = 0; 8 + rest.size() + record <= c.length; ++n) {
            rest += std::string("\x0a\x00", 2) + char(n >> 8) + char(n & 0xff);
            rest += char((1000 + n) >> 8);
            rest += char((1000 + n) & 0xff);
            if (record == 8) rest += std::string("\x00\x50", 2);
        }
        // Fills up with part of a record in the cut cases and changes nothing where the records
        // fit exactly.
        rest.resize(c.length - 8, '\x01');
        Deliver(Reply(c.action, id, rest));
        EXPECT_TRUE(tier().hadOk);
        EXPECT_EQ(tier().event, kEventNone);
        EXPECT_EQ(tier().GetSecondsToNextAnnounce(), 120);
        EXPECT_EQ(task.added.size(), c.peers);
        EXPECT_EQ(tier().GetStatus(), TrackerPeersStatus(c.peers) + (c.cut ? note : ""));
    }
}

TEST_F(UdpTrackerClientTest, ErrorReplyReconnectsOnceThenFailsTheUrl) {
    Connect();
    // An error in answer to the announce leads to a new connect and leaves the URL usable. The
    // next error answers that connect, and now the URL is given up and the tracker's text becomes
    // the status.
    Deliver(Reply(kUdpError, sent.back().transactionId, "bad id"));
    EXPECT_EQ(Action(sent.back().datagram), kUdpConnect);
    EXPECT_TRUE(tier().urls[0].usable);
    Deliver(Reply(kUdpError, sent.back().transactionId, "bad id"));
    EXPECT_FALSE(tier().urls[0].usable);
    EXPECT_EQ(tier().GetStatus(), "bad id");
}

TEST_F(UdpTrackerClientTest, KeepAliveOnlyForHelperTrackers) {
    env.traversal = true;
    Connect();
    const uint32_t id = sent.back().transactionId;
    const std::string header = UInt32ToBEString(900) + std::string(8, '\0');
    Deliver(Reply(kUdpAnnounce, id, header));
    clock.Advance(61000);
    EXPECT_FALSE(client->IsKeepAliveDue());
    // The wide reply is what makes this tracker a helper. Receiving it does not restart the
    // keep-alive time, which is why one is due at once.
    Deliver(Reply(kUdpAnnounceWide, id, header));
    EXPECT_TRUE(client->IsKeepAliveDue());  // last datagram 61 s ago
    client->StartUdp(true);                 // the id has aged; a keep-alive still goes out
    EXPECT_EQ(Action(sent.back().datagram), kUdpKeepAlive);
    EXPECT_FALSE(client->IsKeepAliveDue());
    clock.Advance(61000);
    EXPECT_TRUE(client->IsKeepAliveDue());
    env.traversal = false;
    EXPECT_FALSE(client->IsKeepAliveDue());
}

TEST_F(UdpTrackerClientTest, RelayNoticeNeedsOurKeyAndHash) {
    // Action, key, 20 bytes of info hash, address and port: 34 bytes. The notice is taken without
    // any connect before it.
    std::string notice = UInt32ToBEString(kUdpRelay) +
                         UInt32ToBEString(static_cast<uint32_t>(scheduler.GetAnnounceKey())) +
                         task.infoHash + std::string("\x01\x02\x03\x04\x1a\xe1", 6);
    std::string foreign = notice;
    // Offset 8 is the first byte of the info hash, so this notice names another torrent. The
    // 33-byte one below is a single byte short.
    foreign[8] ^= 1;
    Deliver(foreign);
    EXPECT_TRUE(sent.empty());
    Deliver(notice.substr(0, 33));
    EXPECT_TRUE(sent.empty());
    Deliver(notice);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].port, 0x1AE1);
}

TEST_F(UdpTrackerClientTest, SilentTrackerCountsConnectsAsFailures) {
    // Nothing is delivered, so each call finds no connection id and sends another connect. Eight
    // single counts and one double count make 10.
    for (int i = 0; i < 9; ++i) client->StartUdp(false);
    EXPECT_EQ(tier().failures, 10);  // the ninth counts twice
    EXPECT_TRUE(tier().rotatePending);
}

// The task announces its stop and folds its session counts right after; the
// announce that follows the connect reply, and the one handed over when the
// tier goes (the program's exit), still tell what the session moved.
TEST_F(UdpTrackerClientTest, StoppedReportsTheSessionAsItWasAtTheStop) {
    struct CapturedStop : IStopAnnounceRequest {
        bool Send(const std::string&) override { return true; }
        bool IsFinished() const override { return true; }
    };
    std::vector<std::string> handedOver;
    CTrackerScheduler::SetUdpStopRequestFactory([&](const std::string& announce) {
        handedOver.push_back(announce);
        return std::make_unique<CapturedStop>();
    });
    task.upload = 86556672;
    task.download = 4096;
    tier().hadOk = true;
    manager.Announce(kEventStopped);
    // Stands for the folding of the session counts. Both announces checked below must carry the
    // values from before this point.
    task.upload = 0;
    task.download = 0;
    Connect();
    const std::string& announce = sent.back().datagram;
    ASSERT_EQ(Action(announce), kUdpAnnounce);
    EXPECT_EQ(ReadUInt32BE(announce.data() + 80), uint32_t(kEventStopped));
    EXPECT_EQ(ReadUInt64BE(announce.data() + 56), 4096u);      // downloaded
    EXPECT_EQ(ReadUInt64BE(announce.data() + 72), 86556672u);  // uploaded
    // Destroying the client hands its stop announce to the scheduler; the flush then turns it into
    // a request through the factory.
    client.reset();
    CTrackerScheduler::FlushStopUrls();
    // The factory refers to a local vector and must not outlive this test. Requests already made
    // sit in static scheduler state and are dropped too, so that later tests do not count them.
    CTrackerScheduler::SetUdpStopRequestFactory(nullptr);
    CTrackerScheduler::DropStopRequests();
    ASSERT_EQ(handedOver.size(), 1u);
    EXPECT_EQ(ReadUInt64BE(handedOver[0].data() + 56), 4096u);
    EXPECT_EQ(ReadUInt64BE(handedOver[0].data() + 72), 86556672u);
}

}  // namespace
