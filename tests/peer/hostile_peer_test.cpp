// ctest-timeout: 120
// A hostile remote over loopback: oversized, truncated, out-of-range,
// negative and unrequested messages, a connection cut mid-message, and a
// "seed" that answers every request with garbage. The link closes or the
// data is dropped as the protocol says, bad pieces are not kept, the sender
// of five bad pieces is blocked, and nothing crashes. Requests of an
// unchoked remote are answered without waiting for the scheduler's run.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/engine_log.h"
#include "tests/net/net_test_util.h"
#include "tests/peer/peer_harness.h"
#include "tests/support/peer_node.h"
#include "tests/support/raw_peer.h"

namespace {

using namespace peertest;

constexpr int32_t kPieceLength = 32768;
constexpr int32_t kPieces = 16;
constexpr int32_t kHad = 4;  // we have pieces 0..3

class HostilePeerTest : public ::testing::Test {
protected:
    HostilePeerTest()
        : content(Content(size_t(kPieces) * kPieceLength, 7)),
          node(content, kPieceLength, false, MakeId(0xAA), MakeId(0x11)) {
        node.storage.MarkHave(content, 0, kHad - 1);
        // A port found free may be taken again before we bind it.
        for (int i = 0; i < 20 && !listening; ++i) listening = node.Listen(port = FreePort());
        EngineLog().Open();
    }
    ~HostilePeerTest() override { EngineLog().Close(); }

    // Runs the script on its own thread while the loop runs here.
    void Run(const std::function<void()>& script) {
        std::atomic<bool> done{false};
        std::thread t([&] {
            script();
            done = true;
        });
        EXPECT_TRUE(node.RunUntil([&] { return done.load(); }, 60000));
        t.join();
        // The script's connections are closed: the engine sees each close.
        EXPECT_TRUE(node.RunUntil([&] { return node.manager.connected.empty(); }, 20000))
            << node.manager.connected.size() << " peers still connected";
    }

    // Connects, hands over our handshake and reads the node's greeting.
    bool Greet(CRawPeer& raw, uint8_t id) {
        if (!raw.Connect(port)) return false;
        if (!raw.Send(Handshake(MakeId(0xAA), MakeId(id)))) return false;
        std::string handshake, bitfield;
        return raw.Read(kHandshakeSize, handshake, 20000) && raw.ReadMessage(bitfield, 20000) &&
               bitfield.size() == 1 + BitFieldByteCount(kPieces) && bitfield[0] == kMsgBitfield;
    }

