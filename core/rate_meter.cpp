#include "core/rate_meter.h"

#include "platform/clock.h"

namespace {

// w(k) = (31 - k) / 3 + 10 for buckets 1 to 30; they add up to 445.
constexpr uint32_t kPeriodWeightSum = 445;
// w(k) = (21 - k) / 3 + 10 for seconds 1 to 20; they add up to 263.
constexpr uint32_t kSecondWeightSum = 263;

// Moves a history of `count` counters by k places (k > 0), clearing the
// counters that become free; a gap as long as the history clears it all.
void ShiftHistory(uint32_t* counters, uint32_t count, uint32_t k) {
    if (k < count) {
        for (uint32_t i = count - k; i-- > 0;) counters[i + k] = counters[i];  // top down
    }
    for (uint32_t i = 0; i < count && i < k; ++i) counters[i] = 0;
}

}  // namespace

template <uint32_t PeriodMs>
CPeriodRateMeter<PeriodMs>::CPeriodRateMeter()
    : m_lastShift(platform::GetTickCount()), m_lastComputation(m_lastShift) {}

template <uint32_t PeriodMs>
CPeriodRateMeter<PeriodMs>::CPeriodRateMeter(uint32_t start, uint32_t computed)
    : m_lastShift(start), m_lastComputation(computed) {}

template <uint32_t PeriodMs>
void CPeriodRateMeter<PeriodMs>::Add(int32_t n) {
    m_total += uint64_t(int64_t(n));
    uint32_t now = platform::GetTickCount();
    uint32_t k = (now - m_lastShift) / PeriodMs;
    if (k > 0) {
        ShiftHistory(m_buckets, kBuckets, k);
        // The periods keep their place: starting them afresh at a late shift
        // would stretch every period a reader sees late, and a meter read
        // every 1.1 s or so would take far longer than its window to fall
        // to nothing.
        m_lastShift += k * PeriodMs;
    }
    m_buckets[0] += uint32_t(n);
}

template <uint32_t PeriodMs>
int32_t CPeriodRateMeter<PeriodMs>::GetRate() {
    uint32_t now = platform::GetTickCount();
    if (now - m_lastComputation < 1000) return m_cachedRate;
    m_lastComputation = now;
    Add(0);
    uint64_t sum = 0;
    for (uint32_t k = 1; k < kBuckets; ++k) sum += uint64_t((31 - k) / 3 + 10) * m_buckets[k];
    constexpr uint32_t kSeconds = PeriodMs / 1000;
    static_assert(kSeconds > 0 && kPeriodWeightSum > 0);
    int32_t rate = int32_t(uint32_t(sum / kPeriodWeightSum / kSeconds));
    m_cachedRate = rate < 0 ? 0 : rate;
    return m_cachedRate;
}

template class CPeriodRateMeter<2000>;
template class CPeriodRateMeter<4000>;

CShortRateMeter::CShortRateMeter() : m_lastShift(platform::GetTickCount()) {}

CShortRateMeter::CShortRateMeter(uint32_t start) : m_lastShift(start) {}

void CShortRateMeter::Add(int32_t n) {
    m_total += uint64_t(int64_t(n));
    uint32_t now = platform::GetTickCount();
    uint32_t k = (now - m_lastShift) / 1000;
    if (k > 0) {
        ShiftHistory(m_seconds, 21, k);
        for (uint32_t& slot : m_slots) slot = 0;
        m_lastShift += k * 1000;  // as above: the seconds keep their place
    }
    m_seconds[0] += uint32_t(n);
    m_slots[((now - m_lastShift) / 100) % 10] += uint32_t(n);
}

int64_t CShortRateMeter::GetRate() {
    // The running slot, taken before Add moves the seconds: after a move the
    // slots are empty and c only weighs an empty running second.
    uint32_t c = ((platform::GetTickCount() - m_lastShift) / 100) % 10;
    Add(0);
    // The earliest slots of the running second weigh most, the latest 1.
    uint64_t slotSum = 0, slotWeights = 0;
    for (uint32_t i = 0; i <= c; ++i) {
        uint64_t v = (c - i) / 3 + 1;
        slotSum += v * m_slots[i];
        slotWeights += v;
    }
    uint64_t current = slotWeights ? (c + 7) * slotSum * 10 / slotWeights : 0;
    uint64_t full = 0;
    for (uint32_t k = 1; k <= 20; ++k) full += uint64_t((21 - k) / 3 + 10) * m_seconds[k];
    int64_t rate = int64_t((current + full) / (c + 7 + kSecondWeightSum));
    if (m_scale) rate = rate * 21 / 20;
    return rate;
}

CRateBudget::CRateBudget() : m_lastTick(platform::GetTickCount()) {}

uint32_t CRateBudget::GetMsUntilRoom(int64_t limit) const {
    if (limit <= 0 || m_tokens > 0) return 0;
    // Allows adds limit * elapsed / 1000, rounded down, and wants more than 0.
    const int64_t needed = 1 - m_tokens;
    return uint32_t((needed * 1000 + limit - 1) / limit);
}

bool CRateBudget::Allows(int64_t limit) {
    const uint32_t now = platform::GetTickCount();
    const uint32_t elapsed = now - m_lastTick;
    m_lastTick = now;
    if (limit <= 0) {
        // What was sent without a limit is owed to none set later.
        m_tokens = 0;
        return true;
    }
    const int64_t cap = limit / 4 > 4096 ? limit / 4 : 4096;
    m_tokens += limit * int64_t(elapsed) / 1000;
    if (m_tokens > cap) m_tokens = cap;
    if (m_tokens < -kMostOwedSeconds * limit) m_tokens = -kMostOwedSeconds * limit;
    return m_tokens > 0;
}
