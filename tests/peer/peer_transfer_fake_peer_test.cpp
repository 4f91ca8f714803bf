// The transfer part on its own: a fake of what it asks of its peer, a
// memory storage and a link with no socket and no peer behind it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "peer/peer_transfer.h"
#include "tests/peer/peer_harness.h"

namespace {

using namespace peertest;

// Drives CPeerTransfer directly and checks what it asks of the peer, storage, manager and link
// around it. The fake peer answers from plain fields, so a test sets a field, calls the transfer,
// then reads the recorded calls, the counters or the messages queued on the link. The link is null
// until a test calls Link(). FillRequests opens the requests, and AnswerAll must feed their blocks
// back before a piece is declared good or bad.
constexpr int32_t kBlock = 16384;

// Answers the transfer's questions from public fields and records its notifications. The defaults
// describe a peer that may be asked for blocks: not choking us and not leaving.
class CFakeTransferPeer : public ITransferPeer {
public:
    bool MayRequest() const override { return mayRequest; }
    bool IsPeerChoking() const override { return peerChoking; }
    bool IsAmChoking() const override { return amChoking; }
    bool IsDisconnectRequested() const override { return disconnectRequested; }
    const PeerAddress& GetAddress() const override { return address; }
    void OnFatalError(const char* text) override { faults.push_back(text); }
    bool DropForProtocolError(const char* reason, bool) override {
        drops.push_back(reason);
        // A drop sticks: from here on IsDisconnectRequested() answers true, and the false returned
        // tells the caller that the peer does not stay.
        disconnectRequested = true;
        return false;
    }
    void SetRetryAfter(uint32_t seconds) override { retryAfter = seconds; }
    void OnPeerLostPiece(int32_t index) override { lostPieces.push_back(index); }
    void SendHashRequest(int32_t piece) override { hashRequests.push_back(piece); }
    bool SendHashGroup(int32_t) override { return false; }

    bool mayRequest = true;
    bool peerChoking = false;
    bool amChoking = true;
    bool disconnectRequested = false;
    PeerAddress address;
    std::vector<std::string> faults, drops;
    std::vector<int32_t> lostPieces, hashRequests;
    uint32_t retryAfter = 0;
};

// Member order matters: transfer is declared last because it is built from peer, manager,
// remoteBits and link, which must be constructed before it.
class PeerTransferFakePeerTest : public ::testing::Test {
protected:
    // Pieces of one block each, so that one bad block is all of its piece.
    static constexpr int32_t kPieces = 8;

    PeerTransferFakePeerTest()
        : content(ContentFor(kPieces, kBlock).bytes),
          storage(content, ContentFor(kPieces, kBlock).hashes, kBlock, false),
          manager(&storage, MakeId(0xAA)),
          remoteBits(kPieces),
          transfer(peer, manager, remoteBits, link) {
        platform::SetClock(&clock);
        for (int32_t i = 0; i < kPieces; ++i) remoteBits.Set(i);
    }
    ~PeerTransferFakePeerTest() override {
        for (CPeerLink* l : links) delete l;
        // The platform layer still points at the clock member, which dies after this body.
        platform::SetClock(nullptr);
    }
    void Link() { link = NewSocketlessLink(links, false); }
    // Parses the link's queued bytes and returns the messages with one id. The others in that
    // batch are not returned, so one call cannot answer for two kinds of message.
    std::vector<Parsed> Sent(int id) {
        std::vector<Parsed> out;
        for (auto& p : ParseAll(link->TakeQueued()))
            if (p.id == id) out.push_back(p);
        return out;
    }
    // Every open request answered with its block, in order.
    void AnswerAll(CPeerTransfer& t) {
        // A copy, because OnPiece takes the answered request out of the list that is being walked.
        const std::deque<MyRequest> open = t.GetMyRequests();
        for (const MyRequest& r : open) {
            // A piece is one block long, so its number alone gives the offset: piece 3 starts at 3
            // * 16384 = 49152.
            const std::string data = content.substr(size_t(r.piece) * kBlock, size_t(kBlock));
            ASSERT_TRUE(t.OnPiece(r.piece, r.begin, r.length,
                                  reinterpret_cast<const uint8_t*>(data.data())));
        }
    }