    std::string content;
    CPeerNode node;
    unsigned port = 0;
    bool listening = false;
};

TEST_F(HostilePeerTest, MalformedMessagesCloseOrAreDropped) {
    ASSERT_TRUE(listening);
    struct Case {
        const char* name;
        std::string bytes;
        bool closes;
    };
    const std::vector<Case> cases = {
        {"oversized", Be32(82120) + std::string(100, 'x'), true},
        {"length with the top bit", Be32(0x80000010u) + std::string(16, 'x'), true},
        {"truncated HAVE", Be32(3) + std::string("\4\0\0", 3), true},
        {"HAVE out of range", Msg(kMsgHave, {kPieces}), true},
        {"REQUEST past the piece end", Msg(kMsgInterested) + Msg(kMsgRequest, {0, 16384, 16385}),
         true},
        {"REQUEST of 65537 bytes", Msg(kMsgInterested) + Msg(kMsgRequest, {0, 0, 65537}), true},
        {"BITFIELD too short", Msg(kMsgBitfield, {}, "\xFF"), true},
        // Counted and ignored, or dropped: the connection stays.
        {"negative, unknown and unrequested",
         Msg(kMsgRequest, {0, 0xFFFFFFFFu, 16384}) + Msg(0xC0, {}, "junk") +
             Msg(kMsgCancel, {0xFFFFFFFFu, 0, 1}) +
             Msg(kMsgPiece, {5, 0}, std::string(16384, 'z')) + Be32(0),
         false},
    };
    std::vector<bool> closed(cases.size());
    std::vector<bool> greeted(cases.size());
    Run([&] {
        for (size_t i = 0; i < cases.size(); ++i) {
            CRawPeer raw;
            greeted[i] = Greet(raw, uint8_t(0x30 + i));
            raw.Send(cases[i].bytes);
            // A close is awaited (a hang guard); that none comes, a while.
            closed[i] = raw.WaitClosed(cases[i].closes ? 20000 : 1500);
        }
        // Cut in the middle of a PIECE and gone.
        CRawPeer cut;
        if (Greet(cut, 0x60))
            cut.Send(Msg(kMsgPiece, {6, 0}, std::string(16384, 'c')).substr(0, 900));
    });
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_TRUE(greeted[i]) << cases[i].name;
        EXPECT_EQ(closed[i], cases[i].closes) << cases[i].name;
    }
    // Every connection ended; none left a piece with data from them.
    EXPECT_TRUE(node.manager.connected.empty());
    ASSERT_EQ(node.manager.disconnected.size(), cases.size() + 1);
    // The kept one counted the negative REQUEST and CANCEL and the unknown id,
    // not the unrequested block.
    const PeerId keptId = MakeId(uint8_t(0x30 + cases.size() - 1));
    int kept = 0;
    for (size_t i = 0; i < node.manager.disconnected.size(); ++i) {
        if (node.manager.disconnected[i].peerId != keptId) continue;
        EXPECT_EQ(node.manager.disconnectedErrors[i], 3);
        ++kept;
    }
    EXPECT_EQ(kept, 1);
    EXPECT_EQ(node.storage.writes, 0);
    for (int32_t a : node.storage.availability) EXPECT_EQ(a, 0);
}

TEST_F(HostilePeerTest, ValidRequestsAreServed) {
    ASSERT_TRUE(listening);
    std::string piece;
    Run([&] {
        CRawPeer raw;
        if (!Greet(raw, 0x31)) return;
        raw.Send(Msg(kMsgInterested) + Msg(kMsgRequest, {2, 16384, 16384}));
        std::string body;
        for (int i = 0; i < 10 && raw.ReadMessage(body, 20000); ++i) {
            if (!body.empty() && body[0] == kMsgPiece) {
                piece = body;
                break;
            }
        }
    });
    ASSERT_EQ(piece.size(), 9u + 16384u);
    EXPECT_EQ(piece.substr(9), content.substr(2 * kPieceLength + 16384, 16384));
}

TEST_F(HostilePeerTest, RequestsOnAnIdleUnchokedLinkAreServedWithoutTheTimedRun) {
    // A remote that keeps few requests open finds the link idle each time it
    // asks: the blocks must not wait for the connection manager's next run.
    ASSERT_TRUE(listening);
    int pieces = 0;
    Run([&] {
        CRawPeer raw;
        if (!Greet(raw, 0x32)) return;
        raw.Send(Msg(kMsgInterested));
        std::string body;
        bool unchoked = false;
        while (!unchoked && raw.ReadMessage(body, 20000))
            unchoked = body == std::string(1, kMsgUnchoke);
        if (!unchoked) return;
        node.runScheduler = false;
        for (int32_t round = 0; round < 3; ++round) {
            raw.Send(Msg(kMsgRequest, {uint32_t(round), 0, 16384}));
            bool got = false;
            while (!got && raw.ReadMessage(body, 20000))
                got = !body.empty() && body[0] == kMsgPiece;
            if (!got) return;
            ++pieces;
        }
    });
    node.runScheduler = true;
    EXPECT_EQ(pieces, 3);
}

