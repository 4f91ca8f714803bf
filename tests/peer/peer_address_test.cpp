#include "peer/peer_address.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

uint32_t Ip(const char* text) {
    uint32_t ip = 0;
    EXPECT_TRUE(ParseIpv4(text, ip)) << text;
    return ip;
}

PeerAddress Sample() {
    PeerAddress a;
    // The id bytes count up from 0x00 to 0x13, so a swapped or shifted byte would show in the hex
    // text of kSampleUrl.
    for (size_t i = 0; i < a.peerId.size(); ++i) a.peerId[i] = static_cast<uint8_t>(i);
    a.ip = Ip("10.0.0.5");
    a.port = 6881;
    a.down = 5;
    return a;
}

const char kSampleUrl[] =
    "btp://10.0.0.5:6881/?id=000102030405060708090a0b0c0d0e0f10111213&down=5&up=0";

TEST(PeerAddressUrl, FormatsTheKnownLine) {
    PeerAddress a = Sample();
    EXPECT_EQ(a.FormatUrl(), kSampleUrl);
    a.udpPort = 7000;
    EXPECT_EQ(a.FormatUrl(), std::string(kSampleUrl) + "&udp_port=7000");

    PeerAddress unknown;
    unknown.ip = Ip("1.2.3.4");
    EXPECT_EQ(unknown.FormatUrl(), "btp://1.2.3.4:0/?id=" + std::string(40, '0') + "&down=0&up=0");
}

TEST(PeerAddressUrl, RoundTripsEveryField) {
    PeerAddress a = Sample();
    a.udpPort = 65535;
    a.down = 3000000000u;  // written as a negative number
    a.up = 0xFFFFFFFFu;
    const std::string url = a.FormatUrl();
    // 3000000000 - 4294967296 = -1294967296: the same 32 bits read as signed. The closing
    // ampersand in the search pins the last digit too.
    EXPECT_NE(url.find("&down=-1294967296&"), std::string::npos) << url;

    PeerAddress b;
    EXPECT_TRUE(b.ParseUrl(url));
    EXPECT_EQ(b.peerId, a.peerId);
    EXPECT_EQ(b.ip, a.ip);
    EXPECT_EQ(b.port, a.port);
    EXPECT_EQ(b.udpPort, a.udpPort);
    EXPECT_EQ(b.down, a.down);
    EXPECT_EQ(b.up, a.up);
}

TEST(PeerAddressUrl, ParseKeepsWhatTheUrlDoesNotGive) {
    const std::string id40 = "000102030405060708090a0b0c0d0e0f10111213";
    struct Case {
        std::string url;
        // False means the prefilled id must survive whole, not just in part.
        bool idTaken;
        uint16_t port;
        uint32_t down;
    } cases[] = {
        {kSampleUrl, true, 6881, 5},
        {"btp://10.0.0.5:6881/?id=" + id40.substr(1) + "&down=5", false, 6881, 5},   // 39
        {"btp://10.0.0.5:6881/?id=" + id40 + "0&down=5", false, 6881, 5},            // 41
        {"btp://10.0.0.5:6881/?down=5&id=" + id40, true, 6881, 5},                   // id last
        {"btp://10.0.0.5/?down=5&id=" + id40, true, 80, 5},                          // no port
        {"btp://10.0.0.5:6881/?id=" + std::string(38, 'a') + "zz", false, 6881, 0},  // not hex
        // Keys match exactly: look-alikes are not ours.
        {"btp://10.0.0.5:6881/?xid=" + id40 + "&sdown=9&cup=9", false, 6881, 0},
        {"btp://10.0.0.5:6881/?down=&up=", false, 6881, 0},
    };
    for (const Case& c : cases) {
        PeerAddress a;
        // No id in the table has 0xEE at either checked byte. In the "not hex" case byte 0 would
        // read 0xAA if digits were stored before the whole id had been checked.
        a.peerId.fill(0xEE);
        a.retryTime = 77;
        a.failures = 2;
        a.inUse = true;
        EXPECT_TRUE(a.ParseUrl(c.url)) << c.url;
        EXPECT_EQ(a.ip, Ip("10.0.0.5")) << c.url;
        EXPECT_EQ(a.port, c.port) << c.url;
        EXPECT_EQ(a.down, c.down) << c.url;
        EXPECT_EQ(a.up, 0u) << c.url;
        EXPECT_EQ(a.peerId[0], c.idTaken ? 0x00 : 0xEE) << c.url;
        EXPECT_EQ(a.peerId[19], c.idTaken ? 0x13 : 0xEE) << c.url;
        EXPECT_EQ(a.retryTime, 77u);
        EXPECT_EQ(a.failures, 2);
        EXPECT_TRUE(a.inUse);
    }
}