    platform::CFakeClock clock;
    const std::string& content;
    CMemoryPeerStorage storage;
    CTestPeerManager manager;
    CFakeTransferPeer peer;
    CBitField remoteBits;
    CPeerLink* link = nullptr;
    std::vector<CPeerLink*> links;
    CPeerTransfer transfer;
};

TEST_F(PeerTransferFakePeerTest, RequestsGoOutOnlyWhileThePeerMayAskAndReachTheLinkItHasNow) {
    peer.mayRequest = false;
    transfer.FillRequests();
    EXPECT_TRUE(transfer.GetMyRequests().empty());
    // The permission is checked before the picker is consulted, so no block is picked in vain.
    EXPECT_EQ(storage.picks, 0);

    // Without a link the requests are kept, and sent by nobody.
    peer.mayRequest = true;
    transfer.FillRequests();
    ASSERT_EQ(transfer.GetMyRequests().size(), size_t(CPeerTransfer::kInitialPipeline));

    // The peer's link, as it has one now: the next fill writes there.
    Link();
    // The unsent requests still fill the pipeline; unless they are withdrawn, the next fill has no
    // room and sends nothing.
    transfer.CancelAllRequests();
    EXPECT_EQ(Sent(kMsgCancel).size(), size_t(CPeerTransfer::kInitialPipeline));
    transfer.FillRequests();
    const std::vector<Parsed> requests = Sent(kMsgRequest);
    ASSERT_EQ(requests.size(), size_t(CPeerTransfer::kInitialPipeline));
    for (size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(int32_t(requests[i].fields[0]), transfer.GetMyRequests()[i].piece);
        EXPECT_EQ(requests[i].fields[2], uint32_t(kBlock));
    }
    // Every piece had its hash: nothing asked of the extension half.
    EXPECT_TRUE(peer.hashRequests.empty());
}

TEST_F(PeerTransferFakePeerTest, BlocksCountAsVerifiedOnlyOnceTheirPieceIsChecked) {
    Link();
    transfer.FillRequests();
    const uint8_t junk[kBlock] = {};
    EXPECT_FALSE(transfer.OnPiece(7, 0, kBlock, junk));  // nobody asked for it
    AnswerAll(transfer);
    const uint64_t received = uint64_t(CPeerTransfer::kInitialPipeline) * kBlock;
    EXPECT_EQ(transfer.ReceiveMeter().GetTotal(), received);
    EXPECT_EQ(transfer.GetReceivedBlocks().size(), size_t(CPeerTransfer::kInitialPipeline));
    EXPECT_EQ(transfer.GetVerifiedBytes(), 0u);
    EXPECT_EQ(manager.stats.payloadDownloadMeter.GetTotal(), received);
    // The test plays the checker itself: only now do the 16384 bytes of piece 0 count as verified.
    transfer.OnPieceVerified(0);
    EXPECT_EQ(transfer.GetVerifiedBytes(), uint64_t(kBlock));
    // A piece whose check failed takes its bytes off the meter; all of it
    // came from this peer, which is told so.
    EXPECT_TRUE(transfer.OnPieceHashFailed(1));
    EXPECT_EQ(transfer.ReceiveMeter().GetTotal(), received - kBlock);
    EXPECT_EQ(peer.lostPieces, std::vector<int32_t>{1});
    EXPECT_EQ(peer.faults, std::vector<std::string>{"sent a bad piece"});
    EXPECT_TRUE(peer.drops.empty());
}

TEST_F(PeerTransferFakePeerTest, FiveBadPiecesWithoutAGoodByteBetweenEndThePeer) {
    struct Case {
        const char* name;
        bool goodPieceBetween;
        bool dropped;
    } cases[] = {
        {"five bad in a row", false, true},
        {"a good piece among them", true, false},
    };
    for (const Case& c : cases) {
        // Fresh objects for each row keep the bad marks of one case out of the next.
        CFakeTransferPeer fake;
        CMemoryPeerStorage store(content, ContentFor(kPieces, kBlock).hashes, kBlock, false);
        CTestPeerManager owner(&store, MakeId(0xAA));
        CPeerTransfer t(fake, owner, remoteBits, link);
        // Room for all eight pieces, so piece 7 is received as well and can serve as the good one.
        t.SetPipelineSize(kPieces);
        t.FillRequests();
        ASSERT_EQ(t.GetMyRequests().size(), size_t(kPieces)) << c.name;
        AnswerAll(t);
        bool stays = true;
        for (int32_t piece = 0; piece < int32_t(CPeerTransfer::kMaxBadPieceMarks); ++piece) {
            // Failures 0 and 1 come before the good piece and the rest after it, so neither run
            // reaches the limit by itself.
            if (c.goodPieceBetween && piece == 2) t.OnPieceVerified(7);
            stays = t.OnPieceHashFailed(piece);
        }
        EXPECT_EQ(!stays, c.dropped) << c.name;
        EXPECT_EQ(fake.drops.size(), c.dropped ? 1u : 0u) << c.name;
        if (c.dropped) {
            EXPECT_EQ(fake.drops[0], "too many bad pieces");
            // The wait may be anything from 300 to 599 seconds, so only its range is checked.
            EXPECT_GE(fake.retryAfter, 300u);
            EXPECT_LT(fake.retryAfter, 600u);
        }
        // Each was all this peer's data.
        EXPECT_EQ(fake.lostPieces.size(), CPeerTransfer::kMaxBadPieceMarks) << c.name;
    }
}

TEST_F(PeerTransferFakePeerTest, TheRemotesRequestsAreQueuedOnceAndUpToTheMost) {
    Link();
    EXPECT_TRUE(transfer.QueuePeerRequest({1, 0, kBlock}));
    EXPECT_FALSE(transfer.QueuePeerRequest({1, 0, kBlock}));
    EXPECT_TRUE(transfer.QueuePeerRequest({2, 0, kBlock}));
    transfer.CancelPeerRequest({1, 0, kBlock});
    ASSERT_EQ(transfer.GetPeerRequests().size(), 1u);
    EXPECT_EQ(transfer.GetPeerRequests().front(), (PeerRequest{2, 0, kBlock}));
    // Offsets 16, 32, 48 and so on keep the requests distinct; a repeated one would be refused as
    // a duplicate before the queue is full.
    for (int32_t i = 1; transfer.GetPeerRequests().size() < CPeerTransfer::kMaxPeerRequests; ++i)
        ASSERT_TRUE(transfer.QueuePeerRequest({3, i * 16, 16}));
    // This request is not in the queue yet, so only the limit can refuse it.
    EXPECT_FALSE(transfer.QueuePeerRequest({4, 0, kBlock}));
    EXPECT_EQ(transfer.GetPeerRequests().size(), CPeerTransfer::kMaxPeerRequests);
}

TEST_F(PeerTransferFakePeerTest, RequestsTimeOutOnlyWhileTheRemoteDoesNotChokeUs) {
    Link();
    transfer.FillRequests();
    Sent(kMsgRequest);
    // One millisecond past the limit, since a request exactly that old has not timed out yet.
    clock.Advance(CPeerTransfer::kRequestTimeoutMs + 1);
    peer.peerChoking = true;
    EXPECT_FALSE(transfer.CancelTimedOutRequests());
    EXPECT_EQ(transfer.GetMyRequests().size(), size_t(CPeerTransfer::kInitialPipeline));
    peer.peerChoking = false;
    EXPECT_TRUE(transfer.CancelTimedOutRequests());
    EXPECT_TRUE(transfer.GetMyRequests().empty());
    EXPECT_EQ(Sent(kMsgCancel).size(), size_t(CPeerTransfer::kInitialPipeline));
    // Each cancelled block is given back to the storage once.
    EXPECT_EQ(storage.releases, CPeerTransfer::kInitialPipeline);
}

}  // namespace
