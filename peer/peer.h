#pragma once
// The protocol state of one remote peer of one running task: its address,
// its pieces, the four choke and interest flags, both request queues, its
// extension capabilities, its meters and its connection state. The task's
// peer manager creates it for an address it connects to or that connected
// to it, and deletes it when the connection ends (a peer object serves one
// connection). Engine thread only.
//
// peer.cpp holds the lifecycle and the per-peer decisions, peer_dispatch.cpp
// the message dispatcher, peer_transfer.cpp requests, uploads and bad-data
// accounting.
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
#include "peer/request_pipeline.h"
#include "storage/bit_field.h"

// A request the remote sent us.
struct PeerRequest {
    int32_t piece;
    int32_t begin;
    int32_t length;
    bool operator==(const PeerRequest&) const = default;
};

// A request we sent; equal to another when piece, begin and length are.
struct MyRequest {
    int32_t piece;
    int32_t begin;
    int32_t length;
    bool duplicate;  // the block was requested elsewhere already (end game)
    uint32_t tick;   // when sent
    uint32_t depth;  // requests open with it, itself included, when sent
    // A request sent after it was answered (at `overtakenTick`).
    bool overtaken = false;
    uint32_t overtakenTick = 0;
    bool Is(int32_t p, int32_t b, int32_t l) const {
        return piece == p && begin == b && length == l;
    }
};

// A block from this peer stored in a piece not yet verified.
struct ReceivedBlock {
    int32_t piece;
    int32_t begin;
    int32_t length;
};

class CPeer final : public CPooledObject<CPeer, 175>, public ILinkedPeer {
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

    // The queue length we tell a remote that speaks the ordinary extension
    // handshake. Without it an ordinary client keeps about 500 requests open
    // to us, and over a long link it moves no more than its open requests
    // per round trip. An ordinary seed tells 2,000 (160 MB/s at 200 ms);
    // with 2,000 ours stayed a little behind one over a 200 ms link, with
    // 2,500 it keeps level.
    static constexpr int32_t kToldPeerRequests = 2500;
    // Requests of the remote we queue at most; more are dropped unanswered.
    // Ordinary clients wait for each request they sent, so a queue that
    // drops stalls them on time-outs; and they go past the length told now
    // and then (their end game, requests they gave up on): room is left.
    static constexpr size_t kMaxPeerRequests = 2 * size_t(kToldPeerRequests);
    static constexpr size_t kMaxBadPieceMarks = 5;
    static constexpr int32_t kInitialPipeline = 5;
    // The fewest requests kept open with a peer (also near the global download limit).
    static constexpr int32_t kLeastPipeline = 5;
    // A fill stops after this many picks that were outstanding already.
    static constexpr int32_t kMostRepeatedPicks = 20;
    static constexpr uint32_t kRequestTimeoutMs = 180000;
    static constexpr int32_t kMaxRequestLength = 65536;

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
    void OnFatalError(const char* text);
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
    void UpdatePipelineSize();
    void UpdateUploadCap();
    bool IsUploadAllowed() override;
    // The choking pass set am-choking; this applies it to the queues and the
    // wire.
    void ApplyChokeState();
    void OnMinuteTick();

    // --- dispatcher ---
    // One framed message; false closes the connection.
    bool OnMessage(const uint8_t* message, uint32_t length) override;
    void OnHave(int32_t index);
    void OnPeerLostPiece(int32_t index);
    bool OnLaterBitfield(const PeerMessage& m);

    // --- requests, uploads, bad data ---
    void FillRequests();
    bool CancelTimedOutRequests();
    void CancelRequest(int32_t piece, int32_t begin, int32_t length);
    void CancelUnwantedRequests();
    void CancelAllRequests();
    bool OnPiece(int32_t piece, int32_t begin, int32_t length, const uint8_t* block);
    bool PumpUpload() override;
    // A piece read for upload is in the cache: a link whose oldest request
    // waited for a read sends again.
    void OnPieceReadable(int32_t piece);
    // The pieces after the one served that the remote asked for are read
    // into the cache meanwhile, this many at most.
    static constexpr size_t kReadAheadPieces = 3;
    void ReadAheadQueued(int32_t servedPiece, int32_t rate);
    void SendHave(int32_t index);
    void OnPieceComplete(bool sendHave, int32_t index);
    void OnPieceHashFailed(int32_t index);
    // The receive meter's total less the blocks whose pieces are unchecked.
    uint64_t GetVerifiedBytes() const;

    // --- extension messages (peer_extension.cpp) ---
    // Our capability list, to a flavour-1 remote while ProtocalExtension is on.
    void SendExtSupport();
    void SendPeerRequest(uint32_t count);
    void AnswerPeerRequest(uint32_t count);
    void SendPeers(const std::vector<PeerAddress>& addresses);
    void SendConnGrant();
    void SendConnAccept();
    // EXT_HASH for the piece's group when the remote asked for it; true
    // when one was written.
    bool SendHashGroup(int32_t piece);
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
    bool IsDisconnectRequested() const { return m_disconnectRequested; }
    void RequestDisconnect() { m_disconnectRequested = true; }
    // The remote misses no piece.
    bool IsSeed() const { return m_remoteBits.GetClearCount() == 0; }

    // --- choke and interest ---
    bool IsPeerChoking() const { return m_peerChoking; }
    bool IsPeerInterested() const { return m_peerInterested; }
    bool IsAmChoking() const override { return m_amChoking; }
    bool IsAmInterested() const override { return m_amInterested; }
    // The choking pass's decision; ApplyChokeState puts it into effect.
    void SetAmChoking(bool choking) { m_amChoking = choking; }

