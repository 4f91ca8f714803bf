#pragma once
// The byte-stream connection to one remote peer: writes and checks the
// handshake, cuts the received stream into messages for its peer, appends
// the base messages to the send buffer, and answers the connection
// manager's questions about rate limits and pending work. The link and its
// peer point at each other; the link holds no peer before one is attached
// and none after it disconnected. Links come from a pool; the connection
// manager owns and deletes them. Engine thread only.
#include <cstdint>
#include <string>
#include <string_view>

#include "net/socket_pool.h"
#include "net/stream_link.h"
#include "peer/peer_address.h"
#include "peer/peer_message.h"

class CPeer;
class CPeerLink;
class CRateMeter;
class IPeerManager;

// What the link needs of the peer attached to it: the handshake's and the
// stream's events, the choke and interest flags it writes, the work it has
// to send and the meters it counts into. CPeer implements it.
class ILinkedPeer {
public:
    static constexpr bool kUncounted = false;

    virtual IPeerManager* GetManager() const = 0;
    virtual const PeerAddress& GetAddress() const = 0;
    virtual void SetPeerId(const PeerId& id) = 0;
    virtual void SetRetryAfter(uint32_t seconds) = 0;
    virtual bool AttachLink(CPeerLink* link) = 0;
    virtual void ReadReservedBytes(const uint8_t* reserved) = 0;
    virtual const ReservedBytes& GetReservedBytes() const = 0;
    virtual void OnConnected() = 0;
    virtual void OnConnectFailed(int error) = 0;
    virtual void OnDisconnected() = 0;
    virtual bool OnMessage(const uint8_t* message, uint32_t length) = 0;
    virtual bool DropForProtocolError(const char* reason, bool counted) = 0;
    virtual bool IsAmChoking() const = 0;
    virtual bool IsAmInterested() const = 0;
    virtual bool HasPeerRequests() const = 0;
    virtual bool IsUploadAllowed() = 0;
    virtual bool PumpUpload() = 0;
    virtual bool SendChatMessages() = 0;
    virtual bool HasChatNotices() const = 0;
    virtual CRateMeter& ReceiveMeter() = 0;
    virtual CRateMeter& SendMeter() = 0;

protected:
    ~ILinkedPeer() = default;
};

// A peer as its link sees it, and back: every linked peer is a CPeer, which
// the peer manager's calls take.
ILinkedPeer* LinkedPeerOf(CPeer* peer);
CPeer* PeerOf(ILinkedPeer* peer);

class CPeerLink : public CStreamLink, public CPooledObject<CPeerLink, 512> {
public:
    // Handshake reader states.
    enum ReadState : int32_t {
        kReadNone = 0,
        kReadProtocol = 1,
        kReadInfoHash = 2,
        kReadPeerId = 4,
        kReadPassed = 5,
        kReadFailed = 6,
    };
    // Handshake writer stages.
    enum WriteStage : int32_t {
        kWriteNotStarted = 0,
        kWriteProtocol = 1,
        kWriteReserved = 2,
        kWriteInfoHash = 3,
        kWritePeerId = 4,
        kWriteDone = 5,
    };
    // A remote that has sent nothing since this long hears a keep-alive.
    static constexpr uint32_t kKeepAliveIdleMs = 30000;
    // Control messages below this many buffered bytes pass the rate limit.
    static constexpr size_t kControlBytes = 1024;

    CPeerLink();
    ~CPeerLink() override;

    // --- stream link and socket notifications ---
    void OnConnected() override;
    void OnConnectFailed(int error) override;
    void Disconnect(int reason) override;
    bool CanSend() override;
    bool CanReceive() override;
    void OnSent(uint32_t bytes) override;
    void OnReceived(uint32_t bytes) override;
    bool PumpBulkData() override;
    bool PumpControlData() override;
    int32_t GetDownloadRate() override;
    int32_t GetUploadRate() override;
    bool IsBusy() override;
    void Log(std::string text) override;
    bool IsHandshakeReceived() const override { return m_readState == kReadPassed; }
    // Upload may go on now: requests queued from an unchoked peer, the task
    // not paused, the per-peer and per-task caps and the global budget allow.
    bool CanSendPieceData() override;

    // --- peer ---
    CPeer* GetPeer() const { return PeerOf(m_peer); }
    // Links both ways are made by the peer (CPeer::Connect, CPeer::AttachLink).
    void SetPeer(ILinkedPeer* peer) { m_peer = peer; }
    int32_t GetReadState() const { return m_readState; }
    int32_t GetWriteStage() const { return m_writeStage; }

    // --- writers (append to the send buffer) ---
    // Appends every part of the handshake still due and marks data pending.
    void WriteHandshake();
    void SendKeepAlive();
    void SendChoke();
    void SendUnchoke();
    void SendInterested();
    void SendUninterested();
    void SendHave(int32_t index);   // leaves now
    void QueueHave(int32_t index);  // leaves with the next data
    void SendBitfield(std::string_view bits);
    void SendRequest(int32_t index, int32_t begin, int32_t length);
    void SendCancel(int32_t index, int32_t begin, int32_t length);
    void SendPieceLost(int32_t index, int32_t begin);
    void SendFramed(const void* body, size_t length);
    // Writes CHOKE/UNCHOKE and INTERESTED/UNINTERESTED where the peer's flags
    // differ from what was last written.
    void SyncChokeInterest();
    // Data pending, and a write requested when connected and not blocked.
    void MarkPendingAndSchedule();

private:
    // Runs the handshake state machine over the unconsumed received bytes.
    void ReadHandshake();
    // state 2: reserved bytes and info hash; state 4: the peer id.
    bool CheckInfoHash();
    bool CheckPeerId();
    // Dispatches every complete message; false when the link must close.
    bool ProcessFrames();
    void ReallyDisconnect(int reason);

    ILinkedPeer* m_peer = nullptr;
    // The choke and interest states last written.
    bool m_sentChoke = true;
    bool m_sentInterest = false;
    int32_t m_readState = kReadNone;
    int32_t m_writeStage = kWriteNotStarted;
    // Inside OnReceived a disconnect (a failed flush, a rejected message)
    // waits until the received chunk is done with, so neither the link's
    // buffers nor its peer go away under the code that is using them.
    int m_receiveDepth = 0;
    bool m_disconnectDeferred = false;
    int m_deferredReason = 0;
    bool m_disconnecting = false;
};
