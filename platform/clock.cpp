/*
 * Answers time queries through one atomic pointer that starts at the system clock, so a test can
 * swap in a clock that moves only by explicit calls.
 */
#include "platform/clock.h"

#include <atomic>
#include <ctime>

namespace platform {
namespace {

class CSystemClock : public IClock {
public:
    uint32_t TickCount() override {
        return uint32_t(MonotonicMs());  // truncation is the wrap
    }
    uint64_t MonotonicMs() override {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
    }
    time_t Now() override { return ::time(nullptr); }
};

CSystemClock g_systemClock;
std::atomic<IClock*> g_clock{&g_systemClock};

}  // namespace

IClock& Clock() {
    return *g_clock.load(std::memory_order_acquire);
}

void SetClock(IClock* clock) {
    g_clock.store(clock ? clock : &g_systemClock, std::memory_order_release);
}

void CFakeClock::Advance(uint32_t ms) {
    m_tick += ms;
    m_monotonic += ms;
    // Keeps the part below a second: two calls with 600 move m_now by 0 and then by 1, leaving a
    // carry of 200.
    m_msCarry += ms;
    m_now += m_msCarry / 1000;
    m_msCarry %= 1000;
}

void CFakeClock::SetTick(uint32_t tick) {
    // The unsigned 32-bit difference is the forward distance across a wrap: from 0xFFFFFFF0 to
    // 0x10 it adds 32.
    m_monotonic += uint32_t(tick - m_tick.load(std::memory_order_relaxed));
    m_tick = tick;
}

}  // namespace platform
