#pragma once
// The client's one UDP port. Everything UDP goes through it: the datagrams of the UDP
// tracker clients, the NAT-helper exchange that opens a reliable-UDP connection between
// two peers ('P' and 'Q'), the 'R' packages of those connections, and relay notices that
// a helper tracker sends on behalf of other peers.
//
// Two worker threads do the blocking work: the receive thread copies every datagram into
// a locked receive queue; the send thread takes datagrams from a locked send queue,
// resolves host names, sends them and paces itself (about a thousand datagrams a second
// at most). Every decision is taken on the engine thread: the engine tick calls OnTimer,
// which hands sent datagrams back to their owners, dispatches the received ones by their
// first eight bytes and runs the owners' one-second timers.
//
// The NAT-helper exchange (A reaches B, whose address and UDP port it learnt elsewhere):
//   1. A sends 'P' {w, info hash, size} to B and keeps an entry {B, own w, peer 0}.
//   2. B checks it, keeps {A, own s, peer w} and answers 'Q' {echo w, own s, hash, B's id}.
//   3. A finds its entry by w, opens its link, records s, answers 'Q' {echo s, own w, ...},
//      attaches a peer for B and writes the handshake.
//   4. B finds its entry by s, opens its link and waits for the handshake.
//   5. From then on A's packages carry connection id s and B's carry w; each side routes
//      by its own id and the sender's address.
//
// The two queue locks are leaves and never held together, nor across a socket call, a
// sleep or a sink call.
#include <netinet/in.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/encoding.h"
#include "core/rate_meter.h"
#include "net/udp_packet_sink.h"
#include "net/udp_source_limiter.h"
#include "platform/sync.h"
#include "platform/udp_socket.h"

class CReliableUdpStream;
class CUdpEndpoint;

// What the endpoint needs of the engine above the transport.
class IUdpEngineServices {
public:
    virtual ~IUdpEngineServices() = default;
    // Whether NAT traversal over UDP is wanted (the local address object decides, by
    // EnableListeningUDP). While false every 'P', 'Q', 'R' and relay notice is ignored.
    virtual bool NeedsUdpTraversal() = 0;
    // The task manager's active list is not empty.
    virtual bool HasActiveTasks() = 0;
    // True, with the torrent's total size, when the task of the info hash is active and
    // running with its peer manager.
    virtual bool FindRunningTask(const PeerId& infoHash, uint64_t& totalSize) = 0;
    // The tracker scheduler's announce key; negative when there is none.
    virtual int32_t GetAnnounceKey() = 0;
    // A relay notice for the task of the info hash (when it runs with its peer manager):
    // for its tracker manager, which takes it only from the address and port of one of
    // the task's UDP trackers.
    virtual void OnRelayNotice(const PeerId& infoHash, const sockaddr_in& sender,
                               const uint8_t* data, size_t length) = 0;
    // Our own peer id, as written into every 'Q'.
    virtual PeerId GetOwnPeerId() = 0;
    // The requesting side's link of a finished exchange: when the task of the info hash
    // runs with its peer manager, attach a peer for (peer id, sender's address, TCP port 0,
    // UDP port the sender's), write the handshake and start sending it. Otherwise the link
    // is ended at once.
    virtual void AttachUdpPeer(CUdpPacketSink* link, const PeerId& infoHash, const PeerId& peerId,
                               const sockaddr_in& sender) = 0;
};

// What the endpoint needs of the transport around it.
class IUdpTransportServices {
public:
    virtual ~IUdpTransportServices() = default;
    // A new peer link in reliable-UDP mode over this endpoint, already marked connected;
    // null when none can be had.
    virtual CUdpPacketSink* CreateUdpLink(CUdpEndpoint& endpoint) = 0;
    // The engine's total meters.
    virtual void CountUpload(uint32_t bytes) = 0;
    virtual void CountDownload(uint32_t bytes) = 0;
    // GlobalMaxUploadRate is set and the engine's upload rate exceeds it.
    virtual bool IsOverUploadLimit() = 0;
    // EnableIPFilter is on and the filter blocks the address (network order).
    virtual bool IsBlocked(uint32_t address) = 0;
};

// One NAT-helper connection.
struct UdpLinkEntry {
    sockaddr_in address{};           // where packages go; follows the peer's source port
    CUdpPacketSink* sink = nullptr;  // the link, not owned; none until the exchange is done
    uint64_t ownId = 0;              // the id this side chose
    uint64_t peerId = 0;             // the id the other side chose; 0 until known
    uint32_t lastActivity = 0;       // tick when made or last heard from
    PeerId infoHash{};               // of the task the exchange is for
};

