// Requests, received blocks, uploads, cancels and bad-data accounting.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/engine_log.h"
#include "tests/peer/peer_harness.h"

namespace {

using namespace peertest;

constexpr int32_t kBlock = 16384;

class PeerTransferTest : public ::testing::Test {
protected:
    // A connected remote that has every piece and unchokes us; what we sent
    // until then is taken away.
    CPeer* Seed(CPeerLink** linkOut, uint8_t id = 0x22) {
        CPeerLink* link = nullptr;
        CPeer* peer = h.Connected(&link, id);
        CPeerHarness::Feed(link, Msg(kMsgBitfield, {}, "\xFF") + Msg(kMsgUnchoke));
        *linkOut = link;
        return peer;
    }
    // The data of one block of the content.
    std::string Block(int32_t piece, int32_t begin) const {
        return h.content.substr(size_t(piece) * CPeerHarness::kPieceLength + size_t(begin),
                                size_t(kBlock));
    }
    std::string PieceMsg(int32_t piece, int32_t begin, const std::string& data) const {
        return Msg(kMsgPiece, {uint32_t(piece), uint32_t(begin)}, data);
    }
    std::vector<Parsed> Requests(const std::string& sent) {
        std::vector<Parsed> out;
        for (auto& p : ParseAll(sent))
            if (p.id == kMsgRequest) out.push_back(p);
        return out;
    }

