#pragma once
// The per-peer carrier of chat messages (MSG_EXT_CHAT_MESSAGE, id 0xA7): the
// envelope, the queue of chat notices saying which messages the peer still
// has to get, the pump that writes them, and the receiver that sorts each
// arriving message into new, known or asked for. A peer object owns one and
// reaches its peer, task and link only through IChatPeerContext, so the
// carrier is tested with a fake. Engine thread only.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "core/encoding.h"

class CChatChannel;

constexpr uint8_t kMsgExtChatMessage = 0xA7;
// Kind, zero, author, addressee, sequence.
constexpr size_t kChatEnvelopeSize = 46;
// A chat message with its id byte; a longer one closes the connection.
constexpr uint32_t kMaxChatMessageLength = 10240;
// A pump call stops once it has written this much.
constexpr size_t kChatPumpBudget = 1024;
// Bodies longer than this may be announced instead of sent.
constexpr size_t kChatAnnounceThreshold = 200;
// Notices queued for one peer at most; more are refused.
constexpr size_t kMaxChatNotices = 1024;
// New messages taken from one connection per minute.
constexpr uint32_t kMaxNewChatMessagesPerPeerPerMinute = 120;

enum ChatEnvelopeKind : uint8_t { kChatWithBody = 0, kChatAnnounce = 1, kChatRequest = 2 };

struct ChatEnvelope {
    uint8_t kind = 0;
    uint8_t zero = 0;
    PeerId author{};
    PeerId addressee{};
    uint32_t sequence = 0;
    std::string_view body;
};
// The payload after the id byte; false when shorter than the envelope.
bool ParseChatEnvelope(const uint8_t* payload, size_t length, ChatEnvelope& out);
// The whole message, id byte first.
std::string MakeChatEnvelope(uint8_t kind, const PeerId& author, const PeerId& addressee,
                             uint32_t sequence, std::string_view body);

struct ChatNotice {
    uint32_t messageIndex = 0;
    bool announce = false;
    bool request = false;
};

class IChatPeerContext {
public:
    enum class Gate {
        kOpen,
        kNoCapability,      // ProtocalExtension off or the remote lacks chat
        kChatOff,           // the task's chat or EnableChat off
        kNotAuthenticated,  // the remote has not passed peer authentication
    };
    virtual ~IChatPeerContext() = default;
    virtual Gate GetChatGate() = 0;
    // The task's chat channel.
    virtual CChatChannel& GetChatChannel() = 0;
    // Loads the task's chat log into the channel the first time per task.
    virtual void LoadChatLogOnce() = 0;
    // One prepared message (id byte first) out through the peer.
    virtual void SendChatData(const std::string& message) = 0;
    // A notice was queued: mark the link data-pending and flush it now or put
    // it on the write schedule.
    virtual void WakeChatSend(bool sendNow) = 0;
    // Hands a newly stored message to the task's other connected peers.
    virtual void RelayChatMessage(uint32_t messageIndex) = 0;
    // A refusal counted against the peer; serious ones weigh more.
    virtual void CountChatError(const char* text, bool serious) = 0;
    // A fault that ends the peer's connection (counted as serious); false,
    // the dispatcher's "close".
    virtual bool DropForChatError(const char* text) = 0;
};

class CChatCarrier {
public:
    explicit CChatCarrier(IChatPeerContext& context) : m_context(context) {}

    // False, and the queue emptied, unless the gate is open. False also when
    // the queue is full.
    bool QueueChatNotice(uint32_t messageIndex, bool announce, bool request, bool sendNow);
    void DropChatNotice(uint32_t messageIndex);
    // The control-data pump; true when something was written.
    bool SendChatMessages();
    // A received message, id byte first. False closes the connection.
    bool OnMessage(const uint8_t* message, size_t length);
    // Empties the queue; each notice's pending count goes down. The peer
    // calls it before the connection ends.
    void ClearNotices();
    bool HasChatNotices() const { return !m_notices.empty(); }

private:
    void Receive(const ChatEnvelope& envelope);
    // A notice left the queue.
    void Retire(const ChatNotice& notice);
    bool AdmitFromPeer();

    IChatPeerContext& m_context;
    std::deque<ChatNotice> m_notices;
    uint32_t m_windowStart = 0;
    uint32_t m_windowCount = 0;
};
