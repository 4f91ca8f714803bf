// The peer object's lifecycle and its small decisions: counters on
// disconnect, pipeline size, upload cap and permission, choke application.
#include "peer/peer.h"

#include <gtest/gtest.h>

#include <deque>

#include "core/settings.h"
#include "net/connection_manager.h"
#include "net/net_config.h"
#include "tests/peer/peer_harness.h"

namespace {

using namespace peertest;

// Feeds a meter `rate` bytes per second for a minute of fake time.
void Drive(platform::CFakeClock& clock, CRateMeter& meter, int32_t rate) {
    for (int i = 0; i < 62; ++i) {
        meter.Add(rate);
        clock.Advance(1000);
    }
}

TEST(PeerTest, DisconnectLeavesTheManagersCountersAsBefore) {
    struct Case {
        const char* name;
        std::string script;
        bool unchoke;
    } cases[] = {
        {"plain peer", "", false},
        {"seed, unchoking us, unchoked by us", Msg(kMsgBitfield, {}, "\xFF") + Msg(kMsgUnchoke),
         true},
    };
    for (const Case& c : cases) {
        CPeerHarness h;
        CPeerLink* link = nullptr;
        CPeer* peer = h.Connected(&link);
        CPeerHarness::Feed(link, c.script);
        if (c.unchoke) testsupport::SetChoking(*peer, false);
        link->Disconnect(0);
        const PeerManagerStats& s = h.manager.stats;
        EXPECT_EQ(s.seedCount, 0) << c.name;
        EXPECT_EQ(s.unchokingUsCount, 0) << c.name;
        EXPECT_EQ(s.unchokedCount, 0) << c.name;
        EXPECT_EQ(s.snubbedCount, 0) << c.name;
        EXPECT_EQ(h.manager.disconnected.size(), 1u) << c.name;
        for (int32_t a : h.storage.availability) EXPECT_EQ(a, 0) << c.name;
    }
}

TEST(PeerTest, ManualDisconnectOfAnIdlePeerDoesNothing) {
    CPeerHarness h;
    CPeer* peer = h.manager.NewPeer(MakePeerAddress("", "127.0.0.2", 1));
    peer->Disconnect();
    EXPECT_EQ(peer->GetState(), CPeer::kIdle);
    EXPECT_TRUE(h.manager.failed.empty());
    EXPECT_TRUE(h.manager.disconnected.empty());
}

TEST(PeerTest, DeletingAConnectedPeerDetachesItsLink) {
    CPeerHarness h;
    CPeerLink* link = nullptr;
    CPeer* peer = h.Connected(&link);
    CPeerHarness::Feed(link, Msg(kMsgBitfield, {}, "\xFF"));
    ASSERT_EQ(h.manager.stats.seedCount, 1);
    h.manager.connected.clear();
    delete peer;
    EXPECT_EQ(link->GetPeer(), nullptr);
    EXPECT_FALSE(CPeerHarness::IsOpen(link));
    EXPECT_EQ(h.manager.stats.seedCount, 0);
    EXPECT_TRUE(h.manager.disconnected.empty());  // the manager was not called back
}

// The remote has every piece and unchokes us; it answers our first request
// `roundTripMs` after it was sent. The peer's other open requests stay open.
void AnswerOneRequestAfter(CPeerHarness& h, CPeerLink* link, uint32_t roundTripMs) {
    CPeerHarness::Feed(link, Msg(kMsgBitfield, {}, std::string(1, '\xFF')) + Msg(kMsgUnchoke));
    for (const Parsed& m : ParseAll(CPeerHarness::TakeSent(link))) {
        if (m.id != kMsgRequest) continue;
        h.clock.Advance(roundTripMs);
        const auto at = size_t(m.fields[0]) * CPeerHarness::kPieceLength + m.fields[1];
        CPeerHarness::Feed(link, Msg(kMsgPiece, {m.fields[0], m.fields[1]},
                                     h.content.substr(at, m.fields[2])));
        return;
    }
    ADD_FAILURE() << "no request sent";
}

TEST(PeerTest, PipelineSizeFollowsTheReceiveRateAndTheRoundTrip) {
    constexpr int kUnknown = -1;
    constexpr int32_t kMiB = 1 << 20;
    struct Case {
        int32_t rate;
        int roundTripMs;
        int32_t globalLimit;
        int32_t expected;
    } cases[] = {
        // No block back yet: the rate alone, 5..20.
        {19 * 30720, kUnknown, 0, 19},
        {kMiB, kUnknown, 0, 20},
        {0, kUnknown, 0, 5},
        // Twice rate x round trip in 16 KiB blocks, the rate's figure the floor.
        {10 * kMiB, 50, 0, 64},
        {10 * kMiB, 200, 0, 256},
        {kMiB, 50, 0, 20},
        {19 * 30720, 0, 0, 19},
        {0, 200, 0, 5},
        // At most 1,500 (24 MiB in flight).
        {100 * kMiB, 200, 0, 1500},
        // Nearly at the global download limit: the least, not one at a time
        // (the budget holds the limit; one request per round trip would not
        // reach it), whatever the round trip.
        {19 * 30720, kUnknown, 1, 5},
        {10 * kMiB, 200, 1, 5},
    };
    for (const Case& c : cases) {
        CPeerHarness h;
        CConnectionManager cm(nullptr);
        CPeerLink* link = nullptr;
        CPeer* peer = h.Connected(&link);
        if (c.roundTripMs != kUnknown) AnswerOneRequestAfter(h, link, uint32_t(c.roundTripMs));
        Drive(h.clock, peer->ReceiveMeter(), c.rate);
        StoreSettingInt<Setting::GlobalMaxDownloadRate>(c.globalLimit);
        peer->Transfer().UpdatePipelineSize();
        StoreSettingInt<Setting::GlobalMaxDownloadRate>(0);
        EXPECT_EQ(peer->Transfer().GetPipelineSize(), c.expected)
            << c.rate << " B/s, round trip " << c.roundTripMs << " ms";
    }
}

TEST(PeerTest, PipelineOfALongLinkGrowsWithinRoundTrips) {
    // The remote answers every request 50 ms after it was sent, at any rate:
    // the pipeline must not wait for the upkeep, once a second, to grow, and
    // grows by what comes back, not to its most at once.
    CPeerHarness h(512);
    CConnectionManager cm(nullptr);
    CPeerLink* link = nullptr;
    CPeer* peer = h.Connected(&link);
    CPeerHarness::Feed(link, Msg(kMsgBitfield, {}, std::string(64, '\xFF')) + Msg(kMsgUnchoke));
    int32_t before = peer->Transfer().GetPipelineSize();
    for (int round = 0; round < 4; ++round) {
        const std::vector<Parsed> sent = ParseAll(CPeerHarness::TakeSent(link));
        h.clock.Advance(50);
        for (const Parsed& m : sent) {
            if (m.id != kMsgRequest) continue;
            const auto at = size_t(m.fields[0]) * CPeerHarness::kPieceLength + m.fields[1];
            CPeerHarness::Feed(link, Msg(kMsgPiece, {m.fields[0], m.fields[1]},
                                         h.content.substr(at, m.fields[2])));
        }
        EXPECT_EQ(int32_t(peer->Transfer().GetMyRequests().size()),
                  peer->Transfer().GetPipelineSize())
            << "round " << round;
        EXPECT_LE(peer->Transfer().GetPipelineSize(), 4 * before) << "round " << round;
        before = peer->Transfer().GetPipelineSize();
    }
    // 200 ms: from 5 to well past the 20 the rate alone allows.
    EXPECT_GE(before, 100);
}

TEST(PeerTest, PipelineStaysBelowTheQueueOfARemoteThatDropsRequests) {
    // The remote keeps 12 requests and drops the rest unanswered; it answers
    // what it keeps 50 ms after each request. Every block asked of it must
    // come, within seconds rather than at the three-minute time-out, and the
    // pipeline must learn to stay at the remote's queue.
    constexpr size_t kKept = 12;
    CPeerHarness h(1536);
    CConnectionManager cm(nullptr);
    CPeerLink* link = nullptr;
    CPeer* peer = h.Connected(&link);
    CPeerHarness::Feed(link, Msg(kMsgBitfield, {}, std::string(192, '\xFF')) + Msg(kMsgUnchoke));
    std::deque<Parsed> queue;
    size_t dropped = 0;
    for (int round = 0; round < 200; ++round) {
        for (const Parsed& m : ParseAll(CPeerHarness::TakeSent(link))) {
            if (m.id == kMsgCancel) {
                std::erase_if(queue, [&](const Parsed& q) { return q.fields == m.fields; });
            } else if (m.id == kMsgRequest) {
                if (queue.size() < kKept)
                    queue.push_back(m);
                else
                    ++dropped;
            }
        }
        h.clock.Advance(50);
        std::deque<Parsed> answering;
        answering.swap(queue);
        for (const Parsed& m : answering) {
            const auto at = size_t(m.fields[0]) * CPeerHarness::kPieceLength + m.fields[1];
            CPeerHarness::Feed(link, Msg(kMsgPiece, {m.fields[0], m.fields[1]},
                                         h.content.substr(at, m.fields[2])));
        }
        if (round % 20 == 19) {  // the upkeep, once a second
            peer->Transfer().UpdatePipelineSize();
            peer->Transfer().FillRequests();
        }
    }
    EXPECT_GT(dropped, 0u) << "the pipeline never passed the remote's queue";
    const uint32_t now = h.clock.TickCount();
    for (const MyRequest& r : peer->Transfer().GetMyRequests())
        EXPECT_LE(now - r.tick, 3000u) << "piece " << r.piece << " block " << r.begin;
    EXPECT_LE(peer->Transfer().GetPipelineSize(), int32_t(kKept));
    EXPECT_GE(peer->Transfer().GetPipelineSize(), int32_t(kKept) / 2);
}

TEST(PeerTest, PacesOfAYoungLinkCountWhatMovedSinceTheConnectBothWays) {
    // The peer list shows these: a peer taking 40 KB/s from us for five
    // seconds read as 3 KB/s on the minute meter alone.
    struct Case {
        const char* name;
        uint64_t carried;
        int seconds;
        int32_t perSecond;
        int64_t expected;
    } cases[] = {
        {"five seconds at 40 KB/s", 0, 5, 40960, 40960},
        {"half a second counts over a second", 0, 0, 20480, 20480},
        {"carried bytes are not moved now", 64 << 20, 2, 0, 0},
        {"nothing moved", 0, 3, 0, 0},
    };
    for (const Case& c : cases) {
        CPeerHarness h;
        CConnectionManager cm(nullptr);
        CPeer* peer = h.Connected(nullptr);
        peer->SendMeter().SetTotal(peer->SendMeter().GetTotal() + c.carried);
        peer->ReceiveMeter().SetTotal(peer->ReceiveMeter().GetTotal() + c.carried);
        peer->OnConnected();
        if (c.seconds == 0) {
            peer->SendMeter().Add(c.perSecond);
            peer->ReceiveMeter().Add(c.perSecond);
            h.clock.Advance(500);
        }
        for (int i = 0; i < c.seconds; ++i) {
            peer->SendMeter().Add(c.perSecond);
            peer->ReceiveMeter().Add(c.perSecond);
            h.clock.Advance(1000);
        }
        EXPECT_EQ(peer->Transfer().GetSendPace(), c.expected) << c.name;
        EXPECT_EQ(peer->Transfer().GetReceivePace(), c.expected) << c.name;
    }
}

TEST(PeerTest, PipelineOfAYoungLinkGoesByWhatItReceivedSinceTheConnect) {
    // The minute meter reads a link that is seconds old as slow; until it
    // is a minute old its bytes since the connect count as well, and bytes
    // carried over from an earlier connection do not.
    struct Case {
        const char* name;
        uint64_t carried;
        int seconds;
        int32_t perSecond;
        int32_t expected;
    } cases[] = {
        {"fast for two seconds", 0, 2, 1 << 20, 20},
        {"fast for half a second counts over a second", 0, 0, 8 * 30720, 8},
        {"slow for two seconds", 0, 2, 4 * 30720, 5},
        {"carried bytes are not received now", 64 << 20, 2, 0, 5},
    };
    for (const Case& c : cases) {
        CPeerHarness h;
        CConnectionManager cm(nullptr);
        CPeerLink* link = nullptr;
        CPeer* peer = h.Connected(&link);
        peer->ReceiveMeter().SetTotal(peer->ReceiveMeter().GetTotal() + c.carried);
        peer->OnConnected();
        if (c.seconds == 0) {
            peer->ReceiveMeter().Add(c.perSecond);
            h.clock.Advance(500);
        }
        for (int i = 0; i < c.seconds; ++i) {
            peer->ReceiveMeter().Add(c.perSecond);
            h.clock.Advance(1000);
        }
        peer->Transfer().UpdatePipelineSize();
        EXPECT_EQ(peer->Transfer().GetPipelineSize(), c.expected) << c.name;
    }
}

TEST(PeerTest, UploadCapAndPermission) {
    CPeerHarness h;
    h.settings.SetInt(Setting::MinUploadRate, 1024);
    h.settings.SetInt(Setting::UpDownRatio, 200);
    CPeerLink* link = nullptr;
    CPeer* peer = h.Connected(&link);
    peer->Transfer().UpdateUploadCap();
    EXPECT_EQ(peer->Transfer().GetUploadCap(), 1024);  // sends us nothing
    Drive(h.clock, peer->ReceiveMeter(), 5000);
    peer->Transfer().UpdateUploadCap();
    EXPECT_EQ(peer->Transfer().GetUploadCap(), 10000);

    EXPECT_TRUE(peer->IsUploadAllowed());
    // Above its cap while the task takes in little: no.
    Drive(h.clock, peer->SendMeter(), 20000);
    EXPECT_FALSE(peer->IsUploadAllowed());
    // The task's own limit below its upload rate: no, whatever the peer.
    peer->Transfer().SetUploadCap(0);
    EXPECT_TRUE(peer->IsUploadAllowed());
    h.manager.hasOwnLimits = true;
    h.manager.ownUploadLimit = 100;
    for (int i = 0; i < 10; ++i) {
        h.manager.stats.uploadMeter.Add(10000);
        h.manager.stats.uploadBudget.Spend(10000);
        h.clock.Advance(100);
    }
    EXPECT_FALSE(peer->IsUploadAllowed());
}

TEST(PeerUploadLimit, TheTasksLimitHoldsForABlockSenderOnEachRun) {
    // A peer whose link sends a block whenever it may, asked on every 100 ms
    // run, as the scheduler and the upload waiters do: over 30 s after a
    // warm-up the task sends its limit, not a fraction of it.
    for (int32_t limit : {100 * 1024, 500 * 1024, 2000 * 1024}) {
        CPeerHarness h;
        CPeerLink* link = nullptr;
        CPeer* peer = h.Connected(&link);
        peer->Transfer().SetUploadCap(0);
        h.manager.hasOwnLimits = true;
        h.manager.ownUploadLimit = limit;
        uint64_t sent = 0, atWarm = 0;
        for (int run = 0; run < 400; ++run) {
            if (run == 100) atWarm = sent;
            for (int n = 0; n < 1000 && peer->IsUploadAllowed(); ++n) {
                h.manager.stats.uploadMeter.Add(16384 + 13);
                h.manager.stats.uploadBudget.Spend(16384 + 13);
                sent += 16384 + 13;
            }
            h.clock.Advance(100);
        }
        EXPECT_NEAR(double(sent - atWarm) / 30.0, limit, 0.05 * limit) << limit;
    }
}

TEST(PeerTest, ChokeKeepsRequestsOnlyForExplicitCancelPeers) {
    for (bool explicitCancel : {false, true}) {
        CPeerHarness h(8, true);
        CPeerLink* link = nullptr;
        CPeer* peer = h.Connected(&link);
        peer->Extension().SetCapability(CPeerExtension::kCapExplicitCancel, explicitCancel);
        testsupport::SetChoking(*peer, false);
        CPeerHarness::Feed(link, Msg(kMsgInterested) + Msg(kMsgRequest, {1, 0, 16384}));
        CPeerHarness::TakeSent(link);
        testsupport::SetChoking(*peer, true);
        EXPECT_EQ(peer->Transfer().GetPeerRequests().empty(), !explicitCancel);
        EXPECT_EQ(Ids(CPeerHarness::TakeSent(link)), std::vector<int>{kMsgChoke});
        EXPECT_EQ(h.manager.stats.unchokedCount, 0);
    }
}

TEST(PeerTest, LosingInterestWaitsForTheNextSync) {
    CPeerHarness h;
    CPeerLink* link = nullptr;
    CPeer* peer = h.Connected(&link);
    CPeerHarness::Feed(link, Msg(kMsgHave, {2}));
    EXPECT_TRUE(peer->IsAmInterested());
    CPeerHarness::TakeSent(link);
    h.storage.states[2] |= piece_state::kHave;
    peer->UpdateInterest();
    EXPECT_FALSE(peer->IsAmInterested());
    EXPECT_TRUE(CPeerHarness::TakeSent(link).empty());
    link->SyncChokeInterest();
    EXPECT_EQ(Ids(CPeerHarness::TakeSent(link)), std::vector<int>{kMsgUninterested});
}

}  // namespace
