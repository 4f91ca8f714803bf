/*
 * Two chat carriers are joined by fake peer contexts that collect outgoing messages in a vector
 * instead of sending them. Pump flushes alice's carrier and hands each collected message to bob's,
 * so data runs from her channel through QueueChatNotice, SendChatMessages and OnMessage into his.
 * Traffic from bob to alice is passed by hand where a test needs it. The fake's gate and error
 * counters let a test set the connection's state and see how bad input was judged.
 */
#include "peer/chat_carrier.h"

#include <gtest/gtest.h>

#include <vector>

#include "peer/chat_channel.h"
#include "peer/chat_packet.h"
#include "platform/clock.h"

namespace {

// A text that compresses poorly, so its packet stays over 200 bytes.
std::string LongText() {
    // The letters come from a linear congruential generator with a fixed seed, so each run gets
    // the same 400 letters.
    std::string text;
    for (uint32_t i = 0, x = 1; i < 400; ++i, x = x * 1103515245 + 12345)
        text += char('a' + (x >> 16) % 26);
    return text;
}

class CFakeChatPeer : public IChatPeerContext {
public:
    explicit CFakeChatPeer(CChatChannel& channel) : channel(channel) {}
    Gate GetChatGate() override { return gate; }
    CChatChannel& GetChatChannel() override { return channel; }
    void LoadChatLogOnce() override { ++logLoads; }
    void SendChatData(const std::string& message) override { sent.push_back(message); }
    void WakeChatSend(bool) override {}
    void RelayChatMessage(uint32_t index) override { relayed.push_back(index); }
    // The conditional yields the counter itself, so one expression increments either serious_ or
    // minor; DropForChatError adds to the same serious_.
    void CountChatError(const char*, bool serious) override { ++(serious ? serious_ : minor); }
    bool DropForChatError(const char*) override {
        ++serious_;
        return false;
    }

    CChatChannel& channel;
    Gate gate = Gate::kOpen;
    int logLoads = 0, serious_ = 0, minor = 0;
    std::vector<std::string> sent;
    std::vector<uint32_t> relayed;
};

class ChatCarrierTest : public ::testing::Test {
protected:
    ChatCarrierTest() {
        EXPECT_TRUE(RsaGenerateKeyPair(aliceId.keys, 1024));
        aliceId.peerId.fill(0xA1);
        bobId.peerId.fill(0xB0);
        platform::SetClock(&clock);
    }
    // The destructor body runs before the members are destroyed, so the global clock is unset
    // while clock still exists.
    ~ChatCarrierTest() override { platform::SetClock(nullptr); }
    // Pumps everything alice's carrier queued into bob's.
    void Pump() {
        aliceCarrier.SendChatMessages();
        for (const std::string& m : alicePeer.sent)
            EXPECT_TRUE(bobCarrier.OnMessage(reinterpret_cast<const uint8_t*>(m.data()), m.size()));
        // Without this a second Pump would deliver the first one's messages again.
        alicePeer.sent.clear();
    }

    platform::CFakeClock clock;
    // Declaration order matters: the channels are given the identities' addresses, the fakes refer
    // to the channels, and the carriers are built from the fakes.
    ChatIdentity aliceId, bobId;
    CChatChannel alice{&aliceId}, bob{&bobId};
    CFakeChatPeer alicePeer{alice}, bobPeer{bob};
    CChatCarrier aliceCarrier{alicePeer}, bobCarrier{bobPeer};
};

TEST_F(ChatCarrierTest, SignedMessagesTravelAndForgeriesAreDropped) {
    ASSERT_TRUE(alice.PostStatus(kChatStatusLogin, "alice", ""));
    ASSERT_TRUE(aliceCarrier.QueueChatNotice(0, false, false, true));
    ASSERT_TRUE(alice.PostPublicMessage(LongText()));
    ASSERT_TRUE(aliceCarrier.QueueChatNotice(1, true, false, false));
    Pump();
    EXPECT_EQ(bobPeer.logLoads, 2);
    ASSERT_EQ(bob.GetMembers().size(), 1u);
    // The long one was announced; bob asks for it and gets it.
    ASSERT_EQ(bob.GetMessageCount(), 2u);
    EXPECT_TRUE(bob.IsBodyMissing(1));
    bobCarrier.SendChatMessages();
    ASSERT_EQ(bobPeer.sent.size(), 1u);
    EXPECT_EQ(bobPeer.sent[0].size(), 1 + kChatEnvelopeSize);
    const std::string& request = bobPeer.sent[0];
    EXPECT_TRUE(
        aliceCarrier.OnMessage(reinterpret_cast<const uint8_t*>(request.data()), request.size()));
    Pump();
    EXPECT_FALSE(bob.IsBodyMissing(1));
    EXPECT_EQ(bob.DecodeMessage(1).text, LongText());
    EXPECT_EQ(bobPeer.relayed, (std::vector<uint32_t>{0, 1}));

    // An altered body is dropped and not relayed.
    ASSERT_TRUE(alice.PostPublicMessage("short"));
    std::string m = MakeChatEnvelope(kChatWithBody, aliceId.peerId, kChatEveryone,
                                     alice.GetMessage(2)->sequence, alice.GetMessage(2)->packet);
    m.back() ^= 1;
    // OnMessage returns true for the forged message as well, so its result does not show the drop;
    // the unchanged count of 2 does.
    EXPECT_TRUE(bobCarrier.OnMessage(reinterpret_cast<const uint8_t*>(m.data()), m.size()));
    EXPECT_EQ(bob.GetMessageCount(), 2u);
}

TEST_F(ChatCarrierTest, GatesAndLengths) {
    std::string m = MakeChatEnvelope(kChatWithBody, aliceId.peerId, kChatEveryone, 1, "x");
    const auto* p = reinterpret_cast<const uint8_t*>(m.data());
    bobPeer.gate = IChatPeerContext::Gate::kNotAuthenticated;
    EXPECT_TRUE(bobCarrier.OnMessage(p, m.size()));
    EXPECT_EQ(bobPeer.serious_, 1);
    EXPECT_FALSE(bobCarrier.QueueChatNotice(0, false, false, false));
    bobPeer.gate = IChatPeerContext::Gate::kOpen;
    std::string big(kMaxChatMessageLength + 1, 'b');
    EXPECT_FALSE(bobCarrier.OnMessage(reinterpret_cast<const uint8_t*>(big.data()), big.size()));
    // One byte less puts the message exactly at the limit, where OnMessage returns true again
    // although nothing gets stored.
    big.resize(kMaxChatMessageLength);
    EXPECT_TRUE(bobCarrier.OnMessage(reinterpret_cast<const uint8_t*>(big.data()), big.size()));
    EXPECT_TRUE(bobCarrier.OnMessage(p, 10));  // short: ignored
    EXPECT_EQ(bob.GetMessageCount(), 0u);
}

}  // namespace
