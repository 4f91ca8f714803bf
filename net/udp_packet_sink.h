#pragma once
// An owner of UDP traffic on the engine's one UDP port: a reliable-UDP link (one per
// NAT-helper connection) or a UDP tracker client (one per outstanding request). The
// endpoint calls these on the engine thread; every default does nothing.
#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

class CUdpPacketSink {
public:
    virtual ~CUdpPacketSink() = default;

    // A datagram for this sink: an 'R' package of its link entry, or a reply to its
    // transaction that came from the address the request went to.
    virtual void OnDatagram(const uint8_t* data, size_t length) {
        (void)data;
        (void)length;
    }
    // A reply to its transaction came from the right address but was larger than the
    // receive buffer, so it was dropped unread; the transaction stays registered.
    virtual void OnReplyTooBig() {}
    // About once a second while the endpoint is open.
    virtual void OnTimer() {}
    // Every queue round of the endpoint (about ten a second), after its packages, for
    // the sink of a link entry.
    virtual void OnQueueRound() {}
    // An 'R' package of its link entry came from a new source port (host order).
    virtual void OnPeerPortChanged(uint16_t port) { (void)port; }
    // The host name of a datagram sent for its transaction could not be resolved; the
    // transaction has been removed already.
    virtual void OnSendFailed() {}
    // The send thread has sent an 'R' package of its link entry.
    virtual void OnDatagramSent(uint64_t position, uint16_t length) {
        (void)position;
        (void)length;
    }
    // The address a datagram of its transaction went to (its host name resolved), told
    // once per transaction. Replies are taken only from this address; a tracker client
    // also keeps it to recognise the relay notices of its tracker.
    virtual void OnTransactionAddress(uint64_t transactionId, const sockaddr_in& address) {
        (void)transactionId;
        (void)address;
    }
};
