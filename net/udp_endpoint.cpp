/*
 * Runs one UDP socket for three kinds of traffic: request/reply transactions, the 'P'/'Q'
 * handshake that sets up links between peers, and the 'R' packages those links carry. Outgoing
 * data is copied into m_pending, sent and paced by the send thread, and reported back through
 * m_sent; the receive thread only moves datagrams from the socket into m_received. OnTimer drives
 * the rest on the caller's thread: it works through both lists and calls the sinks. The two lists
 * have locks, but m_links, m_transactions and m_heldReplies have none and belong to that one
 * thread. Sink callbacks may change the registries or close the endpoint, so loops compare
 * m_registryVersion and recheck m_open.
 */
#include "net/udp_endpoint.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "net/reliable_udp_stream.h"
#include "net/udp_datagram.h"
#include "platform/async_socket_core.h"
#include "platform/clock.h"
#include "platform/random.h"

namespace {

constexpr uint32_t kQueueIntervalMs = 100;
constexpr uint32_t kTimerIntervalMs = 1000;
constexpr uint32_t kSweepIntervalMs = 60000;
constexpr uint32_t kSendRetryMs = 3;
// Eight leading bytes plus the 20-byte info hash that Dispatch copies from offset 8.
constexpr size_t kRelayNoticeMinSize = 28;
constexpr size_t kMaxHeldReplies = 64;
// Room for a second of datagrams at full speed between two drains of the receive thread.
constexpr int kSocketReceiveBuffer = 1 << 20;

// Links are matched by host alone, because a NAT may change the peer's source port; transaction
// replies use the stricter SameAddress.
bool SameHost(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_addr.s_addr == b.sin_addr.s_addr;
}

bool SameAddress(const sockaddr_in& a, const sockaddr_in& b) {
    return SameHost(a, b) && a.sin_port == b.sin_port;
}

// A strict dotted IPv4 host (inet_addr would also take "1.2" and friends).
bool ParseDotted(const std::string& host, uint16_t port, sockaddr_in& out) {
    out = sockaddr_in{};
    out.sin_family = AF_INET;
    // Set before the host is checked: when the host is a name, the parse fails but SendTo still
    // needs the port for the later lookup.
    out.sin_port = htons(port);
    return inet_pton(AF_INET, host.c_str(), &out.sin_addr) == 1;
}

}  // namespace

// Draws again on zero, since zero has its own meaning elsewhere: a link entry with peerId 0 is one
// this side asked for and that has no answer yet.
uint64_t NewUdpSessionId() {
    uint64_t id = 0;
    while (id == 0)
        id = uint64_t(platform::SecureRandomUInt32()) << 32 | platform::SecureRandomUInt32();
    return id;
}

// The meter gets a flat 1024 per datagram, so meterRate / 1024 is datagrams per second. The pause
// is 600 divided by that, held to 1..40 ms: 60 a second gives 10 ms, 10 a second gives 60 and is
// cut to 40, and an idle meter gives 40 as well. Over the upload limit the pause is 200 ms,
// whatever is waiting.
uint32_t UdpSendPause(int64_t meterRate, bool overLimit, size_t waiting) {
    const int64_t perSecond = meterRate / 1024;
    uint32_t pause = perSecond <= 0 ? 40 : uint32_t(std::clamp<int64_t>(600 / perSecond, 1, 40));
    if (overLimit) return pause < 200 ? 200 : pause;
    if (waiting > 0) {
        // Spreads the queue over kUdpQueueDrainMs. Capping the divisor at that same value keeps
        // the share at 1 ms or more for a long queue; the waiting > 0 test keeps it from being
        // zero.
        const size_t share = kUdpQueueDrainMs / std::min<size_t>(waiting, kUdpQueueDrainMs);
        pause = std::min(pause, uint32_t(share));
    }
    return pause;
}

CUdpEndpoint::CUdpEndpoint(IUdpEngineServices& engine, IUdpTransportServices& transport)
    : m_engine(engine), m_transport(transport) {
    // Starting all three ticks at the present makes each job wait one full interval before its
    // first run.
    m_queueTick = m_timerTick = m_sweepTick = platform::GetTickCount();
    m_pause = [this](uint32_t ms) { m_sendStop.Wait(ms); };
}

// The threads use this object's members, so they have to be joined before those members go.
CUdpEndpoint::~CUdpEndpoint() {
    Close();
}

// Call it before Open: the send thread uses m_pause without a lock. An empty function is ignored,
// because calling one would throw.
void CUdpEndpoint::SetSendPause(std::function<void(uint32_t)> pause) {
    if (pause) m_pause = std::move(pause);
}

