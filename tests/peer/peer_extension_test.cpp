// Two of our peers, A and B, wired to each other in one process (the bytes
// one link writes are fed to the other), with an ordinary peer connected to
// A beside them: the two negotiate the extensions, exchange addresses and
// piece hashes and chat in the task's room, and the ordinary peer never
// hears an extension message.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "peer/chat_carrier.h"
#include "peer/chat_packet.h"
#include "peer/chat_room.h"
#include "peer/extension_messages.h"
#include "tests/peer/peer_harness.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace peertest;

constexpr int32_t kPieces = 60;  // two hash groups
constexpr int32_t kPieceLength = 16384;
const PeerId kInfoHash = MakeId(0xAA);
const PeerId kIdA = MakeId(0x0A);
const PeerId kIdB = MakeId(0x0B);

// The extension ids among the framed messages of a byte stream.
std::vector<int> ExtensionIds(const std::string& bytes) {
    std::vector<int> ids;
    for (int id : Ids(bytes))
        if (id >= 0 && IsExtensionMessageId(uint8_t(id))) ids.push_back(id);
    return ids;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Side {
    Side(const std::string& content, bool have, const PeerId& id, const std::string& log)
        : storage(content, kPieceLength, have), manager(&storage, kInfoHash), engine(id) {
        engine.AddTask(&manager);
        identity.peerId = id;
        room = std::make_unique<CChatRoom>(manager, &identity, log);
        manager.chat = room.get();
    }
    ~Side() {
        for (CPeerLink* l : links) delete l;
    }
    CPeerLink* NewLink(bool incoming) { return NewSocketlessLink(links, incoming); }
    CMemoryPeerStorage storage;
    CTestPeerManager manager;
    CTestPeerEngine engine;
    ChatIdentity identity;
    std::unique_ptr<CChatRoom> room;
    std::vector<CPeerLink*> links;
};

class PeerExtensionTest : public testing::Test {
protected:
    PeerExtensionTest() : content(Content(size_t(kPieces) * kPieceLength, 3)) {
        platform::SetClock(&clock);
        g_settings = &settings;
        settings.SetInt(Setting::EnableChat, 1);
        settings.SetString(Setting::ChatNickName, "alice");
        a = std::make_unique<Side>(content, true, kIdA, dir / "a_chat.xml");
        b = std::make_unique<Side>(content, false, kIdB, dir / "b_chat.xml");
        b->storage.MakeGrouped();
        EXPECT_TRUE(RsaGenerateKeyPair(a->identity.keys, 1024));
        EXPECT_TRUE(RsaGenerateKeyPair(b->identity.keys, 1024));
    }
    ~PeerExtensionTest() override {
        // Peers go before the links they point at.
        b.reset();
        a.reset();
        g_settings = nullptr;
        platform::SetClock(nullptr);
    }

    // A connects to B; the handshakes and everything after them go across.
    void Connect() {
        linkA = a->NewLink(false);
        peerA = a->manager.NewPeer(MakePeerAddress(PeerIdToString(kIdB), "127.0.0.2", 6881));
        peerA->AttachLink(linkA);
        SetPeerEngine(&a->engine);
        linkA->OnConnected();
        linkB = b->NewLink(true);
        SetPeerEngine(&b->engine);
        linkB->OnConnected();
        Shuttle();
        peerB = linkB->GetPeer();
    }
    // Delivers what each side wrote, chat pumps included, until both are quiet.
    void Shuttle() {
        for (int round = 0; round < 50; ++round) {
            SetPeerEngine(&a->engine);
            if (linkA->GetPeer()) linkA->GetPeer()->SendChatMessages();
            const std::string fromA = CPeerHarness::TakeSent(linkA);
            SetPeerEngine(&b->engine);
            if (linkB->GetPeer()) linkB->GetPeer()->SendChatMessages();
            const std::string fromB = CPeerHarness::TakeSent(linkB);
            if (fromA.empty() && fromB.empty()) return;
            seenByB += fromA;
            SetPeerEngine(&b->engine);
            CPeerHarness::Feed(linkB, fromA);
            SetPeerEngine(&a->engine);
            CPeerHarness::Feed(linkA, fromB);
        }
    }
    // An ordinary client connected to A: a plain handshake.
    CPeerLink* ConnectOrdinary() {
        SetPeerEngine(&a->engine);
        CPeerLink* l = a->NewLink(true);
        l->OnConnected();
        CPeerHarness::Feed(l, Handshake(kInfoHash, MakeId(0x0C)));
        return l;
    }
    void SendFromA(uint8_t kind, const ChatMessage& m, const std::string& body) {
        const std::string env = MakeChatEnvelope(kind, m.senderId, m.receiverId, m.sequence, body);
        SetPeerEngine(&b->engine);
        CPeerHarness::Feed(linkB, Be32(uint32_t(env.size())) + env);
    }

    testsupport::CTempDir dir{"halvern-ext"};
    platform::CFakeClock clock;
    CSettings settings{nullptr};
    std::string content;
    std::unique_ptr<Side> a, b;
    CPeerLink* linkA = nullptr;
    CPeerLink* linkB = nullptr;
    CPeer* peerA = nullptr;  // A's peer object for B
    CPeer* peerB = nullptr;  // B's peer object for A
    std::string seenByB;
};

TEST_F(PeerExtensionTest, TwoOfOursNegotiateExchangeAddressesAndHashesAndChat) {
    // A knows two more peers: one to pass on, one that never gave its port.
    PeerAddress other = MakePeerAddress(std::string(20, 'o'), "10.0.0.7", 7000);
    a->manager.connected.push_back(new CPeer(other, &a->manager));
    a->manager.connected.push_back(
        new CPeer(MakePeerAddress(std::string(20, 'p'), "10.0.0.8", 0), &a->manager));
    CPeerLink* ordinary = ConnectOrdinary();
    CPeerHarness::TakeSent(ordinary);
    Connect();
    ASSERT_NE(peerB, nullptr);
    // What B heard after the handshake, as framed messages.
    const std::vector<int> negotiation = ExtensionIds(seenByB.substr(kHandshakeSize));
    EXPECT_EQ(negotiation.front(), kMsgExtSupport);
    seenByB.clear();

    // Capabilities both ways and authentication passed on both sides.
    for (CPeer* p : {peerA, peerB}) {
        EXPECT_EQ(p->Extension().GetFlavour(), 1);
        for (int c = 0; c < CPeerExtension::kCapCount; ++c)
            EXPECT_TRUE(p->Extension().HasCapability(CPeerExtension::Capability(c)));
        EXPECT_TRUE(p->Extension().IsAuthPassed());
        EXPECT_EQ(p->GetErrorCount(), 0);
    }
    // B learnt the one address that listens, for connecting.
    ASSERT_EQ(b->manager.learnt.size(), 1u);
    EXPECT_EQ(b->manager.learnt[0].ip, other.ip);
    EXPECT_EQ(b->manager.learnt[0].port, 7000);
    EXPECT_TRUE(b->manager.learntWithConnect);

    // Both announced themselves; each room knows the other as a member.
    EXPECT_GE(a->room->GetPresenceIndex(), 0);
    EXPECT_GE(b->room->GetPresenceIndex(), 0);
    EXPECT_EQ(a->room->GetChannel().FindMember(kIdB), 0);
    EXPECT_EQ(b->room->GetChannel().FindMember(kIdA), 0);

    // Piece hashes: B's torrent has only group hashes; its requests ask for
    // the groups first, and A's answers come before the blocks.
    EXPECT_FALSE(b->storage.HasPieceHash(0));
    SetPeerEngine(&a->engine);
    testsupport::SetChoking(*peerA, false);
    for (int round = 0; round < 400 && !b->storage.HasAll(); ++round) {
        Shuttle();
        SetPeerEngine(&a->engine);
        while (peerA->PumpUpload()) {
        }
        Shuttle();
        b->storage.RunVerifications();
        SetPeerEngine(&b->engine);
        peerB->Transfer().FillRequests();
    }
    EXPECT_TRUE(b->storage.HasAll());
    EXPECT_EQ(b->storage.badPieces, 0);
    EXPECT_TRUE(b->storage.HasPieceHash(0));
    EXPECT_TRUE(b->storage.HasPieceHash(kPieces - 1));
    const std::vector<int> ids = ExtensionIds(seenByB);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), kMsgExtHash), 2);

    // A public message signed by A verifies at B and is shown there.
    SetPeerEngine(&a->engine);
    CChatChannel& chatA = a->room->GetChannel();
    CChatChannel& chatB = b->room->GetChannel();
    ASSERT_TRUE(chatA.PostPublicMessage("hello from a"));
    const uint32_t helloIndex = chatA.GetMessageCount() - 1;
    EXPECT_TRUE(a->room->BroadcastChatMessage(helloIndex, false, nullptr, false));
    Shuttle();
    const ChatMessage hello = *chatA.GetMessage(helloIndex);
    const int32_t atB = chatB.FindMessage(kIdA, kChatEveryone, hello.sequence);
    ASSERT_GE(atB, 0);
    EXPECT_EQ(chatB.DecodeMessage(uint32_t(atB)).text, "hello from a");

    // B answers.
    SetPeerEngine(&b->engine);
    ASSERT_TRUE(chatB.PostPublicMessage("hi a, b here"));
    EXPECT_TRUE(b->room->BroadcastChatMessage(chatB.GetMessageCount() - 1, false, nullptr, false));
    Shuttle();
    const ChatMessage reply = *chatB.GetMessage(chatB.GetMessageCount() - 1);
    EXPECT_GE(chatA.FindMessage(kIdB, kChatEveryone, reply.sequence), 0);

    // Altered and forged messages in A's name are dropped at B.
    const uint32_t before = chatB.GetMessageCount();
    ChatMessage altered = hello;
    altered.sequence = hello.sequence + 100;  // the signature covers the sequence
    SendFromA(kChatWithBody, altered, hello.packet);
    ChatMessage tampered = hello;
    tampered.sequence = hello.sequence + 101;
    std::string body = hello.packet;
    body.back() ^= 1;
    SendFromA(kChatWithBody, tampered, body);
    RsaKeyPair mallory;
    ASSERT_TRUE(RsaGenerateKeyPair(mallory, 1024));
    std::string forged = MakeChatTextBody("forged");
    ASSERT_TRUE(
        SignChatPacket(forged, mallory.privateKey, kIdA, kChatEveryone, hello.sequence + 102));
    ChatMessage forgedMessage = hello;
    forgedMessage.sequence = hello.sequence + 102;
    SendFromA(kChatWithBody, forgedMessage, forged);
    EXPECT_EQ(chatB.GetMessageCount(), before);
    EXPECT_TRUE(CPeerHarness::IsOpen(linkB));

    // Rate reports are taken from an authenticated peer, saturated.
    clock.Advance(200000);
    SetPeerEngine(&a->engine);
    peerA->Extension().SendReportRate();
    Shuttle();
    EXPECT_GE(peerB->Extension().GetReportedShareRatio(), 0);

    // The tasks stop: logout, then each writes its log.
    SetPeerEngine(&a->engine);
    a->room->AnnounceChatLogout();
    Shuttle();
    EXPECT_EQ(chatB.FindMember(kIdA), -1);
    SetPeerEngine(&b->engine);
    b->room->AnnounceChatLogout();
    ASSERT_TRUE(a->room->SaveLog());
    ASSERT_TRUE(b->room->SaveLog());
    for (const std::string& path : {dir / "a_chat.xml", dir / "b_chat.xml"}) {
        const std::string log = ReadFile(path);
        EXPECT_NE(log.find("VarnowenLog"), std::string::npos) << path;
        EXPECT_NE(log.find("hello from a"), std::string::npos) << path;
        EXPECT_NE(log.find("hi a, b here"), std::string::npos) << path;
        EXPECT_EQ(log.find("forged"), std::string::npos) << path;
    }

    // The ordinary peer saw base messages only, though A chatted and served.
    EXPECT_TRUE(ExtensionIds(CPeerHarness::TakeSent(ordinary)).empty());
}