    CPeerHarness h;
};

TEST_F(PeerTransferTest, UnchokeFillsThePipelineAfterInterested) {
    CPeerLink* link = nullptr;
    CPeer* peer = h.Connected(&link);
    CPeerHarness::Feed(link, Msg(kMsgBitfield, {}, "\xFF"));
    CPeerHarness::Feed(link, Msg(kMsgUnchoke));
    const std::string sent = CPeerHarness::TakeSent(link);
    const std::vector<int> ids = Ids(sent);
    ASSERT_EQ(ids.size(), 1u + CPeerTransfer::kInitialPipeline);
    EXPECT_EQ(ids[0], kMsgInterested);
    EXPECT_EQ(peer->Transfer().GetMyRequests().size(), size_t(CPeerTransfer::kInitialPipeline));
    EXPECT_EQ(h.manager.stats.unchokingUsCount, 1);
    for (const auto& r : Requests(sent)) EXPECT_EQ(r.fields[2], uint32_t(kBlock));

    // A CHOKE withdraws them all: a CANCEL each, blocks free again.
    CPeerHarness::Feed(link, Msg(kMsgChoke));
    EXPECT_TRUE(peer->Transfer().GetMyRequests().empty());
    EXPECT_EQ(h.storage.releases, CPeerTransfer::kInitialPipeline);
    const auto cancels = Ids(CPeerHarness::TakeSent(link));
    EXPECT_EQ(std::count(cancels.begin(), cancels.end(), kMsgCancel),
              CPeerTransfer::kInitialPipeline);
    EXPECT_EQ(h.manager.stats.unchokingUsCount, 0);
}

TEST_F(PeerTransferTest, NoRequestsWhilePausedOrWhileWritesAreBehind) {
    h.manager.stats.transferSuspended = true;
    CPeerLink* link = nullptr;
    CPeer* peer = Seed(&link);
    EXPECT_TRUE(peer->Transfer().GetMyRequests().empty());
    h.manager.stats.transferSuspended = false;
    h.storage.backlogLow = false;
    peer->Transfer().FillRequests();
    EXPECT_TRUE(peer->Transfer().GetMyRequests().empty());
    EXPECT_TRUE(peer->Transfer().AreWritesStalled());
    // The minute upkeep tries a stalled peer again.
    h.storage.backlogLow = true;
    peer->OnMinuteTick();
    EXPECT_FALSE(peer->Transfer().AreWritesStalled());
    EXPECT_EQ(peer->Transfer().GetMyRequests().size(), size_t(CPeerTransfer::kInitialPipeline));
}

TEST_F(PeerTransferTest, BlocksAreStoredOnlyWhenRequested) {
    CPeerLink* link = nullptr;
    CPeer* peer = Seed(&link);
    CPeerHarness::TakeSent(link);
    // Not asked for, and asked for with another length: dropped, nothing counted.
    CPeerHarness::Feed(link, PieceMsg(7, 0, Block(7, 0)));
    CPeerHarness::Feed(link, PieceMsg(0, 0, Block(0, 0).substr(0, 100)));
    EXPECT_EQ(h.storage.writes, 0);
    EXPECT_EQ(peer->ReceiveMeter().GetTotal(), 0u);
    EXPECT_EQ(h.manager.sessionDownload, 0);

    CPeerHarness::Feed(link, PieceMsg(0, 0, Block(0, 0)));
    EXPECT_EQ(h.storage.writes, 1);
    EXPECT_EQ(peer->ReceiveMeter().GetTotal(), uint64_t(kBlock));
    EXPECT_EQ(h.manager.sessionDownload, kBlock);
    EXPECT_EQ(peer->Transfer().GetReceivedBlocks().size(), 1u);
    // The freed pipeline slot is refilled (a link that ramps up asks for one
    // more with each block).
    EXPECT_EQ(peer->Transfer().GetMyRequests().size(), size_t(peer->Transfer().GetPipelineSize()));
    EXPECT_GE(peer->Transfer().GetPipelineSize(), CPeerTransfer::kInitialPipeline);

    // The piece completes and verifies: HAVE, and its records go.
    CPeerHarness::Feed(link, PieceMsg(0, kBlock, Block(0, kBlock)));
    h.storage.RunVerifications();
    EXPECT_EQ(h.storage.goodPieces, 1);
    EXPECT_TRUE(peer->Transfer().GetReceivedBlocks().empty());
    const auto sent = ParseAll(CPeerHarness::TakeSent(link));
    EXPECT_TRUE(std::any_of(sent.begin(), sent.end(),
                            [](const Parsed& p) { return p.id == kMsgHave && p.fields[0] == 0; }));
}

TEST_F(PeerTransferTest, AFillInTheEndGameStopsAfterAFewRepeatedPicks) {
    // Every block is outstanding on this peer; the picker offers them again
    // as end-game duplicates. A fill follows every block that arrives, so it
    // must not pick as often as a long link's pipeline is deep.
    CPeerLink* link = nullptr;
    CPeer* peer = Seed(&link);
    peer->Transfer().SetPipelineSize(500);
    peer->Transfer().FillRequests();
    ASSERT_EQ(peer->Transfer().GetMyRequests().size(), 16u);  // 8 pieces of two blocks
    h.storage.picks = 0;
    peer->Transfer().FillRequests();
    EXPECT_LE(h.storage.picks, 21);  // at most 20 picks that were outstanding
    EXPECT_EQ(peer->Transfer().GetMyRequests().size(), 16u);
}

TEST_F(PeerTransferTest, AStoreErrorDropsRequestsNoLongerWanted) {
    CPeerLink* link = nullptr;
    CPeer* peer = Seed(&link);
    // The failing write makes piece 1 unwanted, as skipping a file would.
    h.storage.forcedWriteResult = BlockWriteResult::kFailed;
    h.storage.states[1] = 0;
    CPeerHarness::Feed(link, PieceMsg(0, 0, Block(0, 0)));
    for (const MyRequest& r : peer->Transfer().GetMyRequests()) EXPECT_NE(r.piece, 1);
    EXPECT_EQ(h.manager.sessionDownload, 0);
}

TEST_F(PeerTransferTest, StalledRequestsTimeOut) {
    struct Case {
        int32_t pipeline;
        int requestsAfterCancel;  // a lone request is asked again
    } cases[] = {{1, 1}, {2, 0}};
    for (const Case& c : cases) {
        CPeerHarness x;
        CPeerLink* link = nullptr;
        CPeer* peer = x.Connected(&link);
        peer->Transfer().SetPipelineSize(c.pipeline);
        CPeerHarness::Feed(link, Msg(kMsgBitfield, {}, "\xFF") + Msg(kMsgUnchoke));
        ASSERT_EQ(peer->Transfer().GetMyRequests().size(), size_t(c.pipeline));
        CPeerHarness::TakeSent(link);
        x.clock.Advance(CPeerTransfer::kRequestTimeoutMs);
        EXPECT_FALSE(peer->Transfer().CancelTimedOutRequests());  // not older than 180 s yet
        x.clock.Advance(1);
        EXPECT_TRUE(peer->Transfer().CancelTimedOutRequests());
        EXPECT_TRUE(peer->Transfer().GetMyRequests().empty());
        const auto ids = Ids(CPeerHarness::TakeSent(link));
        EXPECT_EQ(std::count(ids.begin(), ids.end(), kMsgCancel), c.pipeline);
        EXPECT_EQ(std::count(ids.begin(), ids.end(), kMsgRequest), c.requestsAfterCancel);
        EXPECT_EQ(x.storage.releases, c.pipeline);
    }
}

TEST_F(PeerTransferTest, EndGameBlockIsCancelledEverywhere) {
    CPeerLink* a = nullptr;
    CPeerLink* b = nullptr;
    CPeer* first = Seed(&a, 0x22);
    // Every block is requested from the first peer: the second gets duplicates.
    first->Transfer().SetPipelineSize(16);
    first->Transfer().FillRequests();
    ASSERT_EQ(first->Transfer().GetMyRequests().size(), 16u);
    CPeer* second = Seed(&b, 0x33);
    ASSERT_FALSE(second->Transfer().GetMyRequests().empty());
    EXPECT_TRUE(second->Transfer().GetMyRequests().front().duplicate);
    const MyRequest r = second->Transfer().GetMyRequests().front();
    CPeerHarness::TakeSent(a);
    CPeerHarness::Feed(b, PieceMsg(r.piece, r.begin, Block(r.piece, r.begin)));
    ASSERT_EQ(h.manager.cancelsEverywhere.size(), 1u);
    EXPECT_FALSE(std::any_of(first->Transfer().GetMyRequests().begin(),
                             first->Transfer().GetMyRequests().end(),
                             [&](const MyRequest& m) { return m.Is(r.piece, r.begin, r.length); }));
    const auto sent = ParseAll(CPeerHarness::TakeSent(a));
    EXPECT_TRUE(std::any_of(sent.begin(), sent.end(), [&](const Parsed& p) {
        return p.id == kMsgCancel && p.fields[0] == uint32_t(r.piece) &&
               p.fields[1] == uint32_t(r.begin);
    }));
}

TEST_F(PeerTransferTest, UploadServesQueuedRequestsFromTheStore) {
    CPeerHarness seed(8, true);
    CPeerLink* link = nullptr;
    CPeer* peer = seed.Connected(&link);
    CPeerHarness::Feed(link, Msg(kMsgInterested) + Msg(kMsgRequest, {3, 0, 16384}) +
                                 Msg(kMsgRequest, {3, 16384, 100}));
    // Choked: nothing goes.
    EXPECT_FALSE(peer->PumpUpload());
    EXPECT_EQ(peer->Transfer().GetPeerRequests().size(), 2u);
    testsupport::SetChoking(*peer, false);
    EXPECT_EQ(seed.manager.stats.unchokedCount, 1);
    CPeerHarness::TakeSent(link);
    ASSERT_TRUE(peer->PumpUpload());
    seed.storage.forcedReadResult = BlockReadResult::kFailed;
    ASSERT_TRUE(peer->PumpUpload());
    EXPECT_TRUE(peer->Transfer().GetPeerRequests().empty());
    const auto sent = ParseAll(CPeerHarness::TakeSent(link));
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].id, kMsgPiece);
    EXPECT_EQ(sent[0].fields, (std::vector<uint32_t>{3, 0}));
    EXPECT_EQ(sent[0].tail, seed.content.substr(3 * CPeerHarness::kPieceLength, 16384));
    // A read failure answers "piece lost".
    EXPECT_EQ(sent[1].id, kMsgPiece);
    EXPECT_TRUE(sent[1].tail.empty());
    EXPECT_EQ(peer->SendMeter().GetTotal(), 16384u);
    EXPECT_EQ(seed.manager.sessionUpload, 16384);
}

