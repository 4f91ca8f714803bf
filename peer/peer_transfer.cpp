#include "peer/peer_transfer.h"

#include <algorithm>

#include "core/engine_log.h"
#include "core/settings.h"
#include "net/connection_manager.h"
#include "peer/peer_address.h"
#include "peer/peer_link.h"
#include "peer/peer_message.h"
#include "peer/peer_services.h"
#include "platform/clock.h"
#include "platform/random.h"

CPeerTransfer::CPeerTransfer(ITransferPeer& peer, IPeerManager& manager,
                             const CBitField& remoteBits, CPeerLink* const& link)
    : m_peer(peer), m_manager(manager), m_remoteBits(remoteBits), m_link(link) {
    m_lastUploadTick = platform::GetTickCount();
    m_badPieceMarks.reserve(kMaxBadPieceMarks + 1);
}

IPeerStorage* CPeerTransfer::Storage() const {
    return m_manager.GetStorage();
}

PeerManagerStats& CPeerTransfer::Stats() const {
    return m_manager.GetStats();
}

bool CPeerTransfer::IsWantedAndMissing(int32_t index) const {
    return InRange(index) && IsPieceMissing(Storage()->GetPieceState(index));
}

void CPeerTransfer::OnConnected() {
    m_connectTick = platform::GetTickCount();
    m_receivedAtConnect = m_receiveMeter.GetTotal();
    m_sentAtConnect = m_sendMeter.GetTotal();
    m_requestPipeline = CRequestPipeline();  // each connection measures its own round trip
}

// --- our requests ----------------------------------------------------------------

bool CPeerTransfer::HasOutstanding(int32_t piece, int32_t begin, int32_t length) const {
    return std::any_of(m_myRequests.begin(), m_myRequests.end(),
                       [&](const MyRequest& r) { return r.Is(piece, begin, length); });
}

void CPeerTransfer::CancelAt(size_t i, bool release) {
    const MyRequest r = m_myRequests[i];
    m_myRequests.erase(m_myRequests.begin() + std::ptrdiff_t(i));
    if (m_link) m_link->SendCancel(r.piece, r.begin, r.length);
    if (release) Storage()->ReleaseRequest(r.piece, r.begin, r.length);
}

void CPeerTransfer::FillRequests() {
    if (Stats().transferSuspended || !m_peer.MayRequest() || m_manager.IsSeedOnly()) return;
    IPeerStorage* storage = Storage();
    // No new request while too much received data waits for the disk; the
    // minute upkeep tries again.
    if (!storage->IsWriteBacklogLow()) {
        m_writesStalled = true;
        return;
    }
    m_writesStalled = false;
    // Picks that turn out to be outstanding here already (the end game
    // offers this peer's own blocks again) end the fill after as many as the
    // pipeline holds, but never more than 20: a fill follows every block,
    // and a long link's pipeline of hundreds would make each of them that
    // many picks at the end of a download.
    const int32_t mostRepeated = std::min(m_pipelineSize, kMostRepeatedPicks);
    int32_t repeated = 0;
    while (int32_t(m_myRequests.size()) < m_pipelineSize && repeated < mostRepeated) {
        BlockRequest block;
        if (!storage->PickRequest(m_remoteBits, m_lastPickedPiece, block)) break;
        m_lastPickedPiece = block.piece;
        if (HasOutstanding(block.piece, block.begin, block.length)) {
            ++repeated;
            continue;
        }
        m_myRequests.push_back({block.piece, block.begin, block.length, block.duplicate,
                                platform::GetTickCount(), uint32_t(m_myRequests.size() + 1)});
        if (!m_link) continue;
        m_link->SyncChokeInterest();  // INTERESTED goes before the request
        if (!storage->HasPieceHash(block.piece)) m_peer.SendHashRequest(block.piece);
        m_link->SendRequest(block.piece, block.begin, block.length);
    }
}

bool CPeerTransfer::CancelTimedOutRequests() {
    if (m_peer.IsPeerChoking()) return false;
    const uint32_t now = platform::GetTickCount();
    const bool only = m_myRequests.size() == 1;
    bool any = false;
    for (size_t i = 0; i < m_myRequests.size();) {
        const MyRequest r = m_myRequests[i];
        if (now - r.tick <= kRequestTimeoutMs) {
            ++i;
            continue;
        }
        CancelAt(i, !r.duplicate);
        // A lone stalled request is asked once more; a block that answers
        // it still counts as unrequested.
        if (only && m_link) m_link->SendRequest(r.piece, r.begin, r.length);
        any = true;
    }
    return any;
}

