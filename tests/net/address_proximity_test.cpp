/*
 * Checks how near two IPv4 addresses are judged to be, where a lower score means nearer: 998 for a
 * shared table row, 999 for a looser match and 1000 for no relation. Pairs are scored first, then
 * the private ranges and row lookup, and last a whole list measured from our own address. That
 * address comes from a CLocalAddress the scoring call is never handed, so constructing one changes
 * later results.
 */
#include "net/address_proximity.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "net/local_address.h"

namespace {

uint32_t Ip(const char* dotted) {
    return inet_addr(dotted);
}

TEST(AddressProximity, ScoresPairsOfAddresses) {
    struct Case {
        const char *own, *other;
        int score;
    };
    const Case cases[] = {
        {"166.111.1.1", "166.111.200.7", 998},  // same row of table A
        {"166.111.1.1", "162.105.0.1", 999},    // another row of table A
        {"166.111.1.1", "8.8.8.8", 1000},      {"202.4.159.1", "202.4.128.9", 998},  // a /19 row
        {"202.4.160.1", "202.4.128.9", 999},  // outside it: the /16 rule
        {"61.232.5.5", "61.232.9.9", 998},    // row 1 of table B wins over row 2
        {"61.232.5.5", "61.234.9.9", 999},     {"222.47.0.1", "222.32.0.1", 998},
        {"58.1.2.3", "58.1.9.9", 999},         {"58.1.2.3", "58.2.2.3", 1000},
        {"0.0.0.0", "58.1.2.3", 1000},         {"58.1.2.3", "0.0.0.0", 1000},
        {"192.168.1.1", "192.168.1.2", 1000},  {"10.1.1.1", "10.1.1.2", 1000},
        {"172.16.0.1", "172.16.0.2", 1000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ProximityScore(Ip(c.own), Ip(c.other)), c.score) << c.own << " " << c.other;
}

TEST(AddressProximity, PrivateRangesAreTheRealOnes) {
    for (const char* a : {"10.0.0.1", "10.255.255.255", "172.16.0.1", "172.31.255.255",
                          "192.168.0.1", "169.254.3.4", "127.0.0.1"})
        EXPECT_TRUE(IsPrivateAddress(Ip(a))) << a;
    for (const char* a : {"172.15.0.1", "172.32.0.1", "192.167.0.1", "192.169.0.1", "169.253.0.1",
                          "11.0.0.1", "166.111.1.1"})
        EXPECT_FALSE(IsPrivateAddress(Ip(a))) << a;
}

TEST(AddressProximity, TablesAndRowLookup) {
    EXPECT_EQ(ProximityTableA().size(), 56u);
    EXPECT_EQ(ProximityTableB().size(), 5u);
    // Rows count from 0, so 55 is the last of 56; -1 means no row matches.
    EXPECT_EQ(FindProximityRow(ProximityTableA(), Ip("162.105.9.9")), 0);
    EXPECT_EQ(FindProximityRow(ProximityTableA(), Ip("202.38.200.1")), 22);
    EXPECT_EQ(FindProximityRow(ProximityTableA(), Ip("210.25.1.1")), 55);
    EXPECT_EQ(FindProximityRow(ProximityTableA(), Ip("8.8.8.8")), -1);
    EXPECT_EQ(FindProximityRow(ProximityTableB(), Ip("61.235.255.255")), 2);
}

TEST(AddressProximity, ScoresAListFromOurBestKnownAddress) {
    struct Addr {
        uint32_t ip;
    };
    const std::vector<Addr> list = {{Ip("166.111.3.3")}, {Ip("162.105.1.1")}, {Ip("9.9.9.9")}};
    std::vector<ProximityPair> out;
    ScoreAddressesByProximity(out, list);  // no local-address object: own address 0
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[2].index, 2);
    EXPECT_EQ(out[2].score, 1000);

    CLocalAddress local;
    local.SetLocalIp(Ip("9.9.1.1"));
    local.SetGatewayIp(Ip("162.105.7.7"));
    out.clear();
    ScoreAddressesByProximity(out, list);
    EXPECT_EQ(out[1].score, 998);  // the gateway's address wins over the LAN one
    local.SetReportedIp(Ip("166.111.8.8"));
    out.clear();
    ScoreAddressesByProximity(out, list);
    EXPECT_EQ(out[0].score, 998);
    EXPECT_EQ(out[1].score, 999);
    std::stable_sort(out.begin(), out.end(), ProximityGreater);
    EXPECT_EQ(out[0].index, 2);  // highest score first
}

}  // namespace