TEST_F(PeerTransferTest, ARequestForAPieceBeingReadWaitsAndGoesOutInItsTurnOnceReadable) {
    CPeerHarness seed(8, true);
    CPeerLink* link = nullptr;
    CPeer* peer = seed.Connected(&link);
    testsupport::SetChoking(*peer, false);
    CPeerHarness::TakeSent(link);
    seed.storage.unreadPieces = {3};
    CPeerHarness::Feed(link, Msg(kMsgInterested) + Msg(kMsgRequest, {3, 0, 16384}) +
                                 Msg(kMsgRequest, {5, 0, 16384}) +
                                 Msg(kMsgRequest, {6, 0, 16384}));
    // The oldest request waits for its piece; the later one is not served
    // before it, and nothing is read here.
    const int readsBefore = seed.storage.reads;
    EXPECT_FALSE(peer->PumpUpload());
    EXPECT_EQ(peer->Transfer().GetPeerRequests().size(), 3u);
    EXPECT_EQ(seed.storage.reads, readsBefore);
    EXPECT_TRUE(ParseAll(CPeerHarness::TakeSent(link)).empty());
    // Readable: served in order, and the pieces asked for next are read
    // ahead while the first goes out.
    seed.storage.unreadPieces.clear();
    peer->Transfer().OnPieceReadable(3);
    while (peer->PumpUpload()) {
    }
    EXPECT_TRUE(peer->Transfer().GetPeerRequests().empty());
    const auto sent = ParseAll(CPeerHarness::TakeSent(link));
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].fields, (std::vector<uint32_t>{3, 0}));
    EXPECT_EQ(sent[0].tail, seed.content.substr(3 * CPeerHarness::kPieceLength, 16384));
    EXPECT_EQ(sent[1].fields, (std::vector<uint32_t>{5, 0}));
    EXPECT_EQ(sent[2].fields, (std::vector<uint32_t>{6, 0}));
    ASSERT_GE(seed.storage.readsAhead.size(), 2u);
    EXPECT_EQ(seed.storage.readsAhead[0], 5);
    EXPECT_EQ(seed.storage.readsAhead[1], 6);
}

