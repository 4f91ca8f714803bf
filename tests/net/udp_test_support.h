#pragma once
// Helpers for the reliable-UDP and UDP endpoint tests: 'R' packages written and read by
// hand, a repeatable test pattern for stream bytes, and a lossy channel that drops,
// duplicates and reorders datagrams from a seeded generator.
#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/encoding.h"
#include "net/reliable_udp_stream.h"
#include "net/udp_datagram.h"
#include "platform/random.h"

namespace udptest {

// An 'R' package as a test writes or reads it.
struct Package {
    uint64_t connectionId = 0;
    std::vector<uint64_t> acks;
    std::vector<uint64_t> confirmations;
    std::vector<std::pair<uint64_t, uint16_t>> requests;
    uint64_t position = 0;
    std::string data;  // empty: a keep-alive
};

inline void Put(std::string& out, uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(char(value >> (8 * i)));
}

inline std::string Encode(const Package& p) {
    std::string out;
    Put(out, kUdpPackageMagic, 8);
    Put(out, p.connectionId, 8);
    Put(out, 0, 4);
    Put(out, p.acks.size(), 2);
    for (uint64_t a : p.acks) Put(out, a, 6);
    Put(out, p.confirmations.size(), 2);
    for (uint64_t c : p.confirmations) Put(out, c, 6);
    Put(out, p.requests.size(), 2);
    for (auto [x, n] : p.requests) {
        Put(out, x, 6);
        Put(out, n, 2);
    }
    Put(out, p.position, 6);
    Put(out, p.data.size(), 2);
    out += p.data;
    return out;
}

// Reads a whole, well-formed package; false otherwise.
inline bool Decode(const uint8_t* data, size_t length, Package& out) {
    UdpPackageView view;
    ParseUdpPackage(data, length, view);
    if (view.sections < 4 || ReadUInt64BE(data) != kUdpPackageMagic) return false;
    out = Package{};
    out.connectionId = view.connectionId;
    for (uint32_t i = 0; i < view.acknowledgementCount; ++i)
        out.acks.push_back(UdpPackagePosition(view.acknowledgements, i));
    for (uint32_t i = 0; i < view.confirmationCount; ++i)
        out.confirmations.push_back(UdpPackagePosition(view.confirmations, i));
    for (uint32_t i = 0; i < view.requestCount; ++i) {
        uint64_t x = 0;
        uint16_t n = 0;
        UdpPackageRequest(view.requests, i, x, n);
        out.requests.emplace_back(x, n);
    }
    out.position = view.position;
    if (view.segmentLength) {
        if (!view.segment) return false;
        out.data.assign(reinterpret_cast<const char*>(view.segment), view.segmentLength);
    }
    return true;
}
inline bool Decode(const std::vector<uint8_t>& bytes, Package& out) {
    return Decode(bytes.data(), bytes.size(), out);
}

inline const uint8_t* Bytes(const std::string& s) {
    return reinterpret_cast<const uint8_t*>(s.data());
}

// The byte at a stream position of a test stream; differs per seed and is not periodic
// at any small distance, so a misplaced segment shows.
inline char PatternByte(uint64_t seed, uint64_t position) {
    uint64_t x = (position + 1) * 0x9E3779B97F4A7C15ull ^ seed * 0xBF58476D1CE4E5B9ull;
    x ^= x >> 29;
    return char(x >> 17);
}
inline std::string Pattern(uint64_t seed, uint64_t position, size_t length) {
    std::string out(length, '\0');
    for (size_t i = 0; i < length; ++i) out[i] = PatternByte(seed, position + i);
    return out;
}

// Faults a channel applies, in per cent of datagrams.
struct Faults {
    uint32_t dropPercent = 0;
    uint32_t duplicatePercent = 0;
    uint32_t reorderPercent = 0;  // held back and let out after a few later ones
};

// Datagrams in, datagrams out with the faults applied. The same seed and the same input
// give the same output.
template <typename Datagram>
class CLossyChannel {
public:
    CLossyChannel(uint64_t seed, Faults faults) : m_random(seed), m_faults(faults) {}