TEST_F(HostilePeerTest, ASeedSendingGarbageIsBlockedAndItsPiecesAreNotKept) {
    ASSERT_TRUE(listening);
    bool closed = false;
    int answered = 0;
    Run([&] {
        CRawPeer raw;
        if (!Greet(raw, 0x44)) return;
        raw.Send(Msg(kMsgBitfield, {}, std::string(BitFieldByteCount(kPieces), '\xFF')) +
                 Msg(kMsgUnchoke));
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < end) {
            std::string body;
            // Nothing but answers goes back: the requests that follow a
            // failed piece must reach us without anything of ours to read.
            if (!raw.ReadMessage(body, 200)) {
                if (raw.IsClosed()) {
                    closed = true;
                    break;
                }
                continue;
            }
            if (body.size() == 13 && body[0] == kMsgRequest) {
                const uint32_t index = ReadUInt32BE(body.data() + 1);
                const uint32_t begin = ReadUInt32BE(body.data() + 5);
                const uint32_t length = ReadUInt32BE(body.data() + 9);
                raw.Send(
                    Msg(kMsgPiece, {index, begin}, std::string(length, char('a' + answered % 26))));
                ++answered;
            }
        }
    });
    EXPECT_TRUE(closed);
    EXPECT_GE(answered, 10);  // five pieces of two blocks
    EXPECT_GE(node.storage.badPieces, 5);
    EXPECT_EQ(node.storage.goodPieces, 0);
    for (int32_t i = kHad; i < kPieces; ++i) {
        EXPECT_FALSE(IsPieceHad(node.storage.states[size_t(i)])) << i;
        EXPECT_EQ(node.storage.Data().substr(size_t(i) * kPieceLength, kPieceLength),
                  std::string(kPieceLength, '\0'))
            << i;
    }
    const auto lines = CopyEngineLog();
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "127.0.0.1 was temporarily blocked because of too many bad data"),
              1);
    ASSERT_EQ(node.manager.disconnected.size(), 1u);
    EXPECT_GT(node.manager.disconnected[0].retryTime, RetryClockNow() + 290);
}

TEST_F(HostilePeerTest, RequestsMadeOutsideAReadOfTheLinkGoOutAtOnce) {
    // After a piece fails its check, or when a timer refills a pipeline, the
    // requests come from no read of the link: a remote with nothing more to
    // say must get them all the same.
    ASSERT_TRUE(listening);
    // As with a seed we download from: we choke it, and it wants nothing.
    node.unchokeEveryone = false;
    std::atomic<int> phase{0};
    int cancels = 0;
    int requests = 0;
    std::thread script([&] {
        CRawPeer raw;
        if (Greet(raw, 0x55)) {
            raw.Send(Msg(kMsgBitfield, {}, std::string(BitFieldByteCount(kPieces), '\xFF')) +
                     Msg(kMsgUnchoke));
            std::string body;
            int first = 0;
            while (first < CPeerTransfer::kInitialPipeline && raw.ReadMessage(body, 20000)) {
                first += body.size() == 13 && body[0] == kMsgRequest;
            }
            if (first == CPeerTransfer::kInitialPipeline) {
                phase = 1;
                // Nothing is sent from here on; what the node says arrives by
                // itself: each cancel and request awaited (the bound is a hang
                // guard), then what else comes at once, as too many would.
                auto count = [&](int ms) {
                    if (!raw.ReadMessage(body, ms)) return false;
                    if (body.size() == 13) {
                        cancels += body[0] == kMsgCancel;
                        requests += body[0] == kMsgRequest;
                    }
                    return true;
                };
                while ((cancels < CPeerTransfer::kInitialPipeline ||
                        requests < CPeerTransfer::kInitialPipeline) &&
                       count(20000)) {
                }
                while (count(300)) {
                }
            }
        }
        phase = 3;
    });
    node.RunUntil(
        [&] {
            if (phase == 1) {
                phase = 2;
                for (CPeer* p : std::vector<CPeer*>(node.manager.connected)) {
                    p->Transfer().CancelAllRequests();
                    p->Transfer().FillRequests();
                }
            }
            return phase == 3;
        },
        60000);
    script.join();
    EXPECT_EQ(cancels, CPeerTransfer::kInitialPipeline);
    EXPECT_EQ(requests, CPeerTransfer::kInitialPipeline);
}

}  // namespace
