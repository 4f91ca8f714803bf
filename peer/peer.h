#pragma once
// The protocol state of one remote peer of one running task: its address,
// its pieces, the four choke and interest flags, both request queues, its
// extension capabilities, its meters and its connection state. The task's
// peer manager creates it for an address it connects to or that connected
// to it, and deletes it when the connection ends (a peer object serves one
// connection). Engine thread only.
//
// peer.cpp holds the lifecycle and the per-peer decisions, peer_dispatch.cpp
// the message dispatcher; the piece data (requests, pipeline, received
// blocks, upload, meters) is its transfer part (peer/peer_transfer.h).
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "core/rate_meter.h"
#include "net/socket_pool.h"
#include "peer/peer_address.h"
#include "peer/peer_link.h"
#include "peer/peer_message.h"
#include "peer/peer_services.h"
#include "peer/peer_transfer.h"
#include "storage/bit_field.h"

class CPeer final : public CPooledObject<CPeer, 175>, public ILinkedPeer, private ITransferPeer {
public:
    enum State : int32_t { kIdle = 0, kConnecting = 1, kConnected = 2, kSnubbed = 3 };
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

    CPeer(const PeerAddress& address, IPeerManager* manager);
    virtual ~CPeer();
    CPeer(const CPeer&) = delete;
    CPeer& operator=(const CPeer&) = delete;

    // --- lifecycle ---
    // Idle only: takes a link from the connection manager and connects it to
    // the address. False when not idle or no link can be had.
    bool Connect();
    // An accepted link is attached to an idle peer.
    bool AttachLink(CPeerLink* link) override;
    // The flavour (and the ordinary extension bit) from a received
    // handshake's reserved bytes.
    void ReadReservedBytes(const uint8_t* reserved) override;
    // The reserved bytes of our handshake.
    ReservedBytes GetReservedBytes() const override;
    // The handshake passed (called by the link).
    void OnConnected() override;
    // The link ended before (after) the handshake passed (called by the link).
    void OnConnectFailed(int error) override;
    void OnDisconnected() override;
    // Closes the link; the callbacks above follow. Nothing when idle.
    void Disconnect();
    bool IsConnected() const { return m_state == kConnected || m_state == kSnubbed; }
    bool IsIncoming() const;
    bool IsTcp() const;
    bool IsUploading() const;
    // Protocol errors are counted, never shown.
    void CountError(const char* text);
    void OnFatalError(const char* text) override;
    // The one way a protocol fault ends the connection: the reason is kept
    // (the peers view and the protocol trace read it), a counted fault raises
    // the error count as OnFatalError does, disconnect requested is set, and
    // the result is false, the dispatcher's "close".
    bool DropForProtocolError(const char* reason, bool counted = true) override;
    const std::string& GetLastProtocolError() const { return m_lastProtocolError; }
    // A prepared message body goes out framed.
    void SendMessage(const void* body, size_t length);
    // Not contacted again for this long, nor any session from its IPv4 (a
    // ban, bad data, our own id, an eviction).
    void SetRetryAfter(uint32_t seconds) override;
    // Two seeds part: this peer alone waits; others from its address do not.
    void SetPartedRetryAfter(uint32_t seconds);

    // --- per-peer decisions ---
    void UpdateInterest();
    bool IsUploadAllowed() override { return m_transfer.IsUploadAllowed(); }
    // The choking pass set am-choking; this applies it to the queues and the
    // wire.
    void ApplyChokeState();
    void OnMinuteTick();

    // --- dispatcher ---
    // One framed message; false closes the connection.
    bool OnMessage(const uint8_t* message, uint32_t length) override;
    void OnPeerLostPiece(int32_t index) override;

    // --- piece data (the transfer part) ---
    CPeerTransfer& Transfer() { return m_transfer; }
    const CPeerTransfer& Transfer() const { return m_transfer; }
    bool PumpUpload() override { return m_transfer.PumpUpload(); }
    void OnPieceComplete(bool sendHave, int32_t index);
    void OnPieceHashFailed(int32_t index);

