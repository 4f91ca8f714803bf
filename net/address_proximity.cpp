/*
 * Rates how near another IPv4 address is to ours by finding the table row that holds each. Our own
 * address picks the table, A before B, and the other address is then looked up in that table
 * alone; if neither table holds ours, the first 16 bits are compared instead. Addresses and rows
 * are both kept in network order, so a lookup needs no conversion.
 */
#include "net/address_proximity.h"

#include <arpa/inet.h>

#include "net/local_address.h"

namespace {

constexpr uint32_t Ip(unsigned a, unsigned b, unsigned c, unsigned d) {
    return (a << 24) | (b << 16) | (c << 8) | d;  // host order; converted when the table is built
}

struct HostRow {
    uint32_t network, mask;
};

std::vector<ProximityRow> Build(std::initializer_list<HostRow> rows) {
    std::vector<ProximityRow> table;
    table.reserve(rows.size());
    for (const HostRow& r : rows) table.push_back({htonl(r.network), htonl(r.mask)});
    return table;
}

constexpr uint32_t k16 = Ip(0, 0, 255, 255);
constexpr uint32_t k17 = Ip(0, 1, 255, 255);
constexpr uint32_t k18 = Ip(0, 3, 255, 255);
constexpr uint32_t k19 = Ip(0, 0, 31, 255);

bool InRow(const ProximityRow& row, uint32_t address) {
    return (address & ~row.mask) == (row.network & ~row.mask);
}

// Both tables are searched the same way.
int32_t ScoreInTable(const std::vector<ProximityRow>& table, int ownRow, uint32_t other) {
    int otherRow = FindProximityRow(table, other);
    // There is no /16 comparison here: once our address is in a table, an address outside that
    // table scores 1000 even if it shares our first two bytes.
    if (otherRow < 0) return 1000;
    return otherRow == ownRow ? 998 : 999;
}

}  // namespace

const std::vector<ProximityRow>& ProximityTableA() {
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid; C++ makes this initialisation thread-safe.
    static const std::vector<ProximityRow> table = Build({
        {Ip(162, 105, 0, 0), k16},
        {Ip(166, 111, 0, 0), k16},
        {Ip(202, 4, 128, 0), k19},
        {Ip(202, 38, 96, 0), k19},
        {Ip(202, 112, 0, 0), k17},
        {Ip(202, 204, 0, 0), k18},
        {Ip(210, 31, 0, 0), k16},
        {Ip(211, 68, 0, 0), k16},
        {Ip(211, 71, 0, 0), k16},
        {Ip(211, 81, 0, 0), k16},
        {Ip(211, 82, 0, 0), k16},
        {Ip(219, 242, 0, 0), k17},
        {Ip(202, 117, 0, 0), k16},
        {Ip(202, 200, 0, 0), k17},
        {Ip(210, 26, 0, 0), k17},
        {Ip(218, 195, 0, 0), k16},
        {Ip(219, 244, 0, 0), k18},
        {Ip(202, 115, 0, 0), k16},
        {Ip(202, 202, 0, 0), k17},
        {Ip(210, 40, 0, 0), k17},
        {Ip(211, 83, 0, 0), k16},
        {Ip(218, 194, 0, 0), k16},
        {Ip(202, 38, 192, 0), Ip(0, 0, 63, 255)},
        {Ip(202, 116, 0, 0), k16},
        {Ip(202, 192, 0, 0), k17},
        {Ip(210, 36, 0, 0), k18},
        {Ip(211, 66, 0, 0), k16},
        {Ip(218, 192, 0, 0), k16},
        {Ip(219, 222, 0, 0), k17},
        {Ip(202, 114, 0, 0), k16},
        {Ip(202, 196, 0, 0), k17},
        {Ip(210, 42, 0, 0), k17},
        {Ip(211, 69, 0, 0), k16},
        {Ip(211, 67, 0, 0), k16},
        {Ip(211, 84, 0, 0), k17},
        {Ip(218, 196, 0, 0), k18},
        {Ip(202, 38, 64, 0), k19},
        {Ip(202, 119, 0, 0), k16},
        {Ip(202, 194, 0, 0), k17},
        {Ip(210, 44, 0, 0), k17},
        {Ip(210, 28, 0, 0), k17},
        {Ip(211, 64, 0, 0), k17},
        {Ip(211, 70, 0, 0), k16},
        {Ip(211, 86, 0, 0), k17},
        {Ip(219, 218, 0, 0), k17},
        {Ip(202, 120, 0, 0), k17},
        {Ip(210, 32, 0, 0), k18},
        {Ip(211, 80, 0, 0), k16},
        {Ip(218, 193, 0, 0), k16},
        {Ip(219, 220, 0, 0), k16},
        {Ip(202, 118, 0, 0), k16},
        {Ip(202, 198, 0, 0), k17},
        {Ip(210, 46, 0, 0), k17},
        {Ip(210, 30, 0, 0), k16},
        {Ip(219, 216, 0, 0), k17},
        {Ip(210, 25, 0, 0), k16},
    });
    return table;
}

const std::vector<ProximityRow>& ProximityTableB() {
    // The fourth row frees the low four bits of its second byte, so it covers 222.32 to 222.47.
    static const std::vector<ProximityRow> table = Build({
        {Ip(211, 98, 0, 0), k16},
        {Ip(61, 232, 0, 0), k16},
        {Ip(61, 233, 0, 0), k18},
        {Ip(222, 32, 0, 0), Ip(0, 15, 255, 255)},
        {Ip(221, 172, 0, 0), k18},
    });
    return table;
}

bool IsPrivateAddress(uint32_t address) {
    // The 172 test compares the top 12 bits, which covers 172.16 to 172.31: 172.20.x.x shifted
    // right by 20 gives 2753, the same as 172 * 16 + 1.
    const uint32_t a = ntohl(address);
    return (a >> 24) == 10 || (a >> 24) == 127 || (a >> 20) == ((172u << 4) | 1) ||
           (a >> 16) == ((192u << 8) | 168) || (a >> 16) == ((169u << 8) | 254);
}

int FindProximityRow(const std::vector<ProximityRow>& table, uint32_t address) {
    for (size_t i = 0; i < table.size(); ++i)
        if (InRow(table[i], address)) return int(i);
    return -1;
}

int32_t ProximityScore(uint32_t own, uint32_t other) {
    if (own == 0 || other == 0 || IsPrivateAddress(own) || IsPrivateAddress(other)) return 1000;
    // If A holds our address, B is not consulted, so an address found only in B scores 1000.
    int row = FindProximityRow(ProximityTableA(), own);
    if (row >= 0) return ScoreInTable(ProximityTableA(), row, other);
    row = FindProximityRow(ProximityTableB(), own);
    if (row >= 0) return ScoreInTable(ProximityTableB(), row, other);
    // The best score outside the tables is 999; 998 needs a shared row.
    return (ntohl(own) >> 16) == (ntohl(other) >> 16) ? 999 : 1000;
}

uint32_t OwnAddressForProximity() {
    CLocalAddress* local = GetLocalAddress();
    // A result of 0 makes ProximityScore return 1000 for every peer, as does a private LAN address
    // from the last fallback.
    if (!local) return 0;
    if (uint32_t ip = local->GetReportedIp()) return ip;
    if (uint32_t ip = local->GetGatewayIp()) return ip;
    return local->GetLocalIp();
}
