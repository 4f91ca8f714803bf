#include "peer/peer_address.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "core/string_utils.h"
#include "platform/clock.h"

namespace {

// The value of `key` in a query "k1=v1&k2=v2..." (the first pair whose key
// is exactly `key`); false when there is none.
bool FindQueryValue(std::string_view query, std::string_view key, std::string_view& value) {
    while (!query.empty()) {
        const size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        const size_t eq = pair.find('=');
        if (eq != std::string_view::npos && pair.substr(0, eq) == key) {
            value = pair.substr(eq + 1);
            return true;
        }
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return false;
}

}  // namespace

void PeerAddress::CountFailure() {
    ++failures;
    inUse = false;
    if (failures > kMaxUsableFailures) failures = kGivenUp;
}

std::string PeerAddress::FormatUrl() const {
    std::string url = "btp://" + Ipv4ToString(ip) + ":" + IntToString(port) +
                      "/?id=" + IdToHex(peerId) +
                      "&down=" + IntToString(static_cast<int32_t>(down)) +
                      "&up=" + IntToString(static_cast<int32_t>(up));
    if (udpPort != 0) url += "&udp_port=" + IntToString(udpPort);
    return url;
}

bool PeerAddress::ParseUrl(std::string_view url) {
    std::string scheme, host, path;
    int urlPort = 0;
    SplitUrl(url, scheme, host, urlPort, path);
    if (scheme != "btp") return false;

    const bool hostOk = ParseIpv4(host, ip);
    port = static_cast<uint16_t>(urlPort);

    // Parameters live in the query only, and keys match exactly: a key that
    // merely ends in "id" or "up" must not be taken for ours.
    const size_t q = path.find('?');
    const std::string_view query =
        q == std::string::npos ? std::string_view() : std::string_view(path).substr(q + 1);
    std::string_view value;
    if (FindQueryValue(query, "udp_port", value) && !value.empty()) {
        udpPort = static_cast<uint16_t>(StringToInt(value));
    }
    if (FindQueryValue(query, "id", value) && value.size() == 2 * kPeerIdSize) {
        std::string raw;
        if (HexDecode(value, raw) && raw.size() == kPeerIdSize) {
            std::memcpy(peerId.data(), raw.data(), kPeerIdSize);
        }
    }
    if (FindQueryValue(query, "down", value) && !value.empty()) {
        down = static_cast<uint32_t>(StringToInt(value));
    }
    if (FindQueryValue(query, "up", value) && !value.empty()) {
        up = static_cast<uint32_t>(StringToInt(value));
    }
    return hostOk;
}

bool ParseIpv4(std::string_view text, uint32_t& addressNetworkOrder) {
    addressNetworkOrder = 0;
    // inet_pton needs a terminated string and takes only the full dotted form.
    char buffer[INET_ADDRSTRLEN];
    if (text.size() >= sizeof buffer) return false;
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
    in_addr address{};
    if (inet_pton(AF_INET, buffer, &address) != 1) return false;
    addressNetworkOrder = address.s_addr;
    return true;
}

bool PeerAddress::HoldsBack(const PeerAddress& other, uint32_t now) const {
    if (!IsHeldBack(now)) return false;
    if (!recordHold) return true;
    const PeerId unknown{};
    if (peerId != unknown && other.peerId != unknown) return peerId == other.peerId;
    return port != 0 && port == other.port;
}

uint32_t RetryClockNow() {
    return uint32_t(platform::MonotonicSeconds());
}

PeerAddress MakePeerAddress(std::string_view peerId, std::string_view ipText, uint16_t port) {
    PeerAddress a;
    // An absent id may come as a view without data: nothing to copy then.
    if (!peerId.empty()) {
        std::memcpy(a.peerId.data(), peerId.data(), std::min(peerId.size(), kPeerIdSize));
    }
    ParseIpv4(ipText, a.ip);
    a.port = port;
    return a;
}

std::string MakeIpBytesString(const void* ipBytes) {
    return BytesToString(ipBytes, 0, 4);
}

bool IpAddressLess(const PeerAddress& a, const PeerAddress& b) {
    const uint32_t ha = ntohl(a.ip);
    const uint32_t hb = ntohl(b.ip);
    if (ha != hb) return ha < hb;
    return a.port < b.port;
}

void CompactAddressList(std::vector<PeerAddress>& list, uint32_t now) {
    std::stable_sort(list.begin(), list.end(), IpAddressLess);

    auto droppable = [now](const PeerAddress& a) { return a.IsDead() && !a.IsHeldBack(now); };

    // `out` is the slot of the current group entry; entries before it are kept.
    size_t out = 0;
    bool haveGroup = false;
    for (size_t i = 0; i < list.size(); ++i) {
        const PeerAddress& e = list[i];
        if (droppable(e)) continue;
        if (haveGroup && list[out].IsSameAddress(e)) {
            PeerAddress& g = list[out];
            // A record's own hold never passes to another peer's id.
            const bool holdApplies = !e.recordHold || e.peerId == g.peerId;
            if (e.retryTime != 0 && holdApplies &&
                (g.retryTime == 0 || g.retryTime >= e.retryTime)) {
                g.retryTime = e.retryTime;
                g.recordHold = e.recordHold;
            }
            // Saturate: a wrapped count would turn a given-up address usable.
            const int sum = int(g.failures) + int(e.failures);
            g.failures =
                static_cast<int16_t>(std::min<int>(sum, std::numeric_limits<int16_t>::max()));
            g.down += e.down;
            g.up += e.up;
            g.inUse = g.inUse || e.inUse;
            if (g.inUse) g.failures = -1;
            continue;
        }
        // A finished group is judged like a single entry, wherever it lies.
        if (haveGroup && !droppable(list[out])) ++out;
        list[out] = e;
        haveGroup = true;
    }
    if (haveGroup && !droppable(list[out])) ++out;
    list.resize(out);
}