// --- Opening and closing ---

bool CUdpEndpoint::Open(uint16_t port, uint32_t bindAddress) {
    if (m_open) Close();
    // Port 0 means running without UDP: this counts as success, but m_open stays false and every
    // send is refused or dropped.
    if (port == 0) return true;
    if (!m_socket.Open(bindAddress, port)) return false;
    m_socket.SetReceiveBufferSize(kSocketReceiveBuffer);
    m_open = true;
    // Both stop signals are cleared before the threads start; after an earlier Close they are
    // still set, and the new threads would leave at once.
    m_sendStop.Reset();
    m_receiveStop = false;
    m_sendThread = platform::StartThread("udp-send", platform::ThreadPriority::Normal,
                                         [this] { SendThread(); });
    m_receiveThread = platform::StartThread("udp-receive", platform::ThreadPriority::Normal,
                                            [this] { ReceiveThread(); });
    // If just one thread started, Close joins that one and releases the socket, so a failed Open
    // leaves nothing running.
    if (!m_sendThread.joinable() || !m_receiveThread.joinable()) {
        Close();
        return false;
    }
    return true;
}

// Tests the socket and not m_open. The order matters: the receive thread ends first, then the send
// thread, which still sends what is queued and so needs the socket open; the lists are cleared
// once nobody else uses them, and the socket goes last. Link and transaction entries stay
// registered.
void CUdpEndpoint::Close() {
    if (!m_socket.IsOpen()) return;
    m_receiveStop = true;
    // The receive thread waits without a timeout and would not see m_receiveStop until the next
    // datagram arrived.
    m_socket.Wake();
    if (m_receiveThread.joinable()) m_receiveThread.join();
    m_sendStop.Set();
    if (m_sendThread.joinable()) m_sendThread.join();
    {
        std::lock_guard lock(m_receiveLock);
        m_received.clear();
        m_receivedBytes = 0;
    }
    {
        std::lock_guard lock(m_sendLock);
        m_pending.clear();
        m_sent.clear();
        m_wouldBlock = false;
        m_overLimit = false;
    }
    m_heldReplies.clear();
    m_socket.Close();
    m_open = false;
}

// --- Sending ---

void CUdpEndpoint::QueueDatagram(const void* data, size_t length, const sockaddr_in& destination,
                                 const std::string* hostName, RecordKind kind, uint64_t id,
                                 uint64_t position, uint16_t segmentLength) {
    if (!m_open) return;
    SendRecord record;
    record.data.reset(new uint8_t[length ? length : 1]);
    if (length) std::memcpy(record.data.get(), data, length);
    record.length = uint32_t(length);
    record.destination = destination;
    if (hostName) {
        record.hostName = *hostName;
        record.needsLookup = true;
    }
    record.kind = kind;
    record.id = id;
    record.position = position;
    record.segmentLength = segmentLength;
    {
        std::lock_guard lock(m_sendLock);
        m_pending.push_back(std::move(record));
    }
    // Signalled after the push, so that the woken thread finds the record.
    m_dataReady.Set();
}

// True means queued, not sent. With a non-zero transactionId the owner is registered for the
// reply; zero sends without expecting one. The id has to fit in 32 bits to be matched, because
// DispatchTransactionReply reads it from four bytes of the reply.
bool CUdpEndpoint::SendTo(CUdpPacketSink* owner, const std::string& host, uint16_t port,
                          uint64_t transactionId, const void* data, size_t length) {
    if (!m_open) return false;
    sockaddr_in destination{};
    const bool dotted = ParseDotted(host, port, destination);
    // A placeholder until the send thread reports the resolved address; addressKnown stays false
    // meanwhile, so no reply is compared with it.
    if (!dotted) destination.sin_addr.s_addr = INADDR_NONE;
    if (transactionId != 0) {
        UdpTransaction t;
        t.sink = owner;
        t.id = transactionId;
        t.address = destination;
        t.addressKnown = dotted;
        m_transactions.push_back(t);
        ++m_registryVersion;
    }
    QueueDatagram(data, length, destination, dotted ? nullptr : &host,
                  transactionId ? RecordKind::kTransaction : RecordKind::kPlain, transactionId, 0,
                  0);
    return true;
}

