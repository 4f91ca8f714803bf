#pragma once
// What the system knows of one remote peer outside a live connection, its
// order, the compaction of a list of them, and the "btp://" peer URL in which
// the status file keeps known peers and tracker code hands over peers that
// have a UDP port.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/encoding.h"

// Known-peer record, copied by value. Its 44-byte layout is kept as it is:
// the peer manager holds large arrays of these.
struct PeerAddress {
    PeerId peerId{};         // all zero when unknown
    uint32_t ip = 0;         // IPv4 in network byte order; 0 = unknown
    uint16_t port = 0;       // listening TCP port; 0 = unknown
    uint16_t udpPort = 0;    // UDP port for NAT traversal; 0 = none
    uint32_t down = 0;       // bytes received from the peer (low 32 bits)
    uint32_t up = 0;         // bytes sent to the peer (low 32 bits)
    uint32_t retryTime = 0;  // RetryClockNow() seconds before which it is not contacted; 0 = none
    bool inUse = false;      // a peer object made from it is attached to the task
    // The retry time holds back this record alone (two seeds parted), not
    // every session from its IPv4: users behind one NAT share an address.
    bool recordHold = false;
    int16_t failures = 0;    // -1 while in use, 0 to 2 usable, above 2 given up

    static constexpr int16_t kMaxUsableFailures = 2;
    static constexpr int16_t kGivenUp = 10;

    void Clear() { *this = PeerAddress{}; }

    // Not in use and failed too often, or no address at all.
    bool IsDead() const { return (!inUse && failures > kMaxUsableFailures) || ip == 0; }
    // Retry time set and still in the future.
    bool IsHeldBack(uint32_t now) const { return retryTime != 0 && retryTime > now; }
    // This held-back record keeps `other`, a session from the same IPv4, out:
    // a hold on the whole address always; a record's own hold only when it is
    // the same peer (the same id, or the same port when an id is unknown).
    bool HoldsBack(const PeerAddress& other, uint32_t now) const;
    // May be connected to or written to the saved peer list.
    bool IsUsable(uint32_t now) const {
        return !inUse && failures <= kMaxUsableFailures && ip != 0 && !IsHeldBack(now);
    }
    // Equal IPv4, TCP port and UDP port: the entries merge into one.
    bool IsSameAddress(const PeerAddress& other) const {
        return ip == other.ip && port == other.port && udpPort == other.udpPort;
    }

    // One more failed attempt; the address is given up after the third.
    void CountFailure();

    // The next attempt goes over UDP. `traversalWanted` is the local address
    // object's verdict (CLocalAddress::NeedsUdpTraversal); a first attempt
    // always goes over TCP.
    bool UsesUdpTraversal(bool traversalWanted) const {
        return udpPort != 0 && failures > 0 && traversalWanted;
    }

    // "btp://a.b.c.d:port/?id=<40 hex>&down=N&up=N[&udp_port=N]". The totals
    // are written as signed 32-bit numbers so that they read back as the same
    // 32 bits.
    std::string FormatUrl() const;

    // Fills the record from a peer URL; what the URL does not give stays as it
    // was, and retry time, in use and failures are never touched. A scheme
    // other than "btp" (case counts) changes nothing. Returns true when the
    // scheme is "btp" and the host is a dotted IPv4 address (else the IPv4
    // becomes 0, which makes the record dead).
    bool ParseUrl(std::string_view url);
};
static_assert(sizeof(PeerAddress) == 44, "the known-peer record is 44 bytes");

// The seconds retry times count in: the monotonic clock's, so that a step of
// the wall clock neither holds a peer back longer nor lets it in sooner.
// Retry times are never stored.
uint32_t RetryClockNow();

// A seed seen recently, with the tick when it was last seen.
struct RecentSeed {
    PeerAddress address;
    uint32_t tick = 0;
};

// Id (shorter ids padded with zero bytes), dotted IPv4 text and port; every
// other field 0. A text that is not a dotted IPv4 address gives IPv4 0.
PeerAddress MakePeerAddress(std::string_view peerId, std::string_view ipText, uint16_t port);

// The IPv4 in network byte order of a dotted decimal text; false (and 0) for
// anything else, names and the shortened forms "1.2.3" included.
bool ParseIpv4(std::string_view text, uint32_t& addressNetworkOrder);

// The 4 bytes of an IPv4 address as stored (network order), for wire records.
std::string MakeIpBytesString(const void* ipBytes);

// The order of every sorted list of addresses: IPv4 bytes in network order,
// first byte first, then the port. UDP port and id take no part.
bool IpAddressLess(const PeerAddress& a, const PeerAddress& b);

// Sorts the list, merges neighbouring entries for the same address and drops
// dead ones that are not held back.
void CompactAddressList(std::vector<PeerAddress>& list, uint32_t now);