    // --- extension messages (peer_extension.cpp) ---
    // Our capability list, to a flavour-1 remote while ProtocalExtension is on.
    void SendExtSupport();
    void SendPeerRequest(uint32_t count);
    void AnswerPeerRequest(uint32_t count);
    void SendPeers(const std::vector<PeerAddress>& addresses);
    void SendConnGrant();
    void SendConnAccept();
    void SendReportInfo();
    void SendReportRate();
    // The remote may hear extension messages at all.
    bool SpeaksExtensions() const;
    // Chat notices go out through the link's control pump (chat carrier).
    bool QueueChatNotice(uint32_t messageIndex, bool announce, bool request, bool sendNow);
    void ClearChatNotices();
    bool SendChatMessages() override;
    bool HasChatNotices() const override;

    // --- address and connection ---
    const PeerAddress& GetAddress() const override { return m_address; }
    void SetAddress(const PeerAddress& address) { m_address = address; }
    // What the manager learns of the remote: an incoming peer's listening
    // port, the id of its handshake, and the byte totals the saved peer
    // list carries.
    void SetListenPort(uint16_t port) { m_address.port = port; }
    void SetPeerId(const PeerId& id) override { m_address.peerId = id; }
    void SetAddressTotals(uint32_t down, uint32_t up) {
        m_address.down = down;
        m_address.up = up;
    }
    // The remote port of the link (0 before it connected).
    uint16_t GetConnectionPort() const { return m_connectionPort; }
    // time() seconds of the connect (0: never connected).
    uint32_t GetConnectedSince() const { return m_connectedSince; }
    int32_t GetErrorCount() const { return m_errorCount; }
    IPeerManager* GetManager() const override { return m_manager; }
    CPeerLink* GetLink() const { return m_link; }
    int32_t GetState() const { return m_state; }
    // The choking pass marks a peer connected long enough as snubbed.
    void MarkSnubbed() { m_state = kSnubbed; }
    // The manager ends the connection at its next upkeep.
    bool IsDisconnectRequested() const override { return m_disconnectRequested; }
    void RequestDisconnect() { m_disconnectRequested = true; }
    // The remote misses no piece.
    bool IsSeed() const { return m_remoteBits.GetClearCount() == 0; }

    // --- choke and interest ---
    bool IsPeerChoking() const override { return m_peerChoking; }
    bool IsPeerInterested() const { return m_peerInterested; }
    bool IsAmChoking() const override { return m_amChoking; }
    bool IsAmInterested() const override { return m_amInterested; }
    // The choking pass's decision; ApplyChokeState puts it into effect.
    void SetAmChoking(bool choking) { m_amChoking = choking; }

    // --- meters ---
    // Piece data received and sent (the transfer's meters, which the link
    // counts into), and the remote's own progress.
    CRateMeter& ReceiveMeter() override { return m_transfer.ReceiveMeter(); }
    CRateMeter& SendMeter() override { return m_transfer.SendMeter(); }
    CRateMeter& ProgressMeter() { return m_progressMeter; }
    // What the remote reported of its upload rate and share ratio.
    int32_t GetReportedUploadRate() const { return m_reportedUploadRate; }
    int32_t GetReportedShareRatio() const { return m_reportedShareRatio; }

    // --- pieces ---
    const CBitField& GetRemoteBits() const { return m_remoteBits; }
    bool HasPeerRequests() const override { return m_transfer.HasPeerRequests(); }

    // --- extension state ---
    int32_t GetFlavour() const { return m_flavour; }
    // The remote set the ordinary extension bit: it hears our queue length.
    bool HasStandardExtensions() const { return m_standardExtensions; }
    bool HasCapability(Capability c) const { return m_capabilities[c]; }
    void SetCapability(Capability c, bool on) { m_capabilities[c] = on; }
    bool IsAuthPassed() const { return m_authPassed; }
    // The remote was granted another session to us.
    bool IsSessionGranted() const { return m_sessionGranted; }
    void SetSessionGranted(bool granted) { m_sessionGranted = granted; }
    // A base message came since the handshake (a BITFIELD now is a late one).
    bool HasAnyMessage() const { return m_anyMessage; }
    uint32_t GetExtensionMessagesSent() const { return m_extensionMessagesSent; }

private:
    // What the transfer part asks of the peer.
    bool MayRequest() const override { return m_amInterested && !m_peerChoking; }
    // EXT_HASH_REQ for the piece's hash group, to a peer that may answer
    // it; EXT_HASH for the piece's group when the remote asked for it (true
    // when one was written).
    void SendHashRequest(int32_t piece) override;
    bool SendHashGroup(int32_t piece) override;

