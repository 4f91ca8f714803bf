#include "net/ip_filter.h"

#include <arpa/inet.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>

#include "core/paths.h"
#include "net/net_config.h"

namespace {

std::string_view TrimSpaces(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

// One address part: its leading decimal digits (none reads as 0). Parts over
// 255 make the line invalid rather than wrapping into another address.
std::optional<uint32_t> ReadOctet(std::string_view s) {
    uint32_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') break;
        v = v * 10 + uint32_t(c - '0');
        if (v > 255) return std::nullopt;
    }
    return v;
}

// Split at the first three dots; the fourth part is the rest of the text.
std::optional<uint32_t> ReadAddress(std::string_view s) {
    uint32_t a = 0;
    for (int i = 0; i < 4; ++i) {
        std::string_view part = s;
        if (i < 3) {
            size_t dot = s.find('.');
            if (dot == std::string_view::npos) return std::nullopt;
            part = s.substr(0, dot);
            s.remove_prefix(dot + 1);
        }
        auto octet = ReadOctet(part);
        if (!octet) return std::nullopt;
        a = (a << 8) | *octet;
    }
    return a;
}

// Decimal with an optional sign, leading digits only, saturating.
long long ReadLevel(std::string_view s) {
    bool neg = false;
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        neg = s.front() == '-';
        s.remove_prefix(1);
    }
    long long v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') break;
        if (v < 1000000000) v = v * 10 + (c - '0');
    }
    return neg ? -v : v;
}

}  // namespace

bool CIpFilter::Load() {
    return ReadFile(JoinPath(JoinPath(netcfg::ProfileDirectory(), "rules"), "ipfilter.dat"));
}

bool CIpFilter::ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return false;
    // Large files hold hundreds of thousands of lines: ParseLine only collects
    // while the file is read, then one sort (stable, so equal ends keep file
    // order) instead of an insert per line.
    const size_t before = m_ranges.size();
    m_batching = true;
    std::string_view rest(text);
    while (!rest.empty()) {
        size_t lf = rest.find('\n');
        std::string_view line = rest.substr(0, lf);
        rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.empty()) ParseLine(line);
    }
    m_batching = false;
    if (m_ranges.size() != before) {
        std::stable_sort(m_ranges.begin(), m_ranges.end(),
                         [](const IpRange& x, const IpRange& y) { return x.last < y.last; });
    }
    RebuildIndex();
    return true;
}

bool CIpFilter::ParseRange(std::string_view line, IpRange& out) {
    if (line.empty() || line.front() == '#') return false;
    size_t d = line.find('-');
    if (d == std::string_view::npos) return false;
    auto first = ReadAddress(TrimSpaces(line.substr(0, d)));
    if (!first) return false;
    size_t c1 = line.find(',', d + 1);
    if (c1 == std::string_view::npos) return false;
    auto last = ReadAddress(TrimSpaces(line.substr(d + 1, c1 - d - 1)));
    if (!last) return false;
    size_t c2 = line.find(',', c1 + 1);
    if (c2 == std::string_view::npos) return false;
    if (ReadLevel(TrimSpaces(line.substr(c1 + 1, c2 - c1 - 1))) >= 127) return false;
    out = IpRange{*first, *last};
    return true;
}

void CIpFilter::ParseLine(std::string_view line) {
    IpRange r;
    if (!ParseRange(line, r)) return;
    if (m_batching) {
        m_ranges.push_back(r);
        return;
    }
    auto at = std::lower_bound(m_ranges.begin(), m_ranges.end(), r.last,
                               [](const IpRange& x, uint32_t v) { return x.last < v; });
    m_ranges.insert(at, r);
    RebuildIndex();
}

void CIpFilter::RebuildIndex() {
    m_minFirst.resize(m_ranges.size());
    uint32_t lowest = UINT32_MAX;
    for (size_t i = m_ranges.size(); i-- > 0;) {
        lowest = std::min(lowest, m_ranges[i].first);
        m_minFirst[i] = lowest;
    }
}

bool CIpFilter::IsBlocked(uint32_t a) const {
    return IsBlockedHostOrder(ntohl(a));
}

bool CIpFilter::IsBlockedHostOrder(uint32_t a) const {
    auto it = std::lower_bound(m_ranges.begin(), m_ranges.end(), a,
                               [](const IpRange& r, uint32_t v) { return r.last < v; });
    // Every range from here on ends at or after a, so a is blocked when one
    // of them starts at or before it, overlapping ranges included.
    if (it == m_ranges.end()) return false;
    return m_minFirst[size_t(it - m_ranges.begin())] <= a;
}
