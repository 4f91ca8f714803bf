#pragma once
// The piece data of one peer connection: our requests to the remote and the
// pipeline that sizes them, the blocks it sent us until their pieces are
// checked (and what a bad piece costs it), the remote's requests we queue
// and the upload that serves them, and the meters of both directions. It
// sees its peer only through `ITransferPeer`; the link it sends on is the
// peer's, read where the peer keeps it. Engine thread only.
#include <cstdint>
#include <deque>
#include <vector>

#include "core/rate_meter.h"
#include "peer/request_pipeline.h"
#include "storage/bit_field.h"

class CPeerLink;
class IPeerManager;
class IPeerStorage;
struct PeerAddress;
struct PeerManagerStats;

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

// What the transfer needs of its peer: the choke and interest flags, the
// faults a bad piece raises, and the hash groups of the extension messages.
class ITransferPeer {
public:
    // We are interested in the remote and it does not choke us.
    virtual bool MayRequest() const = 0;
    virtual bool IsPeerChoking() const = 0;
    virtual bool IsAmChoking() const = 0;
    virtual bool IsDisconnectRequested() const = 0;
    virtual const PeerAddress& GetAddress() const = 0;
    virtual void OnFatalError(const char* text) = 0;
    virtual bool DropForProtocolError(const char* reason, bool counted) = 0;
    virtual void SetRetryAfter(uint32_t seconds) = 0;
    // All of a piece's data came from the remote and failed its check.
    virtual void OnPeerLostPiece(int32_t index) = 0;
    // EXT_HASH_REQ for a piece whose hash we lack; EXT_HASH for one the
    // remote asked of us (true when written).
    virtual void SendHashRequest(int32_t piece) = 0;
    virtual bool SendHashGroup(int32_t piece) = 0;

protected:
    ~ITransferPeer() = default;
};

class CPeerTransfer {
public:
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
    // The pieces after the one served that the remote asked for are read
    // into the cache meanwhile, this many at most.
    static constexpr size_t kReadAheadPieces = 3;

    // `link` is the peer's own pointer to its link (null while it has none),
    // `remoteBits` the pieces the remote has.
    CPeerTransfer(ITransferPeer& peer, IPeerManager& manager, const CBitField& remoteBits,
                  CPeerLink* const& link);
    CPeerTransfer(const CPeerTransfer&) = delete;
    CPeerTransfer& operator=(const CPeerTransfer&) = delete;

    // The link came up: each connection measures its own round trip and
    // its pace from here.
    void OnConnected();

    // --- our requests ---
    void FillRequests();
    bool CancelTimedOutRequests();
    void CancelRequest(int32_t piece, int32_t begin, int32_t length);
    void CancelUnwantedRequests();
    void CancelAllRequests();
    // A block came; false when nobody asked for it.
    bool OnPiece(int32_t piece, int32_t begin, int32_t length, const uint8_t* block);
    const std::deque<MyRequest>& GetMyRequests() const { return m_myRequests; }
    // The last fill made no request: too much received data waited for the
    // disk. The upkeep fills again.
    bool AreWritesStalled() const { return m_writesStalled; }

    // --- the pipeline ---
    // By the rate and the round trip; each second and at the choking pass.
    void UpdatePipelineSize();
    // The requests kept open.
    int32_t GetPipelineSize() const { return m_pipelineSize; }
    void SetPipelineSize(int32_t size) { m_pipelineSize = size; }
    // The most requests we keep open with the remote on this connection, and
    // the queue length it told.
    int32_t GetMostRequestsOpen() const { return m_requestPipeline.GetMostOpen(); }
    void LimitMostRequestsOpen(int32_t most) { m_requestPipeline.LimitMostOpen(most); }

    // --- pieces checked ---
    // The piece passed: its blocks from this peer are no longer pending.
    void OnPieceVerified(int32_t index);
    // The piece failed; false when the peer is on its way out (dropped now or
    // before) and is asked for nothing more.
    bool OnPieceHashFailed(int32_t index);
    // The receive meter's total less the blocks whose pieces are unchecked.
    uint64_t GetVerifiedBytes() const;
    // Blocks from this peer in pieces not yet verified, and the verified
    // bytes at each bad piece it had a part in.
    const std::deque<ReceivedBlock>& GetReceivedBlocks() const { return m_receivedBlocks; }
    const std::vector<uint64_t>& GetBadPieceMarks() const { return m_badPieceMarks; }

