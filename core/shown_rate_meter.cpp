#include "core/shown_rate_meter.h"

#include "platform/clock.h"

CShownRateMeter::CShownRateMeter() : m_slotStart(platform::GetTickCount()) {}

void CShownRateMeter::Advance(uint32_t now) {
    const uint32_t k = (now - m_slotStart) / kSlotMs;
    if (k == 0) return;
    if (k >= kSlots) {
        for (uint64_t& slot : m_slots) slot = 0;
    } else {
        for (uint32_t i = 0; i < k; ++i) {
            m_running = (m_running + 1) % kSlots;
            m_slots[m_running] = 0;
        }
    }
    // Slots keep their place on the tick: a late reader does not stretch them.
    m_slotStart += k * kSlotMs;
}

void CShownRateMeter::Add(int64_t n) {
    Advance(platform::GetTickCount());
    if (n > 0) m_slots[m_running] += uint64_t(n);
}

int64_t CShownRateMeter::GetRate() {
    const uint32_t now = platform::GetTickCount();
    Advance(now);
    uint64_t sum = 0;
    for (uint64_t slot : m_slots) sum += slot;
    // The finished slots and what has passed of the running one.
    const uint64_t spanMs = (kSlots - 1) * kSlotMs + (now - m_slotStart);
    return int64_t(sum * 1000 / spanMs);
}
