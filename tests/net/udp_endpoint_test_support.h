#pragma once
// Fixtures for the UDP endpoint tests: endpoints on distinct loopback addresses with fake
// engine and transport services, links that run a test stream over the endpoint, raw
// sockets for hand-made datagrams, and a relay that carries datagrams between two
// endpoints through a lossy channel.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "net/udp_endpoint.h"
#include "platform/clock.h"
#include "platform/udp_socket.h"
#include "udp_test_support.h"

namespace udptest {

// 127.0.0.n in network order.
inline uint32_t Loopback(int n) {
    return htonl(0x7F000000u | uint32_t(n));
}

inline sockaddr_in MakeAddress(uint32_t address, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = address;
    a.sin_port = htons(port);
    return a;
}

inline std::string Dotted(uint32_t address) {
    return Ipv4ToString(address);
}

// A port that is free on the address just now (another socket may take it
// before the caller binds it: see OpenOnFreePort).
inline uint16_t FreePort(uint32_t address) {
    platform::CUdpSocket probe;
    if (!probe.Open(address, 0)) return 0;
    return probe.GetLocalPort();
}

// Opens the endpoint on a free port of the address; the endpoint treats port 0
// as "stay closed", so a free port is found first, and found again when
// another socket took it in between. The port, or 0.
inline uint16_t OpenOnFreePort(CUdpEndpoint& endpoint, uint32_t address) {
    for (int attempt = 0; attempt < 20; ++attempt) {
        const uint16_t port = FreePort(address);
        if (port != 0 && endpoint.Open(port, address)) return port;
    }
    return 0;
}

inline PeerId MakeId(char fill) {
    PeerId id;
    id.fill(uint8_t(fill));
    return id;
}

// Repeats a step until the condition holds. The worker threads move datagrams in real
// time, whatever the test clock says, so this waits for them; the bound only catches a
// hang and fails the test as one.
inline bool WaitFor(const std::function<bool()>& done, const std::function<void()>& step = {},
                    int hangMs = 60000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(hangMs);
    for (;;) {
        if (step) step();
        if (done()) return true;
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "hang: still waiting after " << hangMs / 1000
                          << " s of real time";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

// Installs a test clock for its lifetime; a member placed before the objects that read
// the clock at construction.
struct ClockScope {
    explicit ClockScope(platform::IClock& clock) { platform::SetClock(&clock); }
    ~ClockScope() { platform::SetClock(nullptr); }
};

class FakeEngine : public IUdpEngineServices {
public:
    // The local address object's rule: -1 never, 1 always, 0 until we are reachable.
    int enableListeningUdp = 1;
    bool reachable = false;
    CUdpEndpoint* endpoint = nullptr;
    bool activeTasks = true;
    std::map<PeerId, uint64_t> tasks;  // running tasks: info hash -> total size
    int32_t announceKey = -1;
    PeerId ownPeerId = MakeId('o');

    struct Relay {
        PeerId infoHash;
        sockaddr_in sender;
        std::string data;
    };
    std::vector<Relay> relays;
    std::function<void(const Relay&)> onRelay;

    struct Attach {
        CUdpPacketSink* link;
        PeerId infoHash;
        PeerId peerId;
        sockaddr_in sender;
    };
    std::vector<Attach> attached;
    std::function<void(const Attach&)> onAttach;

    bool NeedsUdpTraversal() override {
        if (enableListeningUdp == -1 || !endpoint || !endpoint->IsOpen()) return false;
        if (enableListeningUdp == 1) return true;
        return enableListeningUdp == 0 && !reachable;
    }
    bool HasActiveTasks() override { return activeTasks; }
    bool FindRunningTask(const PeerId& infoHash, uint64_t& totalSize) override {
        auto it = tasks.find(infoHash);
        if (it == tasks.end()) return false;
        totalSize = it->second;
        return true;
    }
    int32_t GetAnnounceKey() override { return announceKey; }
    void OnRelayNotice(const PeerId& infoHash, const sockaddr_in& sender, const uint8_t* data,
                       size_t length) override {
        relays.push_back(
            {infoHash, sender, std::string(reinterpret_cast<const char*>(data), length)});
        if (onRelay) onRelay(relays.back());
    }
    PeerId GetOwnPeerId() override { return ownPeerId; }
    void AttachUdpPeer(CUdpPacketSink* link, const PeerId& infoHash, const PeerId& peerId,
                       const sockaddr_in& sender) override {
        attached.push_back({link, infoHash, peerId, sender});
        if (onAttach) onAttach(attached.back());
    }
};

// A reliable-UDP link over the endpoint carrying a test stream.
class TestLink : public CUdpPacketSink, public CStreamPeer {
public:
    TestLink(CUdpEndpoint& endpoint, uint64_t seed, uint64_t peerSeed)
        : CStreamPeer(seed, peerSeed), m_endpoint(endpoint) {
        sendPackage = [this](CReliableUdpStream& s, size_t index, const char* data) {
            m_endpoint.SendPackage(this, s, index, data);
        };
    }
    std::vector<uint16_t> portChanges;
    std::vector<std::string> datagrams;  // kept when recording is on
    bool record = false;
    int timerCalls = 0;
    int sentNotices = 0;

    void OnDatagram(const uint8_t* data, size_t length) override {
        if (record) datagrams.emplace_back(reinterpret_cast<const char*>(data), length);
        stream.OnDatagram(data, length, window);
    }
    void OnTimer() override {
        ++timerCalls;
        if (connected) stream.OnTimer();
    }
    void OnQueueRound() override {
        if (connected) stream.FlushAcknowledgements();
    }
    void OnPeerPortChanged(uint16_t port) override { portChanges.push_back(port); }
    void OnDatagramSent(uint64_t position, uint16_t length) override {
        ++sentNotices;
        stream.OnDatagramSent(position, length);
    }

private:
    CUdpEndpoint& m_endpoint;
};

class FakeTransport : public IUdpTransportServices {
public:
    uint64_t seed = 1;      // of the stream the links write
    uint64_t peerSeed = 2;  // of the stream they expect
    bool refuseLinks = false;
    std::vector<std::unique_ptr<TestLink>> links;
    uint64_t uploaded = 0;
    uint64_t downloaded = 0;
    bool overLimit = false;
    std::set<uint32_t> blocked;

    CUdpPacketSink* CreateUdpLink(CUdpEndpoint& endpoint) override {
        if (refuseLinks) return nullptr;
        links.push_back(std::make_unique<TestLink>(endpoint, seed, peerSeed));
        return links.back().get();
    }
    void CountUpload(uint32_t bytes) override { uploaded += bytes; }
    void CountDownload(uint32_t bytes) override { downloaded += bytes; }
    bool IsOverUploadLimit() override { return overLimit; }
    bool IsBlocked(uint32_t address) override { return blocked.count(address) != 0; }
};

// One of our clients: an endpoint with its fakes on a loopback address.
struct Node {
    FakeEngine engine;
    FakeTransport transport;
    CUdpEndpoint endpoint{engine, transport};
    uint32_t address = 0;
    uint16_t port = 0;

    explicit Node(int host) : address(Loopback(host)) { engine.endpoint = &endpoint; }
    bool Open() {
        endpoint.SetSendPause([](uint32_t) {});  // no real-time pacing in tests
        port = OpenOnFreePort(endpoint, address);
        return port != 0;
    }
    sockaddr_in Address() const { return MakeAddress(address, port); }
    // Runs the engine side until every datagram has gone through the worker threads.
    bool Settle() {
        return WaitFor([this] { return endpoint.IsQuiet(); }, [this] { endpoint.ProcessQueues(); });
    }
};

// A plain socket standing in for another client or a tracker.
struct RawPeer {
    platform::CUdpSocket socket;
    uint32_t address = 0;
    uint16_t port = 0;

    explicit RawPeer(int host, uint16_t wantedPort = 0) : address(Loopback(host)) {
        EXPECT_TRUE(socket.Open(address, wantedPort));
        port = socket.GetLocalPort();
    }
    sockaddr_in Address() const { return MakeAddress(address, port); }
    bool Send(const std::string& bytes, const sockaddr_in& to) {
        return socket.SendTo(bytes.data(), bytes.size(), to) == ssize_t(bytes.size());
    }
    template <size_t N>
    bool Send(const std::array<uint8_t, N>& bytes, const sockaddr_in& to) {
        return Send(std::string(bytes.begin(), bytes.end()), to);
    }
    // One datagram, waiting up to timeoutMs for it.
    bool Receive(std::string& out, sockaddr_in* from = nullptr, int timeoutMs = 2000) {
        if (socket.WaitReadable(timeoutMs) != 1) return false;
        out.assign(65536, '\0');
        size_t full = 0;
        sockaddr_in sender{};
        const ssize_t n = socket.ReceiveFrom(out.data(), out.size(), &sender, &full);
        if (n < 0) return false;
        out.resize(size_t(n));
        if (from) *from = sender;
        return true;
    }
    bool HasDatagram() const { return socket.HasDatagramWaiting(); }
};

// Takes every datagram off a relay socket as it comes, on a thread of its own, as the
// endpoint's receive thread does: read only between the test's steps, a socket filled by
// a sender's burst while the test thread waited for the CPU and dropped datagrams that
// the channel was meant to carry.
class RelayReader {
public:
    explicit RelayReader(RawPeer& peer) : m_peer(peer) {
        m_peer.socket.SetReceiveBufferSize(4 << 20);
        m_thread = std::thread([this] { Run(); });
    }
    ~RelayReader() {
        m_stop = true;
        m_peer.socket.Wake();
        m_thread.join();
    }
    RelayReader(const RelayReader&) = delete;
    RelayReader& operator=(const RelayReader&) = delete;

    std::deque<std::string> Take() {
        std::lock_guard lock(m_lock);
        return std::exchange(m_queue, {});
    }
    // Nothing waits in the socket, is being read or waits to be taken; read in the order
    // a datagram passes those places, so none slips between.
    bool IsQuiet() const {
        if (m_peer.HasDatagram() || m_busy) return false;
        std::lock_guard lock(m_lock);
        return m_queue.empty();
    }

private:
    void Run() {
        std::string d;
        while (!m_stop) {
            if (m_peer.socket.WaitReadable(1000) != 1) continue;
            m_busy = true;
            while (m_peer.HasDatagram() && m_peer.Receive(d, nullptr, 0)) {
                std::lock_guard lock(m_lock);
                m_queue.push_back(d);
            }
            m_busy = false;
        }
    }
    RawPeer& m_peer;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_busy{false};
    mutable std::mutex m_lock;
    std::deque<std::string> m_queue;
    std::thread m_thread;
};

// Carries datagrams between two endpoints through a lossy channel each way. Each endpoint
// sees the other at the relay's address that faces it.
class LossyRelay {
public:
    LossyRelay(int hostFacingA, int hostFacingB, sockaddr_in a, sockaddr_in b, uint64_t seed,
               Faults faults)
        : m_facingA(hostFacingA),
          m_facingB(hostFacingB),
          m_a(a),
          m_b(b),
          m_toB(seed, faults),
          m_toA(seed + 1, faults) {}

    sockaddr_in AddressForA() const { return m_facingA.Address(); }
    sockaddr_in AddressForB() const { return m_facingB.Address(); }
    void SetFaults(Faults faults, uint64_t seed) {
        m_toB = CLossyChannel<std::string>(seed, faults);
        m_toA = CLossyChannel<std::string>(seed + 1, faults);
    }
    // Forwards whatever has arrived.
    void Pump() {
        Forward(m_readerA, m_toB, m_facingB, m_b);
        Forward(m_readerB, m_toA, m_facingA, m_a);
    }
    // Lets the datagrams held for reordering go.
    void Flush() {
        for (auto& d : m_toB.Flush()) m_facingB.Send(d, m_b);
        for (auto& d : m_toA.Flush()) m_facingA.Send(d, m_a);
    }
    // Nothing waits in the relay's sockets (datagrams held for reordering may remain).
    bool IsQuiet() const { return m_readerA.IsQuiet() && m_readerB.IsQuiet(); }
    uint64_t Dropped() const { return m_toA.Dropped() + m_toB.Dropped(); }

private:
    static void Forward(RelayReader& from, CLossyChannel<std::string>& channel, RawPeer& out,
                        const sockaddr_in& to) {
        for (const std::string& d : from.Take())
            for (auto& x : channel.Pass(d)) out.Send(x, to);
    }
    RawPeer m_facingA;
    RawPeer m_facingB;
    RelayReader m_readerA{m_facingA};
    RelayReader m_readerB{m_facingB};
    sockaddr_in m_a;
    sockaddr_in m_b;
    CLossyChannel<std::string> m_toB;
    CLossyChannel<std::string> m_toA;
};

// Opens a reliable-UDP link between two nodes through the relay: A asks B (whom it sees
// at the relay's side facing it) and both end up with one link.
inline bool ConnectThroughRelay(Node& a, Node& b, LossyRelay& relay, const PeerId& infoHash,
                                uint64_t totalSize) {
    a.engine.tasks[infoHash] = totalSize;
    b.engine.tasks[infoHash] = totalSize;
    const sockaddr_in toB = relay.AddressForA();
    a.endpoint.SendConnectRequest(Dotted(toB.sin_addr.s_addr), ntohs(toB.sin_port), infoHash,
                                  totalSize);
    return WaitFor([&] { return !a.transport.links.empty() && !b.transport.links.empty(); },
                   [&] {
                       relay.Pump();
                       a.endpoint.ProcessQueues();
                       b.endpoint.ProcessQueues();
                   });
}

// Runs two nodes' links until each has read everything the other wrote: every step moves
// the test clock on by 101 ms, runs both engine ticks and then moves the datagrams of the
// step through the threads and the relay until none is left, however long a busy machine
// takes: a clock moved on while datagrams are still under way fires retransmissions that
// the step would not have caused. False when the steps ran out or a step hung.
inline bool RunStreams(platform::CFakeClock& clock, Node& a, Node& b, TestLink& la, TestLink& lb,
                       LossyRelay* relay, int maxSteps, int* stepsUsed = nullptr) {
    auto moveDatagrams = [&] {
        if (relay) relay->Pump();
        a.endpoint.ProcessQueues();
        b.endpoint.ProcessQueues();
    };
    auto quiet = [&] {
        return a.endpoint.IsQuiet() && b.endpoint.IsQuiet() && (!relay || relay->IsQuiet());
    };
    la.Pump();
    lb.Pump();
    for (int step = 0; step < maxSteps; ++step) {
        if (la.HasRead(lb) && lb.HasRead(la)) {
            if (stepsUsed) *stepsUsed = step;
            return true;
        }
        clock.Advance(101);
        a.endpoint.OnTimer();
        b.endpoint.OnTimer();
        if (!WaitFor(quiet, moveDatagrams)) {
            ADD_FAILURE() << "hang: the datagrams of step " << step << " never settled";
            return false;
        }
        if (relay) relay->Flush();
        la.Pump();
        lb.Pump();
    }
    return false;
}

}  // namespace udptest
