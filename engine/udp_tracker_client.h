#pragma once
// The UDP side of a tracker tier: connect, announce, error, the 8-byte peer
// records of NAT-helper trackers, relay requests and notices, and keep-alives.
// Datagrams travel through a transport: the engine's UDP endpoint, or a socket
// of the client's own while the endpoint is closed. Engine thread only.
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "engine/tracker_manager.h"

// Reply actions and the fixed part each needs before it is read.
enum UdpTrackerAction : uint32_t {
    kUdpConnect = 0,
    kUdpAnnounce = 1,
    kUdpError = 3,
    kUdpAnnounceWide = 4,
    kUdpRelay = 5,
    kUdpKeepAlive = 6,
};

std::string BuildUdpConnect(uint32_t transactionId);
struct UdpAnnounceFields {
    uint64_t connectionId = 0;
    uint32_t transactionId = 0;
    std::string infoHash;  // 20 bytes
    std::string peerId;    // 20 bytes
    int64_t downloaded = 0, left = 0, uploaded = 0;
    TrackerEvent event = kEventNone;
    uint32_t lanIp = 0;  // network order
    int key = 0;
    int numWant = 0;
    uint16_t listenPort = 0;
    bool traversal = false;
};
std::string BuildUdpAnnounce(const UdpAnnounceFields& f);
std::string BuildUdpKeepAlive(uint64_t connectionId, uint32_t transactionId);
std::string BuildUdpRelayRequest(uint64_t connectionId, const std::string& infoHash,
                                 const std::string& peerId, uint32_t peerIp, uint16_t peerPort,
                                 int key);

// What the client sends through.
class IUdpTrackerTransport {
public:
    virtual ~IUdpTrackerTransport() = default;
    // Through the endpoint (when open) or the client's own socket. A non-zero
    // transaction id registers the client for the reply.
    virtual void Send(const std::string& host, uint16_t port, uint32_t transactionId,
                      const std::string& datagram) = 0;
    // Drops the client's registrations, or closes its own socket.
    virtual void Leave() = 0;
    virtual void SendConnectRequest(uint32_t ip, uint16_t port, const std::string& infoHash,
                                    int64_t size) = 0;
    // The tracker's address as the last datagram went to it (network order).
    virtual bool IsTrackerAddress(uint32_t ip, uint16_t port) const {
        (void)ip;
        (void)port;
        return false;
    }
};

class CUdpTrackerClient : public IUdpTrackerClient {
public:
    // A connection id is used for at most this long after its connect reply.
    static constexpr int64_t kConnectionIdLifetime = 60;

    CUdpTrackerClient(CTrackerTier& tier, std::unique_ptr<IUdpTrackerTransport> transport);
    ~CUdpTrackerClient() override;

    void StartUdp(bool keepAlive) override;
    bool IsKeepAliveDue() const override;
    void Leave() override;
    void SendRelayRequest(uint32_t ipv4, uint16_t udpPort) override;
    void OnRelayNotice(const uint8_t* data, size_t length) override;
    bool IsTrackerAddress(uint32_t ip, uint16_t port) const override {
        return m_transport && m_transport->IsTrackerAddress(ip, port);
    }

    void OnDatagram(const uint8_t* data, size_t length);
    void OnSendFailed();
    // A reply over the datagram limit was dropped unread.
    void OnReplyTooBig();

    uint32_t transactionId = 0;
    uint64_t connectionId = 0;
    int64_t connectionTime = 0;  // when connectionId came (monotonic seconds)
    bool wideRecords = false;
    int64_t lastSend = 0;  // monotonic seconds

private:
    bool SplitHead(std::string& host, uint16_t& port);
    bool PrepareSend(std::string& host, uint16_t& port);
    // A connect or announce also restarts the tier's retry timer.
    void Transmit(const std::string& host, uint16_t port, const std::string& datagram,
                  bool isRequest);
    void SendConnect();
    void SendKeepAlive();
    void SendAnnounce();
    UdpAnnounceFields AnnounceFields() const;
    // The engine's announce key; 0 without a scheduler.
    int AnnounceKey() const;
    // The engine wants our NAT traversed through the tracker.
    bool NeedsTraversal() const;
    void EnsureTransactionId();
    void OnAnnounceReply(const uint8_t* data, size_t length, size_t recordSize);

    CTrackerTier& m_tier;
    std::unique_ptr<IUdpTrackerTransport> m_transport;
    // An error reply first makes the client reconnect; the second fails the URL.
    bool m_retriedAfterError = false;
};
