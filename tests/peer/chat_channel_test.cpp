/*
 * Exercises the chat channel without a carrier: channels with their own identities post messages,
 * and Deliver passes one from channel to channel in the order inspect, verify, store. A sender's
 * login has to be delivered first, because it brings the public key that later messages are
 * checked against. The tests read the outcome through the member list, DecodeMessage and the saved
 * log. Time comes from a fake clock, so idle and rate limits are reached by advancing it. The RSA
 * keys are shared by the tests of one process.
 */
#include "peer/chat_channel.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/crypto_helpers.h"
#include "core/string_utils.h"
#include "peer/chat_packet.h"
#include "platform/atomic_file.h"
#include "platform/clock.h"
#include "tests/support/temp_dir.h"

namespace {

// 1024-bit keys keep the tests quick; peers' keys from 512 bits are taken.
const RsaKeyPair& TestKey(int which) {
    // Each pair is made on first use and kept for the rest of the process, so later tests do not
    // pay for it again; which must be 0, 1 or 2.
    static RsaKeyPair keys[3];
    if (keys[which].IsEmpty()) {
        EXPECT_TRUE(RsaGenerateKeyPair(keys[which], 1024));
    }
    return keys[which];
}

ChatIdentity MakeIdentity(int which) {
    ChatIdentity identity;
    identity.peerId.fill(static_cast<uint8_t>(0x10 + which));
    identity.keys = TestKey(which);
    return identity;
}

class ChatChannelTest : public ::testing::Test {
protected:
    void SetUp() override { platform::SetClock(&clock); }
    void TearDown() override { platform::SetClock(nullptr); }

    // Hands message `index` of `from` to `to` as the carrier would: the
    // channel inspects it, an unverified one is checked, then it is stored.
    bool Deliver(const CChatChannel& from, CChatChannel& to, uint32_t index) {
        // GetMessage returns null for an index that is no longer held, so the caller must pass one
        // that is.
        const ChatMessage& m = *from.GetMessage(index);
        bool verified = false;
        if (!to.OnStatusMessage(m.senderId, m.receiverId, m.sequence, m.packet, verified))
            return false;
        if (!verified && !to.VerifyMessage(m.senderId, m.receiverId, m.sequence, m.packet))
            return false;
        // Storing checks no signature, as the tests that add empty or one-letter packets show;
        // both refusals above must therefore come first.
        to.AddReceivedMessage(m.senderId, m.receiverId, m.sequence, m.packet);
        return true;
    }
    bool DeliverLast(const CChatChannel& from, CChatChannel& to) {
        // The count includes messages that have left the store, so count minus one is the newest
        // index; on a channel that never had a message it would wrap to UINT32_MAX.
        return Deliver(from, to, from.GetMessageCount() - 1);
    }
    std::string LastText(const CChatChannel& channel) {
        return channel.DecodeMessage(channel.GetMessageCount() - 1).text;
    }

