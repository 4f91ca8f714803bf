#pragma once
// The reliable byte stream of a reliable-UDP link, carried in 'R' packages over the
// engine's UDP port. It cuts the link's send buffer into segments of at most 1024 bytes,
// keeps them in flight until the peer acknowledges them, re-sends on time-outs and on the
// peer's gap requests, and reassembles the peer's segments in the link's receive buffer.
// Acknowledgements are themselves confirmed, so each side stops repeating them.
//
// The stream has no socket and no timer of its own: the host (the stream link) hands it
// every package of its registration (OnDatagram), calls FlushAcknowledgements after every
// round of packages and OnTimer about once a second, and sends what the stream asks for
// (SendStreamPackage -> BuildPackage). The buffers and
// the two activity ticks belong to the link; the stream works on them in place, because
// the link's owner reads and fills the same buffers in either transport mode.
//
// A package (net/udp_datagram.h has its layout) carries: acknowledgements of segments
// received, confirmations of acknowledgements received, gap requests ending with where
// the received data ends, and one segment (length 0: a keep-alive, whose position field
// is a number). Positions travel as their low 48 bits.
//
// Engine thread only.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <new>
#include <unordered_set>
#include <utility>
#include <vector>

// One sent data segment, not yet acknowledged.
struct InFlightPackage {
    uint64_t position = 0;
    uint16_t length = 0;         // 1 to 1024; 0 only for a keep-alive on its way out
    uint32_t sendTick = 0;       // of the last (re)send
    uint32_t resendTimeout = 0;  // ms after the send tick when it goes again
    uint32_t sendSerial = 0;     // of the package of the last (re)send
};

// One received data segment.
struct ReceivedPackage {
    uint64_t position = 0;
    uint16_t length = 0;
    bool confirmed = false;  // the peer has our acknowledgement of it
    uint32_t ackTick = 0;    // when it was last listed as acknowledged
    bool acked = false;      // listed at least once
};

class CReliableUdpStream;

class IReliableUdpStreamHost {
public:
    // Sends the package of the in-flight entry at index, with its bytes (null for a
    // keep-alive). The host looks up the peer's connection id and, when it can send,
    // calls BuildPackage and queues the result; otherwise nothing is sent and the entry
    // waits for the timer.
    virtual void SendStreamPackage(CReliableUdpStream& stream, size_t index, const char* data) = 0;
    // Bytes of the send buffer the peer acknowledged.
    virtual void OnStreamAcknowledged(uint32_t bytes) = 0;
    // The oldest segment in flight was acknowledged: the link may send again.
    virtual void OnStreamHeadAcknowledged() = 0;
    // Bytes that became available in order at the front of the receive buffer.
    virtual void OnStreamReceived(uint32_t bytes) = 0;
    // False once a callback has ended the link; the stream then stops reading a package.
    virtual bool IsStreamConnected() const = 0;
    // The receiving side's download limit paces the acknowledgements: the peer's
    // sender keeps only a send chunk unacknowledged, so it sends on at the pace they
    // go out. AcknowledgementRoom is how many bytes of segments never acknowledged
    // may be listed now (the limit's budget); past it, segments are still stored and
    // read, but their first acknowledgement waits. Dropping them instead would stall
    // the peer for a resend time-out of seconds. Releasing all of them at once as
    // soon as the budget has room would let every sender's whole send chunk in at
    // once, far over the limit, and then nothing for many seconds.
    virtual int64_t AcknowledgementRoom() { return INT64_MAX; }
    // Bytes of segments acknowledged for the first time.
    virtual void OnStreamAcknowledging(uint32_t bytes) { (void)bytes; }
    // Bytes of a segment stored for the first time; a copy already held is not.
    virtual void OnStreamStored(uint32_t bytes) { (void)bytes; }

protected:
    ~IReliableUdpStreamHost() = default;
};

// Bytes received on a link. Growing it leaves the new bytes as they are,
// so a receive call can write into the buffer itself without the buffer
// first being cleared.
template <typename T>
struct UninitializedAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = UninitializedAllocator<U>;
    };
    UninitializedAllocator() = default;
    template <typename U>
    UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}
    template <typename U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};
using ReceiveBuffer = std::vector<char, UninitializedAllocator<char>>;

// The link's fields the stream works on.
struct ReliableUdpLinkState {
    ReceiveBuffer& receiveBuffer;
    std::vector<char>& sendBuffer;
    uint32_t& lastSendTick;
    uint32_t& lastReceiveTick;
};

class CReliableUdpStream {
public:
    static constexpr uint16_t kMaxSegment = 1024;
    static constexpr size_t kListBudget = 1200;      // lists end once this is passed
    static constexpr size_t kMaxPackageSize = 2048;  // a package this long is not sent
    static constexpr size_t kMaxRttSamples = 20;
    // Peer-driven queues are capped: a peer that never confirms, or sends tiny segments
    // all over the window, must not grow them without bound. Both caps lie far above
    // what a peer following the protocol produces (about 1000 segments per window).
    static constexpr size_t kMaxReceivedPackages = 16384;
    static constexpr size_t kMaxAcksToConfirm = 4096;
    // Received segments not yet acknowledged that make an acknowledgement package go out
    // at once, in the middle of a round of packages.
    static constexpr uint32_t kAckBatch = 64;
    // An acknowledgement not confirmed within this is listed again.
    static constexpr uint32_t kReAckMs = 400;
    // Bytes of the list budget kept for gap requests (at most half of what is left).
    static constexpr size_t kRequestReserve = 400;
    static constexpr uint32_t kMinSendWindow = 16384;

