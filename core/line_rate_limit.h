#pragma once
// At most one log line per key (an IPv4 address, say) within a period, so
// that a host that keeps coming back cannot fill the log. Keys not seen for
// a period are forgotten, so the table stays small. Engine thread only.
#include <cstddef>
#include <cstdint>
#include <unordered_map>

class CLineRateLimit {
public:
    explicit CLineRateLimit(uint32_t periodMs) : m_periodMs(periodMs) {}

    // True when the key had no line within the period before nowMs (a
    // millisecond tick that may wrap); the line then counts as written.
    bool Allow(uint32_t key, uint32_t nowMs);
    size_t GetKeyCount() const { return m_last.size(); }

private:
    uint32_t m_periodMs;
    std::unordered_map<uint32_t, uint32_t> m_last;
};
