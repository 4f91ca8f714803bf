#pragma once
// Blocked IPv4 address ranges read from "rules/ipfilter.dat" in the profile
// folder. The callers decide (by EnableIPFilter) whether to ask at all; the
// filter only answers whether an address lies in one of its ranges.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// One blocked range. The addresses are kept as host-order numbers, which
// compare like the network-order bytes compared from the first octet.
struct IpRange {
    uint32_t first;
    uint32_t last;  // inclusive
};

class CIpFilter {
public:
    // Reads "rules/ipfilter.dat" from the profile folder; false when the file
    // cannot be read (nothing is added then).
    bool Load();
    // Reads a whole rules file, each line through ParseLine; false when it
    // cannot be read. Lines may end in CR LF or in a lone LF.
    bool ReadFile(const std::string& path);
    // Parses one line (without its line end) and adds its range when valid.
    void ParseLine(std::string_view line);
    // The range a line holds, if it holds a valid one that is to be loaded.
    static bool ParseRange(std::string_view line, IpRange& out);
    // a: the IPv4 address in network order (as in in_addr.s_addr).
    bool IsBlocked(uint32_t a) const;
    bool IsBlockedHostOrder(uint32_t a) const;

    size_t GetRangeCount() const { return m_ranges.size(); }

private:
    void RebuildIndex();

    std::vector<IpRange> m_ranges;  // sorted by last, ascending
    // m_minFirst[i] = the lowest first address among m_ranges[i..end]: the
    // scan "from the lower bound on, is there a range that starts at or
    // before a" becomes one look-up.
    std::vector<uint32_t> m_minFirst;
    // While ReadFile runs: ParseLine appends, ReadFile sorts once at the end.
    bool m_batching = false;
};