    // --- meters and upload ---
    // Piece data received and sent, and the remote's own progress.
    CRateMeter& ReceiveMeter() override { return m_receiveMeter; }
    const CRateMeter& ReceiveMeter() const { return m_receiveMeter; }
    CRateMeter& SendMeter() override { return m_sendMeter; }
    const CRateMeter& SendMeter() const { return m_sendMeter; }
    CRateMeter& ProgressMeter() { return m_progressMeter; }
    const CRateMeter& ProgressMeter() const { return m_progressMeter; }
    // Piece data received and sent per second: the minute meter, and while
    // the link is young the pace since the connect (YoungLinkRate).
    int64_t GetReceivePace();
    int64_t GetSendPace();
    // What the remote reported of its upload rate and share ratio.
    int32_t GetReportedUploadRate() const { return m_reportedUploadRate; }
    int32_t GetReportedShareRatio() const { return m_reportedShareRatio; }
    // The choking pass's cap on our upload to the peer (0: none).
    int32_t GetUploadCap() const { return m_uploadCap; }
    void SetUploadCap(int32_t bytesPerSecond) { m_uploadCap = bytesPerSecond; }
    uint32_t GetLastUploadTick() const { return m_lastUploadTick; }

    // --- pieces and requests ---
    const CBitField& GetRemoteBits() const { return m_remoteBits; }
    // The remote's requests we queued, and ours we sent it.
    const std::deque<PeerRequest>& GetPeerRequests() const { return m_peerRequests; }
    bool HasPeerRequests() const override { return !m_peerRequests.empty(); }
    const std::deque<MyRequest>& GetMyRequests() const { return m_myRequests; }
    // Blocks from this peer in pieces not yet verified, and the verified
    // bytes at each bad piece it had a part in.
    const std::deque<ReceivedBlock>& GetReceivedBlocks() const { return m_receivedBlocks; }
    const std::vector<uint64_t>& GetBadPieceMarks() const { return m_badPieceMarks; }
    // The last fill made no request: too much received data waited for the
    // disk. The upkeep fills again.
    bool AreWritesStalled() const { return m_writesStalled; }
    // The requests kept open; UpdatePipelineSize sets it by the rate and
    // the round trip.
    int32_t GetPipelineSize() const { return m_pipelineSize; }
    void SetPipelineSize(int32_t size) { m_pipelineSize = size; }

    // --- extension state ---
    int32_t GetFlavour() const { return m_flavour; }
    // The remote set the ordinary extension bit: it hears our queue length.
    bool HasStandardExtensions() const { return m_standardExtensions; }
    // The most requests we keep open with the remote on this connection.
    int32_t GetMostRequestsOpen() const { return m_requestPipeline.GetMostOpen(); }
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
    // The pipeline size for a receive rate; only growing when `growOnly`
    // (at a block's arrival, two more while the link ramps up).
    void SizePipeline(int64_t rate, bool growOnly);
    // Requests the remote dropped are asked again, and the pipeline kept
    // below the queue they met.
    void LetGoOfDroppedRequests(uint32_t now);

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

    // A request of ours leaves the queue with a CANCEL; `release` frees its
    // block in the picker.
    void CancelAt(size_t i, bool release);
    bool HasOutstanding(int32_t piece, int32_t begin, int32_t length) const;
    // EXT_HASH_REQ for the piece's hash group, to a peer that may answer it.
    void SendHashRequest(int32_t piece);
    bool HasCapabilityFor(uint8_t id) const;

    // Address and connection.
    PeerAddress m_address;
    IPeerManager* m_manager;
    uint16_t m_connectionPort = 0;
    int32_t m_errorCount = 0;
    std::string m_lastProtocolError;  // why a protocol fault ended the connection
    uint32_t m_connectedSince = 0;
    // When the link came up, and the receive total then: the pipeline goes
    // by the rate since, while the link is young.
    uint32_t m_connectTick = 0;
    uint64_t m_receivedAtConnect = 0;
    uint64_t m_sentAtConnect = 0;
    int32_t m_state = kIdle;
    CPeerLink* m_link = nullptr;
    bool m_disconnectRequested = false;

    // Pieces and requests.
    CBitField m_remoteBits;
    std::deque<PeerRequest> m_peerRequests;
    // The oldest request waits for its piece's read into the cache.
    bool m_waitsForRead = false;
    // The piece whose serving last started the reads ahead (-1: none).
    int32_t m_readAheadFrom = -1;
    // The queued requests the last look took in (fewer as they are served).
    size_t m_readAheadSeen = 0;
    std::deque<MyRequest> m_myRequests;
    bool m_writesStalled = false;
    int32_t m_pipelineSize = kInitialPipeline;
    // The link's round trip and recent rate, which the pipeline follows.
    CRequestPipeline m_requestPipeline;
    int32_t m_lastPickedPiece = -1;
    std::deque<ReceivedBlock> m_receivedBlocks;
    std::vector<uint64_t> m_badPieceMarks;  // verified bytes at each bad piece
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

    // Meters, reports and the upload cap.
    CRateMeter m_receiveMeter;
    CRateMeter m_sendMeter;
    CRateMeter m_progressMeter;
    int32_t m_reportedUploadRate = 0;
    int32_t m_reportedShareRatio = 0;
    uint32_t m_lastRateReport;
    int32_t m_uploadCap = 0;
    uint32_t m_lastUploadTick;

    // Made at the first chat use; it reaches the task through the context,
    // which only the extension half of the peer (peer/peer_extension.h) knows.
    struct ChatContextDeleter {
        void operator()(class CPeerChatContext* context) const;
    };
    std::unique_ptr<class CPeerChatContext, ChatContextDeleter> m_chatContext;
    std::unique_ptr<class CChatCarrier> m_chat;
};