void CPeerTransfer::CancelRequest(int32_t piece, int32_t begin, int32_t length) {
    for (size_t i = 0; i < m_myRequests.size(); ++i) {
        if (m_myRequests[i].Is(piece, begin, length)) {
            CancelAt(i, false);
            return;
        }
    }
}

void CPeerTransfer::CancelUnwantedRequests() {
    bool any = false;
    for (size_t i = 0; i < m_myRequests.size();) {
        const MyRequest& r = m_myRequests[i];
        if (m_remoteBits.Test(r.piece) && IsWantedAndMissing(r.piece)) {
            ++i;
            continue;
        }
        CancelAt(i, !r.duplicate);
        any = true;
    }
    // Last: a failed flush may end the link and this peer with it.
    if (any && m_link) m_link->PumpSend(false);
}

void CPeerTransfer::CancelAllRequests() {
    while (!m_myRequests.empty()) CancelAt(m_myRequests.size() - 1, !m_myRequests.back().duplicate);
}

bool CPeerTransfer::OnPiece(int32_t piece, int32_t begin, int32_t length, const uint8_t* block) {
    auto it = std::find_if(m_myRequests.begin(), m_myRequests.end(),
                           [&](const MyRequest& r) { return r.Is(piece, begin, length); });
    if (it == m_myRequests.end()) return false;  // nobody asked for it
    const bool duplicate = it->duplicate;
    const uint32_t now = platform::GetTickCount();
    m_requestPipeline.OnBlock(uint32_t(length), now - it->tick, now);
    // Requests are kept in sending order: those before this one are passed
    // by it (the ones passed already keep their first time).
    for (auto before = it; before != m_myRequests.begin();) {
        --before;
        if (before->overtaken) break;
        before->overtaken = true;
        before->overtakenTick = now;
    }
    m_myRequests.erase(it);
    LetGoOfDroppedRequests(now);
    m_receiveMeter.Add(length);
    // A link that is getting faster is asked for more within a round trip,
    // not at the next upkeep a second later: over a long link the pipeline
    // doubles per round trip until the path holds the rate.
    int64_t intervalRate = 0;
    if (m_link && m_link->IsTcpMode() &&
        (m_requestPipeline.TakeIntervalRate(now, intervalRate) || m_requestPipeline.IsRampingUp()))
        SizePipeline(intervalRate, true);
    Stats().payloadDownloadMeter.Add(length);
    const BlockWriteResult result = Storage()->WriteBlock(
        reinterpret_cast<const char*>(block), piece, begin, length, m_receiveMeter.GetRate());
    if (result == BlockWriteResult::kStored) {
        m_receivedBlocks.push_back({piece, begin, length});
        m_manager.AddSessionDownload(length);
    } else if (result == BlockWriteResult::kFailed) {
        // The store may have skipped files: drop what is no longer wanted.
        CancelUnwantedRequests();
    }
    if (duplicate) m_manager.CancelBlockEverywhere(piece, begin, length);
    return true;
}

// --- the pipeline ----------------------------------------------------------------

void CPeerTransfer::UpdatePipelineSize() {
    if (!m_link) return;
    m_link->TuneBuffers();
    const uint32_t now = platform::GetTickCount();
    // A dropped request that nothing answered since is found here.
    LetGoOfDroppedRequests(now);
    const int64_t rate = std::max(GetReceivePace(), m_requestPipeline.GetRecentRate(now));
    SizePipeline(rate, false);
}

void CPeerTransfer::SizePipeline(int64_t rate, bool growOnly) {
    const int maxDown = SettingInt<Setting::GlobalMaxDownloadRate>();
    CConnectionManager* cm = GetConnectionManager();
    int32_t size = 0;
    // Nearly at the global download limit the pipeline shrinks to the
    // transport's least, not to one request: the budget holds the limit, and
    // a peer asked one block at a time idles a round trip per block, so many
    // peers together fall well short of it.
    if (maxDown != 0 && cm && cm->m_downloadMeter.GetRate() + 5120 > maxDown) {
        size = kLeastPipeline;
    } else if (m_link->IsTcpMode()) {
        const int32_t most = m_requestPipeline.GetMostOpen();
        size = CRequestPipeline::TcpSize(rate, m_requestPipeline.GetRoundTripMs(), kLeastPipeline,
                                         most);
        // Two more per block while ramping up: a long link reaches its rate
        // in a few round trips (5 to 1,500 in about six).
        if (growOnly && m_requestPipeline.IsRampingUp())
            size = std::max(size, std::min(m_pipelineSize + 2, most));
    } else {
        size = int32_t(std::clamp<int64_t>(rate / 1024 / 2, kLeastPipeline, 40));
    }
    m_pipelineSize = growOnly ? std::max(m_pipelineSize, size) : size;
}

