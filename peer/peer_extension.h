#pragma once
// The extension half of one peer connection: the flavour and capabilities
// the remote announced, peer authentication, peer exchange, extra
// sessions, hash groups, the size and rate reports, and the chat carrier
// that reaches the task's chat room. It sees its peer only through
// `IExtensionPeer` and its task through the peer manager's interface.
// Engine thread only.
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "peer/chat_carrier.h"
#include "peer/peer_address.h"
#include "peer/peer_message.h"

class CChatChannel;
class IPeerChatRoom;
class CPeerLink;
class IPeerManager;

// A connected peer of the task, as a peer request names it.
struct ConnectedPeerAddress {
    PeerAddress address;
    bool tcp;
    bool self;  // the peer asked
};

// What the extension half needs of its peer: its address and link, the
// faults a message raises, and the task's other peers.
class IExtensionPeer {
public:
    virtual const PeerAddress& GetAddress() const = 0;
    // An incoming peer's own record names the port it listens on.
    virtual void SetListenPort(uint16_t port) = 0;
    virtual bool IsIncoming() const = 0;
    virtual bool IsAmInterested() const = 0;
    // Null while the peer has none.
    virtual CPeerLink* GetLink() const = 0;
    virtual void CountError(const char* text) = 0;
    virtual void OnFatalError(const char* text) = 0;
    virtual bool DropForProtocolError(const char* reason, bool counted) = 0;
    virtual void SetRetryAfter(uint32_t seconds) = 0;
    // The task's connected peers, this one among them.
    virtual void CollectConnectedPeers(std::vector<ConnectedPeerAddress>& peers) = 0;
    // A new chat message handed to the task's other peers.
    virtual void RelayChatMessage(uint32_t messageIndex) = 0;

protected:
    ~IExtensionPeer() = default;
};

class CPeerExtension : private IChatPeerContext {
public:
    // Extension capabilities, in their storage order.
    enum Capability : int {
        kCapRelay = 0,
        kCapAuth,
        kCapMultiSession,
        kCapChat,
        kCapPieceHash,
        kCapExplicitCancel,
        kCapRateReport,
        kCapInfoReport,
        kCapCount
    };

    CPeerExtension(IExtensionPeer& peer, IPeerManager& manager);
    ~CPeerExtension() override;
    CPeerExtension(const CPeerExtension&) = delete;
    CPeerExtension& operator=(const CPeerExtension&) = delete;

    // --- the handshake ---
    // The flavour (and the ordinary extension bit) from a received
    // handshake's reserved bytes.
    void ReadReservedBytes(const uint8_t* reserved);
    // The reserved bytes of our handshake.
    static ReservedBytes OurReservedBytes();
    int32_t GetFlavour() const { return m_flavour; }
    // The remote set the ordinary extension bit: it hears our queue length.
    bool HasStandardExtensions() const { return m_standardExtensions; }
    // The remote may hear extension messages at all.
    bool SpeaksExtensions() const;

    // --- received ---
    // One extension message, id byte first; false closes the connection.
    bool OnMessage(const uint8_t* message, uint32_t length);

    // --- sent ---
    // A prepared message body goes out framed; an extension message only to
    // a remote that speaks them.
    void SendMessage(const void* body, size_t length);
    // Our capability list, to a flavour-1 remote while ProtocalExtension is on.
    void SendExtSupport();
    void SendPeerRequest(uint32_t count);
    void AnswerPeerRequest(uint32_t count);
    void SendPeers(const std::vector<PeerAddress>& addresses);
    void SendConnGrant();
    void SendConnAccept();
    // EXT_HASH_REQ for the piece's hash group, to a peer that may answer it.
    void SendHashRequest(int32_t piece);
    // EXT_HASH for the piece's group when the remote asked for it; true
    // when one was written.
    bool SendHashGroup(int32_t piece);
    void SendReportInfo();
    void SendReportRate();
    uint32_t GetExtensionMessagesSent() const { return m_extensionMessagesSent; }

    // --- what the remote is and said ---
    bool HasCapability(Capability c) const { return m_capabilities[c]; }
    void SetCapability(Capability c, bool on) { m_capabilities[c] = on; }
    bool IsAuthPassed() const { return m_authPassed; }
    // The remote was granted another session to us.
    bool IsSessionGranted() const { return m_sessionGranted; }
    void SetSessionGranted(bool granted) { m_sessionGranted = granted; }
    // What the remote reported of its upload rate and share ratio.
    int32_t GetReportedUploadRate() const { return m_reportedUploadRate; }
    int32_t GetReportedShareRatio() const { return m_reportedShareRatio; }

    // --- chat ---
    // Chat notices go out through the link's control pump (chat carrier).
    bool QueueChatNotice(uint32_t messageIndex, bool announce, bool request, bool sendNow);
    void ClearChatNotices();
    bool SendChatMessages();
    bool HasChatNotices() const;

private:
    bool HasCapabilityFor(uint8_t id) const;
    bool HandleExtensionMessage(uint8_t id, const uint8_t* payload, uint32_t length);
    void OnExtSupport(const uint8_t* payload, uint32_t length);
    bool OnPeers(const uint8_t* payload, uint32_t length);
    bool OnAuthSeed(const uint8_t* payload, uint32_t length);
    bool OnAuthAnswer(const uint8_t* payload, uint32_t length);
    void OnAuthPassed();
    void OnConnGrant();
    void OnConnAccept();
    void OnHashRequest(const uint8_t* payload, uint32_t length);
    void OnHashGroup(const uint8_t* payload, uint32_t length);
    bool OnReportInfo(const uint8_t* payload, uint32_t length);
    void OnReportRate(const uint8_t* payload, uint32_t length);
    void SendAuthSeed();
    void SendString(const std::string& message) { SendMessage(message.data(), message.size()); }
    // Made at the first chat use.
    CChatCarrier* Chat();
    // The task's chat room while chat is on for it; null otherwise.
    IPeerChatRoom* OpenChatRoom() const;

    // How the chat carrier reaches the peer's link, the task's chat room and
    // the task's other peers.
    Gate GetChatGate() override;
    CChatChannel& GetChatChannel() override;
    void LoadChatLogOnce() override;
    void SendChatData(const std::string& message) override;
    void WakeChatSend(bool sendNow) override;
    void RelayChatMessage(uint32_t messageIndex) override;
    void CountChatError(const char* text, bool serious) override;
    bool DropForChatError(const char* text) override;

    IExtensionPeer& m_peer;
    IPeerManager& m_manager;

    int32_t m_flavour = 0;
    bool m_standardExtensions = false;
    bool m_capabilities[kCapCount] = {};
    // Peer authentication: the seed we sent, and which messages came.
    bool m_authPassed = false;
    std::string m_authSeed;
    bool m_authSeedReceived = false;
    bool m_authAnswerReceived = false;
    bool m_sessionGranted = false;
    bool m_peerRequestSent = false;
    uint32_t m_extensionMessagesSent = 0;
    // The hash groups the remote asked of us.
    std::deque<uint32_t> m_hashGroupsAsked;
    int32_t m_reportedUploadRate = 0;
    int32_t m_reportedShareRatio = 0;
    uint32_t m_lastRateReport;
    std::unique_ptr<CChatCarrier> m_chat;
};