TEST_F(PeerTransferTest, APieceAllFromOnePeerThatFailsClearsItsBit) {
    CPeerLink* link = nullptr;
    CPeer* peer = Seed(&link);
    CPeerHarness::Feed(link, PieceMsg(0, 0, std::string(kBlock, 'x')) +
                                 PieceMsg(0, kBlock, std::string(kBlock, 'y')));
    h.storage.RunVerifications();
    EXPECT_EQ(h.storage.badPieces, 1);
    EXPECT_FALSE(peer->GetRemoteBits().Test(0));
    EXPECT_EQ(peer->ReceiveMeter().GetTotal(), 0u);  // bad data is taken back
    EXPECT_EQ(peer->Transfer().GetBadPieceMarks().size(), 1u);
    // The bad piece is not kept, and this peer is not asked for it again.
    EXPECT_FALSE(IsPieceHad(h.storage.states[0]));
    EXPECT_EQ(h.storage.Data().substr(0, 2 * kBlock), std::string(2 * kBlock, '\0'));
    for (const MyRequest& r : peer->Transfer().GetMyRequests()) EXPECT_NE(r.piece, 0);
}

TEST_F(PeerTransferTest, FiveBadPiecesWithoutGoodDataBlockThePeer) {
    enum Mode { kOneByOne, kGoodPieceBetween, kPipelined };
    struct Case {
        Mode mode;
        bool blocked;
    } cases[] = {{kOneByOne, true}, {kGoodPieceBetween, false}, {kPipelined, true}};
    for (const Case& c : cases) {
        CPeerHarness x(8);
        EngineLog().Open();
        CPeerLink* link = nullptr;
        CPeer* peer = x.Connected(&link);
        peer->SetAddress(MakePeerAddress("", "10.1.2.3", 6881));
        peer->Transfer().SetPipelineSize(16);
        CPeerHarness::Feed(link, Msg(kMsgBitfield, {}, "\xFF") + Msg(kMsgUnchoke));
        const std::string junk(kBlock, 'x');
        for (int32_t piece = 0; piece < 5; ++piece) {
            if (c.mode == kGoodPieceBetween && piece == 3) {
                // A good piece: its data counts once it has been checked.
                CPeerHarness::Feed(
                    link, PieceMsg(7, 0, x.content.substr(7 * 32768, kBlock)) +
                              PieceMsg(7, kBlock, x.content.substr(7 * 32768 + kBlock, kBlock)));
                x.storage.RunVerifications();
                ASSERT_EQ(x.storage.goodPieces, 1);
            }
            CPeerHarness::Feed(link, PieceMsg(piece, 0, junk) + PieceMsg(piece, kBlock, junk));
            if (c.mode != kPipelined) x.storage.RunVerifications();
        }
        if (c.mode == kPipelined) {
            // More garbage is in flight while the five are checked.
            CPeerHarness::Feed(link, PieceMsg(5, 0, junk));
            x.storage.RunVerifications();
        }
        EXPECT_EQ(x.storage.badPieces, 5);
        EXPECT_EQ(peer->IsDisconnectRequested(), c.blocked);
        EXPECT_EQ(peer->GetLastProtocolError(), c.blocked ? "too many bad pieces" : "");
        const auto lines = CopyEngineLog();
        const bool logged =
            std::count(lines.begin(), lines.end(),
                       "10.1.2.3 was temporarily blocked because of too many bad data") == 1;
        EXPECT_EQ(logged, c.blocked);
        if (c.blocked) {
            const uint32_t now = RetryClockNow();
            EXPECT_GE(peer->GetAddress().retryTime, now + 300);
            EXPECT_LE(peer->GetAddress().retryTime, now + 599);
            // The next message closes the connection.
            CPeerHarness::Feed(link, Be32(0));
            EXPECT_FALSE(CPeerHarness::IsOpen(link));
        }
        EngineLog().Close();
    }
}

}  // namespace