TEST(PeerAddressUrl, RefusesOtherSchemesAndHosts) {
    for (const char* url :
         {"BTP://10.0.0.5:6881/?down=5", "http://10.0.0.5:6881/?down=5", "10.0.0.5:6881/?down=5"}) {
        PeerAddress a;
        EXPECT_FALSE(a.ParseUrl(url)) << url;
        // The refused URLs carry a valid host, a port and down=5, so zeros here show that nothing
        // was stored before the scheme was checked.
        EXPECT_EQ(a.ip, 0u);
        EXPECT_EQ(a.port, 0);
        EXPECT_EQ(a.down, 0u);
    }
    // Only the dotted IPv4 form counts as an address; the rest leaves it unknown.
    for (const char* url : {"btp://host.example:1/?down=5", "btp://1.2.3:1/",
                            "btp://255.255.255.255x:1/", "btp://[::1]:1/", "btp://:1/"}) {
        PeerAddress a;
        EXPECT_FALSE(a.ParseUrl(url)) << url;
        EXPECT_EQ(a.ip, 0u) << url;
        EXPECT_TRUE(a.IsDead()) << url;
    }
}

TEST(PeerAddressRecord, MakeAndHelpers) {
    PeerAddress a = MakePeerAddress("abc", "192.168.1.2", 51413);
    EXPECT_EQ(a.peerId[0], 'a');
    EXPECT_EQ(a.peerId[2], 'c');
    // A short id is filled up with zeros, and the 25-character one further down is cut to 20.
    EXPECT_EQ(a.peerId[3], 0);
    // The address is held in network byte order, so its bytes in memory already read C0 A8 01 02
    // and MakeIpBytesString can return them in that order.
    EXPECT_EQ(ntohl(a.ip), 0xC0A80102u);
    EXPECT_EQ(a.port, 51413);
    EXPECT_EQ(MakeIpBytesString(&a.ip), std::string("\xC0\xA8\x01\x02", 4));

    EXPECT_EQ(MakePeerAddress(std::string(25, 'x'), "1.1.1.1", 1).peerId[19], 'x');
    // inet_addr would have made 255.255.255.255 of this; here it stays unknown.
    EXPECT_EQ(MakePeerAddress("", "not an address", 1).ip, 0u);

    a.failures = 2;
    a.CountFailure();
    EXPECT_EQ(a.failures, PeerAddress::kGivenUp);
    // A count below zero goes to 0 on a failure rather than towards giving up, and the failure
    // also ends the in-use state.
    a.failures = -1;
    a.inUse = true;
    a.CountFailure();
    EXPECT_EQ(a.failures, 0);
    EXPECT_FALSE(a.inUse);

    a.udpPort = 7000;
    // UDP traversal needs three things at once: a UDP port, at least one failure and the caller's
    // consent. The checks below take them away one by one.
    a.failures = 0;
    EXPECT_FALSE(a.UsesUdpTraversal(true));  // a first attempt goes over TCP
    a.failures = 1;
    EXPECT_TRUE(a.UsesUdpTraversal(true));
    EXPECT_FALSE(a.UsesUdpTraversal(false));
    a.udpPort = 0;
    EXPECT_FALSE(a.UsesUdpTraversal(true));

    a.Clear();
    EXPECT_TRUE(a.IsDead());
    EXPECT_EQ(a.port, 0);
}

TEST(PeerAddressRecord, DeadUsableHeldBack) {
    PeerAddress a = Sample();
    EXPECT_TRUE(a.IsUsable(100));
    a.retryTime = 200;
    EXPECT_TRUE(a.IsHeldBack(100));
    EXPECT_FALSE(a.IsUsable(100));
    // The retry time itself is no longer held back: 100 is before 200, but 200 is usable.
    EXPECT_TRUE(a.IsUsable(200));
    a.failures = 3;
    EXPECT_TRUE(a.IsDead());
    // Being in use outranks the failure count, so the entry is not dead, yet it cannot be picked
    // for another connection either.
    a.inUse = true;
    EXPECT_FALSE(a.IsDead());
    EXPECT_FALSE(a.IsUsable(300));
}

