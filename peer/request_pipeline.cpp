#include "peer/request_pipeline.h"

#include <algorithm>

namespace {

constexpr uint32_t kLeastIntervalMs = 50;
constexpr uint32_t kRecentRateLifeMs = 1000;

}  // namespace

int32_t CRequestPipeline::TcpSize(int64_t rate, int32_t roundTripMs, int32_t least,
                                  int32_t most) {
    int64_t size = std::clamp<int64_t>(rate / 1024 / 30, least, 20);
    if (roundTripMs >= 0) {
        // Twice the bytes of one round trip, in whole blocks.
        const int64_t inFlight = rate * roundTripMs / 1000 * 2;
        size = std::max(size, (inFlight + kBlockSize - 1) / kBlockSize);
    }
    return int32_t(std::min<int64_t>(size, most));
}

bool CRequestPipeline::IsLost(uint32_t sinceOvertakenMs) const {
    // A later request may pass an earlier one by a few round trips when the
    // remote reads its disk out of order; a dropped one never comes.
    return sinceOvertakenMs >
           std::max<uint32_t>(kOvertakenMs, 4 * uint32_t(std::max(m_roundTripMs, 0)));
}

void CRequestPipeline::OnDropped(uint32_t depth, uint32_t sentTick, int32_t size, uint32_t now,
                                 int32_t least) {
    int32_t most = std::min(m_mostOpen, int32_t(std::min<uint32_t>(depth, kMostOpen)) - 1);
    if (!m_cut || sentTick - m_cutTick < 0x80000000u) {
        most = std::min(most, size - size / 4);
        m_cut = true;
        m_cutTick = now;
    }
    m_mostOpen = std::max(least, most);
    m_rampingUp = false;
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
    if (m_recentRate > 0 && rate < m_recentRate + m_recentRate / 4) m_rampingUp = false;
    m_recentRate = rate;
    m_recentTick = now;
    // The best interval of the last one to two seconds: one slow interval
    // (a burst that came late) must not shrink the pipeline at the upkeep.
    if (now - m_peakStart >= kRecentRateLifeMs) {
        m_previousPeak = now - m_peakStart < 2 * kRecentRateLifeMs ? m_peak : 0;
        m_peak = 0;
        m_peakStart = now;
    }
    m_peak = std::max(m_peak, rate);
    m_intervalStart = now;
    m_intervalBytes = 0;
    return true;
}

int64_t CRequestPipeline::GetRecentRate(uint32_t now) const {
    if (!m_started || now - m_recentTick > kRecentRateLifeMs) return 0;
    return std::max(m_peak, m_previousPeak);
}
