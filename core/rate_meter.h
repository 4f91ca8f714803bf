#pragma once
// Transfer-rate meters: bytes counted into time buckets, reported as a
// weighted mean in bytes per second, so a rate reacts quickly without jumping
// with every block. Not locked: each meter lives on the engine thread. Tick
// differences are unsigned 32-bit, so the tick's wrap is harmless.
#include <cstdint>

// The layout shared by the 2-second and 4-second meters: 31 buckets of
// `PeriodMs`, the running bucket 0 and the 30 before it; the rate is
// recomputed at most once a second.
template <uint32_t PeriodMs>
class CPeriodRateMeter {
public:
    static constexpr int kBuckets = 31;
    // What the rate spans: the finished periods.
    static constexpr uint32_t kWindowMs = (kBuckets - 1) * PeriodMs;

    CPeriodRateMeter();
    // As if made at `start` and last computed at `computed` with nothing
    // counted since (see CMeterOnFirstByte).
    CPeriodRateMeter(uint32_t start, uint32_t computed);
    // Counts n bytes now (a negative n is sign-extended into the total).
    void Add(int32_t n);
    // Bytes per second over the 30 finished periods.
    int32_t GetRate();
    uint64_t GetTotal() const { return m_total; }
    // A peer met again carries on from what it moved before.
    void SetTotal(uint64_t total) { m_total = total; }

private:
    uint64_t m_total = 0;
    uint32_t m_buckets[kBuckets] = {};
    uint32_t m_lastShift;
    int32_t m_cachedRate = 0;
    uint32_t m_lastComputation;
};

// 31 buckets of 2 seconds: the last 60 seconds.
class CRateMeter : public CPeriodRateMeter<2000> {
public:
    using CPeriodRateMeter::CPeriodRateMeter;
};
// 31 buckets of 4 seconds: the last 120 seconds.
class CLongRateMeter : public CPeriodRateMeter<4000> {
public:
    using CPeriodRateMeter::CPeriodRateMeter;
};

// The minute-long meters read a link that came up seconds ago as slow however
// fast it moves data, and what is tuned by them (send buffers, the request
// pipeline) would stay small for lack of the rate it is waiting for. Until the
// link has been up a minute (youngMs: a longer meter's window), what it moved
// over the time it has been up (at least a second) counts as well.
inline constexpr uint32_t kYoungLinkMs = 60000;
inline int64_t YoungLinkRate(int64_t meterRate, uint64_t movedSinceConnect, uint32_t upMs,
                             uint32_t youngMs = kYoungLinkMs) {
    if (upMs >= youngMs) return meterRate;
    const int64_t since = int64_t(movedSinceConnect * 1000 / (upMs < 1000 ? 1000 : upMs));
    return since > meterRate ? since : meterRate;
}

extern template class CPeriodRateMeter<2000>;
extern template class CPeriodRateMeter<4000>;

// 21 seconds plus ten 100 ms slots of the running second; computed on every
// call.
class CShortRateMeter {
public:
    CShortRateMeter();
    // As if made at `start` with nothing counted since.
    explicit CShortRateMeter(uint32_t start);
    void Add(int32_t n);
    int64_t GetRate();
    uint64_t GetTotal() const { return m_total; }
    // When set, the rate is reported 21/20 times as large.
    void SetScale(bool scale) { m_scale = scale; }

private:
    bool m_scale = false;
    uint64_t m_total = 0;
    uint32_t m_seconds[21] = {};
    uint32_t m_slots[10] = {};
    uint32_t m_lastShift;
};

// A rate limit as a budget of bytes: refilled at the limit, holding at most
// a quarter second of it (at least 4 KiB). What is spent beyond it is owed
// (up to half a minute of the limit: reliable-UDP senders each keep a send
// chunk in flight, which may come in at once).
// The meters above are the wrong tool for a limit: the short one's running
// second reads a burst early in the second as a rate many times the limit
// and holds a sender well below it, and the longer ones let a fresh start
// burst far above it.
class CRateBudget {
public:
    CRateBudget();
    // False while limit (bytes/s, 0 none) is set and the bytes spent have
    // used the budget up. With no limit the budget starts afresh.
    bool Allows(int64_t limit);
    void Spend(int64_t n) { m_tokens -= n; }
    // What is left after the last Allows (negative: owed).
    int64_t GetTokens() const { return m_tokens; }
    // Milliseconds after the last Allows until the budget has room again at
    // this limit (0: it has room, or there is no limit).
    uint32_t GetMsUntilRoom(int64_t limit) const;

private:
    static constexpr int64_t kMostOwedSeconds = 30;
    int64_t m_tokens = 0;
    uint32_t m_lastTick;
};
