/*
 * Posts messages into the room's channel and offers each one to the connected peers by its index.
 * A message that no peer takes is dropped from the channel again, so the room shows only what left
 * this side. Our login comes first: until a peer has taken it, m_presenceIndex is -1 and
 * BroadcastChatMessage refuses texts and logouts. The login itself therefore goes through
 * Broadcast, which has no such gate.
 */
#include "peer/chat_room.h"

#include <atomic>
#include <vector>

#include "core/bencode_map.h"
#include "core/settings.h"
#include "peer/chat_packet.h"
#include "peer/peer.h"
#include "peer/peer_services.h"
#include "platform/clock.h"

uint64_t CChatRoom::NextSerial() {
    static std::atomic<uint64_t> next{1};
    return next++;
}

bool CChatRoom::IsChatEnabled() const {
    return m_taskChatEnabled && SettingInt<Setting::EnableChat>() != 0;
}

void CChatRoom::LoadLogOnce() {
    if (m_logLoaded) return;
    // Set before loading, so a failed load is not repeated and SaveLog may write from then on.
    m_logLoaded = true;
    if (!m_logPath.empty()) m_channel.LoadLog(m_logPath);
}

bool CChatRoom::SaveLog() const {
    if (!m_logLoaded || m_logPath.empty()) return true;
    return m_channel.SaveLog(m_logPath);
}

std::string CChatRoom::Nick() const {
    std::string nick = SettingString<Setting::ChatNickName>();
    return CutUtf8(nick, kMaxChatNickLength);
}

bool CChatRoom::Broadcast(uint32_t index, bool announce, CPeer* except, bool sendNow) {
    std::vector<CPeer*> peers;
    m_manager.CollectConnectedPeers(peers);
    bool taken = false;
    for (CPeer* p : peers) {
        // There is no early exit: after one peer takes the notice, the rest are still offered it.
        if (p != except && p->Extension().QueueChatNotice(index, announce, false, sendNow))
            taken = true;
    }
    return taken;
}

bool CChatRoom::BroadcastChatMessage(uint32_t index, bool announce, CPeer* except, bool sendNow) {
    if (m_presenceIndex < 0) return false;
    return Broadcast(index, announce, except, sendNow);
}

void CChatRoom::AnnounceChatPresence() {
    m_channel.PurgeIdleMembers();
    const uint32_t now = uint32_t(platform::MonotonicSeconds());
    // With a login at second 1000, a call at 1180 returns here and one at 1181 posts a new login.
    if (m_presenceIndex >= 0 && now - m_presenceTime <= kPresenceIntervalSeconds) return;
    std::string extra;
    if (m_completedSize >= 0)
        extra = BencodeDict({{"completed_size", BencodeInt(m_completedSize)}});
    // A failed post leaves the earlier presence index and time in force.
    if (!m_channel.PostStatus(kChatStatusLogin, Nick(), extra)) return;
    const uint32_t index = m_channel.GetMessageCount() - 1;
    m_presenceIndex = index;
    if (Broadcast(index, false, nullptr, false)) {
        m_presenceTime = now;
    } else {
        // Nobody took it: it does not stay in the room; the next upkeep retries.
        m_channel.DropLastMessage();
        // A negative index also bypasses the interval test above, so the retry need not wait 180
        // seconds.
        m_presenceIndex = -1;
    }
}

void CChatRoom::AnnounceChatLogout() {
    if (!m_channel.PostStatus(kChatStatusLogout, Nick(), {})) return;
    const uint32_t index = m_channel.GetMessageCount() - 1;
    if (!BroadcastChatMessage(index, false, nullptr, true)) m_channel.DropLastMessage();
}

void CChatRoom::ResetChatState() {
    std::vector<CPeer*> peers;
    m_manager.CollectConnectedPeers(peers);
    for (CPeer* p : peers) p->Extension().ClearChatNotices();
    // Clearing the messages makes old indexes meaningless, so the queued notices and our own index
    // go together.
    m_presenceIndex = -1;
}

bool CChatRoom::SendText(const std::string& text, const PeerId* target) {
    bool posted;
    if (target) {
        const int32_t member = m_channel.FindMember(*target);
        if (member < 0) return false;
        posted = m_channel.PostPrivateMessage(member, text);
    } else {
        posted = m_channel.PostPublicMessage(text);
    }
    if (!posted) return false;
    if (!BroadcastChatMessage(m_channel.GetMessageCount() - 1, false, nullptr, false)) {
        m_channel.DropLastMessage();
        return false;
    }
    return true;
}

void CChatRoom::ClearMessages() {
    m_channel.ClearMessages();
    ResetChatState();
    AnnounceChatPresence();
}