    // --- the remote's requests and the upload ---
    // A valid request of the remote; false when the queue is full or holds it.
    bool QueuePeerRequest(const PeerRequest& request);
    void CancelPeerRequest(const PeerRequest& request);
    void ClearPeerRequests() { m_peerRequests.clear(); }
    const std::deque<PeerRequest>& GetPeerRequests() const { return m_peerRequests; }
    bool HasPeerRequests() const { return !m_peerRequests.empty(); }
    // Serves the oldest queued request; false when nothing went out.
    bool PumpUpload();
    // A piece read for upload is in the cache: a link whose oldest request
    // waited for a read sends again.
    void OnPieceReadable(int32_t piece);
    bool IsUploadAllowed();
    void UpdateUploadCap();
    // The choking pass's cap on our upload to the peer (0: none).
    int32_t GetUploadCap() const { return m_uploadCap; }
    void SetUploadCap(int32_t bytesPerSecond) { m_uploadCap = bytesPerSecond; }
    uint32_t GetLastUploadTick() const { return m_lastUploadTick; }

    // --- meters ---
    // Piece data received and sent.
    CRateMeter& ReceiveMeter() { return m_receiveMeter; }
    const CRateMeter& ReceiveMeter() const { return m_receiveMeter; }
    CRateMeter& SendMeter() { return m_sendMeter; }
    const CRateMeter& SendMeter() const { return m_sendMeter; }
    // Piece data received and sent per second: the minute meter, and while
    // the link is young the pace since the connect (YoungLinkRate).
    int64_t GetReceivePace();
    int64_t GetSendPace();

private:
    IPeerStorage* Storage() const;
    PeerManagerStats& Stats() const;
    bool InRange(int32_t index) const { return index >= 0 && index < m_remoteBits.GetCount(); }
    // The piece is wanted and neither had nor unchecked.
    bool IsWantedAndMissing(int32_t index) const;
    // A request of ours leaves the queue with a CANCEL; `release` frees its
    // block in the picker.
    void CancelAt(size_t i, bool release);
    bool HasOutstanding(int32_t piece, int32_t begin, int32_t length) const;
    // The pipeline size for a receive rate; only growing when `growOnly`
    // (at a block's arrival, two more while the link ramps up).
    void SizePipeline(int64_t rate, bool growOnly);
    // Requests the remote dropped are asked again, and the pipeline kept
    // below the queue they met.
    void LetGoOfDroppedRequests(uint32_t now);
    void ReadAheadQueued(int32_t servedPiece, int32_t rate);

    ITransferPeer& m_peer;
    IPeerManager& m_manager;
    const CBitField& m_remoteBits;
    CPeerLink* const& m_link;

    // Ours.
    std::deque<MyRequest> m_myRequests;
    bool m_writesStalled = false;
    int32_t m_pipelineSize = kInitialPipeline;
    // The link's round trip and recent rate, which the pipeline follows.
    CRequestPipeline m_requestPipeline;
    int32_t m_lastPickedPiece = -1;
    std::deque<ReceivedBlock> m_receivedBlocks;
    std::vector<uint64_t> m_badPieceMarks;  // verified bytes at each bad piece

    // The remote's.
    std::deque<PeerRequest> m_peerRequests;
    // The oldest request waits for its piece's read into the cache.
    bool m_waitsForRead = false;
    // The piece whose serving last started the reads ahead (-1: none).
    int32_t m_readAheadFrom = -1;
    // The queued requests the last look took in (fewer as they are served).
    size_t m_readAheadSeen = 0;
    int32_t m_uploadCap = 0;
    uint32_t m_lastUploadTick;

    // When the link came up, and the totals then: the pace goes by what
    // moved since, while the link is young.
    CRateMeter m_receiveMeter;
    CRateMeter m_sendMeter;
    uint32_t m_connectTick = 0;
    uint64_t m_receivedAtConnect = 0;
    uint64_t m_sentAtConnect = 0;
};