    CReliableUdpStream(IReliableUdpStreamHost& host, ReliableUdpLinkState state);

    // Sends unsent bytes of the send buffer as new segments while fewer than the send
    // window are unacknowledged. True when more than sendChunk bytes are now
    // unacknowledged, or the window holds bytes back (the link counts as blocked).
    bool SendPackages(uint32_t sendChunk);
    // The most bytes kept unacknowledged: what the peer acknowledged over the last
    // second, at least kMinSendWindow. A peer that paces its acknowledgements
    // (its download limit) so holds about a second of them, not a whole send chunk it
    // would keep unacknowledged far past the resend time-out; a fast one opens the
    // window within a few round trips.
    uint32_t GetSendWindow() const;
    // Drops the acknowledged front of the send buffer.
    void EraseAcknowledged();
    // One 'R' package of this stream. Data may start at most `window` bytes beyond the
    // receive base.
    void OnDatagram(const uint8_t* data, size_t length, uint32_t window);
    // Re-sends due segments and sends a keep-alive when one is wanted. Only while the
    // link is connected.
    void OnTimer();
    // Every queue round of the endpoint (about ten a second), after the packages it read:
    // segments not yet acknowledged, and those whose acknowledgement went unconfirmed for
    // kReAckMs, are acknowledged now in packages of their own, rather than waiting for
    // data going back or for the keep-alive timer. A sender blocked behind a lost
    // acknowledgement would otherwise sit idle for seconds.
    void FlushAcknowledgements();
    // The endpoint's send thread has sent the package of this segment.
    void OnDatagramSent(uint64_t position, uint16_t length);
    // Builds the package of the in-flight entry at index into `out`, addressed with the
    // peer's connection id. False (nothing changed) when it would reach 2048 bytes;
    // otherwise the confirmations written are used up and the entry's send tick and the
    // link's last-send tick are now.
    bool BuildPackage(uint64_t connectionId, size_t index, const char* data,
                      std::vector<uint8_t>& out);

    uint32_t GetRto() const;
    void SetResendTimeout(InFlightPackage& package, uint32_t timeoutMs);

    // Bytes at the front of the receive buffer that are complete and in order.
    uint32_t GetInOrderCount() const { return m_inOrderCount; }
    // Removes n in-order bytes (at most the in-order count) from the receive buffer.
    void ConsumeReceived(uint32_t n);

    // The invariants: received segments sorted, non-overlapping and within their cap;
    // in-flight segments sorted, non-overlapping and inside the sent part of the send
    // buffer; the reported bytes within the in-order ones, and those within the receive
    // buffer. For tests and fuzzing (a link that has ended has freed its buffers).
    bool IsConsistent() const;

    uint64_t GetReceiveBase() const { return m_receiveBase; }
    uint64_t GetSendBase() const { return m_sendBase; }
    uint32_t GetSentCount() const { return m_sentCount; }
    const std::deque<InFlightPackage>& GetInFlight() const { return m_inFlight; }
    const std::deque<ReceivedPackage>& GetReceived() const { return m_received; }
    const std::deque<uint64_t>& GetAcksToConfirm() const { return m_acksToConfirm; }
    const std::deque<uint16_t>& GetRttSamples() const { return m_rttSamples; }

private:
    size_t FindInFlight(uint64_t position) const;  // index of the segment at position
    size_t FirstInFlightEndingAfter(uint64_t position) const;
    size_t FirstReceivedEndingAfter(uint64_t position) const;
    void ReadAcknowledgements(const uint8_t* entries, uint32_t count, uint32_t& acknowledged,
                              bool& headAcknowledged);
    void ReadConfirmations(const uint8_t* entries, uint32_t count);
    void ReadRequests(const uint8_t* entries, uint32_t count);
    // False when the segment was dropped.
    bool StoreSegment(uint64_t position, const uint8_t* data, uint16_t length, uint32_t window);
    void AdvanceInOrder();
    // Removes the confirmed segments among the first `stop` received ones.
    void DropConfirmed(size_t stop);
    bool HasUnconfirmed() const;
    // Segments never acknowledged (while there is room for them), or acknowledged long
    // enough ago without a confirmation.
    bool HasAcknowledgementsDue();
    void SendAcknowledgementPackage();

    IReliableUdpStreamHost& m_host;
    ReliableUdpLinkState m_link;
    uint32_t m_inOrderCount = 0;
    uint32_t m_reportedCount = 0;
    uint64_t m_receiveBase = 0;
    uint64_t m_sendBase = 0;
    uint32_t m_sentCount = 0;
    uint32_t m_packageSerial = 0;  // counts the packages built
    uint32_t m_ackedSerial = 0;    // of the latest-sent segment the peer acknowledged
    uint32_t m_unacked = 0;        // received segments never listed as acknowledged
    uint32_t m_unconfirmed = 0;    // received segments whose acknowledgement is unconfirmed
    // Bytes the peer acknowledged in the second from m_ackPeriodStart on, and in the one
    // before it.
    uint32_t m_ackPeriodStart = 0;
    uint32_t m_ackedNow = 0;
    uint32_t m_ackedBefore = 0;
    std::deque<ReceivedPackage> m_received;     // by position, never overlapping
    std::deque<InFlightPackage> m_inFlight;     // by position
    std::deque<uint64_t> m_acksToConfirm;       // each goes out once
    std::unordered_set<uint64_t> m_acksQueued;  // the same positions, for the duplicate test
    std::deque<uint16_t> m_rttSamples;          // whole seconds
    std::vector<size_t> m_listed;               // received segments the package acknowledges
};
