// The extension part on its own: a fake of what it asks of its peer, the
// test peer manager and a link with no socket and no peer behind it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "peer/extension_messages.h"
#include "peer/peer_extension.h"
#include "tests/peer/peer_harness.h"

namespace {

using namespace peertest;

// Stands in for the peer that the extension part talks to. A test sets the plain fields to choose
// what the getters answer, and reads the vectors afterwards to see what was reported. Nothing here
// acts on a report, so one test can provoke several in a row.
class CFakeExtensionPeer : public IExtensionPeer {
public:
    const PeerAddress& GetAddress() const override { return address; }
    void SetListenPort(uint16_t port) override { address.port = port; }
    bool IsIncoming() const override { return incoming; }
    bool IsAmInterested() const override { return amInterested; }
    CPeerLink* GetLink() const override { return link; }
    void CountError(const char* text) override { errors.push_back(text); }
    // Despite the name this just records the text; the capability test expects such a message to
    // leave the link going.
    void OnFatalError(const char* text) override { faults.push_back(text); }
    // Records the reason without closing anything, so a test can go on using the link.
    bool DropForProtocolError(const char* reason, bool) override {
        drops.push_back(reason);
        return false;
    }
    void SetRetryAfter(uint32_t seconds) override { retryAfter = seconds; }
    void CollectConnectedPeers(std::vector<ConnectedPeerAddress>& out) override { out = peers; }
    void RelayChatMessage(uint32_t messageIndex) override { relayed.push_back(messageIndex); }

    PeerAddress address;
    bool incoming = false;
    bool amInterested = false;
    CPeerLink* link = nullptr;
    std::vector<std::string> errors, faults, drops;
    uint32_t retryAfter = 0;
    std::vector<ConnectedPeerAddress> peers;
    std::vector<uint32_t> relayed;
};

// The number is stored as given, with no change of byte order, and the tests compare the same
// numbers in the records that come back.
PeerAddress Address(uint8_t id, uint32_t ip, uint16_t port) {
    PeerAddress a;
    a.peerId = MakeId(id);
    a.ip = ip;
    a.port = port;
    return a;
}

class PeerExtensionFakePeerTest : public ::testing::Test {
protected:
    PeerExtensionFakePeerTest()
        : storage(Content(4 * 16384), 16384, false),
          manager(&storage, MakeId(0xAA)),
          extension(peer, manager) {
        // The clock and the settings are globals that point into this fixture, so the destructor
        // has to reset both before the members are gone.
        platform::SetClock(&clock);
        g_settings = &settings;
        peer.link = NewSocketlessLink(links, false);
        peer.address = Address(0x22, 0x0A000002, 6881);
    }
    ~PeerExtensionFakePeerTest() override {
        // The links vector owns the link and peer.link merely borrows it, so a test may set
        // peer.link to null without leaking it.
        for (CPeerLink* l : links) delete l;
        g_settings = nullptr;
        platform::SetClock(nullptr);
    }
    // The remote's handshake set the system's mark: it speaks the extension
    // messages, with the capabilities named.
    void Speaking(std::initializer_list<CPeerExtension::Capability> caps) {
        // The mark alone is not enough: a message whose capability is not set is still reported as
        // a fault.
        extension.ReadReservedBytes(kReservedExtension.data());
        for (auto c : caps) extension.SetCapability(c, true);
    }
    // The message starts at its id byte, without the length prefix that frames it on the wire.
    bool Receive(const std::string& message) {
        return extension.OnMessage(reinterpret_cast<const uint8_t*>(message.data()),
                                   uint32_t(message.size()));
    }
    // The bodies of the framed messages sent so far.
    std::vector<Parsed> Sent() { return ParseAll(peer.link->TakeQueued()); }