// Sends a 'P' and leaves an entry without a sink or a peer id. DispatchConnectReply completes the
// entry when the 'Q' comes; if none does, PurgeStaleEntries removes it.
void CUdpEndpoint::SendConnectRequest(const std::string& host, uint16_t port,
                                      const PeerId& infoHash, uint64_t totalSize) {
    if (!m_open) return;
    sockaddr_in destination{};
    // The peer's address comes from a tracker or a peer list; anything but a dotted
    // address could never be matched with the answer.
    if (!ParseDotted(host, port, destination) || port == 0) return;
    // Relay notices make requests too: their entries are held to the same bound.
    if (m_links.size() > kMaxLinkEntries) return;
    UdpConnectRequest request;
    request.transactionId = NewUdpSessionId();
    request.infoHash = infoHash;
    request.totalSize = totalSize;
    const UdpConnectRequestBytes bytes = BuildConnectRequest(request);
    QueueDatagram(bytes.data(), bytes.size(), destination, nullptr, RecordKind::kPlain, 0, 0, 0);
    UdpLinkEntry entry;
    entry.address = destination;
    entry.ownId = request.transactionId;
    entry.lastActivity = platform::GetTickCount();
    entry.infoHash = infoHash;
    m_links.push_back(entry);
    ++m_registryVersion;
}

void CUdpEndpoint::SendConnectReply(const sockaddr_in& to, const PeerId& infoHash, uint64_t ownId,
                                    uint64_t echoedId) {
    if (!m_open) return;
    UdpConnectReply reply;
    reply.echoedId = echoedId;
    reply.senderId = ownId;
    reply.infoHash = infoHash;
    reply.peerId = m_engine.GetOwnPeerId();
    const UdpConnectReplyBytes bytes = BuildConnectReply(reply);
    QueueDatagram(bytes.data(), bytes.size(), to, nullptr, RecordKind::kPlain, 0, 0, 0);
}

// Sends one in-flight package of the stream to the address its link has now, which follows port
// changes of the peer. Nothing is sent when the link is no longer registered or the stream
// declines to build the package.
void CUdpEndpoint::SendPackage(CUdpPacketSink* link, CReliableUdpStream& stream, size_t index,
                               const char* data) {
    if (!m_open || !link) return;
    auto it = std::find_if(m_links.begin(), m_links.end(),
                           [link](const UdpLinkEntry& e) { return e.sink == link; });
    if (it == m_links.end()) return;
    if (!stream.BuildPackage(it->peerId, index, data, m_packageBuffer)) return;
    // Position and length travel with the record so that the link hears through OnDatagramSent
    // which segment really left.
    const InFlightPackage& p = stream.GetInFlight()[index];
    QueueDatagram(m_packageBuffer.data(), m_packageBuffer.size(), it->address, nullptr,
                  RecordKind::kPackage, it->peerId, p.position, p.length);
}

// --- The send thread ---

void CUdpEndpoint::SendThread() {
    for (;;) {
        // The stop event is first in the array, so index 0 below means stop.
        platform::CEvent* events[] = {&m_sendStop, &m_dataReady};
        const int which = platform::WaitForAnyEvent(events, 2);
        // On stop what is queued still goes out, without the pauses.
        DrainSendQueue();
        if (which == 0) break;
    }
}

// Makes up to kMaxSendRetries + 1 attempts, kSendRetryMs apart. It runs without m_sendLock, so
// other threads can go on queueing while it waits.
bool CUdpEndpoint::SendWithRetries(const SendRecord& record, const sockaddr_in& to) {
    for (uint32_t attempt = 0;; ++attempt) {
        const ssize_t n = m_socket.SendTo(record.data.get(), record.length, to);
        if (n >= 0) return size_t(n) == record.length;
        // Saved at once, because later calls such as the lock or the wait may change errno.
        const int error = errno;
        // Only a full kernel queue is worth waiting for; any other error (an unreachable
        // or invalid destination, a datagram too long) would fail again, so the datagram
        // is dropped and the queue moves on.
        const bool transient =
            error == EAGAIN || error == EWOULDBLOCK || error == ENOBUFS || error == EINTR;
        if (!transient || attempt >= kMaxSendRetries) return false;
        if (error == EAGAIN || error == EWOULDBLOCK) {
            std::lock_guard lock(m_sendLock);
            m_wouldBlock = true;
        }
        // Once stop is set the wait no longer delays. The first failure still gets one more try
        // and the second gives up, so closing is not held up by a full kernel queue.
        if (m_sendStop.Wait(kSendRetryMs) && attempt > 0) return false;
    }
}

