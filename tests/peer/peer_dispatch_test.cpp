// The message dispatcher: which messages keep the connection, which are
// counted as errors, and what the base messages change.
#include <gtest/gtest.h>

#include <functional>

#include "core/engine_log.h"
#include "tests/peer/peer_harness.h"

namespace {

using namespace peertest;

// Character i stands for piece i, read from the left, so "00100000" is a field of eight pieces
// with just piece 2 set.
CBitField Bits(const char* pattern) {
    CBitField b(int32_t(std::strlen(pattern)));
    for (int32_t i = 0; pattern[i]; ++i)
        if (pattern[i] == '1') b.Set(i);
    return b;
}

// Runs each script against a freshly connected peer in an eight-piece task. A fault can have two
// outcomes: it is counted and the connection goes on, or the connection closes. The table fixes
// which one applies and how many errors were counted by then.
TEST(PeerDispatchTest, WhatKeepsTheConnectionAndWhatIsCounted) {
    const std::string none = CBitField(8).ToBytes();
    const std::string have2 = Bits("00100000").ToBytes();
    struct Case {
        const char* name;
        std::string script;  // after the handshake
        bool open;
        int errors;
        // The REQUEST cases set this so that a refusal comes from the rule under test and not from
        // a piece we lack.
        bool weHaveAll = false;
        bool seedsPart = false;  // closed, but no protocol fault
    } cases[] = {
        {"keep-alive", Be32(0), true, 0},
        {"frame length with the top bit set", Be32(0x80000000u), false, 0},
        {"unknown id 0xC0", Msg(0xC0), true, 1},
        {"unknown id 0xA8", Msg(0xA8, {1}), true, 1},
        {"unknown id 9", Msg(9, {}, "\x1A\xE1"), true, 1},
        {"HAVE too short", Be32(3) + std::string("\4\0\0", 3), false, 1},
        {"HAVE negative index", Msg(kMsgHave, {0xFFFFFFFFu}), true, 1},
        {"HAVE index out of range", Msg(kMsgHave, {8}), false, 1},
        {"HAVE twice", Msg(kMsgHave, {2}) + Msg(kMsgHave, {2}), true, 1},
        // A later BITFIELD only adds pieces, like HAVEs.
        {"BITFIELD after HAVE", Msg(kMsgHave, {2}) + Msg(kMsgBitfield, {}, none), true, 0},
        {"BITFIELD twice", Msg(kMsgBitfield, {}, have2) + Msg(kMsgBitfield, {}, have2), true, 0},
        {"later BITFIELD too short", Msg(kMsgInterested) + Msg(kMsgBitfield), false, 1},
        {"BITFIELD too short", Msg(kMsgBitfield), false, 1},
        {"BITFIELD with extra bytes", Msg(kMsgBitfield, {}, have2 + "\xFF\xFF"), true, 0},
        {"REQUEST too short", Msg(kMsgInterested) + Be32(9) + Msg(kMsgRequest, {0, 0}).substr(4),
         false, 1, true},
        {"REQUEST negative", Msg(kMsgInterested) + Msg(kMsgRequest, {0, 0xFFFFFFF0u, 16384}), true,
         1, true},
        {"REQUEST index out of range", Msg(kMsgInterested) + Msg(kMsgRequest, {8, 0, 16384}), false,
         1, true},
        {"REQUEST not interested", Msg(kMsgRequest, {0, 0, 16384}), true, 1, true},
        {"REQUEST of no bytes", Msg(kMsgInterested) + Msg(kMsgRequest, {0, 0, 0}), true, 1, true},
        {"REQUEST past the piece end", Msg(kMsgInterested) + Msg(kMsgRequest, {0, 16384, 16385}),
         false, 0, true},
        {"REQUEST whose end overflows 32 bits",
         Msg(kMsgInterested) + Msg(kMsgRequest, {0, 0x7FFFFFF0u, 0x100}), false, 0, true},
        {"REQUEST of 65537 bytes", Msg(kMsgInterested) + Msg(kMsgRequest, {0, 0, 65537}), false, 0,
         true},
        {"REQUEST for a piece the remote has",
         Msg(kMsgHave, {2}) + Msg(kMsgInterested) + Msg(kMsgRequest, {2, 0, 16384}), true, 1, true},
        {"PIECE too short", Be32(5) + Msg(kMsgPiece, {1, 0}).substr(4, 5), false, 1},
        {"PIECE negative begin", Msg(kMsgPiece, {1, 0x80000000u}, "x"), true, 1},
        {"PIECE index out of range", Msg(kMsgPiece, {9, 0}, "x"), false, 1},
        {"PIECE nobody asked for", Msg(kMsgPiece, {1, 0}, std::string(16384, 'x')), true, 0},
        {"CANCEL too short", Be32(12) + Msg(kMsgCancel, {0, 0, 0}).substr(4, 12), false, 1},
        {"CANCEL negative", Msg(kMsgCancel, {0, 0, 0xFFFFFFFFu}), true, 1},
        {"CANCEL index out of range", Msg(kMsgCancel, {100, 0, 16384}), false, 1},
        {"MSG_EXT_LIST", Msg(20, {}, "de"), false, 1},
        // Without the extension mark in its handshake a remote takes no part.
        {"MSG_EXT_SUPPORT from an ordinary peer", Msg(0xA0, {}, "\xA0\xA1\xA2"), true, 1},
        {"extension without the capability", Msg(0xA1, {0, 28, 0}), true, 1},
        {"seed meets our complete task", Msg(kMsgBitfield, {}, "\xFF"), false, 0, true, true},
        {"HAVE makes a seed of it while we are complete",
         Msg(kMsgBitfield, {}, "\x7F") + Msg(kMsgHave, {0}), false, 0, true, true},
    };
    for (const Case& c : cases) {
        // A new harness for each case keeps error counts and recorded disconnects from carrying
        // over.
        CPeerHarness h(8, c.weHaveAll);
        CPeerLink* link = nullptr;
        CPeer* peer = h.Connected(&link);
        // A script may hold several messages in one piece of input, so the dispatcher has to carry
        // on with the next frame after an error that is merely counted.
        CPeerHarness::Feed(link, c.script);
        EXPECT_EQ(CPeerHarness::IsOpen(link), c.open) << c.name;
        if (c.open) {
            // An open link still has its peer, which can be asked directly. After a close the
            // pointer must not be used, so the figures below come from what the manager recorded.
            EXPECT_EQ(peer->GetErrorCount(), c.errors) << c.name;
            EXPECT_EQ(peer->GetLastProtocolError(), "") << c.name;
            continue;
        }
        ASSERT_EQ(h.manager.disconnected.size(), 1u) << c.name;  // the peer is gone
        EXPECT_EQ(h.manager.disconnectedErrors[0], c.errors) << c.name;
        // Every protocol fault that closes the connection names its reason.
        EXPECT_EQ(h.manager.disconnectedReasons[0].empty(), c.seedsPart) << c.name;
    }
}

// A host closed for junk is logged at most once a minute, whatever it sends.
TEST(PeerDispatchTest, ClosesForJunkAreLoggedOncePerAddressAMinute) {
    EngineLog().Open();
    // Take empties the log, so the first check below sees no lines left from before.
    EngineLog().Take();
    CPeerHarness h;
    // Goes through a whole connection to the given address, from handshake to close, and returns
    // the lines logged meanwhile.
    auto junk = [&](const char* ip) {
        CPeerLink* link = h.Outgoing(MakePeerAddress("", ip, 6881));
        CPeerHarness::Feed(link, Handshake(h.manager.GetInfoHash(), MakeId(0x22)));
        CPeerHarness::Feed(link, Msg(kMsgHave, {8}));  // out of range: closed
        EXPECT_FALSE(CPeerHarness::IsOpen(link)) << ip;
        return EngineLog().Take();
    };
    using Lines = std::vector<std::string>;
    EXPECT_EQ(junk("127.0.0.2"), Lines{"Peer 127.0.0.2 closed: HAVE index out of range"});
    EXPECT_EQ(junk("127.0.0.2"), Lines{});
    EXPECT_EQ(junk("127.0.0.3"), Lines{"Peer 127.0.0.3 closed: HAVE index out of range"});
    // At 59999 ms the host is still silenced, and one more millisecond completes the minute. The
    // silent close in between must not start a new minute, or the last line would not appear.
    h.clock.Advance(59999);
    EXPECT_EQ(junk("127.0.0.2"), Lines{});
    h.clock.Advance(1);
    EXPECT_EQ(junk("127.0.0.2"), Lines{"Peer 127.0.0.2 closed: HAVE index out of range"});
    EngineLog().Close();
}

TEST(PeerDispatchTest, ExtensionSupportClosesWhileExtensionsAreOff) {
    CPeerHarness h;
    // Set before the handshake is exchanged. With the default settings the same kind of message
    // from an ordinary peer just adds an error, as the table above shows; with extensions off it
    // ends the connection.
    h.settings.SetInt(Setting::ProtocalExtension, 0);
    CPeerLink* link = nullptr;
    h.Connected(&link);
    CPeerHarness::Feed(link, Msg(0xA0, {}, "\xA0"));
    EXPECT_FALSE(CPeerHarness::IsOpen(link));
}

TEST(PeerDispatchTest, SeedsMeetingOurCompleteTaskAreRetriedLater) {
    CPeerHarness h(8, true);
    CPeerLink* link = nullptr;
    h.Connected(&link);
    CPeerHarness::Feed(link, Msg(kMsgBitfield, {}, "\xFF"));
    ASSERT_EQ(h.manager.disconnected.size(), 1u);
    // The address goes back to the manager with a retry time 500 ahead of now, which holds it back
    // until then: neither side has anything to give the other.
    EXPECT_EQ(h.manager.disconnected[0].retryTime, RetryClockNow() + 500);
}

TEST(PeerDispatchTest, AnyMessageAfterDisconnectRequestedCloses) {
    CPeerHarness h;
    CPeerLink* link = nullptr;
    CPeer* peer = h.Connected(&link);
    peer->RequestDisconnect();
    // A keep-alive is enough to trigger the close, although on a normal connection it changes
    // nothing.
    CPeerHarness::Feed(link, Be32(0));
    EXPECT_FALSE(CPeerHarness::IsOpen(link));
}

TEST(PeerDispatchTest, HaveAndBitfieldFeedAvailabilityAndInterest) {
    CPeerHarness h;
    CPeerLink* link = nullptr;
    CPeer* peer = h.Connected(&link);
    CPeerHarness::Feed(link, Msg(kMsgBitfield, {}, Bits("10000000").ToBytes()));
    // The storage counts, for each piece, the connected remotes that have it. The rest of the test
    // follows that count as pieces are gained, lost and finally given back.
    EXPECT_EQ(h.storage.availability[0], 1);
    EXPECT_TRUE(peer->IsAmInterested());
    // INTERESTED goes out at once.
    EXPECT_EQ(Ids(CPeerHarness::TakeSent(link)), std::vector<int>{kMsgInterested});
    CPeerHarness::Feed(link, Msg(kMsgHave, {5}));
    EXPECT_EQ(h.storage.availability[5], 1);
    // The remote now has pieces 0 and 5, but the total is one piece length: the meter counts the
    // HAVE and not the first BITFIELD.
    EXPECT_EQ(peer->ProgressMeter().GetTotal(), uint64_t(CPeerHarness::kPieceLength));
    // Adds 1, 2, 3, 4 and 6, so with 0 and 5 the remote has seven of eight pieces and is not yet a
    // seed.
    for (uint32_t i : {1, 2, 3, 4, 6}) CPeerHarness::Feed(link, Msg(kMsgHave, {i}));
    EXPECT_EQ(h.manager.stats.seedCount, 0);
    // A later BITFIELD counts the pieces it adds as HAVEs and takes none away.
    CPeerHarness::Feed(link, Msg(kMsgBitfield, {}, Bits("00000001").ToBytes()));
    EXPECT_TRUE(CPeerHarness::IsOpen(link));
    // The second BITFIELD names piece 7 alone. Piece 0 must stay set, and its availability must
    // stay 1 rather than drop or be counted again.
    EXPECT_TRUE(peer->GetRemoteBits().Test(0));
    EXPECT_EQ(h.storage.availability[0], 1);
    EXPECT_EQ(h.storage.availability[7], 1);
    EXPECT_EQ(h.manager.stats.seedCount, 1);
    // An empty PIECE: the remote lost the piece.
    CPeerHarness::Feed(link, Msg(kMsgPiece, {7, 0}));
    EXPECT_FALSE(peer->GetRemoteBits().Test(7));
    // Losing a piece undoes both effects of gaining it: the availability count and the standing as
    // a seed.
    EXPECT_EQ(h.storage.availability[7], 0);
    EXPECT_EQ(h.manager.stats.seedCount, 0);
    // A disconnect has to take back the count of each piece the remote still had, or the storage
    // would go on believing those pieces can be fetched.
    link->Disconnect(0);
    for (int32_t a : h.storage.availability) EXPECT_EQ(a, 0);
}

TEST(PeerDispatchTest, ASeedOnlyTaskIsNeverInterested) {
    CPeerHarness h;
    // The same BITFIELD makes an ordinary task interested in the test above, so this flag alone
    // makes the difference.
    h.manager.seedOnly = true;
    CPeerLink* link = nullptr;
    CPeer* peer = h.Connected(&link);
    CPeerHarness::Feed(link, Msg(kMsgBitfield, {}, Bits("10000000").ToBytes()));
    CPeerHarness::Feed(link, Msg(kMsgHave, {3}));
    EXPECT_FALSE(peer->IsAmInterested());
}

TEST(PeerDispatchTest, RequestQueueRules) {
    // The pieces must be larger than 65536 bytes, or the largest request would be refused for
    // running past the piece end.
    CPeerHarness h(4, true, 1 << 20);  // 1 MiB pieces, all had
    CPeerLink* link = nullptr;
    CPeer* peer = h.Connected(&link);
    CPeerHarness::Feed(link, Msg(kMsgInterested));
    // 65536 bytes is the largest request; two equal requests queue once.
    CPeerHarness::Feed(link, Msg(kMsgRequest, {0, 0, 65536}) + Msg(kMsgRequest, {0, 0, 65536}));
    EXPECT_TRUE(CPeerHarness::IsOpen(link));
    EXPECT_EQ(peer->Transfer().GetPeerRequests().size(), 1u);
    // Fill to the limit: one more is dropped without an answer.
    for (uint32_t i = 1;
         peer->Transfer().GetPeerRequests().size() < CPeerTransfer::kMaxPeerRequests; ++i)
        CPeerHarness::Feed(link, Msg(kMsgRequest, {1, i, 1}));
    // The requests that filled the queue differ in their begin, so none was dropped as a
    // duplicate, and this one meets a queue that is really full.
    CPeerHarness::Feed(link, Msg(kMsgRequest, {2, 0, 16384}));
    EXPECT_EQ(peer->Transfer().GetPeerRequests().size(), CPeerTransfer::kMaxPeerRequests);
    // A full queue is not the remote's fault, so the dropped request adds no error.
    EXPECT_EQ(peer->GetErrorCount(), 0);
    // CANCEL removes the matching one.
    CPeerHarness::Feed(link, Msg(kMsgCancel, {0, 0, 65536}));
    EXPECT_EQ(peer->Transfer().GetPeerRequests().size(), CPeerTransfer::kMaxPeerRequests - 1);
    // The CANCEL freed one place, so the request that was dropped before now fits and goes to the
    // back of the queue.
    CPeerHarness::Feed(link, Msg(kMsgRequest, {2, 0, 16384}));
    EXPECT_EQ(peer->Transfer().GetPeerRequests().back(), (PeerRequest{2, 0, 16384}));
    // UNINTERESTED empties the queue; a REQUEST before a new INTERESTED is refused.
    CPeerHarness::Feed(link, Msg(kMsgUninterested) + Msg(kMsgRequest, {3, 0, 16384}));
    // Had the REQUEST still counted as interested, it would be in the queue now. It is refused
    // instead and makes up the single error below.
    EXPECT_TRUE(peer->Transfer().GetPeerRequests().empty());
    EXPECT_EQ(peer->GetErrorCount(), 1);
}

TEST(PeerDispatchTest, RequestForAPieceWeCannotServeGetsPieceLost) {
    CPeerHarness h;
    CPeerLink* link = nullptr;
    CPeer* peer = h.Connected(&link);
    // This side has no pieces yet, so piece 4 is a valid index that cannot be served.
    CPeerHarness::Feed(link, Msg(kMsgInterested) + Msg(kMsgRequest, {4, 0, 16384}));
    EXPECT_TRUE(peer->Transfer().GetPeerRequests().empty());
    const auto sent = ParseAll(CPeerHarness::TakeSent(link));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].id, kMsgPiece);
    // The answer is a PIECE with the index and begin but no data. The same form coming from a
    // remote means that it lost the piece, as in the availability test above.
    EXPECT_EQ(sent[0].fields, (std::vector<uint32_t>{4, 0}));
    EXPECT_TRUE(sent[0].tail.empty());
}

