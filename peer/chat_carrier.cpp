/*
 * Moves chat messages between one peer and the task's chat channel. Outgoing work is queued as
 * message indexes, not text, so the pump decides what to write from the state each message has at
 * that moment. Incoming messages pass the gate, size and envelope checks, and then are stored and
 * relayed, or change the queue. A long body can take three steps: an announcement, a request from
 * the side that lacks it, then the whole body. The queue and the channel are tied by pendingSends:
 * queueing raises it, and every removal must go through Retire.
 */
#include "peer/chat_carrier.h"

#include <cstring>

#include "peer/chat_channel.h"
#include "platform/clock.h"

// Fields lie at fixed offsets: the ids at 2 and 22, the sequence at 42, the body from 46 on. The
// body is a view into the payload, so it must not outlive the caller's buffer.
bool ParseChatEnvelope(const uint8_t* payload, size_t length, ChatEnvelope& out) {
    if (length < kChatEnvelopeSize) return false;
    out.kind = payload[0];
    out.zero = payload[1];
    std::memcpy(out.author.data(), payload + 2, kPeerIdSize);
    std::memcpy(out.addressee.data(), payload + 22, kPeerIdSize);
    out.sequence = ReadUInt32BE(payload + 42);
    out.body = std::string_view(reinterpret_cast<const char*>(payload) + kChatEnvelopeSize,
                                length - kChatEnvelopeSize);
    return true;
}

std::string MakeChatEnvelope(uint8_t kind, const PeerId& author, const PeerId& addressee,
                             uint32_t sequence, std::string_view body) {
    std::string message;
    message.reserve(1 + kChatEnvelopeSize + body.size());
    message += static_cast<char>(kMsgExtChatMessage);
    message += static_cast<char>(kind);
    message += '\0';
    message += PeerIdToString(author);
    message += PeerIdToString(addressee);
    message += UInt32ToBEString(sequence);
    message.append(body);
    return message;
}

void CChatCarrier::Retire(const ChatNotice& notice) {
    CChatChannel& channel = m_context.GetChatChannel();
    if (ChatMessage* message = channel.GetMessage(notice.messageIndex)) {
        // The count is the number of notices queued, so every notice that
        // leaves lowers it; else a relayed body would be held for ever.
        if (message->pendingSends > 0) --message->pendingSends;
        channel.ReleaseRelayedBody(notice.messageIndex);
    }
}

void CChatCarrier::ClearNotices() {
    while (!m_notices.empty()) {
        ChatNotice notice = m_notices.front();
        m_notices.pop_front();
        Retire(notice);
    }
}

bool CChatCarrier::QueueChatNotice(uint32_t messageIndex, bool announce, bool request,
                                   bool sendNow) {
    if (m_context.GetChatGate() != IChatPeerContext::Gate::kOpen) {
        ClearNotices();
        return false;
    }
    ChatMessage* message = m_context.GetChatChannel().GetMessage(messageIndex);
    if (!message || m_notices.size() >= kMaxChatNotices) return false;
    m_notices.push_back({messageIndex, announce, request});
    // Counted before the wake, which may flush at once: the pump would otherwise retire the notice
    // while the count is still zero, and the late increment would never be undone.
    ++message->pendingSends;
    m_context.WakeChatSend(sendNow);
    return true;
}

void CChatCarrier::DropChatNotice(uint32_t messageIndex) {
    for (auto it = m_notices.begin(); it != m_notices.end(); ++it) {
        if (it->messageIndex == messageIndex) {
            // Copied first, because erase destroys the notice and invalidates the iterator.
            ChatNotice notice = *it;
            m_notices.erase(it);
            Retire(notice);
            return;
        }
    }
}

bool CChatCarrier::SendChatMessages() {
    if (m_context.GetChatGate() != IChatPeerContext::Gate::kOpen) {
        ClearNotices();
        return false;
    }
    CChatChannel& channel = m_context.GetChatChannel();
    size_t written = 0;
    // The budget is tested before each message, so the last one may overshoot it: with 900-byte
    // bodies sent whole, the first writes 947 bytes, the second brings 1894 and ends the loop.
    while (!m_notices.empty() && written <= kChatPumpBudget) {
        ChatNotice notice = m_notices.front();
        m_notices.pop_front();
        const ChatMessage* message = channel.GetMessage(notice.messageIndex);
        if (message) {
            std::string out;
            bool hasBody = !message->packet.empty();
            // A request whose body has arrived since, or a send whose body is gone, writes nothing
            // but still leaves the queue.
            if (notice.request) {
                if (!hasBody)
                    out = MakeChatEnvelope(kChatRequest, message->senderId, message->receiverId,
                                           message->sequence, {});
            } else if (hasBody) {
                // A body of 200 bytes goes out whole; one of 201 is announced if the notice allows
                // it.
                bool announce = notice.announce && message->packet.size() > kChatAnnounceThreshold;
                out = MakeChatEnvelope(announce ? kChatAnnounce : kChatWithBody, message->senderId,
                                       message->receiverId, message->sequence,
                                       announce ? std::string_view() : message->packet);
            }
            if (!out.empty()) {
                m_context.SendChatData(out);
                written += out.size();
            }
        }
        // Comes last because it may release the body that the envelope was built from.
        Retire(notice);
    }
    return written > 0;
}