// Sends the queue from the front until it is empty. A record stays in m_pending while it is looked
// up and sent, and moves to m_sent under one lock, so IsQuiet finds it in one list or the other at
// every moment.
void CUdpEndpoint::DrainSendQueue() {
    for (;;) {
        const SendRecord* head = nullptr;
        {
            std::lock_guard lock(m_sendLock);
            if (m_pending.empty()) return;
            // Only this thread removes pending records, and appending to a deque leaves
            // its elements in place, so the head can be read without the lock.
            head = &m_pending.front();
        }
        sockaddr_in to = head->destination;
        bool resolveFailed = false;
        if (head->needsLookup) {
            sockaddr_in resolved{};
            // The lookup may block for long; it delays the datagrams behind this one, but not the
            // thread that queued them.
            if (platform::ResolveIpv4(head->hostName, ntohs(to.sin_port), &resolved) == 0)
                to.sin_addr = resolved.sin_addr;
            else
                resolveFailed = true;
        }
        const bool sent = !resolveFailed && SendWithRetries(*head, to);
        // A flat 1024 whatever the real length: UdpSendPause divides by 1024 again to get
        // datagrams per second.
        if (sent) m_sendMeter.Add(1024);
        size_t left = 0;
        bool overLimit = false;
        {
            std::lock_guard lock(m_sendLock);
            SendRecord done = std::move(m_pending.front());
            m_pending.pop_front();
            // The payload is no longer needed, as HandleSentRecord uses just the length, ids and
            // address. Freeing it here keeps m_sent small until the next queue round.
            done.data.reset();
            done.destination = to;  // carries the resolved address back
            done.resolveFailed = resolveFailed;
            done.sent = sent;
            m_sent.push_back(std::move(done));
            left = m_pending.size();
            overLimit = m_overLimit;
        }
        // A datagram that did not go out costs no pause, and after stop there are no pauses at
        // all.
        if (!sent || m_sendStop.Wait(0)) continue;
        // With kMaxPendingForPacing or more still waiting, pacing is skipped and the queue drains
        // as fast as the socket takes it.
        if (left < kMaxPendingForPacing)
            m_pause(UdpSendPause(m_sendMeter.GetRate(), overLimit, left));
    }
}

// --- The receive thread ---

void CUdpEndpoint::ReceiveThread() {
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[kReceiveBufferSize]);
    while (!m_receiveStop) {
        const int ready = m_socket.WaitReadable(-1);
        if (m_receiveStop) break;
        if (ready < 0) {
            // Should not happen on an open socket; do not spin on it.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        if (ready == 0) continue;
        // Raised before the first datagram leaves the socket and lowered after the last is in
        // m_received. IsQuiet checks socket, flag and list in that order, so a datagram on its way
        // between them is still noticed.
        m_receiveBusy = true;
        DrainSocket(buffer.get());
        m_receiveBusy = false;
    }
}

// Empties the socket in one go. ReceiveFrom gives the bytes copied as its result and the
// datagram's real size in full, which is how a datagram larger than the buffer is recognised.
void CUdpEndpoint::DrainSocket(uint8_t* buffer) {
    for (;;) {
        sockaddr_in sender{};
        size_t full = 0;
        const ssize_t n = m_socket.ReceiveFrom(buffer, kReceiveBufferSize, &sender, &full);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // empty (EAGAIN), or an error the next wait reports again
        }
        // Oversize and empty datagrams are taken off the socket and dropped; the drain
        // goes on with the next. Of an oversize one the head is kept, so that a
        // tracker client waiting for it can say why no reply came.
        if (full == 0) continue;
        const bool tooBig = full > kReceiveBufferSize;
        if (tooBig && n < 8) continue;
        // Eight bytes are enough for DispatchTooBigReply, which reads the magic and the id in
        // bytes 4 to 7.
        const size_t kept = tooBig ? 8 : full;
        ReceivedDatagram d;
        d.data.reset(new uint8_t[kept]);
        std::memcpy(d.data.get(), buffer, kept);
        d.length = uint32_t(kept);
        d.sender = sender;
        d.tooBig = tooBig;
        std::lock_guard lock(m_receiveLock);
        // Past the byte limit a datagram is dropped but the loop goes on, so the kernel's buffer
        // is still emptied; a smaller datagram after it may fit.
        if (m_receivedBytes + kept > kMaxReceivedBytes) continue;
        m_receivedBytes += kept;
        m_received.push_back(std::move(d));
    }
}

bool CUdpEndpoint::IsQuiet() const {
    // Read in the order the threads hand a datagram on, so one cannot slip between.
    {
        std::lock_guard lock(m_sendLock);
        // A record stays pending until the send thread is done with it.
        if (!m_pending.empty() || !m_sent.empty()) return false;
    }
    if (m_socket.HasDatagramWaiting()) return false;
    if (m_receiveBusy) return false;
    std::lock_guard lock(m_receiveLock);
    return m_received.empty() && m_heldReplies.empty();
}