TEST_F(PeerExtensionTest, HostileExtensionMessagesAreCountedOrClose) {
    struct Case {
        const char* name;
        std::string message;  // framed
        bool open;
        int errors;
    } cases[] = {
        {"peer request too short", Msg(0xA1, {0, 28}), false, 1},
        {"peers too short", Msg(0xA2, {0}), false, 1},
        {"peers record length 27", Msg(0xA2, {0, 27}, std::string(27, 'x')), true, 1},
        {"second seed", Msg(0xA3, {}, std::string("\0\0s", 3)), true, 1},
        {"empty seed", Msg(0xA3, {}, std::string(2, '\0')), true, 1},
        {"seed too long", Msg(0xA3, {}, std::string(201, 's')), false, 1},
        {"second answer", Msg(0xA4, {}, std::string("\0\0s", 3)), true, 1},
        {"answer too short", Msg(0xA4, {}, std::string(2, '\0')), false, 1},
        {"hash request too short", Msg(0xA9, {}, "xyz"), true, 1},
        {"hash request outside the table", Msg(0xA9, {7}), true, 1},
        {"hash outside the table", Msg(0xAA, {0x80000000u}, std::string(20, 'h')), true, 1},
        {"size report too short", Msg(0xAC, {1}), true, 1},
        {"size report of another size", Msg(0xAC, {0, 5}), false, 1},
        {"rate report too short", Msg(0xAD, {1, 2}), true, 0},
        {"MSG_EXT_LIST", Msg(20, {}, "de"), false, 1},
    };
    for (const Case& c : cases) {
        Connect();  // a fresh connection per case
        ASSERT_NE(peerB, nullptr) << c.name;
        ASSERT_TRUE(peerB->Extension().IsAuthPassed()) << c.name;
        SetPeerEngine(&b->engine);
        const int errors = peerB->GetErrorCount();
        CPeerHarness::Feed(linkB, c.message);
        EXPECT_EQ(CPeerHarness::IsOpen(linkB), c.open) << c.name;
        if (c.open) {
            EXPECT_EQ(peerB->GetErrorCount() - errors, c.errors) << c.name;
        }
    }
}

}  // namespace