    // Returns what leaves the channel now, in order.
    std::vector<Datagram> Pass(Datagram d) {
        std::vector<Datagram> out;
        ++m_seen;
        if (m_random.Below(100) < m_faults.dropPercent) {
            ++m_dropped;
        } else if (m_random.Below(100) < m_faults.reorderPercent) {
            m_held.push_back({d, 1 + m_random.Below(4)});
        } else {
            out.push_back(d);
            if (m_random.Below(100) < m_faults.duplicatePercent) out.push_back(d);
        }
        // Held datagrams leave after their count of later ones went past.
        for (auto it = m_held.begin(); it != m_held.end();) {
            if (--it->second == 0) {
                out.push_back(std::move(it->first));
                it = m_held.erase(it);
            } else {
                ++it;
            }
        }
        return out;
    }
    // Lets every held datagram out (so a quiet channel cannot keep one for ever).
    std::vector<Datagram> Flush() {
        std::vector<Datagram> out;
        for (auto& h : m_held) out.push_back(std::move(h.first));
        m_held.clear();
        return out;
    }
    bool HasHeld() const { return !m_held.empty(); }
    uint64_t Seen() const { return m_seen; }
    uint64_t Dropped() const { return m_dropped; }

private:
    platform::CRandom m_random;
    Faults m_faults;
    std::deque<std::pair<Datagram, uint32_t>> m_held;
    uint64_t m_seen = 0;
    uint64_t m_dropped = 0;
};

// One end of a test stream, pumped the way a stream link pumps in reliable-UDP mode: it
// writes the pattern of its own seed and checks every byte it reads against the pattern
// of its peer's seed.
class CStreamPeer : public IReliableUdpStreamHost {
public:
    CStreamPeer(uint64_t seed, uint64_t peerSeed) : m_seed(seed), m_peerSeed(peerSeed) {}

    ReceiveBuffer receive;
    std::vector<char> send;
    uint32_t lastSend = 0;
    uint32_t lastReceive = 0;
    CReliableUdpStream stream{*this, {receive, send, lastSend, lastReceive}};
    // Sends a package; the default builds nothing.
    std::function<void(CReliableUdpStream&, size_t, const char*)> sendPackage;

    uint64_t toWrite = 0;
    uint64_t written = 0;
    uint64_t readPosition = 0;
    bool blocked = false;
    bool corrupt = false;
    bool connected = true;
    uint32_t sendChunk = 262144;
    uint32_t window = 786432;

    void Pump() {
        if (blocked || !connected) return;
        stream.EraseAcknowledged();
        while (send.size() < sendChunk && written < toWrite) {
            const size_t n = size_t(std::min<uint64_t>(16384, toWrite - written));
            const std::string bytes = Pattern(m_seed, written, n);
            send.insert(send.end(), bytes.begin(), bytes.end());
            written += n;
        }
        blocked = stream.SendPackages(sendChunk);
    }
    bool HasRead(const CStreamPeer& writer) const { return readPosition == writer.toWrite; }

    void SendStreamPackage(CReliableUdpStream& s, size_t index, const char* data) override {
        if (sendPackage) sendPackage(s, index, data);
    }
    void OnStreamAcknowledged(uint32_t) override {}
    void OnStreamHeadAcknowledged() override {
        blocked = false;
        Pump();
    }
    void OnStreamReceived(uint32_t) override {
        const uint32_t n = stream.GetInOrderCount();
        if (std::string(receive.begin(), receive.begin() + n) !=
            Pattern(m_peerSeed, readPosition, n))
            corrupt = true;
        readPosition += n;
        stream.ConsumeReceived(n);
    }
    bool IsStreamConnected() const override { return connected; }

private:
    uint64_t m_seed;
    uint64_t m_peerSeed;
};

}  // namespace udptest