// --- The engine thread's work ---

void CUdpEndpoint::OnTimer() {
    const uint32_t now = platform::GetTickCount();
    // The engine tick comes every 100 ms to the millisecond: at 100 ms the
    // queues are due.
    if (now - m_queueTick >= kQueueIntervalMs) {
        m_queueTick = now;
        ProcessQueues();
    }
    // Strictly greater, unlike the queue check: with calls exactly 100 ms apart, 1000 is not
    // enough and the sinks are ticked at 1100.
    if (now - m_timerTick > kTimerIntervalMs) {
        m_timerTick = now;
        TickSinks();
    }
    if (now - m_sweepTick > kSweepIntervalMs) {
        m_sweepTick = now;
        PurgeStaleEntries();
    }
}

// One round, in an order that matters: send reports first, since they fill in the addresses of
// looked-up transactions; then the replies held for want of such an address; then new datagrams;
// and last the links, which can now answer all they received in this round.
void CUdpEndpoint::ProcessQueues() {
    if (!m_open) return;
    std::deque<SendRecord> sent;
    {
        std::lock_guard lock(m_sendLock);
        // Taking the whole list keeps the lock short and leaves it free during the callbacks,
        // which may queue new datagrams and need the same lock.
        sent.swap(m_sent);
    }
    for (const SendRecord& record : sent) HandleSentRecord(record);
    // Asked here and passed on as a flag, so that the send thread never calls the transport
    // services itself.
    const bool overLimit = m_transport.IsOverUploadLimit();
    {
        std::lock_guard lock(m_sendLock);
        m_overLimit = overLimit;
    }

    // Replies held last round, now that their transactions' addresses may be known.
    std::vector<ReceivedDatagram> held;
    // Emptied first, because a reply that still cannot be matched is put back into m_heldReplies
    // while this loop runs.
    held.swap(m_heldReplies);
    for (ReceivedDatagram& d : held) {
        if (!m_open) return;
        DispatchTransactionReply(d.sender, d.data.get(), d.length, d.roundsHeld);
    }

    std::deque<ReceivedDatagram> received;
    {
        std::lock_guard lock(m_receiveLock);
        received.swap(m_received);
        m_receivedBytes = 0;
    }
    for (ReceivedDatagram& d : received) {
        if (!m_open) return;  // a sink closed the endpoint
        if (d.tooBig) {
            DispatchTooBigReply(d.sender, d.data.get(), d.length);
            continue;
        }
        Dispatch(d.sender, d.data.get(), d.length);
        m_transport.CountDownload(d.length);
    }
    // Links answer a round of packages at once (acknowledgements), not on their timer.
    // Under a download limit the first to answer takes the budget's room: each round
    // starts one link further on, so each in turn answers first.
    std::vector<CUdpPacketSink*> sinks;
    for (const UdpLinkEntry& e : m_links)
        if (e.sink) sinks.push_back(e.sink);
    // With 3 sinks and m_roundStart at 4, 4 % 3 = 1 and the second sink goes first. The size test
    // also keeps the remainder from dividing by zero.
    if (sinks.size() > 1) {
        std::rotate(sinks.begin(), sinks.begin() + ptrdiff_t(m_roundStart % sinks.size()),
                    sinks.end());
    }
    ++m_roundStart;
    // The sinks are called from a copy, as a callback may change m_links. Once the version
    // differs, each remaining pointer is looked up again before use, since its sink may be gone.
    const uint64_t version = m_registryVersion;
    for (CUdpPacketSink* sink : sinks) {
        if (!m_open) return;
        if (m_registryVersion != version && !IsRegistered(sink)) continue;
        sink->OnQueueRound();
    }
}

// Brings a send's outcome back to its owner. Bytes are counted as upload just for datagrams that
// were sent; plain records need nothing more.
void CUdpEndpoint::HandleSentRecord(const SendRecord& record) {
    if (record.sent) m_transport.CountUpload(record.length);
    if (record.kind == RecordKind::kTransaction) {
        if (record.resolveFailed) {
            auto it = std::find_if(m_transactions.begin(), m_transactions.end(),
                                   [&](const UdpTransaction& t) { return t.id == record.id; });
            if (it == m_transactions.end() || !it->sink) return;
            CUdpPacketSink* sink = it->sink;
            // Erased before the callback, so that the sink is free to start a new request or
            // unregister from inside it.
            m_transactions.erase(it);
            ++m_registryVersion;
            sink->OnSendFailed();
        } else if (record.sent) {
            NoteTransactionAddress(record.id, record.destination);
        }
        return;
    }
    if (record.kind != RecordKind::kPackage || !record.sent) return;
    for (const UdpLinkEntry& e : m_links) {
        // The host is compared but not the port, because the link's port may have changed since
        // this package was queued.
        if (e.peerId != record.id || !SameHost(e.address, record.destination)) continue;
        if (e.sink) e.sink->OnDatagramSent(record.position, record.segmentLength);
        return;
    }
}