TEST(PeerAddressOrder, ComparesBytesInNetworkOrderThenPort) {
    auto make = [](const char* ip, uint16_t port) { return MakePeerAddress("", ip, port); };
    EXPECT_TRUE(IpAddressLess(make("9.0.0.1", 1), make("10.0.0.0", 1)));
    EXPECT_TRUE(IpAddressLess(make("1.2.3.4", 1), make("1.2.3.200", 1)));
    EXPECT_FALSE(IpAddressLess(make("200.0.0.0", 1), make("1.255.255.255", 1)));
    EXPECT_TRUE(IpAddressLess(make("1.2.3.4", 80), make("1.2.3.4", 81)));
    PeerAddress a = make("1.2.3.4", 80), b = make("1.2.3.4", 80);
    b.udpPort = 9;
    // Neither is less than the other, so the order treats them as equal whatever their UDP ports.
    // Compaction must compare that port itself to keep such entries apart.
    EXPECT_FALSE(IpAddressLess(a, b));
    EXPECT_FALSE(IpAddressLess(b, a));
}

TEST(CompactAddressList, MergesSameAddress) {
    PeerAddress inUse = MakePeerAddress("", "10.0.0.1", 6881);
    inUse.inUse = true;
    inUse.failures = -1;
    inUse.down = 100;
    PeerAddress idle = inUse;
    idle.inUse = false;
    idle.failures = 1;
    idle.down = 50;
    idle.up = 0xFFFFFFFFu;
    idle.retryTime = 500;
    PeerAddress other = MakePeerAddress("", "9.0.0.1", 1);

    std::vector<PeerAddress> list{idle, other, inUse};
    CompactAddressList(list, 1000);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].ip, other.ip);
    EXPECT_TRUE(list[1].inUse);
    // The count of the entry in use wins; adding -1 and 1 would have given 0. The traffic figures
    // do add up, 50 + 100 = 150, and the later retry time is kept.
    EXPECT_EQ(list[1].failures, -1);
    EXPECT_EQ(list[1].down, 150u);
    EXPECT_EQ(list[1].up, 0xFFFFFFFFu);
    EXPECT_EQ(list[1].retryTime, 500u);
}

TEST(CompactAddressList, KeepsDifferentUdpPortsApart) {
    PeerAddress a = MakePeerAddress("", "10.0.0.1", 6881);
    PeerAddress b = a;
    b.udpPort = 7000;
    std::vector<PeerAddress> list{a, b};
    CompactAddressList(list, 1000);
    EXPECT_EQ(list.size(), 2u);
}

TEST(CompactAddressList, DropsDeadEntriesOnceNoLongerHeldBack) {
    // The dead entry is tried at the front, in the middle and at the end, since removal can go
    // wrong at either edge.
    for (size_t position = 0; position < 3; ++position) {
        std::vector<PeerAddress> list{MakePeerAddress("", "1.0.0.1", 1),
                                      MakePeerAddress("", "1.0.0.2", 1),
                                      MakePeerAddress("", "1.0.0.3", 1)};
        list[position].failures = PeerAddress::kGivenUp;
        list[position].retryTime = 2000;
        std::vector<PeerAddress> copy = list;
        CompactAddressList(copy, 1999);
        EXPECT_EQ(copy.size(), 3u) << position;
        CompactAddressList(list, 2000);
        ASSERT_EQ(list.size(), 2u) << position;
        for (const PeerAddress& a : list) EXPECT_FALSE(a.IsDead());
    }
    // A group that merges into a dead one goes too, wherever it lies.
    PeerAddress once = MakePeerAddress("", "1.0.0.1", 1);
    // The counts 2 and 1 add up to 3, which makes the merged entry dead, and with no retry time
    // set nothing holds it back.
    once.failures = 2;
    PeerAddress again = once;
    again.failures = 1;
    std::vector<PeerAddress> list{once, again, MakePeerAddress("", "1.0.0.9", 1)};
    CompactAddressList(list, 1000);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].ip, MakePeerAddress("", "1.0.0.9", 1).ip);

    std::vector<PeerAddress> empty;
    CompactAddressList(empty, 1000);
    EXPECT_TRUE(empty.empty());
}

}  // namespace