TEST(PeerDispatchTest, AChatRoomIgnoresTheBaseProtocol) {
    CPeerHarness h;
    // Must be set before the handshake arrives, because that is when our BITFIELD would go out.
    h.manager.chatRoom = true;
    CPeerLink* link = h.Incoming();
    CPeerHarness::Feed(link, Handshake(h.manager.GetInfoHash(), MakeId(0x22)));
    CPeer* peer = link->GetPeer();
    // No BITFIELD of ours in a chat room.
    EXPECT_EQ(CPeerHarness::TakeSent(link).size(), kHandshakeSize);
    CPeerHarness::Feed(link, Msg(kMsgChoke) + Msg(kMsgHave, {99}) + Msg(kMsgRequest, {0, 0, 1}) +
                                 Msg(kMsgUnchoke));
    // In an ordinary task HAVE 99 would close the link and a REQUEST without INTERESTED would
    // count as an error. An open link with no errors shows that these messages are dropped before
    // their fields are checked.
    EXPECT_TRUE(CPeerHarness::IsOpen(link));
    EXPECT_EQ(peer->GetErrorCount(), 0);
    // Ignored base messages do not set the flag either.
    EXPECT_FALSE(peer->HasAnyMessage());
    // An extension message first sets the flag; a BITFIELD then closes.
    CPeerHarness::Feed(link, Msg(0xA0, {}, "\xA0"));
    EXPECT_TRUE(peer->HasAnyMessage());
    h.manager.chatRoom = false;
    CPeerHarness::Feed(link, Msg(kMsgBitfield, {}, "\x00"));
    EXPECT_FALSE(CPeerHarness::IsOpen(link));
}

}  // namespace