// Tells the sink once where its request went, also when the address was known from the start.
// addressTold prevents a second call, and the loop ends right after the callback because that may
// change m_transactions.
void CUdpEndpoint::NoteTransactionAddress(uint64_t id, const sockaddr_in& address) {
    for (UdpTransaction& t : m_transactions) {
        if (t.id != id || t.addressTold) continue;
        if (!t.addressKnown) {
            t.address = address;
            t.addressKnown = true;
        }
        t.addressTold = true;
        if (t.sink) t.sink->OnTransactionAddress(id, t.address);
        return;
    }
}

// --- Dispatch ---

void CUdpEndpoint::Dispatch(const sockaddr_in& sender, const uint8_t* data, size_t length) {
    if (length < 8) return;
    switch (ReadUInt64BE(data)) {
        case kUdpConnectRequestMagic:
            DispatchConnectRequest(sender, data, length);
            return;
        case kUdpConnectReplyMagic:
            DispatchConnectReply(sender, data, length);
            return;
        case kUdpPackageMagic:
            DispatchPackage(sender, data, length);
            return;
        default:
            break;
    }
    const uint32_t value = ReadUInt32BE(data + 4);
    const int32_t key = m_engine.GetAnnounceKey();
    // A negative key matches nothing; without this test -1 would become 0xFFFFFFFF and swallow a
    // reply with that id.
    if (key >= 0 && value == uint32_t(key)) {
        // A relay notice: a helper tracker passes on another peer's wish to connect.
        if (length < kRelayNoticeMinSize || !m_engine.NeedsUdpTraversal()) return;
        if (!m_relayLimiter.Allow(sender.sin_addr.s_addr, platform::GetTickCount())) return;
        PeerId infoHash{};
        std::memcpy(infoHash.data(), data + 8, kPeerIdSize);
        m_engine.OnRelayNotice(infoHash, sender, data, length);
        return;
    }
    DispatchTransactionReply(sender, data, length, 0);
}

// Answers a 'P' for a running task whose total size agrees too. The reply limiter is asked last,
// so requests refused for other reasons do not use up a source's allowance.
void CUdpEndpoint::DispatchConnectRequest(const sockaddr_in& sender, const uint8_t* data,
                                          size_t length) {
    if (!m_engine.NeedsUdpTraversal() || !m_engine.HasActiveTasks()) return;
    UdpConnectRequest request;
    if (!ParseConnectRequest(data, length, request)) return;
    // A zero id would make our entry look like one of our own requests.
    if (request.transactionId == 0) return;
    uint64_t totalSize = 0;
    if (!m_engine.FindRunningTask(request.infoHash, totalSize) || totalSize != request.totalSize)
        return;
    // A repeated request is ignored: a new attempt comes with a new id.
    for (const UdpLinkEntry& e : m_links)
        if (e.peerId == request.transactionId && SameHost(e.address, sender)) return;
    if (m_links.size() > kMaxLinkEntries) return;
    if (m_transport.IsBlocked(sender.sin_addr.s_addr)) return;
    const uint32_t now = platform::GetTickCount();
    // Answers are bounded per source, so forged senders cannot turn us into a reflector.
    if (!m_replyLimiter.Allow(sender.sin_addr.s_addr, now)) return;
    // No sink yet: a link is created only when a 'Q' echoing ownId comes back from this host,
    // which shows that our answer arrived there.
    UdpLinkEntry entry;
    entry.address = sender;
    entry.ownId = NewUdpSessionId();
    entry.peerId = request.transactionId;
    entry.lastActivity = now;
    entry.infoHash = request.infoHash;
    m_links.push_back(entry);
    ++m_registryVersion;
    SendConnectReply(sender, request.infoHash, entry.ownId, request.transactionId);
}

