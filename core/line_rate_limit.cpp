/*
 * Decides from the tick of each key's last allowed line whether another may be written now.
 */
#include "core/line_rate_limit.h"

#include <iterator>

namespace {

constexpr size_t kPruneAbove = 1024;

}  // namespace

bool CLineRateLimit::Allow(uint32_t key, uint32_t nowMs) {
    if (m_last.size() > kPruneAbove) {
        for (auto it = m_last.begin(); it != m_last.end();) {
            // Unsigned subtraction gives the true age across a wrap: 5 - 0xFFFFFFFB is 10.
            it = nowMs - it->second >= m_periodMs ? m_last.erase(it) : std::next(it);
        }
    }
    auto [it, fresh] = m_last.emplace(key, nowMs);
    if (fresh) return true;
    if (nowMs - it->second < m_periodMs) return false;
    it->second = nowMs;
    return true;
}