    IPeerStorage* Storage() const { return m_manager->GetStorage(); }
    PeerManagerStats& Stats() const { return m_manager->GetStats(); }
    // Piece index inside the remote bits.
    bool InRange(int32_t index) const { return index >= 0 && index < m_remoteBits.GetCount(); }
    // The piece is wanted and neither had nor unchecked.
    bool IsWantedAndMissing(int32_t index) const;
    // Our progress is 1000 per mille.
    bool IsTaskComplete() const;
    // The bookkeeping of a connection that ends: counters, availability,
    // both request queues.
    void ReleaseConnection();
    void OnHave(int32_t index);
    bool OnLaterBitfield(const PeerMessage& m);
    void SendHave(int32_t index);

    // The base message handlers; false closes the connection.
    bool OnBaseMessage(const PeerMessage& m, uint32_t length);
    void OnStandardExtension(const uint8_t* payload, uint32_t length);
    bool OnChoke();
    bool OnUnchoke();
    bool OnHaveMessage(const PeerMessage& m, uint32_t length);
    bool OnBitfield(const PeerMessage& m);
    bool OnRequest(const PeerMessage& m, uint32_t length);
    bool OnPieceMessage(const PeerMessage& m, uint32_t length);
    bool OnCancel(const PeerMessage& m, uint32_t length);
    // The extension ids (peer_dispatch.cpp checks, peer_extension.cpp handles).
    bool OnExtensionMessage(const uint8_t* message, uint32_t length);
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
    std::string AuthConstant() const;
    class CChatCarrier* Chat();

    bool HasCapabilityFor(uint8_t id) const;

    // Address and connection.
    PeerAddress m_address;
    IPeerManager* m_manager;
    uint16_t m_connectionPort = 0;
    int32_t m_errorCount = 0;
    std::string m_lastProtocolError;  // why a protocol fault ended the connection
    uint32_t m_connectedSince = 0;
    int32_t m_state = kIdle;
    CPeerLink* m_link = nullptr;
    bool m_disconnectRequested = false;

    // The remote's pieces, and the piece data moved with it (after the
    // link and the bits it reads).
    CBitField m_remoteBits;
    CPeerTransfer m_transfer;
    std::deque<uint32_t> m_hashGroupsAsked;

    // Extension state. Peer authentication: the seed we sent, and which
    // messages came.
    int32_t m_flavour = 0;
    bool m_standardExtensions = false;
    bool m_capabilities[kCapCount] = {};
    bool m_authPassed = false;
    bool m_sessionGranted = false;
    bool m_anyMessage = false;
    std::string m_authSeed;
    bool m_authSeedReceived = false;
    bool m_authAnswerReceived = false;
    bool m_peerRequestSent = false;
    uint32_t m_extensionMessagesSent = 0;

    // Choke and interest; the interest is looked at again after a while.
    bool m_peerChoking = true;
    bool m_peerInterested = false;
    bool m_amChoking = true;
    bool m_amInterested = false;
    uint32_t m_interestTick;
    bool m_interestRecheck = false;

    // The remote's progress and its reports.
    CRateMeter m_progressMeter;
    int32_t m_reportedUploadRate = 0;
    int32_t m_reportedShareRatio = 0;
    uint32_t m_lastRateReport;

    // Made at the first chat use; it reaches the task through the context,
    // which only the extension half of the peer (peer/peer_extension.h) knows.
    struct ChatContextDeleter {
        void operator()(class CPeerChatContext* context) const;
    };
    std::unique_ptr<class CPeerChatContext, ChatContextDeleter> m_chatContext;
    std::unique_ptr<class CChatCarrier> m_chat;
};