// Completes the handshake on both sides. Say A sends 'P' with id 5: B picks 9 and answers with
// echoed 5, sender 9. A finds its entry by 5, stores peerId 9 and sends back echoed 9, sender 5. B
// finds its entry by 9; its peerId is already 5, so it makes its link but sends nothing, and the
// exchange ends.
void CUdpEndpoint::DispatchConnectReply(const sockaddr_in& sender, const uint8_t* data,
                                        size_t length) {
    if (!m_engine.NeedsUdpTraversal()) return;
    UdpConnectReply reply;
    if (!ParseConnectReply(data, length, reply)) return;
    if (reply.senderId == 0) return;  // packages to the peer would carry no id
    for (size_t i = 0; i < m_links.size(); ++i) {
        if (m_links[i].ownId != reply.echoedId || !SameHost(m_links[i].address, sender)) continue;
        // A repeated 'Q' must not create a second link for the same entry.
        if (m_links[i].sink) return;
        // Only the task our request (or the peer's request) named.
        if (m_links[i].infoHash != reply.infoHash) return;
        const uint64_t version = m_registryVersion;
        CUdpPacketSink* link = m_transport.CreateUdpLink(*this);
        if (!link) return;
        if (m_registryVersion != version) return;  // the entry may be gone
        // Taken only after CreateUdpLink, which might have changed m_links; the version check
        // above makes sure index i still means the same entry.
        UdpLinkEntry& entry = m_links[i];
        const bool first = entry.peerId == 0;  // this side sent the 'P'
        entry.peerId = reply.senderId;
        entry.sink = link;
        entry.lastActivity = platform::GetTickCount();
        ++m_registryVersion;
        const uint64_t registered = m_registryVersion;
        if (first) {
            SendConnectReply(sender, reply.infoHash, reply.echoedId, reply.senderId);
            m_engine.AttachUdpPeer(link, reply.infoHash, reply.peerId, sender);
        }
        // The other side waits for the handshake like an accepted connection.
        if (m_registryVersion != registered) return;
    }
}

// Finds the link by the id this side chose and the sender's host. Each package also refreshes
// lastActivity.
void CUdpEndpoint::DispatchPackage(const sockaddr_in& sender, const uint8_t* data, size_t length) {
    if (!m_engine.NeedsUdpTraversal() || length < kUdpPackageMinSize) return;
    const uint64_t id = ReadUInt64BE(data + 8);
    auto it = std::find_if(m_links.begin(), m_links.end(), [&](const UdpLinkEntry& e) {
        return e.ownId == id && SameHost(e.address, sender);
    });
    if (it == m_links.end() || !it->sink) return;
    CUdpPacketSink* sink = it->sink;
    it->lastActivity = platform::GetTickCount();
    if (it->address.sin_port != sender.sin_port) {
        // The peer's NAT gave it a new source port; answers follow it.
        it->address.sin_port = sender.sin_port;
        const uint64_t version = m_registryVersion;
        sink->OnPeerPortChanged(ntohs(sender.sin_port));
        // The port callback may have unregistered the sink, in which case the pointer must not be
        // used again.
        if (m_registryVersion != version && !IsRegistered(sink)) return;
    }
    sink->OnDatagram(data, length);
}

// The length must be at least 8, which Dispatch ensures; held replies have passed through it
// before. The search goes on past an unresolved entry, as another with the same id may match.
void CUdpEndpoint::DispatchTransactionReply(const sockaddr_in& sender, const uint8_t* data,
                                            size_t length, uint32_t roundsHeld) {
    const uint64_t id = ReadUInt32BE(data + 4);
    bool unresolved = false;
    for (auto it = m_transactions.begin(); it != m_transactions.end(); ++it) {
        if (it->id != id) continue;
        if (!it->addressKnown) {
            unresolved = true;
            continue;
        }
        // A reply counts only from where the request went.
        if (!SameAddress(it->address, sender)) continue;
        CUdpPacketSink* sink = it->sink;
        // Removed before the callback: a request accepts one reply, and the sink may send its next
        // request from inside OnDatagram.
        m_transactions.erase(it);
        ++m_registryVersion;
        if (sink) sink->OnDatagram(data, length);
        return;
    }
    // The reply overtook the send thread's report of where its request went: it waits for
    // that report a little.
    if (unresolved && roundsHeld < kMaxHeldRounds && m_heldReplies.size() < kMaxHeldReplies) {
        // Needs its own copy, since the caller's datagram is freed when the round ends. A new
        // reply enters with count 0 and is held as 1; each further round adds one until
        // kMaxHeldRounds, after which it is dropped.
        ReceivedDatagram d;
        d.data.reset(new uint8_t[length]);
        std::memcpy(d.data.get(), data, length);
        d.length = uint32_t(length);
        d.sender = sender;
        d.roundsHeld = roundsHeld + 1;
        m_heldReplies.push_back(std::move(d));
    }
}

