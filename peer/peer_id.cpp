/*
 * Makes the ids this engine presents and turns a remote's id into a client name for display. Both
 * generators hand MakeId a fixed prefix, and FillRandomTail fills what is left of the twenty
 * bytes. IdentifyClient runs an id through a chain of layout tests and returns at the first match,
 * so the order of the tests decides the name. No state is kept between calls.
 */
#include "peer/peer_id.h"

#include <cstring>
#include <string_view>

#include "platform/random.h"

namespace {

// Fills id[from..19] with uniform random bytes in 0..254 (255 is never used
// there, so ids keep the layout peers and trackers have always seen).
void FillRandomTail(PeerId& id, size_t from) {
    size_t i = from;
    while (i < id.size()) {
        uint32_t word = platform::SecureRandomUInt32();
        // A rejected byte uses up its share of the word but leaves i where it is, so the outer
        // loop draws another word while the tail is short. Ten bytes take at least three words.
        for (int k = 0; k < 4 && i < id.size(); ++k, word >>= 8) {
            const uint8_t b = static_cast<uint8_t>(word);
            if (b != 0xFF) id[i++] = b;  // rejecting keeps the rest uniform
        }
    }
}

// The prefix must fit in the id: its length is not checked before the copy.
PeerId MakeId(std::string_view prefix) {
    PeerId id{};
    std::memcpy(id.data(), prefix.data(), prefix.size());
    FillRandomTail(id, prefix.size());
    return id;
}

bool BytesAre(const PeerId& id, size_t offset, std::string_view text) {
    return std::memcmp(id.data() + offset, text.data(), text.size()) == 0;
}

bool BytesZero(const PeerId& id, size_t first, size_t last) {
    for (size_t i = first; i <= last; ++i) {
        if (id[i] != 0) return false;
    }
    return true;
}

char Ch(uint8_t b) {
    return static_cast<char>(b);
}
// The digit of a value: its code plus that of "0".
char Digit(uint8_t b) {
    return static_cast<char>(b + '0');
}

// Bytes first..last as characters joined by ".".
std::string Dotted(const PeerId& id, size_t first, size_t last) {
    std::string s;
    for (size_t i = first; i <= last; ++i) {
        if (i != first) s += '.';
        s += Ch(id[i]);
    }
    return s;
}

// "M.NN" from a major byte and a minor byte.
std::string MajorMinor(uint8_t major, uint8_t minor) {
    // A minor byte up to 99 gives two digits: 1 and 5 give "1.05", 1 and 12 give "1.12".
    return std::string{Digit(major), '.', Digit(minor / 10), Digit(minor % 10)};
}

}  // namespace

PeerId GenerateOwnPeerId() {
    static constexpr char kPrefix[] = "exvn\x01\x01HALV";
    return MakeId(std::string_view(kPrefix, sizeof kPrefix - 1));
}

PeerId GenerateAltPeerId() {
    return MakeId("M3-4-2--");
}

std::string IdentifyClient(const PeerId& id) {
    if (BytesZero(id, 0, 19)) return "";
    if (BytesAre(id, 5, "Azureus")) return "Azureus 2.0.3.2";
    if (BytesAre(id, 1, "AZ")) return "Azureus " + Dotted(id, 3, 6);
    if (BytesAre(id, 1, "BB")) return "BitBuddy " + Dotted(id, 3, 6);
    if (BytesAre(id, 1, "TS")) return "Torrentstorm";
    if (BytesAre(id, 1, "G3")) return "G3 Torrent";
    if (BytesAre(id, 1, "LT")) return "LibTorrent " + Dotted(id, 3, 6);
    // The all-zero id has already returned, so twelve leading zeros here come with something in
    // the last eight bytes.
    if (BytesZero(id, 0, 11)) return BytesAre(id, 12, "aa") ? "Experi" : "Official";
    if (BytesZero(id, 0, 3) && BytesAre(id, 4, "qorvix")) {
        return "Varnowen " + MajorMinor(id[10], id[11]);
    }
    if (BytesAre(id, 0, "turbobt")) {
        return "TurboBT " + std::string(reinterpret_cast<const char*>(id.data()) + 7, 5);
    }
    if (BytesAre(id, 0, "DansClient")) return "XanTorrent";
    if (BytesAre(id, 2, "BS")) return "BitSpirit";
    if (BytesAre(id, 0, "P87") || BytesAre(id, 0, "Plus")) return "Bittorrent Plus";
    if (BytesAre(id, 0, "PRC")) return "Bittorrent Plus II";
    if (BytesAre(id, 0, "Deadman") || BytesAre(id, 0, "BTDW")) return "Deadman";
    if (BytesAre(id, 0, "exvn")) {
        // An id from GenerateOwnPeerId reads back here as "Halvern 1.01".
        return (BytesAre(id, 6, "HAL") ? "Halvern " : "Varnowen ") + MajorMinor(id[4], id[5]);
    }
    // One letter is a weak match, so these tests follow the longer marks.
    if (id[0] == 'U') return "UPnP Exp";
    if (id[0] == 'M') {
        // The prefix "M3-4-2--" gives "Official 3.4.2".
        return std::string("Official ") + Ch(id[1]) + '.' + Ch(id[3]) + '.' + Ch(id[5]);
    }
    if (id[0] == 'T') return "BitTornado " + Dotted(id, 1, 3);
    if (id[0] == 'S') {
        std::string s = id[3] == 'P' ? "Bittorrent Plus" : "ShadowExp ";
        // The version bytes may be digit characters or plain values: '5', '8' and 5, 8 both give
        // "5.8".
        if (id[1] >= '0' && id[1] <= '9') {
            s += {Ch(id[1]), '.', Ch(id[2])};
        } else {
            s += {Digit(id[1]), '.', Digit(id[2])};
        }
        return s;
    }
    return "n/a";
}