// One outstanding request of a UDP tracker client.
struct UdpTransaction {
    CUdpPacketSink* sink = nullptr;
    uint64_t id = 0;  // only values below 2^32 can match a reply
    sockaddr_in address{};
    bool addressKnown = false;  // the destination is resolved: replies must come from it
    bool addressTold = false;   // the sink has heard of it
};

class CUdpEndpoint {
public:
    CUdpEndpoint(IUdpEngineServices& engine, IUdpTransportServices& transport);
    virtual ~CUdpEndpoint();
    CUdpEndpoint(const CUdpEndpoint&) = delete;
    CUdpEndpoint& operator=(const CUdpEndpoint&) = delete;

    // Opens on the port, bound to every local address (tests bind one loopback address).
    // Port 0 returns true and leaves the endpoint closed. An open endpoint closes first.
    bool Open(uint16_t port, uint32_t bindAddress = INADDR_ANY);
    void Close();
    // Callers test this before SendTo; a UDP tracker client uses its own socket otherwise.
    bool IsOpen() const { return m_open; }
    uint16_t GetPort() const { return m_socket.GetLocalPort(); }

    // Queues a datagram to a host (dotted IPv4 or a name, resolved by the send thread).
    // A non-zero transaction id registers the owner for the reply, which is taken only
    // from the address the datagram went to. False when closed (nothing queued).
    bool SendTo(CUdpPacketSink* owner, const std::string& host, uint16_t port,
                uint64_t transactionId, const void* data, size_t length);
    // 'P' to a dotted IPv4 host; keeps the entry that waits for the 'Q'.
    void SendConnectRequest(const std::string& host, uint16_t port, const PeerId& infoHash,
                            uint64_t totalSize);
    void SendConnectReply(const sockaddr_in& to, const PeerId& infoHash, uint64_t ownId,
                          uint64_t echoedId);
    // The package of a link's in-flight segment (see CReliableUdpStream::BuildPackage),
    // to the link's entry. Nothing when closed or when the link has no entry.
    void SendPackage(CUdpPacketSink* link, CReliableUdpStream& stream, size_t index,
                     const char* data);

    // Engine tick (every 100 ms): the queues after more than 100 ms (then every link's
    // OnQueueRound), the sinks' timers after more than 1000 ms, the sweep after more
    // than 60000 ms.
    void OnTimer();
    void ProcessQueues();
    void Dispatch(const sockaddr_in& sender, const uint8_t* data, size_t length);
    void TickSinks();
    // Removes link entries without a link that have been silent for more than 600 s.
    void PurgeStaleEntries();

    // The address of a link's entry (true); true without an address for a sink with a
    // transaction; else false.
    bool GetLinkAddress(CUdpPacketSink* sink, std::string& address, uint16_t& port) const;
    // The two ids of a link's entry, ours and the peer's (false without an entry).
    bool GetLinkIds(const CUdpPacketSink* sink, uint64_t& ownId, uint64_t& peerId) const;
    // Removes the first link entry of the sink; when it has none, its transactions.
    void Unregister(CUdpPacketSink* sink);

    const std::vector<UdpLinkEntry>& GetLinkEntries() const { return m_links; }
    const std::vector<UdpTransaction>& GetTransactions() const { return m_transactions; }

    // Replaces the send thread's pause between datagrams (it is called on that thread
    // with the pause in ms). Tests use it to run without real-time pacing. Before Open.
    void SetSendPause(std::function<void(uint32_t)> pause);
    // Nothing is on its way through the worker threads: no datagram waits to be sent or
    // is being sent, none waits in the socket or is being read, none waits for OnTimer.
    // Engine thread (tests and orderly shutdown).
    bool IsQuiet() const;

    static constexpr size_t kMaxLinkEntries = 10000;
    static constexpr size_t kReceiveBufferSize = 8192;
    static constexpr size_t kMaxPendingForPacing = 1500;
    // Received datagrams held between two engine ticks; a flood beyond this is dropped.
    static constexpr size_t kMaxReceivedBytes = 16 * 1024 * 1024;
    static constexpr uint32_t kMaxSendRetries = 100;  // 3 ms apart, for EAGAIN / ENOBUFS
    static constexpr uint32_t kStaleEntrySeconds = 600;
    static constexpr uint32_t kMaxHeldRounds = 5;

private:
    enum class RecordKind : uint8_t { kPlain, kTransaction, kPackage };
    struct SendRecord {
        std::unique_ptr<uint8_t[]> data;  // none once handled
        uint32_t length = 0;
        sockaddr_in destination{};  // INADDR_NONE while the host name is unresolved
        std::string hostName;       // a host that was not a dotted address ...
        bool needsLookup = false;   // ... which the send thread resolves first
        RecordKind kind = RecordKind::kPlain;
        uint64_t id = 0;  // transaction id, or the connection id of a package
        uint64_t position = 0;
        uint16_t segmentLength = 0;
        bool resolveFailed = false;
        bool sent = false;
    };
    struct ReceivedDatagram {
        std::unique_ptr<uint8_t[]> data;
        uint32_t length = 0;
        sockaddr_in sender{};
        uint32_t roundsHeld = 0;  // a held transaction reply
        bool tooBig = false;      // only the head was kept: its owner hears it was dropped
    };