bool CChatCarrier::AdmitFromPeer() {
    uint32_t now = static_cast<uint32_t>(platform::MonotonicSeconds());
    // Windows are fixed, not sliding: the first new message 60 s or more after the window opened
    // starts another, and within one window the 121st is refused.
    if (now - m_windowStart >= 60) {
        m_windowStart = now;
        m_windowCount = 0;
    }
    if (m_windowCount >= kMaxNewChatMessagesPerPeerPerMinute) return false;
    ++m_windowCount;
    return true;
}

bool CChatCarrier::OnMessage(const uint8_t* message, size_t length) {
    switch (m_context.GetChatGate()) {
        case IChatPeerContext::Gate::kNoCapability:
            m_context.CountChatError("chat message without the chat capability", true);
            return true;
        case IChatPeerContext::Gate::kChatOff:
            m_context.CountChatError("chat message while chat is off", false);
            return true;
        case IChatPeerContext::Gate::kNotAuthenticated:
            m_context.CountChatError("chat message before authentication", true);
            return true;
        case IChatPeerContext::Gate::kOpen:
            break;
    }
    if (length > kMaxChatMessageLength) {
        return m_context.DropForChatError("chat message too long");
    }
    ChatEnvelope envelope;
    // The length is tested first, since length - 1 would wrap at zero. A message too short for the
    // envelope is ignored and the connection kept.
    if (length < 1 || !ParseChatEnvelope(message + 1, length - 1, envelope)) return true;
    // Must precede the lookup in Receive, so that a message already in the log can be found as
    // known.
    m_context.LoadChatLogOnce();
    if (envelope.zero != 0) return true;
    // Our own message come back is ignored, but a peer asking for the body of
    // one of ours (after our announcement) must get it.
    if (envelope.author == m_context.GetChatChannel().GetOwnId() && envelope.kind != kChatRequest)
        return true;
    Receive(envelope);
    return true;
}

void CChatCarrier::Receive(const ChatEnvelope& e) {
    CChatChannel& channel = m_context.GetChatChannel();
    int32_t found = channel.FindMessage(e.author, e.addressee, e.sequence);
    std::string body(e.kind == kChatWithBody ? e.body : std::string_view());
    bool verified = false;

    if (found < 0) {
        if (e.kind != kChatWithBody && e.kind != kChatAnnounce) return;
        // The log's marker is never a live sequence.
        if (e.sequence == kChatLoggedSequence) return;
        if (e.kind == kChatWithBody && body.empty()) return;
        // Only new messages get this far, so repeats of known ones use up no allowance. Once the
        // peer's own limit is reached, the channel is not asked.
        if (!AdmitFromPeer() || !channel.AdmitNewMessage(e.author)) return;
        if (!channel.OnStatusMessage(e.author, e.addressee, e.sequence, body, verified)) return;
        if (e.kind == kChatAnnounce) {
            uint32_t index = channel.AddReceivedMessage(e.author, e.addressee, e.sequence, "");
            // Only the envelope has come, so the message is stored without a body and this peer is
            // asked for it; the body is checked when it arrives.
            QueueChatNotice(index, true, true, false);
            return;
        }
        if (!verified && !channel.VerifyMessage(e.author, e.addressee, e.sequence, body)) return;
        uint32_t index = channel.AddReceivedMessage(e.author, e.addressee, e.sequence, body);
        m_context.RelayChatMessage(index);
        // Follows the relay so that notices queued by it are already counted in pendingSends.
        channel.ReleaseRelayedBody(index);
        return;
    }

    uint32_t index = static_cast<uint32_t>(found);
    switch (e.kind) {
        case kChatAnnounce:
            DropChatNotice(index);
            break;
        case kChatWithBody:
            if (channel.IsBodyMissing(index)) {
                // An empty body would leave the message as incomplete as before.
                if (body.empty()) return;
                if (!channel.OnStatusMessage(e.author, e.addressee, e.sequence, body, verified))
                    return;
                if (!verified && !channel.VerifyMessage(e.author, e.addressee, e.sequence, body))
                    return;
                channel.SetMessageBody(index, body);
                m_context.RelayChatMessage(index);
                channel.ReleaseRelayedBody(index);
            } else {
                // The peer evidently has the body, so sending it there is needless.
                DropChatNotice(index);
            }
            break;
        case kChatRequest: {
            for (ChatNotice& notice : m_notices) {
                if (notice.messageIndex == index) {
                    // A send already waiting is turned into a full one instead of queueing a
                    // second notice.
                    notice.announce = false;
                    return;
                }
            }
            // Announce is false so that even a long body goes out whole; announcing it again would
            // only bring another request.
            QueueChatNotice(index, false, false, false);
            break;
        }
        default:
            break;
    }
}