void CPeerTransfer::LetGoOfDroppedRequests(uint32_t now) {
    // What was passed by a later request and has not come since was dropped
    // by a remote that keeps fewer: it is released to be asked again (by
    // the refill that follows), and the remote is not asked for as many.
    while (!m_myRequests.empty() && m_myRequests.front().overtaken &&
           m_requestPipeline.IsLost(now - m_myRequests.front().overtakenTick)) {
        const MyRequest& r = m_myRequests.front();
        m_requestPipeline.OnDropped(r.depth, r.tick, m_pipelineSize, now, kLeastPipeline);
        m_pipelineSize = std::min(m_pipelineSize, m_requestPipeline.GetMostOpen());
        CancelAt(0, !r.duplicate);
    }
}

// --- pieces checked --------------------------------------------------------------

void CPeerTransfer::OnPieceVerified(int32_t index) {
    std::erase_if(m_receivedBlocks, [index](const ReceivedBlock& b) { return b.piece == index; });
}

uint64_t CPeerTransfer::GetVerifiedBytes() const {
    uint64_t pending = 0;
    for (const ReceivedBlock& b : m_receivedBlocks) pending += uint64_t(b.length);
    return m_receiveMeter.GetTotal() - pending;
}

bool CPeerTransfer::OnPieceHashFailed(int32_t index) {
    // The piece is fetched again from one remote; a peer that worked on it
    // has no claim to carry on with it.
    if (m_lastPickedPiece == index) m_lastPickedPiece = -1;
    int32_t n = 0;
    for (auto it = m_receivedBlocks.begin(); it != m_receivedBlocks.end();) {
        if (it->piece != index) {
            ++it;
            continue;
        }
        // The meter's total counts only good data.
        m_receiveMeter.Add(-it->length);
        ++n;
        it = m_receivedBlocks.erase(it);
    }
    if (n > 0 && n == Storage()->GetBlockCount(index)) {
        // All the piece's data came from this peer.
        m_peer.OnFatalError("sent a bad piece");
        m_peer.OnPeerLostPiece(index);
    }
    // Bytes of blocks still waiting for their piece's check are no proof of
    // good data: with requests pipelined they would make every mark differ.
    const uint64_t total = GetVerifiedBytes();
    if (n > 0) {
        m_badPieceMarks.push_back(total);
        if (m_badPieceMarks.size() > kMaxBadPieceMarks)
            m_badPieceMarks.erase(m_badPieceMarks.begin());
    }
    // A peer already on its way out is blocked once, and asked for nothing.
    if (m_peer.IsDisconnectRequested()) return false;
    if (m_badPieceMarks.size() == kMaxBadPieceMarks && m_badPieceMarks.front() == total) {
        // No good byte since the first of five bad pieces.
        m_peer.DropForProtocolError("too many bad pieces", true);
        AppendEngineLog(Ipv4ToString(m_peer.GetAddress().ip) +
                        " was temporarily blocked because of too many bad data");
        m_peer.SetRetryAfter(300 + uint32_t(platform::Rand() % 300));
        // What it gave to pieces not complete yet is as suspect as what
        // failed; whatever the others gave of those is fetched again.
        for (const ReceivedBlock& b : m_receivedBlocks) Storage()->DiscardUnfinishedPiece(b.piece);
        return false;
    }
    return true;
}

// --- the remote's requests and the upload ----------------------------------------

bool CPeerTransfer::QueuePeerRequest(const PeerRequest& request) {
    if (m_peerRequests.size() >= kMaxPeerRequests) return false;  // dropped unanswered
    if (std::find(m_peerRequests.begin(), m_peerRequests.end(), request) != m_peerRequests.end())
        return false;
    m_peerRequests.push_back(request);
    // The send scheduler then calls PumpUpload.
    if (m_link) m_link->MarkPending();
    return true;
}

void CPeerTransfer::CancelPeerRequest(const PeerRequest& request) {
    auto it = std::find(m_peerRequests.begin(), m_peerRequests.end(), request);
    if (it != m_peerRequests.end()) m_peerRequests.erase(it);
}

