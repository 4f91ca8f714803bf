#pragma once
// A task's chat duties on the peer side: the room's channel, whether chat is
// on for the task, the chat log loaded once when the first chat message
// arrives, our presence ("login" every 180 s while the task runs, "logout"
// when it stops) and handing a message to every connected peer. The task
// owns one and its peer manager returns it (IPeerManager::GetChatRoom).
// Engine thread only.
#include <cstdint>
#include <string>

#include "peer/chat_channel.h"
#include "peer/peer_services.h"

class CPeer;
class IPeerManager;

class CChatRoom : public IPeerChatRoom {
public:
    static constexpr uint32_t kPresenceIntervalSeconds = 180;

    // `manager` gives the connected peers; `logPath` is the task's chat log.
    CChatRoom(IPeerManager& manager, const ChatIdentity* identity, std::string logPath)
        : m_manager(manager), m_channel(identity), m_logPath(std::move(logPath)),
          m_serial(NextSerial()) {}

    // Tells rooms apart even when a new one takes an old one's address (a
    // task stopped and started again between two looks of the chat view).
    uint64_t GetSerial() const { return m_serial; }

    CChatChannel& GetChannel() override { return m_channel; }
    // The task's ChatEnabled flag and the EnableChat setting.
    bool IsChatEnabled() const override;
    bool m_taskChatEnabled = true;
    // The task's completed bytes for the presence's extra; -1 sends none (a
    // chat-room task).
    int64_t m_completedSize = -1;

    void LoadLogOnce() override;
    // Writes the room to the chat log. A room that never read the log holds
    // none of its lines, so the file is left as it is (writing would wipe
    // the history of earlier runs).
    bool SaveLog() const;

    // False when our presence is not announced; else a notice for every
    // connected peer but `except`; true when any peer took it.
    bool BroadcastChatMessage(uint32_t index, bool announce, CPeer* except, bool sendNow) override;
    // Re-announces our presence when due (or never announced).
    void AnnounceChatPresence() override;
    // At the task's stop: "logout" to every peer, sent at once.
    void AnnounceChatLogout();
    // Every peer's notices dropped; the next upkeep announces again.
    void ResetChatState();
    // The user's text to the room, or with `target` privately to that
    // member: posted, then handed to the connected peers. False, and nothing
    // left in the room, when it cannot be made or no peer took it.
    bool SendText(const std::string& text, const PeerId* target);
    // The user cleared the room: its messages go, the members stay, and
    // our presence is announced afresh.
    void ClearMessages();
    int64_t GetPresenceIndex() const override { return m_presenceIndex; }

private:
    static uint64_t NextSerial();
    bool Broadcast(uint32_t index, bool announce, CPeer* except, bool sendNow);
    std::string Nick() const;

    IPeerManager& m_manager;
    CChatChannel m_channel;
    std::string m_logPath;
    bool m_logLoaded = false;
    int64_t m_presenceIndex = -1;
    uint32_t m_presenceTime = 0;
    uint64_t m_serial;
};
