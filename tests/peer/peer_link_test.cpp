// The peer link without a socket: handshake writing and reading, the checks
// that end a handshake, and the framing loop.
#include "peer/peer_link.h"

#include <gtest/gtest.h>

#include "tests/peer/peer_harness.h"

namespace {

using namespace peertest;

// A set with the ordinary extension bit, as our handshake carries it.
ReservedBytes WithStandardBit(ReservedBytes reserved) {
    reserved[kStandardExtensionByte] |= kStandardExtensionBit;
    return reserved;
}

class PeerLinkTest : public ::testing::Test {
protected:
    CPeerHarness h;
    const PeerId kRemote = MakeId(0x22);
};

TEST_F(PeerLinkTest, OutgoingLinkWritesItsHandshakeAtConnect) {
    PeerAddress address = MakePeerAddress("", "127.0.0.2", 6881);
    CPeerLink* link = h.Outgoing(address);
    // ProtocalExtension is on by default: the "ex" mark, never the top bit.
    EXPECT_EQ(CPeerHarness::TakeSent(link),
              Handshake(h.manager.GetInfoHash(), h.engine.ownPeerId,
                        WithStandardBit(kReservedExtension)));
    EXPECT_EQ(link->GetWriteStage(), CPeerLink::kWriteDone);

    h.settings.SetInt(Setting::ProtocalExtension, 0);
    CPeerLink* plain = h.Outgoing(address);
    EXPECT_EQ(CPeerHarness::TakeSent(plain),
              Handshake(h.manager.GetInfoHash(), h.engine.ownPeerId,
                        WithStandardBit(kReservedPlain)));
}

TEST_F(PeerLinkTest, ProtocolTextIsCheckedByteByByte) {
    // A wrong first byte fails at once.
    CPeerLink* bad = h.Incoming();
    CPeerHarness::Feed(bad, "\x14");
    EXPECT_FALSE(CPeerHarness::IsOpen(bad));

    // Exactly the 20 header bytes wait; the 21st moves on.
    CPeerLink* link = h.Incoming();
    const std::string hs = Handshake(h.manager.GetInfoHash(), kRemote);
    for (size_t i = 0; i < 20; ++i) {
        CPeerHarness::Feed(link, hs.substr(i, 1));
        ASSERT_EQ(link->GetReadState(), CPeerLink::kReadProtocol) << i;
    }
    CPeerHarness::Feed(link, hs.substr(20, 1));
    EXPECT_EQ(link->GetReadState(), CPeerLink::kReadInfoHash);
    // The rest, one byte at a time, passes.
    for (size_t i = 21; i < hs.size(); ++i) CPeerHarness::Feed(link, hs.substr(i, 1));
    EXPECT_EQ(link->GetReadState(), CPeerLink::kReadPassed);
    ASSERT_NE(link->GetPeer(), nullptr);
    EXPECT_EQ(link->GetPeer()->GetAddress().peerId, kRemote);
}

TEST_F(PeerLinkTest, IncomingHandshakeIsAnsweredOnceThenTheBitfieldFollows) {
    // Whole at once: one handshake in reply, after the checks.
    CPeerLink* whole = h.Incoming();
    CPeerHarness::Feed(whole, Handshake(h.manager.GetInfoHash(), kRemote, kReservedExtension));
    std::string sent = CPeerHarness::TakeSent(whole);
    ASSERT_GE(sent.size(), kHandshakeSize);
    EXPECT_EQ(sent.substr(0, kHandshakeSize),
              Handshake(h.manager.GetInfoHash(), h.engine.ownPeerId,
                        WithStandardBit(kReservedExtension)));
    // A remote with the extension mark hears our capability list too.
    EXPECT_EQ(Ids(sent.substr(kHandshakeSize)), (std::vector<int>{kMsgBitfield, 0xA0}));
    EXPECT_EQ(whole->GetPeer()->Extension().GetFlavour(), 1);
    EXPECT_EQ(h.manager.connected.size(), 1u);

    // Split before the peer id: the answer goes out once the info hash is in.
    CPeerLink* split = h.Incoming();
    const std::string hs = Handshake(h.manager.GetInfoHash(), MakeId(0x33));
    CPeerHarness::Feed(split, hs.substr(0, 48));
    EXPECT_EQ(CPeerHarness::TakeSent(split).size(), kHandshakeSize);
    CPeerHarness::Feed(split, hs.substr(48));
    EXPECT_EQ(Ids(CPeerHarness::TakeSent(split)), std::vector<int>{kMsgBitfield});
    EXPECT_EQ(split->GetPeer()->Extension().GetFlavour(), 0);
}

TEST_F(PeerLinkTest, FailedHandshakesCloseTheLink) {
    struct Case {
        const char* name;
        void (*setup)(CPeerHarness&);
        bool hashOfOtherTask;
        bool ownId;
        bool peerFails;  // a peer existed and heard OnConnectFailed
    } cases[] = {
        {"unknown task", [](CPeerHarness&) {}, true, false, false},
        {"no task manager", [](CPeerHarness& x) { x.engine.hasTaskManager = false; }, false, false,
         false},
        {"incoming refused", [](CPeerHarness& x) { x.manager.refuseIncoming = true; }, false, false,
         false},
        {"own peer id", [](CPeerHarness&) {}, false, true, true},
        {"session refused", [](CPeerHarness& x) { x.manager.refuseSession = true; }, false, false,
         true},
        {"attach refused", [](CPeerHarness& x) { x.manager.refuseAttach = true; }, false, false,
         true},
    };
    for (const Case& c : cases) {
        CPeerHarness x;
        c.setup(x);
        CPeerLink* link = x.Incoming();
        const PeerId hash = c.hashOfOtherTask ? MakeId(0xBB) : x.manager.GetInfoHash();
        CPeerHarness::Feed(link, Handshake(hash, c.ownId ? x.engine.ownPeerId : kRemote));
        EXPECT_FALSE(CPeerHarness::IsOpen(link)) << c.name;
        EXPECT_EQ(link->GetPeer(), nullptr) << c.name;
        EXPECT_TRUE(x.manager.connected.empty()) << c.name;
        EXPECT_EQ(x.manager.failed.size(), c.peerFails ? 1u : 0u) << c.name;
        // The 68 bytes came together: no handshake of ours was written.
        EXPECT_NE(link->GetWriteStage(), CPeerLink::kWriteDone) << c.name;
        if (c.ownId) {
            // Met ourselves: the address is held back, so the manager drops it.
            EXPECT_EQ(x.manager.failed[0].retryTime, RetryClockNow() + 1800);
        }
    }
}

// A NAT-helper stream gets its peer before the remote speaks, yet stays an incoming link:
// the remote's handshake must still name that peer's torrent.
TEST_F(PeerLinkTest, IncomingLinkGivenItsPeerFirstChecksTheInfoHash) {
    for (const bool sameTask : {false, true}) {
        CPeerHarness x;
        CPeerLink* link = x.NewLink(true);
        CPeer* peer = x.manager.NewPeer(MakePeerAddress(std::string(20, 'u'), "127.0.0.3", 0));
        ASSERT_TRUE(peer->AttachLink(link));
        link->OnConnected();
        const PeerId hash = sameTask ? x.manager.GetInfoHash() : MakeId(0xBB);
        CPeerHarness::Feed(link, Handshake(hash, kRemote));
        EXPECT_EQ(CPeerHarness::IsOpen(link), sameTask);
        EXPECT_EQ(x.manager.connected.size(), sameTask ? 1u : 0u);
        EXPECT_EQ(x.manager.failed.size(), sameTask ? 0u : 1u);
    }
}

TEST_F(PeerLinkTest, OutgoingLinkChecksTheInfoHashAndTakesTheNewPeerId) {
    PeerAddress address = MakePeerAddress(std::string(20, 'o'), "127.0.0.2", 6881);
    CPeerLink* wrong = h.Outgoing(address);
    CPeerHarness::Feed(wrong, Handshake(MakeId(0xBB), kRemote));
    EXPECT_FALSE(CPeerHarness::IsOpen(wrong));
    EXPECT_EQ(h.manager.failed.size(), 1u);

    CPeer* peer = nullptr;
    CPeerLink* link = h.Outgoing(address, &peer);
    CPeerHarness::TakeSent(link);
    CPeerHarness::Feed(link, Handshake(h.manager.GetInfoHash(), kRemote));
    ASSERT_EQ(link->GetReadState(), CPeerLink::kReadPassed);
    EXPECT_EQ(peer->GetAddress().peerId, kRemote);  // the id changed since the address was learnt
    // Our handshake went at connect; now only the bit field.
    EXPECT_EQ(Ids(CPeerHarness::TakeSent(link)), std::vector<int>{kMsgBitfield});
    ASSERT_EQ(h.manager.broadcasts.size(), 1u);  // a new outgoing TCP peer is announced
}

TEST_F(PeerLinkTest, FramingDispatchesCompleteMessagesAndKeepsThePartialOne) {
    CPeerLink* link = nullptr;
    CPeer* peer = h.Connected(&link);
    CBitField none(8);
    const std::string chunk = Msg(kMsgBitfield, {}, none.ToBytes()) + Msg(kMsgUnchoke) +
                              Msg(kMsgInterested) + Msg(kMsgHave, {3}).substr(0, 6);
    CPeerHarness::Feed(link, chunk);
    EXPECT_TRUE(peer->HasAnyMessage());
    EXPECT_FALSE(peer->IsPeerChoking());
    EXPECT_TRUE(peer->IsPeerInterested());
    EXPECT_FALSE(peer->GetRemoteBits().Test(3));
    EXPECT_EQ(link->GetReceivedSize(), 6u);
    CPeerHarness::Feed(link, Msg(kMsgHave, {3}).substr(6));
    EXPECT_TRUE(peer->GetRemoteBits().Test(3));
    EXPECT_EQ(link->GetReceivedSize(), 0u);
}

TEST_F(PeerLinkTest, MessageLengthLimits) {
    // 82119 is the largest: a PIECE of that size that nobody asked for is
    // dropped and the link stays.
    CPeerLink* link = nullptr;
    CPeer* peer = h.Connected(&link);
    const std::string big = Msg(kMsgPiece, {0, 0}, std::string(82119 - 9, 'x'));
    ASSERT_EQ(big.size(), 4u + 82119u);
    CPeerHarness::Feed(link, big);
    EXPECT_TRUE(CPeerHarness::IsOpen(link));
    EXPECT_EQ(peer->ReceiveMeter().GetTotal(), 0u);  // no counter changed

    for (uint32_t length : {82120u, 0x80000001u}) {
        CPeerLink* l = nullptr;
        h.Connected(&l, 0x40);
        CPeerHarness::Feed(l, Be32(length) + std::string(10, '\0'));
        EXPECT_FALSE(CPeerHarness::IsOpen(l)) << length;
    }
    EXPECT_EQ(h.manager.disconnected.size(), 2u);
}

TEST_F(PeerLinkTest, KeepAliveOnlyAfterThirtySecondsWithoutSending) {
    CPeerLink* link = nullptr;
    h.Connected(&link);
    link->m_lastSendTick = platform::GetTickCount();
    link->SendKeepAlive();
    EXPECT_TRUE(CPeerHarness::TakeSent(link).empty());
    h.clock.Advance(30000);
    link->SendKeepAlive();
    EXPECT_EQ(Ids(CPeerHarness::TakeSent(link)), std::vector<int>{-1});
}

TEST_F(PeerLinkTest, DisconnectTellsThePeerOnceAndDetachesIt) {
    CPeerLink* link = nullptr;
    h.Connected(&link);
    ASSERT_EQ(h.manager.connected.size(), 1u);
    link->Disconnect(0);
    EXPECT_EQ(link->GetPeer(), nullptr);
    EXPECT_EQ(link->GetReadState(), CPeerLink::kReadNone);
    EXPECT_TRUE(h.manager.connected.empty());
    EXPECT_EQ(h.manager.disconnected.size(), 1u);
    link->Disconnect(0);
    EXPECT_EQ(h.manager.disconnected.size(), 1u);

    // A connecting peer (handshake not passed) hears a failed connect.
    CPeerLink* half = h.Incoming();
    CPeerHarness::Feed(half, Handshake(h.manager.GetInfoHash(), kRemote).substr(0, 50));
    ASSERT_NE(half->GetPeer(), nullptr);
    half->Disconnect(0);
    EXPECT_EQ(h.manager.failed.size(), 1u);
}

TEST_F(PeerLinkTest, StandardExtensionHandshakeOnlyWhereBothSetTheBit) {
    struct Case {
        const char* name;
        ReservedBytes remote;
        int ourExtension;      // ProtocalExtension
        std::vector<int> ids;  // what follows our handshake
    };
    const Case cases[] = {
        {"no bit", kReservedPlain, 1, {kMsgBitfield}},
        {"the system's mark only", kReservedExtension, 1, {kMsgBitfield, 0xA0}},
        {"the bit", WithStandardBit(kReservedPlain), 1, {kMsgStandardExtension, kMsgBitfield}},
        // Two marks: id 20 stays the system's own on this link.
        {"mark and bit", WithStandardBit(kReservedExtension), 1, {kMsgBitfield, 0xA0}},
        {"mark and bit, ours without the mark", WithStandardBit(kReservedExtension), 0,
         {kMsgStandardExtension, kMsgBitfield}},
        {"the bit, ours without the mark", WithStandardBit(kReservedPlain), 0,
         {kMsgStandardExtension, kMsgBitfield}},
    };
    uint8_t id = 0x40;
    for (const Case& c : cases) {
        h.settings.SetInt(Setting::ProtocalExtension, c.ourExtension);
        CPeerLink* link = h.Incoming();
        CPeerHarness::Feed(link, Handshake(h.manager.GetInfoHash(), MakeId(++id), c.remote));
        const std::string sent = CPeerHarness::TakeSent(link);
        ASSERT_GE(sent.size(), kHandshakeSize) << c.name;
        EXPECT_EQ(Ids(sent.substr(kHandshakeSize)), c.ids) << c.name;
        if (c.ids.front() == kMsgStandardExtension) {
            EXPECT_EQ(ParseAll(sent.substr(kHandshakeSize)).front().tail,
                      std::string(1, '\0') + "d1:mde4:reqqi" +
                          std::to_string(CPeerTransfer::kToldPeerRequests) + "ee")
                << c.name;
        }
    }
}

TEST_F(PeerLinkTest, StandardExtensionMessagesAreReadOrIgnoredNeverFatal) {
    struct Case {
        const char* name;
        std::string payload;  // after the id
        int32_t mostOpen;     // our most requests open afterwards
    };
    const std::string zero(1, '\0');
    const int32_t most = CRequestPipeline::kMostOpen;
    const Case cases[] = {
        {"a shorter queue", zero + "d4:reqqi250ee", 250},
        {"a longer queue", zero + "d4:reqqi100000ee", most},
        {"no queue told", zero + "d1:md11:ut_metadatai3eee", most},
        {"a negative queue", zero + "d4:reqqi-1ee", most},
        {"a message we never announced", std::string("\x03") + "d4:reqqi9ee", most},
        {"the second flavour's list", "d19:peer_relay_packedi0ee", most},
        {"nested past the depth", zero + "d1:a" + std::string(20000, 'l'), most},
        {"a string past the end", zero + "d4:reqq70000:", most},
        {"empty", "", most},
    };
    uint8_t id = 0x60;
    for (const Case& c : cases) {
        CPeerLink* link = h.Incoming();
        CPeerHarness::Feed(link, Handshake(h.manager.GetInfoHash(), MakeId(++id),
                                           WithStandardBit(kReservedPlain)));
        CPeer* peer = link->GetPeer();
        ASSERT_NE(peer, nullptr) << c.name;
        CPeerHarness::Feed(link, Msg(kMsgStandardExtension, {}, c.payload));
        EXPECT_TRUE(CPeerHarness::IsOpen(link)) << c.name;
        EXPECT_EQ(peer->GetErrorCount(), 0) << c.name;
        EXPECT_EQ(peer->Transfer().GetMostRequestsOpen(), c.mostOpen) << c.name;
        // The link still speaks the base protocol afterwards.
        CPeerHarness::Feed(link, Msg(kMsgInterested));
        EXPECT_TRUE(peer->IsPeerInterested()) << c.name;
    }
    // Without the bit, or between two marks, id 20 stays the second
    // flavour's list: it closes.
    for (const ReservedBytes& remote : {kReservedExtension, WithStandardBit(kReservedExtension)}) {
        CPeerLink* marked = h.Incoming();
        CPeerHarness::Feed(marked, Handshake(h.manager.GetInfoHash(), MakeId(++id), remote));
        CPeerHarness::Feed(marked, Msg(kMsgStandardExtension, {}, zero + "d4:reqqi250ee"));
        EXPECT_FALSE(CPeerHarness::IsOpen(marked));
    }
}

}  // namespace