bool CPeerTransfer::PumpUpload() {
    CPeerLink* link = m_link;
    if (!link) return false;
    if (!link->CanSendPieceData()) {
        if (!m_peerRequests.empty() && !m_peer.IsAmChoking()) {
            if (CConnectionManager* cm = GetConnectionManager()) cm->AddUploadWaiter(link);
        }
        return false;
    }
    const PeerRequest r = m_peerRequests.front();
    const int32_t rate = m_sendMeter.GetRate();
    // A piece that is not cached is read on the disk-read worker, not here:
    // the request is served, in its turn, once the piece is in the cache.
    m_waitsForRead = Storage()->WaitsForRead(r.piece, rate);
    if (m_waitsForRead) return false;
    // Looked at again when the served piece changes or requests came in.
    if (r.piece != m_readAheadFrom || m_peerRequests.size() > m_readAheadSeen) {
        ReadAheadQueued(r.piece, rate);
    }
    link->SyncChokeInterest();
    m_lastUploadTick = platform::GetTickCount();
    // The hash-group answer a remote asked for goes before the block.
    m_peer.SendHashGroup(r.piece);
    const size_t room = kPieceHeaderSize + size_t(r.length);
    size_t at = 0;
    if (!link->ReserveSendRoom(room, at)) return false;  // the request stays queued
    // The block is read straight behind the header reserved for it.
    const BlockReadResult result = Storage()->ReadBlock(r.piece, r.begin, r.length, rate,
                                                        link->SendRoom(at) + kPieceHeaderSize);
    if (result == BlockReadResult::kDone) {
        WritePieceHeader(link->SendRoom(at), uint32_t(r.piece), uint32_t(r.begin),
                         uint32_t(r.length));
        link->MarkPending();
        m_sendMeter.Add(r.length);
        m_manager.AddSessionUpload(r.length);
    } else {
        // Only the reserved room goes: what a failed check's callbacks may
        // have appended behind it stays.
        link->ReleaseSendRoom(at, room);
        link->SendPieceLost(r.piece, r.begin);
    }
    auto it = std::find(m_peerRequests.begin(), m_peerRequests.end(), r);
    if (it != m_peerRequests.end()) m_peerRequests.erase(it);
    m_readAheadSeen = std::min(m_readAheadSeen, m_peerRequests.size());
    return true;
}

void CPeerTransfer::ReadAheadQueued(int32_t servedPiece, int32_t rate) {
    // The next pieces asked for are read while this one's blocks go out.
    m_readAheadFrom = servedPiece;
    m_readAheadSeen = m_peerRequests.size();
    int32_t last = servedPiece;
    size_t pieces = 0;
    for (const PeerRequest& q : m_peerRequests) {
        if (q.piece == last) continue;
        last = q.piece;
        Storage()->ReadAhead(q.piece, rate);
        if (++pieces == kReadAheadPieces) break;
    }
}

void CPeerTransfer::OnPieceReadable(int32_t) {
    if (!m_waitsForRead) return;
    m_waitsForRead = false;
    if (m_link && !m_peerRequests.empty() && !m_peer.IsAmChoking()) m_link->ResumeSending();
}

void CPeerTransfer::UpdateUploadCap() {
    // A peer that sends us much may take correspondingly much.
    int64_t cap = SettingInt<Setting::MinUploadRate>();
    const int64_t earned =
        int64_t(SettingInt<Setting::UpDownRatio>()) * m_receiveMeter.GetRate() / 100;
    if (earned > cap) cap = earned;
    m_uploadCap = int32_t(std::min<int64_t>(cap, INT32_MAX));
}

bool CPeerTransfer::IsUploadAllowed() {
    PeerManagerStats& stats = Stats();
    int32_t limit = 0;
    if (!m_manager.GetOwnUploadLimit(limit)) limit = SettingInt<Setting::MaxUploadRatePerTask>();
    // A budget, not the meter: the meter reads a burst early in a second as
    // a rate far above the limit and would hold the task well below it.
    if (!stats.uploadBudget.Allows(limit)) return false;
    const int64_t sending = m_sendMeter.GetRate();
    if (m_uploadCap != 0 && sending > m_uploadCap) {
        const int64_t share =
            int64_t(SettingInt<Setting::UpDownRatio>()) * stats.downloadMeter.GetRate() / 100;
        if (share < sending) return false;
    }
    return true;
}

// --- meters ----------------------------------------------------------------------

int64_t CPeerTransfer::GetReceivePace() {
    return YoungLinkRate(m_receiveMeter.GetRate(), m_receiveMeter.GetTotal() - m_receivedAtConnect,
                         platform::GetTickCount() - m_connectTick);
}

int64_t CPeerTransfer::GetSendPace() {
    return YoungLinkRate(m_sendMeter.GetRate(), m_sendMeter.GetTotal() - m_sentAtConnect,
                         platform::GetTickCount() - m_connectTick);
}
