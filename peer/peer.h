#pragma once
// The protocol state of one remote peer of one running task: its address,
// its pieces, the four choke and interest flags, both request queues, its
// extension capabilities, its meters and its connection state. The task's
// peer manager creates it for an address it connects to or that connected
// to it, and deletes it when the connection ends (a peer object serves one
// connection). Engine thread only.
//
// peer.cpp holds the lifecycle, the per-peer decisions and the message
// dispatcher; the piece data (requests, pipeline, received
// blocks, upload, meters) is its transfer part (peer/peer_transfer.h), what
// the extension messages told and asked its extension part
// (peer/peer_extension.h).
#include <cstdint>
#include <string>
#include <vector>

#include "core/rate_meter.h"
#include "net/socket_pool.h"
#include "peer/peer_address.h"
#include "peer/peer_extension.h"
#include "peer/peer_link.h"
#include "peer/peer_message.h"
#include "peer/peer_services.h"
#include "peer/peer_transfer.h"
#include "storage/bit_field.h"

class CPeer final : public CPooledObject<CPeer, 175>,
                    public ILinkedPeer,
                    private ITransferPeer,
                    private IExtensionPeer {
public:
    enum State : int32_t { kIdle = 0, kConnecting = 1, kConnected = 2, kSnubbed = 3 };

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
    // The handshake passed (called by the link).
    void OnConnected() override;
    // Closes the link; the callbacks above follow. Nothing when idle.
    void Disconnect();
    bool IsConnected() const { return m_state == kConnected || m_state == kSnubbed; }
    bool IsIncoming() const override;
    bool IsTcp() const;
    bool IsUploading() const;
    // Protocol errors are counted, never shown.
    void CountError(const char* text) override;
    void OnFatalError(const char* text) override;
    // The one way a protocol fault ends the connection: the reason is kept
    // (the peers view and the protocol trace read it), a counted fault raises
    // the error count as OnFatalError does, disconnect requested is set, and
    // the result is false, the dispatcher's "close".
    bool DropForProtocolError(const char* reason, bool counted = true) override;
    const std::string& GetLastProtocolError() const { return m_lastProtocolError; }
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
    // A base message came since the handshake (a BITFIELD now is a late one).
    bool HasAnyMessage() const { return m_anyMessage; }

    // --- piece data (the transfer part) ---
    CPeerTransfer& Transfer() { return m_transfer; }
    const CPeerTransfer& Transfer() const { return m_transfer; }
    bool PumpUpload() override { return m_transfer.PumpUpload(); }
    void OnPieceComplete(bool sendHave, int32_t index);
    void OnPieceHashFailed(int32_t index);

    // --- extension messages (the extension part) ---
    CPeerExtension& Extension() { return m_extension; }
    const CPeerExtension& Extension() const { return m_extension; }
    bool SendChatMessages() override { return m_extension.SendChatMessages(); }

    // --- address and connection ---
    const PeerAddress& GetAddress() const override { return m_address; }
    void SetAddress(const PeerAddress& address) { m_address = address; }
    // What the manager learns of the remote: an incoming peer's listening
    // port, the id of its handshake, and the byte totals the saved peer
    // list carries.
    void SetListenPort(uint16_t port) override { m_address.port = port; }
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
    CPeerLink* GetLink() const override { return m_link; }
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

    // --- pieces ---
    const CBitField& GetRemoteBits() const { return m_remoteBits; }

private:
    // What the link asks of the peer alone: the handshake's reserved bytes
    // (the remote's, ours), the handshake's peer id, the link's end before
    // (after) the handshake passed, and the work it has to send.
    void ReadReservedBytes(const uint8_t* reserved) override {
        m_extension.ReadReservedBytes(reserved);
    }
    ReservedBytes GetReservedBytes() const override { return CPeerExtension::OurReservedBytes(); }
    void SetPeerId(const PeerId& id) override { m_address.peerId = id; }
    void OnConnectFailed(int error) override;
    void OnDisconnected() override;
    bool HasChatNotices() const override { return m_extension.HasChatNotices(); }
    bool HasPeerRequests() const override { return m_transfer.HasPeerRequests(); }

    // What the transfer part asks of the peer.
    bool MayRequest() const override { return m_amInterested && !m_peerChoking; }
    // EXT_HASH_REQ for the piece's hash group, to a peer that may answer
    // it; EXT_HASH for the piece's group when the remote asked for it (true
    // when one was written).
    void SendHashRequest(int32_t piece) override { m_extension.SendHashRequest(piece); }
    bool SendHashGroup(int32_t piece) override { return m_extension.SendHashGroup(piece); }
    // What the extension part asks of the peer.
    void CollectConnectedPeers(std::vector<ConnectedPeerAddress>& peers) override;
    void RelayChatMessage(uint32_t messageIndex) override;
    // The remote no longer has the piece (it said so, or all of a bad one
    // came from it).
    void OnPeerLostPiece(int32_t index) override;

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
    // What the extension messages told and asked.
    CPeerExtension m_extension;
    // A base or extension message came since the handshake.
    bool m_anyMessage = false;

    // Choke and interest; the interest is looked at again after a while.
    bool m_peerChoking = true;
    bool m_peerInterested = false;
    bool m_amChoking = true;
    bool m_amInterested = false;
    uint32_t m_interestTick;
    bool m_interestRecheck = false;

    // The remote's progress.
    CRateMeter m_progressMeter;
};
