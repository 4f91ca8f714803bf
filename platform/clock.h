#pragma once
// The system's clocks: a 32-bit millisecond tick that wraps like the
// original GetTickCount, a monotonic millisecond count that does not wrap
// (the same source as the tick), and wall-clock seconds like time(). The
// wall clock may step either way; it serves only times of day shown or
// stored, never an interval. All can be replaced for tests; the replacement
// is process-wide.
#include <atomic>
#include <cstdint>
#include <ctime>

namespace platform {

class IClock {
public:
    virtual ~IClock() = default;
    virtual uint32_t TickCount() = 0;  // milliseconds, wraps every ~49.7 days
    virtual uint64_t MonotonicMs() = 0;  // milliseconds, the tick without its wrap
    virtual time_t Now() = 0;          // seconds since the epoch
};

// The process-wide clock: the real one unless a test installed another.
IClock& Clock();
// Installs a clock (nullptr restores the real one). Not thread-safe against
// concurrent readers: tests install it before starting anything.
void SetClock(IClock* clock);

inline uint32_t GetTickCount() {
    return Clock().TickCount();
}
inline time_t Time() {
    return Clock().Now();
}
// Seconds on the monotonic clock from an arbitrary start: for schedules and
// time-outs counted in seconds. Never steps back, never wraps.
inline int64_t MonotonicSeconds() {
    return int64_t(Clock().MonotonicMs() / 1000u);
}

// A clock that moves only when told to; for tests. One thread moves it; worker threads
// (a UDP send thread's rate meter, say) may read it meanwhile.
class CFakeClock : public IClock {
public:
    explicit CFakeClock(uint32_t tick = 1000, time_t now = 1700000000)
        : m_tick(tick), m_monotonic(tick), m_now(now) {}
    uint32_t TickCount() override { return m_tick.load(std::memory_order_relaxed); }
    uint64_t MonotonicMs() override { return m_monotonic.load(std::memory_order_relaxed); }
    time_t Now() override { return m_now.load(std::memory_order_relaxed); }
    // Advances all clocks; whole seconds carry over into Now().
    void Advance(uint32_t ms);
    // The monotonic count moves on by the tick's forward distance (a wrap
    // is a step forward).
    void SetTick(uint32_t tick);
    // Only the wall clock: it may be stepped back or forth.
    void SetNow(time_t now) { m_now = now; }

private:
    std::atomic<uint32_t> m_tick;
    std::atomic<uint64_t> m_monotonic;
    std::atomic<time_t> m_now;
    uint32_t m_msCarry = 0;
};

}  // namespace platform
