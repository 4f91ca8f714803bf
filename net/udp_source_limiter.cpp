/*
 * Each address holds a balance in milliseconds: elapsed time fills it up to burst times interval,
 * and each allowed event spends one interval.
 */
#include "net/udp_source_limiter.h"

#include <algorithm>

uint64_t CUdpSourceLimiter::CreditNow(const Source& s, uint32_t now) const {
    const uint64_t full = uint64_t(m_burst) * m_interval;
    // The unsigned 32-bit difference stays right when the tick counter wraps.
    return std::min<uint64_t>(full, s.credit + uint32_t(now - s.lastTick));
}

bool CUdpSourceLimiter::Allow(uint32_t address, uint32_t now) {
    auto it = m_sources.find(address);
    if (it == m_sources.end()) {
        if (m_sources.size() >= kMaxSources) Purge(now);
        if (m_sources.size() >= kMaxSources) return false;
        it = m_sources.emplace(address, Source{uint64_t(m_burst) * m_interval, now}).first;
    }
    Source& s = it->second;
    s.credit = CreditNow(s, now);
    s.lastTick = now;
    // With burst 8 and interval 2000, a new source starts at 16000: eight events pass at once, the
    // ninth 2000 ms later.
    if (s.credit < m_interval) return false;
    s.credit -= m_interval;
    return true;
}

void CUdpSourceLimiter::Purge(uint32_t now) {
    const uint64_t full = uint64_t(m_burst) * m_interval;
    std::erase_if(m_sources,
                  [&](const auto& entry) { return CreditNow(entry.second, now) >= full; });
}
