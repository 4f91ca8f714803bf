#include "platform/clock.h"

#include <atomic>
#include <ctime>

namespace platform {
namespace {

class CSystemClock : public IClock {
public:
    uint32_t TickCount() override {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        uint64_t ms = uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
        return uint32_t(ms);  // truncation is the wrap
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
    m_msCarry += ms;
    m_now += m_msCarry / 1000;
    m_msCarry %= 1000;
}

}  // namespace platform
