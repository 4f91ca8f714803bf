#pragma once
// A task's chat room: the members present (peers that announced themselves
// with a signed "login"), nick records of senders that left, the room's
// messages and plain copies of the private messages we sent; plus the chat
// log file. Engine thread only.
//
// Message indices are absolute: the room keeps at most kMaxChatMessages and
// drops the oldest, but an index, once given, never names another message.
// Indices of dropped messages give no message (GetMessage returns null).
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/encoding.h"
#include "core/lazy_deque.h"
#include "core/rsa_key_pair.h"

// Who we are in the chat: the engine's peer id and the user's key pair.
struct ChatIdentity {
    PeerId peerId{};
    RsaKeyPair keys;
};

struct ChatMember {
    PeerId peerId{};
    std::string nick;       // unique within the members
    std::string publicKey;  // DER; fixed by the member's first login
    uint32_t lastSeen = 0;  // monotonic seconds of its last status message
    bool listened = true;   // its messages are taken
    int64_t completedSize = -1;
};

struct ChatNickRecord {
    PeerId peerId{};
    std::string nick;
    bool listened = true;
};

struct ChatMessage {
    PeerId senderId{};
    PeerId receiverId{};  // all 0xFF: everyone
    uint32_t sequence = 0;
    std::string packet;  // empty while the body is still to come
    uint32_t time = 0;
    uint32_t pendingSends = 0;  // chat notices queued to peers for it
};

// The decoded form of one message.
struct ChatLine {
    const ChatMessage* message = nullptr;
    std::string text;  // control characters removed
    int32_t memberIndex = -1;
    bool fromMemberList = false;  // the index is into the members, else the nick records
    bool privateToMe = false;
    bool privateFromMe = false;
};

// The receiver id of a message to the whole room.
extern const PeerId kChatEveryone;
// The sequence of messages read from the chat log; never one of ours.
constexpr uint32_t kChatLoggedSequence = 0xFFFFFFFF;

// Caps. A room is open to every peer of a torrent, and peer ids and keys cost
// nothing to make, so each list is bounded and each author rate-limited.
constexpr size_t kMaxChatMembers = 256;
constexpr size_t kMaxChatNickRecords = 1024;
constexpr size_t kMaxChatMessages = 4096;
constexpr size_t kMaxChatNickLength = 50;
// New messages taken from one author per minute (status messages included).
constexpr uint32_t kMaxChatMessagesPerAuthorPerMinute = 30;
constexpr uint32_t kChatMemberIdleSeconds = 360;

// The next sequence number of our own messages. Process-wide; it starts at a
// random value each run, so peers that still hold our messages of an earlier
// run do not take new ones for old. Never kChatLoggedSequence.
uint32_t NextOwnChatSequence();

class CChatChannel {
public:
    // The identity must outlive the channel.
    explicit CChatChannel(const ChatIdentity* identity) : m_identity(identity) {}

    // --- our own messages (false when the packet cannot be made) ---
    bool PostStatus(int statusIndex, const std::string& nick, const std::string& extra);
    bool PostPublicMessage(const std::string& text);
    bool PostPrivateMessage(int32_t memberIndex, const std::string& text);
    void DropLastMessage();

    // --- the store ---
    // One past the newest index; the oldest held is GetFirstMessageIndex().
    uint32_t GetMessageCount() const { return m_firstIndex + uint32_t(m_messages.size()); }
    uint32_t GetFirstMessageIndex() const { return m_firstIndex; }
    // Whether the message store holds memory: not before the first message,
    // nor after ClearMessages.
    bool HoldsMessageMemory() const {
        return m_messages.HoldsMemory() || m_sentPrivateCopies.HoldsMemory();
    }
    ChatMessage* GetMessage(uint32_t index);
    const ChatMessage* GetMessage(uint32_t index) const;
    int32_t FindMessage(const PeerId& sender, const PeerId& receiver, uint32_t sequence) const;
    // Appends with time = now; returns its index.
    uint32_t AddReceivedMessage(const PeerId& sender, const PeerId& receiver, uint32_t sequence,
                                const std::string& packet);
    void SetMessageBody(uint32_t index, const std::string& packet);
    bool IsBodyMissing(uint32_t index) const;
    // Frees the packet of a private message between others once no notice
    // needs it.
    void ReleaseRelayedBody(uint32_t index);
    void AddLoggedMessage(const PeerId& loggedId, bool sentByUs, bool sentToUs,
                          const std::string& nick, const std::string& text, uint32_t time);
    // False when the author has sent too many new messages this minute.
    bool AdmitNewMessage(const PeerId& author);

    // --- checks ---
    bool VerifyMessage(const PeerId& sender, const PeerId& receiver, uint32_t sequence,
                       const std::string& packet) const;
    // Looks at every received message before it is stored; false refuses it.
    // Every non-empty packet is verified here (verified = true then): a
    // login's signature before anyone is added or renamed.
    bool OnStatusMessage(const PeerId& sender, const PeerId& receiver, uint32_t sequence,
                         const std::string& packet, bool& verified);
    ChatLine DecodeMessage(uint32_t index) const;

    // --- members ---
    int32_t FindMember(const PeerId& peerId) const;
    int32_t FindNickRecord(const PeerId& peerId) const;
    int32_t FindMemberByNick(const std::string& nick) const;
    // False when the room is full.
    bool AddMember(const PeerId& peerId, const std::string& nick, const std::string& publicKey,
                   int64_t completedSize);
    void RemoveMember(int32_t index);
    void PurgeIdleMembers();
    const std::vector<ChatMember>& GetMembers() const { return m_members; }
    std::vector<ChatMember>& GetMembers() { return m_members; }
    const std::vector<ChatNickRecord>& GetNickRecords() const { return m_nickRecords; }

    // --- the log ---
    bool SaveLog(const std::string& path) const;
    bool LoadLog(const std::string& path);

    // Empties the messages and our private copies only (the user cleared
    // the view): the members and nick records stay, indices go on.
    void ClearMessages();

    const PeerId& GetOwnId() const { return m_identity->peerId; }

private:
    bool StoreOwn(const PeerId& receiver, std::string body);
    uint32_t Append(ChatMessage message);
    std::string UniqueNick(const std::string& nick, int32_t except) const;
    void AppendNickRecord(const ChatNickRecord& record);
    bool DecodeInto(std::string packet, ChatLine& line) const;

    struct RateWindow {
        uint32_t start = 0;
        uint32_t count = 0;
    };

    const ChatIdentity* m_identity;
    std::vector<ChatMember> m_members;
    std::vector<ChatNickRecord> m_nickRecords;
    // Every task has a room and most never see a message: no memory until
    // the first one.
    CLazyDeque<ChatMessage> m_messages;
    uint32_t m_firstIndex = 0;
    CLazyDeque<ChatMessage> m_sentPrivateCopies;
    std::map<PeerId, RateWindow> m_authorRates;
};
