#pragma once
// How a peer object's chat carrier reaches the peer's link, its task's chat
// room and the task's other peers.
#include "peer/chat_carrier.h"

class CPeer;

class CPeerChatContext : public IChatPeerContext {
public:
    explicit CPeerChatContext(CPeer& peer) : m_peer(peer) {}
    Gate GetChatGate() override;
    CChatChannel& GetChatChannel() override;
    void LoadChatLogOnce() override;
    void SendChatData(const std::string& message) override;
    void WakeChatSend(bool sendNow) override;
    void RelayChatMessage(uint32_t messageIndex) override;
    void CountChatError(const char* text, bool serious) override;
    bool DropForChatError(const char* text) override;

private:
    CPeer& m_peer;
};