    void QueueDatagram(const void* data, size_t length, const sockaddr_in& destination,
                       const std::string* hostName, RecordKind kind, uint64_t id, uint64_t position,
                       uint16_t segmentLength);
    void SendThread();
    void DrainSendQueue();
    bool SendWithRetries(const SendRecord& record, const sockaddr_in& to);
    void ReceiveThread();
    void DrainSocket(uint8_t* buffer);

    void HandleSentRecord(const SendRecord& record);
    void NoteTransactionAddress(uint64_t id, const sockaddr_in& address);
    void DispatchConnectRequest(const sockaddr_in& sender, const uint8_t* data, size_t length);
    void DispatchConnectReply(const sockaddr_in& sender, const uint8_t* data, size_t length);
    void DispatchPackage(const sockaddr_in& sender, const uint8_t* data, size_t length);
    // A reply whose transaction's address is not known yet is held for the next round,
    // at most kMaxHeldRounds times, instead of being dropped.
    void DispatchTransactionReply(const sockaddr_in& sender, const uint8_t* data, size_t length,
                                  uint32_t roundsHeld);
    // The owner of the transaction an oversize reply answers is told it was dropped.
    void DispatchTooBigReply(const sockaddr_in& sender, const uint8_t* data, size_t length);
    bool IsRegistered(CUdpPacketSink* sink) const;

    IUdpEngineServices& m_engine;
    IUdpTransportServices& m_transport;
    uint32_t m_queueTick;
    uint32_t m_timerTick;
    uint32_t m_sweepTick;
    platform::CUdpSocket m_socket;
    bool m_open = false;
    std::vector<UdpLinkEntry> m_links;
    std::vector<UdpTransaction> m_transactions;
    uint64_t m_registryVersion = 0;  // changes whenever an entry or transaction comes or goes
    size_t m_roundStart = 0;         // where the next queue round starts among the links
    std::vector<uint8_t> m_packageBuffer;
    std::vector<ReceivedDatagram> m_heldReplies;
    CUdpSourceLimiter m_replyLimiter{8, 2000};  // 'Q' answers to one source
    CUdpSourceLimiter m_relayLimiter{20, 200};  // relay notices from one source

    // Send queue: the send lock guards the two queues and the two marks.
    mutable std::mutex m_sendLock;
    std::deque<SendRecord> m_pending;
    std::deque<SendRecord> m_sent;
    bool m_wouldBlock = false;
    bool m_overLimit = false;
    platform::CEvent m_dataReady{false};
    platform::CEvent m_sendStop{true};  // manual: every wait of the thread sees it
    CShortRateMeter m_sendMeter;        // send thread only
    std::function<void(uint32_t)> m_pause;
    std::thread m_sendThread;

    // Receive queue: the receive lock guards the received datagrams and their size.
    mutable std::mutex m_receiveLock;
    std::deque<ReceivedDatagram> m_received;
    size_t m_receivedBytes = 0;
    std::atomic<bool> m_receiveStop{false};
    std::atomic<bool> m_receiveBusy{false};
    std::thread m_receiveThread;
};

// A random non-zero 64-bit id from the cryptographic source (NAT-helper session ids).
uint64_t NewUdpSessionId();
// The send thread's pause after a datagram, by its meter's rate (bytes/s, 1024 per
// datagram): 600 ms / datagrams per second within 1..40 ms, 40 ms when idle, at least
// 200 ms while over the global upload limit. Not over the limit, the `waiting`
// datagrams still queued go out within kUdpQueueDrainMs, however slow the meter says
// the thread was: it averages 20 s, so after a quiet spell the pace alone would hold a
// host to 25 datagrams a second for many seconds, and the acknowledgements that let
// its peers send would wait behind each other for seconds.
inline constexpr uint32_t kUdpQueueDrainMs = 50;
uint32_t UdpSendPause(int64_t meterRate, bool overLimit, size_t waiting);
