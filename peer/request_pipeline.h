#pragma once
// How many of our requests a link keeps open. A link idles unless its open
// requests cover what it moves in one round trip (request sent to block
// back), so over TCP the pipeline follows rate x round trip, measured per
// link; while no block has come back yet it goes by the rate alone.
#include <algorithm>
#include <cstdint>

class CRequestPipeline {
public:
    // The most requests open on one link: 24 MiB of blocks in flight, which
    // covers 120 MB/s at 200 ms of round trip, below the 2,000 that a
    // queue-telling ordinary client takes.
    static constexpr int32_t kMostOpen = 1500;
    static constexpr int32_t kBlockSize = 16384;
    // A request still open this long after one sent later was answered was
    // dropped by the remote (its queue was full): peers answer in order,
    // give or take their disk reads.
    static constexpr uint32_t kOvertakenMs = 2000;

    // The TCP pipeline for a receive rate (bytes/s) and a round trip (ms, -1:
    // not measured yet), at most `most`. The rate rule (rate / 1024 / 30,
    // 5..20) is the floor; a measured round trip raises it to twice rate x
    // round trip in blocks, so a link that could move more is asked for more
    // and doubles its rate per measurement until the path, not the
    // pipeline, holds it.
    static int32_t TcpSize(int64_t rate, int32_t roundTripMs, int32_t least, int32_t most);

    // Whether a request passed by a later one `sinceOvertakenMs` ago counts
    // as dropped.
    bool IsLost(uint32_t sinceOvertakenMs) const;
    // A request sent at `sentTick` was dropped while `depth` requests were
    // open with it, `size` the pipeline now: the remote keeps fewer, and is
    // asked for no more from now on. Open requests that were dropped as well
    // made `depth` larger than the remote's queue, so the first drop among
    // the requests sent since the last cut also takes a quarter off.
    void OnDropped(uint32_t depth, uint32_t sentTick, int32_t size, uint32_t now, int32_t least);
    // The most requests the remote is known to take (kMostOpen until one was
    // dropped).
    int32_t GetMostOpen() const { return m_mostOpen; }
    // The remote told how many requests it takes: no more are asked for.
    void LimitMostOpen(int32_t most) { m_mostOpen = std::clamp(most, 1, m_mostOpen); }

    // A block arrived `sinceRequestMs` after its request was sent. The round
    // trip is the shortest seen on the link: blocks that queued behind
    // others at the sender take longer, and going by them would grow the
    // pipeline with its own queue.
    void OnBlock(uint32_t length, uint32_t sinceRequestMs, uint32_t now);
    int32_t GetRoundTripMs() const { return m_roundTripMs; }

    // The rate over the interval that ended at the last block, once an
    // interval of at least a round trip (and 50 ms) has passed: true with
    // the rate, and the next interval begins.
    bool TakeIntervalRate(uint32_t now, int64_t& rate);
    // The best rate of the intervals of the last one to two seconds (0
    // before the first); none after a second without an interval.
    int64_t GetRecentRate(uint32_t now) const;
    // From the first block until an interval's rate is not a quarter above
    // the one before (or a request was dropped): every block that comes
    // back asks for two more, so the pipeline triples per round trip while
    // the path keeps up.
    bool IsRampingUp() const { return m_rampingUp; }

private:
    int32_t m_roundTripMs = -1;
    int32_t m_mostOpen = kMostOpen;
    bool m_cut = false;
    uint32_t m_cutTick = 0;
    bool m_started = false;
    uint32_t m_intervalStart = 0;
    uint64_t m_intervalBytes = 0;
    int64_t m_recentRate = 0;
    bool m_rampingUp = true;
    uint32_t m_recentTick = 0;
    int64_t m_peak = 0;
    int64_t m_previousPeak = 0;
    uint32_t m_peakStart = 0;
};
