#pragma once
// The system's two clocks: a 32-bit millisecond tick that wraps like the
// original GetTickCount, and wall-clock seconds like time(). Both can be
// replaced for tests; the replacement is process-wide.
#include <atomic>
#include <cstdint>
#include <ctime>

namespace platform {

class IClock {
public:
    virtual ~IClock() = default;
    virtual uint32_t TickCount() = 0;  // milliseconds, wraps every ~49.7 days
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

// A clock that moves only when told to; for tests. One thread moves it; worker threads
// (a UDP send thread's rate meter, say) may read it meanwhile.
class CFakeClock : public IClock {
public:
    explicit CFakeClock(uint32_t tick = 1000, time_t now = 1700000000) : m_tick(tick), m_now(now) {}
    uint32_t TickCount() override { return m_tick.load(std::memory_order_relaxed); }
    time_t Now() override { return m_now.load(std::memory_order_relaxed); }
    // Advances both clocks; whole seconds carry over into Now().
    void Advance(uint32_t ms);
    void SetTick(uint32_t tick) { m_tick = tick; }
    void SetNow(time_t now) { m_now = now; }

private:
    std::atomic<uint32_t> m_tick;
    std::atomic<time_t> m_now;
    uint32_t m_msCarry = 0;
};

}  // namespace platform
