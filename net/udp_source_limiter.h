#pragma once
// A rate limit per source address for datagrams we answer or act on: a burst, then one
// event per interval. Sources whose allowance has filled up again are forgotten by Purge;
// while the table is full of busy sources new ones are refused, so a flood from many
// (spoofed) addresses cannot grow it. Engine thread only.
#include <cstddef>
#include <cstdint>
#include <unordered_map>

// A source-address rate limit: a burst of `burst` events, then one per `intervalMs`.
class CUdpSourceLimiter {
public:
    CUdpSourceLimiter(uint32_t burst, uint32_t intervalMs)
        : m_burst(burst), m_interval(intervalMs) {}
    bool Allow(uint32_t address, uint32_t now);
    // Forgets sources whose allowance is full again.
    void Purge(uint32_t now);
    static constexpr size_t kMaxSources = 4096;

private:
    struct Source {
        uint64_t credit;  // in milliseconds of refill
        uint32_t lastTick;
    };
    uint64_t CreditNow(const Source& s, uint32_t now) const;
    uint32_t m_burst;
    uint32_t m_interval;
    std::unordered_map<uint32_t, Source> m_sources;
};
