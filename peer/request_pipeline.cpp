#include "peer/request_pipeline.h"

#include <algorithm>

namespace {

constexpr uint32_t kLeastIntervalMs = 50;
constexpr uint32_t kRecentRateLifeMs = 1000;

}  // namespace

int32_t CRequestPipeline::TcpSize(int64_t rate, int32_t roundTripMs, int32_t least) {
    const int64_t byRate = std::clamp<int64_t>(rate / 1024 / 30, least, 20);
    if (roundTripMs < 0) return int32_t(byRate);
    // Twice the bytes of one round trip, in whole blocks.
    const int64_t inFlight = rate * roundTripMs / 1000 * 2;
    const int64_t byRoundTrip = (inFlight + kBlockSize - 1) / kBlockSize;
    return int32_t(std::min<int64_t>(std::max(byRate, byRoundTrip), kMostOpen));
}

void CRequestPipeline::OnBlock(uint32_t length, uint32_t sinceRequestMs, uint32_t now) {
    if (m_roundTripMs < 0 || sinceRequestMs < uint32_t(m_roundTripMs))
        m_roundTripMs = int32_t(std::min<uint32_t>(sinceRequestMs, INT32_MAX));
    if (!m_started) {
        // The first block opens the first interval; its own bytes came in
        // before it.
        m_started = true;
        m_intervalStart = now;
        m_intervalBytes = 0;
        return;
    }
    m_intervalBytes += length;
}

bool CRequestPipeline::TakeIntervalRate(uint32_t now, int64_t& rate) {
    if (!m_started) return false;
    const uint32_t elapsed = now - m_intervalStart;
    if (elapsed < std::max<uint32_t>(kLeastIntervalMs, uint32_t(std::max(m_roundTripMs, 0))))
        return false;
    rate = int64_t(m_intervalBytes * 1000 / elapsed);
    m_recentRate = rate;
    m_recentTick = now;
    m_intervalStart = now;
    m_intervalBytes = 0;
    return true;
}

int64_t CRequestPipeline::GetRecentRate(uint32_t now) const {
    return m_started && now - m_recentTick <= kRecentRateLifeMs ? m_recentRate : 0;
}
