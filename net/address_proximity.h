#pragma once
// How close a peer's IPv4 address is to our own, from two built-in tables of
// network blocks: 998 same block, 999 a neighbouring block (or the same /16
// outside the tables), 1000 unrelated or unknown. Lower is closer; the peer
// manager tries the closer candidates first.
#include <cstddef>
#include <cstdint>
#include <vector>

// A network and a wildcard mask (mask bits set = any value), network order.
struct ProximityRow {
    uint32_t network;
    uint32_t mask;
};

struct ProximityPair {
    int32_t index;  // position of the address in the caller's list
    int32_t score;
};

// The two tables (A: 56 rows, B: 5 rows); a row is known only by its index.
const std::vector<ProximityRow>& ProximityTableA();
const std::vector<ProximityRow>& ProximityTableB();

// Loopback, link-local and the private ranges (10/8, 172.16/12, 192.168/16,
// 169.254/16, 127/8). Network order.
bool IsPrivateAddress(uint32_t address);
// First row of the table that holds the address; -1 when none does.
int FindProximityRow(const std::vector<ProximityRow>& table, uint32_t address);
// 998, 999 or 1000 (see above); 1000 when either address is 0 or private.
int32_t ProximityScore(uint32_t own, uint32_t other);
// Sort order of the peer manager: higher scores first.
inline bool ProximityGreater(const ProximityPair& a, const ProximityPair& b) {
    return a.score > b.score;
}

// Our address as far as we know it: the one a tracker reported, else the one
// the gateway reported, else the LAN address, else 0.
uint32_t OwnAddressForProximity();

// Appends {index, score} for every address of the list, in order. Each
// element must have an `ip` member (IPv4, network order), as PeerAddress has.
template <class Addresses>
void ScoreAddressesByProximity(std::vector<ProximityPair>& out, const Addresses& addresses) {
    const uint32_t own = OwnAddressForProximity();
    int32_t index = 0;
    for (const auto& a : addresses) out.push_back({index++, ProximityScore(own, a.ip)});
}