// Tells the waiting sink that its reply did not fit. Unlike a normal reply this leaves the
// transaction registered, so what happens to the request is up to the sink.
void CUdpEndpoint::DispatchTooBigReply(const sockaddr_in& sender, const uint8_t* data,
                                       size_t length) {
    if (length < 8) return;
    const uint64_t magic = ReadUInt64BE(data);
    if (magic == kUdpConnectRequestMagic || magic == kUdpConnectReplyMagic ||
        magic == kUdpPackageMagic) {
        return;
    }
    const uint64_t id = ReadUInt32BE(data + 4);
    for (const UdpTransaction& t : m_transactions) {
        if (t.id != id || !t.addressKnown || !SameAddress(t.address, sender)) continue;
        if (t.sink) t.sink->OnReplyTooBig();
        return;
    }
}

// --- Sinks and registries ---

bool CUdpEndpoint::IsRegistered(CUdpPacketSink* sink) const {
    for (const UdpLinkEntry& e : m_links)
        if (e.sink == sink) return true;
    for (const UdpTransaction& t : m_transactions)
        if (t.sink == sink) return true;
    return false;
}

// Works on a copy, as timers may change the registries. A sink is listed once per entry, so one
// with two open transactions gets two calls.
void CUdpEndpoint::TickSinks() {
    if (!m_open) return;
    std::vector<CUdpPacketSink*> sinks;
    for (const UdpLinkEntry& e : m_links)
        if (e.sink) sinks.push_back(e.sink);
    for (const UdpTransaction& t : m_transactions)
        if (t.sink) sinks.push_back(t.sink);
    const uint64_t version = m_registryVersion;
    for (CUdpPacketSink* sink : sinks) {
        // A timer may end links or requests; those are not called any more.
        if (m_registryVersion != version && !IsRegistered(sink)) continue;
        sink->OnTimer();
    }
}

void CUdpEndpoint::PurgeStaleEntries() {
    const uint32_t now = platform::GetTickCount();
    const size_t before = m_links.size();
    // Only entries still without a link age out; one with a sink stays until Unregister. The
    // division drops the fraction, so an entry goes once it is at least kStaleEntrySeconds + 1
    // full seconds old.
    std::erase_if(m_links, [now](const UdpLinkEntry& e) {
        return !e.sink && (now - e.lastActivity) / 1000 > kStaleEntrySeconds;
    });
    if (m_links.size() != before) ++m_registryVersion;
    m_replyLimiter.Purge(now);
    m_relayLimiter.Purge(now);
}

// For a sink that has just transactions this returns true but leaves address and port untouched,
// so the caller should set them beforehand. The sink must not be null, as entries awaiting a 'Q'
// hold a null sink and would match.
bool CUdpEndpoint::GetLinkAddress(CUdpPacketSink* sink, std::string& address,
                                  uint16_t& port) const {
    for (const UdpLinkEntry& e : m_links) {
        if (e.sink != sink) continue;
        address = Ipv4ToString(e.address.sin_addr.s_addr);
        port = ntohs(e.address.sin_port);
        return true;
    }
    return std::any_of(m_transactions.begin(), m_transactions.end(),
                       [sink](const UdpTransaction& t) { return t.sink == sink; });
}

bool CUdpEndpoint::GetLinkIds(const CUdpPacketSink* sink, uint64_t& ownId, uint64_t& peerId) const {
    for (const UdpLinkEntry& e : m_links) {
        if (e.sink != sink) continue;
        ownId = e.ownId;
        peerId = e.peerId;
        return true;
    }
    return false;
}

// The registries hold plain pointers, so a sink has to be unregistered before it is destroyed.
// Null is refused because it would match a link entry still waiting for its answer. A link loses
// its one entry, any other sink all its transactions; datagrams already queued still go out, and
// the version change makes running loops check their remaining sinks.
void CUdpEndpoint::Unregister(CUdpPacketSink* sink) {
    if (!sink) return;
    auto it = std::find_if(m_links.begin(), m_links.end(),
                           [sink](const UdpLinkEntry& e) { return e.sink == sink; });
    if (it != m_links.end()) {
        m_links.erase(it);
        ++m_registryVersion;
        return;
    }
    const size_t before = m_transactions.size();
    std::erase_if(m_transactions, [sink](const UdpTransaction& t) { return t.sink == sink; });
    if (m_transactions.size() != before) ++m_registryVersion;
}