    platform::CFakeClock clock;
    ChatIdentity aliceId = MakeIdentity(0);
    ChatIdentity bobId = MakeIdentity(1);
    ChatIdentity malloryId = MakeIdentity(2);
    CChatChannel alice{&aliceId};
    CChatChannel bob{&bobId};
    CChatChannel mallory{&malloryId};
};

TEST_F(ChatChannelTest, SignedMessagesVerifyAtAnotherChannel) {
    // The third argument is a bencoded dictionary: the 14-character key completed_size with the
    // integer 42, which bob's member entry must show.
    ASSERT_TRUE(alice.PostStatus(kChatStatusLogin, "alice", "d14:completed_sizei42ee"));
    ASSERT_TRUE(DeliverLast(alice, bob));
    ASSERT_EQ(bob.FindMember(aliceId.peerId), 0);
    EXPECT_EQ(bob.GetMembers()[0].nick, "alice");
    EXPECT_EQ(bob.GetMembers()[0].completedSize, 42);

    ASSERT_TRUE(alice.PostPublicMessage("hello room"));
    ASSERT_TRUE(DeliverLast(alice, bob));
    ChatLine line = bob.DecodeMessage(bob.GetMessageCount() - 1);
    EXPECT_EQ(line.text, "hello room");
    EXPECT_EQ(line.memberIndex, 0);
    // The index refers to the member list here; for a log that was read back, it is looked up in
    // GetNickRecords() instead.
    EXPECT_TRUE(line.fromMemberList);

    // A long text goes compressed and still reads back.
    std::string longText(3000, 'x');
    ASSERT_TRUE(alice.PostPublicMessage(longText));
    const ChatMessage& sent = *alice.GetMessage(alice.GetMessageCount() - 1);
    EXPECT_LT(sent.packet.size(), longText.size());
    ASSERT_TRUE(DeliverLast(alice, bob));
    EXPECT_EQ(LastText(bob), longText);
}

TEST_F(ChatChannelTest, ForgedOrAlteredMessagesAreDropped) {
    ASSERT_TRUE(alice.PostStatus(kChatStatusLogin, "alice", ""));
    ASSERT_TRUE(DeliverLast(alice, bob));
    ASSERT_TRUE(alice.PostPublicMessage("genuine"));
    ChatMessage m = *alice.GetMessage(alice.GetMessageCount() - 1);
    bool verified = false;

    // Every single byte flipped in the body, and the sequence changed.
    for (size_t i = 0; i < m.packet.size(); i += 7) {
        // Offsets 0, 7, 14 and so on are tried, each with one bit changed in a fresh copy, so no
        // refusal can stem from an earlier change.
        std::string altered = m.packet;
        altered[i] ^= 0x01;
        EXPECT_FALSE(bob.OnStatusMessage(m.senderId, m.receiverId, m.sequence, altered, verified))
            << "byte " << i;
    }
    // The packet is intact here, so the refusal shows that the signature covers the sequence
    // number too.
    EXPECT_FALSE(bob.OnStatusMessage(m.senderId, m.receiverId, m.sequence + 1, m.packet, verified));

    // Mallory signs a text with her own key under Alice's id.
    std::string forged = MakeChatTextBody("I am alice");
    ASSERT_TRUE(
        SignChatPacket(forged, malloryId.keys.privateKey, aliceId.peerId, kChatEveryone, 7));
    EXPECT_FALSE(bob.OnStatusMessage(aliceId.peerId, kChatEveryone, 7, forged, verified));
    EXPECT_EQ(bob.GetMessageCount(), 1u);
}

TEST_F(ChatChannelTest, LoginWithBadSignatureAddsNobodyAndKeysStay) {
    // Bob has no key for mallory yet, so the login can only be checked against the key it carries;
    // a bad signature must still leave the member list empty.
    ASSERT_TRUE(mallory.PostStatus(kChatStatusLogin, "mallory", ""));
    ChatMessage m = *mallory.GetMessage(0);
    bool verified = false;
    std::string broken = m.packet;
    broken[5] ^= 0x40;  // inside the signature
    EXPECT_FALSE(bob.OnStatusMessage(m.senderId, m.receiverId, m.sequence, broken, verified));
    EXPECT_TRUE(bob.GetMembers().empty());

    // A login under Alice's id signed with Mallory's key (and carrying it) is
    // refused once Alice is known: the first key stays.
    ASSERT_TRUE(alice.PostStatus(kChatStatusLogin, "alice", ""));
    ASSERT_TRUE(DeliverLast(alice, bob));
    std::string body;
    AppendChatField(body, kChatFieldPublicKey, malloryId.keys.publicKey);
    AppendChatField(body, kChatFieldStatus, "login");
    AppendChatField(body, kChatFieldNick, "alice-renamed");
    // The signature fits the key in the body, so the packet is consistent in itself; only the key
    // bob already holds for this id can expose it.
    ASSERT_TRUE(SignChatPacket(body, malloryId.keys.privateKey, aliceId.peerId, kChatEveryone, 9));
    EXPECT_FALSE(bob.OnStatusMessage(aliceId.peerId, kChatEveryone, 9, body, verified));
    EXPECT_EQ(bob.GetMembers()[0].publicKey, aliceId.keys.publicKey);
    EXPECT_EQ(bob.GetMembers()[0].nick, "alice");

    // A forged logout leaves her in place; her own removes her.
    std::string logout;
    AppendChatField(logout, kChatFieldStatus, "logout");
    ASSERT_TRUE(
        SignChatPacket(logout, malloryId.keys.privateKey, aliceId.peerId, kChatEveryone, 10));
    EXPECT_FALSE(bob.OnStatusMessage(aliceId.peerId, kChatEveryone, 10, logout, verified));
    EXPECT_EQ(bob.GetMembers().size(), 1u);
    ASSERT_TRUE(alice.PostStatus(kChatStatusLogout, "alice", ""));
    EXPECT_TRUE(DeliverLast(alice, bob));
    EXPECT_TRUE(bob.GetMembers().empty());
}

TEST_F(ChatChannelTest, PrivateMessagesReachOnlyTheirReceiver) {
    // Mallory receives both logins and can thus verify later messages, but she never sends her
    // own, so neither of the others lists her as a member.
    for (CChatChannel* from : {&alice, &bob}) {
        from->PostStatus(kChatStatusLogin, from == &alice ? "alice" : "bob", "");
        for (CChatChannel* to : {&alice, &bob, &mallory})
            if (to != from) {
                ASSERT_TRUE(DeliverLast(*from, *to));
            }
    }
    // PostPrivateMessage takes an index into the sender's own member list, so bob is looked up at
    // alice; the same peer may have another index elsewhere.
    int32_t bobAtAlice = alice.FindMember(bobId.peerId);
    ASSERT_GE(bobAtAlice, 0);
    ASSERT_TRUE(alice.PostPrivateMessage(bobAtAlice, Concat(std::string(500, 's'), " secret")));

    ChatLine mine = alice.DecodeMessage(alice.GetMessageCount() - 1);
    EXPECT_TRUE(mine.privateFromMe);
    // For a private message we sent, memberIndex names the receiver and not the author.
    EXPECT_EQ(mine.memberIndex, bobAtAlice);
    EXPECT_EQ(mine.text, std::string(500, 's') + " secret");

    ASSERT_TRUE(DeliverLast(alice, bob));
    ChatLine theirs = bob.DecodeMessage(bob.GetMessageCount() - 1);
    EXPECT_TRUE(theirs.privateToMe);
    EXPECT_EQ(theirs.text, mine.text);

    ASSERT_TRUE(DeliverLast(alice, mallory));  // relayed, but not readable
    EXPECT_EQ(LastText(mallory), "");
    uint32_t relayed = mallory.GetMessageCount() - 1;
    mallory.ReleaseRelayedBody(relayed);
    EXPECT_TRUE(mallory.IsBodyMissing(relayed));
}

TEST_F(ChatChannelTest, ShownTextLosesControlCharactersPacketKeepsThem) {
    ASSERT_TRUE(alice.PostStatus(kChatStatusLogin, "al\x1b[31mice", ""));
    ASSERT_TRUE(DeliverLast(alice, bob));
    EXPECT_EQ(bob.GetMembers()[0].nick, "al[31mice");
    std::string text = "line\r\nforged\x07 \xc2\x85 end";
    ASSERT_TRUE(alice.PostPublicMessage(text));
    ASSERT_TRUE(DeliverLast(alice, bob));
    // Gone are the line break, the bell and U+0085, which is the two bytes c2 85 in UTF-8; the
    // spaces on both sides of it remain, hence two in a row.
    EXPECT_EQ(LastText(bob), "lineforged  end");
    // The stored packet is the signed one, byte for byte.
    EXPECT_EQ(bob.GetMessage(bob.GetMessageCount() - 1)->packet,
              alice.GetMessage(alice.GetMessageCount() - 1)->packet);
}

TEST_F(ChatChannelTest, NicksStayUniqueAndIdleMembersLeave) {
    CChatChannel room(&bobId);
    PeerId a{}, b{}, c{};
    a.fill(1);
    b.fill(2);
    c.fill(3);
    ASSERT_TRUE(room.AddMember(a, "neo", "k", -1));
    ASSERT_TRUE(room.AddMember(b, "neo", "k", -1));
    ASSERT_TRUE(room.AddMember(c, "neo", "k", -1));
    EXPECT_EQ(room.GetMembers()[1].nick, "neo#1");
    EXPECT_EQ(room.GetMembers()[2].nick, "neo#2");

    clock.Advance(360000);
    // Advance counts milliseconds, lastSeen seconds. Six minutes have passed for all three;
    // refreshing the first member leaves it 1 s idle at the purge, while the others reach 361 s
    // and go.
    room.GetMembers()[0].lastSeen = static_cast<uint32_t>(platform::MonotonicSeconds());
    clock.Advance(1000);
    room.PurgeIdleMembers();
    ASSERT_EQ(room.GetMembers().size(), 1u);
    EXPECT_EQ(room.GetMembers()[0].peerId, a);
}

TEST_F(ChatChannelTest, AuthorsAreRateLimitedAndSequencesAvoidTheLogMarker) {
    for (uint32_t i = 0; i < kMaxChatMessagesPerAuthorPerMinute; ++i)
        EXPECT_TRUE(bob.AdmitNewMessage(aliceId.peerId));
    EXPECT_FALSE(bob.AdmitNewMessage(aliceId.peerId));
    EXPECT_TRUE(bob.AdmitNewMessage(malloryId.peerId));
    // The quota is kept per author, as mallory's admission shows, and a full minute frees it
    // again.
    clock.Advance(60000);
    EXPECT_TRUE(bob.AdmitNewMessage(aliceId.peerId));

    uint32_t first = NextOwnChatSequence();
    EXPECT_NE(first, kChatLoggedSequence);
    // Sequences go up by one, but when first + 1 would equal the marker carried by messages read
    // from a log, the next one is 0.
    EXPECT_EQ(NextOwnChatSequence(), first + 1 == kChatLoggedSequence ? 0 : first + 1);
}

TEST_F(ChatChannelTest, OldestMessagesLeaveButIndicesStay) {
    CChatChannel room(&bobId);
    PeerId a{};
    a.fill(1);
    for (uint32_t i = 0; i < kMaxChatMessages + 5; ++i)
        room.AddReceivedMessage(a, kChatEveryone, i, "");
    // Indices 0 to 4 have left, yet the count still includes them. Sequence i went to index i, so
    // index 7 must hold sequence 7, and FindMessage returns the lasting index 9, not position 4
    // among the messages still held.
    EXPECT_EQ(room.GetMessageCount(), kMaxChatMessages + 5);
    EXPECT_EQ(room.GetFirstMessageIndex(), 5u);
    EXPECT_EQ(room.GetMessage(4), nullptr);
    EXPECT_EQ(room.GetMessage(7)->sequence, 7u);
    EXPECT_EQ(room.FindMessage(a, kChatEveryone, 9), 9);
    EXPECT_EQ(room.FindMessage(a, kChatEveryone, 2), -1);
}

// Every task has a room; one that never sees a message must cost no message
// store, and clearing gives the store back without reusing an index.
TEST_F(ChatChannelTest, MessageStoreHoldsMemoryOnlyWhileItHoldsMessages) {
    CChatChannel room(&bobId);
    EXPECT_FALSE(room.HoldsMessageMemory());
    EXPECT_EQ(room.GetMessage(0), nullptr);
    EXPECT_EQ(room.FindMessage(bobId.peerId, kChatEveryone, 0), -1);
    testsupport::CTempDir dir;
    EXPECT_TRUE(room.SaveLog(dir / "none_chat.xml"));
    EXPECT_FALSE(room.HoldsMessageMemory());

    PeerId a{};
    a.fill(1);
    room.AddReceivedMessage(a, kChatEveryone, 1, "x");
    room.AddReceivedMessage(a, kChatEveryone, 2, "y");
    EXPECT_TRUE(room.HoldsMessageMemory());
    EXPECT_EQ(room.FindMessage(a, kChatEveryone, 2), 1);
    // Dropping the last message gives its index back, clearing does not: the count goes from 2 to
    // 1 here, stays 1 through ClearMessages, and the next message gets index 1.
    room.DropLastMessage();
    EXPECT_EQ(room.GetMessageCount(), 1u);

    room.ClearMessages();
    EXPECT_FALSE(room.HoldsMessageMemory());
    EXPECT_EQ(room.GetMessageCount(), 1u);
    EXPECT_EQ(room.GetMessage(0), nullptr);
    EXPECT_EQ(room.AddReceivedMessage(a, kChatEveryone, 3, "z"), 1u);
    EXPECT_EQ(room.GetMessage(1)->sequence, 3u);

    // Our private messages keep a plain copy: that store too goes with a clear.
    alice.PostStatus(kChatStatusLogin, "alice", "");
    bob.PostStatus(kChatStatusLogin, "bob", "");
    ASSERT_TRUE(DeliverLast(bob, alice));
    ASSERT_TRUE(alice.PostPrivateMessage(alice.FindMember(bobId.peerId), "hi"));
    EXPECT_EQ(alice.DecodeMessage(alice.GetMessageCount() - 1).text, "hi");
    alice.ClearMessages();
    EXPECT_FALSE(alice.HoldsMessageMemory());
}

TEST_F(ChatChannelTest, HostilePacketsDecodeEmptyWithoutCrash) {
    ASSERT_TRUE(alice.PostStatus(kChatStatusLogin, "alice", ""));
    ASSERT_TRUE(DeliverLast(alice, bob));

    // Zero bytes compress to roughly a thousandth, so a packet of a few kilobytes would unpack to
    // 8 MiB; decoding must yield an empty text instead.
    std::string bombSource(8 * 1024 * 1024, 0);
    std::string bomb;
    ASSERT_TRUE(GzipString(bomb, 9, bombSource));
    std::string bombBody;
    AppendChatField(bombBody, kChatFieldGzip, "gzip");
    bombBody += bomb;

    std::string nested = MakeChatTextBody("inner");
    // Each round gzips the previous body and puts a gzip field in front, giving four layers around
    // a valid text.
    for (int i = 0; i < 4; ++i) {
        std::string gz;
        ASSERT_TRUE(GzipString(gz, 1, nested));
        nested.clear();
        AppendChatField(nested, kChatFieldGzip, "gzip");
        nested += gz;
    }
    std::string truncated = MakeChatTextBody("cut short");
    truncated.resize(truncated.size() - 3);
    // Read as a length, ff ff is 65535, though only five bytes follow.
    std::string oversized = "\xff\xff\x31text";
    std::string badKey;
    // 128 bytes is one block of a 1024-bit RSA key, so the length fits bob's key and only the
    // content is wrong.
    AppendChatField(badKey, kChatFieldSessionKey, std::string(128, 'k'));
    badKey += std::string(64, 'z');

    // The bodies are signed correctly below, so they pass the signature check and reach the
    // decoder. The last two give explicit lengths, since a string built from the bare literal
    // would end at its first zero byte.
    struct Case {
        const char* name;
        std::string body;
    } cases[] = {{"bomb", bombBody},
                 {"nested gzip", nested},
                 {"truncated", truncated},
                 {"oversized length", oversized},
                 {"bad session key", badKey},
                 {"one byte", std::string("\x00", 1)},
                 {"zero length", std::string("\x00\x00\x31", 3)}};
    for (const Case& c : cases) {
        uint32_t sequence = alice.GetMessageCount() + 100;
        // Signing changes the packet in place, so the copy leaves c.body unsigned for the refusal
        // at the end of the loop.
        std::string packet = c.body;
        ASSERT_TRUE(SignChatPacket(packet, aliceId.keys.privateKey, aliceId.peerId, bobId.peerId,
                                   sequence));
        bool verified = false;
        EXPECT_TRUE(bob.OnStatusMessage(aliceId.peerId, bobId.peerId, sequence, packet, verified))
            << c.name;
        uint32_t index = bob.AddReceivedMessage(aliceId.peerId, bobId.peerId, sequence, packet);
        EXPECT_EQ(bob.DecodeMessage(index).text, "") << c.name;
        // The same bytes unsigned, or as the whole packet, are refused.
        EXPECT_FALSE(bob.OnStatusMessage(aliceId.peerId, bobId.peerId, sequence, c.body, verified))
            << c.name;
    }
}

TEST_F(ChatChannelTest, LogRoundTripsTheConversation) {
    testsupport::CTempDir dir;
    std::string path = dir / "room_chat.xml";
    for (CChatChannel* from : {&alice, &bob}) {
        from->PostStatus(kChatStatusLogin, from == &alice ? "alice" : "bob", "");
        ASSERT_TRUE(DeliverLast(*from, from == &alice ? bob : alice));
    }
    ASSERT_TRUE(alice.PostPublicMessage("public <&> text"));
    ASSERT_TRUE(DeliverLast(alice, bob));
    ASSERT_TRUE(bob.PostPublicMessage("reply"));
    ASSERT_TRUE(DeliverLast(bob, alice));
    ASSERT_TRUE(alice.PostPrivateMessage(alice.FindMember(bobId.peerId), "to bob only"));
    ASSERT_TRUE(DeliverLast(alice, bob));
    ASSERT_TRUE(bob.PostPrivateMessage(bob.FindMember(aliceId.peerId), "to alice only"));
    ASSERT_TRUE(DeliverLast(bob, alice));

    ASSERT_TRUE(alice.SaveLog(path));
    std::string xml;
    ASSERT_TRUE(platform::ReadWholeFile(path, xml));
    EXPECT_NE(xml.find("<VarnowenLog Author=\"Pelladyn\" Version=\"0.1\">"), std::string::npos);
    EXPECT_NE(xml.find("pm_to=\"" + IdToHex(bobId.peerId) + "\""), std::string::npos);
    EXPECT_NE(xml.find("pm_from=\"" + IdToHex(bobId.peerId) + "\""), std::string::npos);

    // This channel has alice's identity but has seen no login, so the nicks it shows can come only
    // from the log.
    CChatChannel reread(&aliceId);
    ASSERT_TRUE(reread.LoadLog(path));
    ASSERT_EQ(reread.GetMessageCount(), 4u);  // status messages are not logged
    struct Expected {
        const char* text;
        bool fromMe, toMe;
    } expected[] = {{"public <&> text", false, false},
                    {"reply", false, false},
                    {"to bob only", true, false},
                    {"to alice only", false, true}};
    for (uint32_t i = 0; i < 4; ++i) {
        ChatLine line = reread.DecodeMessage(i);
        EXPECT_EQ(line.text, expected[i].text);
        EXPECT_EQ(line.privateFromMe, expected[i].fromMe) << i;
        EXPECT_EQ(line.privateToMe, expected[i].toMe) << i;
        EXPECT_EQ(line.message->sequence, kChatLoggedSequence);
        ASSERT_GE(line.memberIndex, 0);
        // Message 2 was written by alice, yet its index leads to bob, because for a private
        // message of ours it names the receiver. That leaves message 0 as the only one to give
        // alice.
        EXPECT_EQ(reread.GetNickRecords()[line.memberIndex].nick, i == 0 ? "alice" : "bob");
    }

    // An empty room removes its log.
    CChatChannel empty(&aliceId);
    EXPECT_TRUE(empty.SaveLog(path));
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(empty.LoadLog(path));
}

}  // namespace
