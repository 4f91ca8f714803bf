/*
 * Checks client identification from peer ids and the two generators of our own ids. A table pairs
 * hand-built ids with the exact text IdentifyClient must return, including ids that fit more than
 * one layout. The generator tests then make many ids, compare the fixed head, feed each id back
 * through IdentifyClient and look at the random tail that follows.
 */
#include "peer/peer_id.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace {

// An id from its leading bytes; the rest is filled with `fill`.
PeerId Id(std::string_view head, uint8_t fill = '-') {
    // The whole id is filled before the head is copied over it, so no byte is left unset. The head
    // must not be longer than the id, as the copy is not bounded.
    PeerId id;
    id.fill(fill);
    std::memcpy(id.data(), head.data(), head.size());
    return id;
}

// The explicit length keeps zero bytes: a view built from the pointer alone would end at the first
// one, leaving heads such as "\0\0\0\0qorvix" empty.
std::string_view Raw(const char* bytes, size_t n) {
    return std::string_view(bytes, n);
}

TEST(IdentifyClient, KnownLayouts) {
    // Version bytes may be raw numbers or digits: 0x02 0x17 must read as 2.23, since 0x17 is 23,
    // and 1 and 1 as 1.01, while "S\x05\x08P" and "S58P" both give 5.8.
    struct Case {
        PeerId id;
        std::string expected;
    } cases[] = {
        {Id("", 0), ""},
        {Id("-AZ23Azureus"), "Azureus 2.0.3.2"},  // wins over the AZ layout
        {Id("-AZ2304-"), "Azureus 2.3.0.4"},
        {Id("-BB1234-"), "BitBuddy 1.2.3.4"},
        {Id("TTS"), "Torrentstorm"},  // test order: not BitTornado
        {Id("-G3"), "G3 Torrent"},
        {Id("-LT0709-"), "LibTorrent 0.7.0.9"},
        {Id(Raw("\0\0\0\0\0\0\0\0\0\0\0\0aa", 14), 'x'), "Experi"},
        {Id(Raw("\0\0\0\0\0\0\0\0\0\0\0\0ab", 14), 'x'), "Official"},
        {Id(Raw("\0\0\0\0qorvix\x02\x07", 12)), "Varnowen 2.07"},
        {Id("turbobt12345xyz"), "TurboBT 12345"},
        {Id("DansClient"), "XanTorrent"},
        {Id("xxBS"), "BitSpirit"},
        {Id("P87"), "Bittorrent Plus"},
        {Id("Plus"), "Bittorrent Plus"},
        {Id("PRC"), "Bittorrent Plus II"},
        {Id("Deadman"), "Deadman"},
        {Id("BTDW"), "Deadman"},
        {Id(Raw("exvn\x01\x01HALV", 10)), "Halvern 1.01"},
        {Id(Raw("exvn\x02\x17QORV", 10)), "Varnowen 2.23"},
        {Id("U"), "UPnP Exp"},
        {Id("M3-4-2--"), "Official 3.4.2"},
        {Id("T03B"), "BitTornado 0.3.B"},
        {Id(Raw("S\x05\x08P", 4)), "Bittorrent Plus5.8"},
        {Id("S58P"), "Bittorrent Plus5.8"},
        {Id(Raw("S\x01\x02x", 4)), "ShadowExp 1.2"},
        {Id("S12x"), "ShadowExp 1.2"},
        {Id("xyz"), "n/a"},
        {Id("", 0xFF), "n/a"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IdentifyClient(c.id), c.expected) << PeerIdToString(c.id);
    }
}

TEST(GeneratePeerId, OwnIdLayout) {
    std::set<PeerId> seen;
    for (int i = 0; i < 200; ++i) {
        const PeerId id = GenerateOwnPeerId();
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(id.data()), 10),
                  std::string("exvn\x01\x01HALV", 10));
        // Bytes 10 to 19 follow the fixed head.
        for (size_t k = 10; k < 20; ++k) EXPECT_NE(id[k], 0xFF);
        EXPECT_EQ(IdentifyClient(id), "Halvern 1.01");
        seen.insert(id);
    }
    // Ids made in the same second differ: the bytes are not seeded by the time.
    EXPECT_EQ(seen.size(), 200u);
}

TEST(GeneratePeerId, AltIdLayout) {
    std::set<PeerId> seen;
    for (int i = 0; i < 200; ++i) {
        const PeerId id = GenerateAltPeerId();
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(id.data()), 8), "M3-4-2--");
        // The head here is only 8 bytes, so 12 bytes are checked.
        for (size_t k = 8; k < 20; ++k) EXPECT_NE(id[k], 0xFF);
        EXPECT_EQ(IdentifyClient(id), "Official 3.4.2");
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 200u);
}

TEST(GeneratePeerId, RandomPartCoversZeroTo254) {
    // 25,000 draws: every one of the 255 values turns up, and 255 never does.
    int counts[256] = {};
    // 2500 ids with 10 tail bytes each average about 98 hits per value, so an evenly drawn value
    // is practically never missed by chance.
    for (int i = 0; i < 2500; ++i) {
        const PeerId id = GenerateOwnPeerId();
        for (size_t k = 10; k < 20; ++k) ++counts[id[k]];
    }
    for (int v = 0; v < 255; ++v) EXPECT_GT(counts[v], 0) << v;
    EXPECT_EQ(counts[255], 0);
}

}  // namespace