    platform::CFakeClock clock;
    CSettings settings{nullptr};
    CMemoryPeerStorage storage;
    CTestPeerManager manager;
    CFakeExtensionPeer peer;
    std::vector<CPeerLink*> links;
    // Declared after peer and manager because members are built in this order and the extension is
    // constructed from both. For the same reason storage stands before manager.
    CPeerExtension extension;
};

TEST_F(PeerExtensionFakePeerTest, OnlyARemoteWithTheMarkHearsExtensionMessages) {
    struct Case {
        const char* name;
        const ReservedBytes& reserved;
        int extensionSetting;
        bool speaks;
    } cases[] = {
        {"plain handshake", kReservedPlain, 1, false},
        {"the mark", kReservedExtension, 1, true},
        {"the mark, extensions off here", kReservedExtension, 0, false},
    };
    for (const Case& c : cases) {
        // Has to be in place before the extension reads the reserved bytes, since the third case
        // has the mark but must stay silent.
        settings.SetInt(Setting::ProtocalExtension, c.extensionSetting);
        CPeerExtension e(peer, manager);
        e.ReadReservedBytes(c.reserved.data());
        // Given in each case, even without the mark, so a missing capability cannot be what keeps
        // the messages back.
        e.SetCapability(CPeerExtension::kCapRelay, true);
        EXPECT_EQ(e.SpeaksExtensions(), c.speaks) << c.name;
        e.SendPeerRequest(0);
        e.SendConnAccept();
        const std::vector<Parsed> sent = Sent();
        // Two sends were asked for, so either both go out or neither does, and the counter must
        // agree with the queue.
        EXPECT_EQ(sent.size(), c.speaks ? 2u : 0u) << c.name;
        EXPECT_EQ(e.GetExtensionMessagesSent(), c.speaks ? 2u : 0u) << c.name;
    }
    // Without a link nothing goes and nothing is counted.
    settings.SetInt(Setting::ProtocalExtension, 1);
    Speaking({});
    peer.link = nullptr;
    extension.SendConnAccept();
    EXPECT_EQ(extension.GetExtensionMessagesSent(), 0u);
}

TEST_F(PeerExtensionFakePeerTest, AMessageWithoutItsCapabilityIsCountedAndTheListEndsTheLink) {
    Speaking({});
    EXPECT_TRUE(Receive(std::string(1, char(kMsgExtConnGrant))));
    EXPECT_EQ(peer.faults, std::vector<std::string>{"extension message without the capability"});
    // The link survived the first message, but this one ends it, and the two are reported through
    // different calls.
    EXPECT_FALSE(Receive(std::string(1, char(kMsgExtList))));
    EXPECT_EQ(peer.drops, std::vector<std::string>{"MSG_EXT_LIST from a flavour-1 peer"});
}

TEST_F(PeerExtensionFakePeerTest, APeerRequestNamesEachOtherTcpHostOnceHighestFirst) {
    Speaking({CPeerExtension::kCapRelay});
    peer.peers = {
        {Address(0x31, 0x0A000005, 7000), true, false},
        {peer.address, true, true},                       // the peer asked: never named
        {Address(0x32, 0x0A000009, 7001), false, false},  // reliable UDP
        {Address(0x33, 0x0A000007, 0), true, false},      // no listening port
        {Address(0x34, 0x0A000003, 7002), true, false},
        {Address(0x35, 0x0A000003, 7003), true, false},  // a second session of one host
    };
    // Throws away whatever is already queued, so the next call returns just the answer to the
    // request.
    Sent();
    Receive(MakePeerRequest(0));
    const std::vector<Parsed> sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].id, kMsgExtPeers);
    std::vector<PeerRecord> records;
    ASSERT_EQ(ParsePeers(reinterpret_cast<const uint8_t*>(sent[0].tail.data()), sent[0].tail.size(),
                         records),
              PeersStatus::kOk);
    // Our own record first, then the others by address, highest first.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[1].ip, 0x0A000005u);
    EXPECT_EQ(records[2].ip, 0x0A000003u);
    // Of the two sessions of this host the later entry, with port 7003, is the one named.
    EXPECT_EQ(records[2].port, 7003);
}

TEST_F(PeerExtensionFakePeerTest, AnIncomingPeersOwnRecordGivesItsListeningPort) {
    Speaking({CPeerExtension::kCapRelay});
    peer.incoming = true;
    // Carries the peer's own id and address and differs just in the port: 51413 in place of 6881.
    const PeerRecord own{peer.address.peerId, peer.address.ip, 51413};
    const PeerRecord other{MakeId(0x44), 0x0A000004, 6000};
    EXPECT_TRUE(Receive(MakePeers({own, other})));
    EXPECT_EQ(peer.address.port, 51413);
    // The manager is told as well, so its own entry for this peer can take the new port.
    ASSERT_EQ(manager.portUpdates.size(), 1u);
    EXPECT_EQ(manager.portUpdates[0].port, 51413);
    // The peer's own record must not also be learnt as a new address, so just the other one
    // arrives here.
    ASSERT_EQ(manager.learnt.size(), 1u);
    EXPECT_EQ(manager.learnt[0].ip, 0x0A000004u);
}

}  // namespace
