/*
 * Makes the HTTP and UDP clients through which a tracker tier announces, and the requests that
 * carry a "stopped" after its task is gone. A client owns its request or transport, which in turn
 * holds a plain pointer back to the client, set once both exist. UDP announces go through the
 * shared endpoint while it is open, otherwise through a socket of the transport's own; replies
 * from both reach the same client. Stop requests have no client and show through IsFinished when
 * they can be dropped.
 */
#include "engine/tracker_client_factory.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <string>

#include "core/encoding.h"
#include "core/string_utils.h"
#include "engine/http_tracker_client.h"
#include "engine/udp_tracker_client.h"
#include "net/http_request.h"
#include "net/layered_socket.h"
#include "net/udp_endpoint.h"
#include "net/udp_packet_sink.h"
#include "peer/peer_address.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "platform/random.h"

namespace {

// Failures of the answer itself; the others are of the connection and worth
// another try later.
bool IsPermanentHttpError(const std::string& text) {
    // The whole text is compared, so a message worded differently where it is raised would count
    // as a connection failure and be tried again.
    static const char* const kPermanent[] = {
        CHttpRequest::kGzipError,    CHttpRequest::kTooManyRedirects,
        CHttpRequest::kTooLarge,     CHttpRequest::kDecodedTooLarge,
        "bad chunked body",          "not an HTTP response",
        "response header too large",
    };
    for (const char* p : kPermanent) {
        if (text == p) return true;
    }
    return false;
}

// One tier's announce GET.
class CHttpAnnounceRequest : public CHttpRequest, public IHttpAnnounceSender {
public:
    // Until this is called the callbacks find no client and report nothing.
    void SetClient(CHttpTrackerClient* client) { m_client = client; }

    // The class name in the call matters: a plain Start would find this override again and recurse
    // without end. The same holds for IsBusy and CloseConnections below.
    void Start(const std::string& url, const std::string& tag, int priority) override {
        CHttpRequest::Start(url, tag, priority);
    }
    bool IsBusy() const override { return CHttpRequest::IsBusy(); }
    void CloseConnections() override { CHttpRequest::CloseConnections(); }

    void OnConnectFailed(int error) override {
        if (m_client) m_client->OnConnectFailed(error);
    }
    void OnResponse(const std::string& body) override {
        if (m_client) m_client->OnResponse(GetStatus(), body);
    }
    // The base handles the closing first, so the test sees the sockets that remain. With two
    // connections open, the first closing reports nothing and the second ends the request.
    void OnConnectionClosed(CHttpHeaderSocket* socket) override {
        CHttpRequest::OnConnectionClosed(socket);
        if (m_client && GetSockets().empty()) m_client->OnRequestEnded();
    }
    // The client hears of the new location before the base goes on to follow it.
    void OnRedirect(const std::string& location) override {
        if (m_client) m_client->OnRedirect(location);
        CHttpRequest::OnRedirect(location);
    }
    void OnUrlError(const std::string& url) override {
        if (m_client) m_client->OnUrlError(url);
    }
    void OnHeaderTooLarge(const std::string& header) override {
        if (m_client) m_client->OnHeaderTooLarge(header);
        CHttpRequest::CloseConnections();
    }
    void OnBadHeader(const std::string& line) override {
        if (m_client) m_client->OnBadHeader(line);
    }
    // Sorts failures for the client: a fault of the answer goes to OnError, anything else to
    // OnTransportError.
    void OnError(const std::string& text) override {
        if (!m_client) return;
        if (IsPermanentHttpError(text)) {
            m_client->OnError(std::string(), text);
        } else {
            m_client->OnTransportError(text);
        }
    }

private:
    CHttpTrackerClient* m_client = nullptr;
};

// A "stopped" that outlives its task; the answer is not read.
class CStopAnnounceRequest : public CHttpRequest, public IStopAnnounceRequest {
public:
    bool Send(const std::string& url) override {
        // Monotonic time, so setting the system clock neither shortens nor stretches the request's
        // lifetime.
        m_sentAt = platform::MonotonicSeconds();
        m_sent = StartDirect(url, std::string()) != nullptr;
        return m_sent;
    }
    // Nothing under way (never sent, answered, failed), or given up.
    bool IsFinished() const override {
        return !m_sent || GetSockets().empty() ||
               platform::MonotonicSeconds() - m_sentAt > kStopRequestLifetimeSeconds;
    }
    // Redirects are not followed: the connection manager may be gone.
    void OnRedirect(const std::string&) override {}

private:
    bool m_sent = false;
    int64_t m_sentAt = 0;  // monotonic seconds
};

// A UDP tracker's "stopped" that outlives its task: connect, then the
// prepared announce with the fresh connection id; a few tries, then it ends.
class CUdpStopRequest : public CLayeredSocket, public IStopAnnounceRequest {
public:
    // The timer's ticks count the tries: at about 3, 6 and 9 seconds OnRetry may send again, and
    // the fourth tick at about 12 seconds ends the request.
    static constexpr uint32_t kRetryMs = 3000;
    static constexpr int kTries = 4;

    explicit CUdpStopRequest(std::string announce) : m_announce(std::move(announce)) {}
    // The timer's callback holds a plain pointer to this object, so it must be stopped before the
    // object goes.
    ~CUdpStopRequest() override { StopTimer(); }

    using CLayeredSocket::Send;

    bool Send(const std::string& url) override {
        std::string scheme, host, path;
        int port = 0;
        SplitUrl(url, scheme, host, port, path);
        // The announce needs 16 bytes because SendAnnounce writes into bytes 0 to 7 and 12 to 15.
        // The socket is created last, once the other tests have passed.
        if (host.empty() || port <= 0 || port > 65535 || m_announce.size() < 16 ||
            !Create(0, SOCK_DGRAM)) {
            return Finish();
        }
        // True means connected at once. EWOULDBLOCK means the name is still being looked up and
        // OnConnect will follow; any other error ends the request.
        if (Connect(host, unsigned(port))) {
            OnConnected();
        } else if (errno != EWOULDBLOCK) {
            return Finish();
        }
        if (platform::CEventLoop* loop = platform::MainLoop()) {
            m_timer = loop->StartTimer(kRetryMs, [this] { OnRetry(); });
        }
        return true;
    }
    bool IsFinished() const override { return m_done; }

    void OnConnect(int error) override {
        if (error != 0) {
            Finish();
        } else {
            OnConnected();
        }
    }
    void OnReceive(int error) override {
        if (error != 0) return;
        uint8_t buffer[CUdpEndpoint::kReceiveBufferSize];
        const int n = Receive(buffer, sizeof buffer);
        // Eight bytes hold the action and the transaction id; a failed receive gives less and is
        // dropped here too. The id must be that of the latest datagram sent, so a late reply to an
        // earlier try is ignored.
        if (n < 8 || ReadUInt32BE(buffer + 4) != m_transactionId) return;
        const uint32_t action = ReadUInt32BE(buffer);
        // A connect reply carries the connection id in bytes 8 to 15. One shorter than 16 bytes is
        // ignored and the retry timer sends the connect again.
        if (action == kUdpConnect && n >= 16) {
            m_connectionId = ReadUInt64BE(buffer + 8);
            SendAnnounce();
        } else if (action == kUdpAnnounce || action == kUdpAnnounceWide || action == kUdpError) {
            // The reply's content does not matter: an announce answer or an error, even one sent
            // to the connect, ends the request.
            Finish();
        }
    }

private:
    // Returns false so that Send can end and report failure in one statement; other callers ignore
    // the result.
    bool Finish() {
        m_done = true;
        StopTimer();
        Close();
        return false;
    }
    void StopTimer() {
        if (m_timer == 0) return;
        if (platform::CEventLoop* loop = platform::MainLoop()) loop->StopTimer(m_timer);
        m_timer = 0;
    }
    // Lets the first connect through alone, so a repeated report does not send a second connect
    // request.
    void OnConnected() {
        if (m_connected) return;
        m_connected = true;
        SendConnect();
    }
    // Zero is the value before anything was sent, so it is not used as an id.
    void NewTransactionId() {
        do {
            m_transactionId = platform::SecureRandomUInt32();
        } while (m_transactionId == 0);
    }
    void SendConnect() {
        NewTransactionId();
        const std::string d = BuildUdpConnect(m_transactionId);
        CLayeredSocket::Send(d.data(), int(d.size()));
    }
    // Fills a copy, so m_announce stays as prepared for the next try. The connection id goes into
    // bytes 0 to 7 and the new transaction id into 12 to 15; the action between them is kept.
    void SendAnnounce() {
        NewTransactionId();
        std::string d = m_announce;
        WriteUInt64BE(d.data(), m_connectionId);
        const std::string id = UInt32ToBEString(m_transactionId);
        d.replace(12, 4, id);
        CLayeredSocket::Send(d.data(), int(d.size()));
    }
    // Resends the step that is still unanswered: the announce once a connection id is known,
    // otherwise the connect. While the name is being looked up a tick sends nothing but still uses
    // up a try.
    void OnRetry() {
        if (++m_tries >= kTries) {
            Finish();
        } else if (m_connected) {
            if (m_connectionId != 0) {
                SendAnnounce();
            } else {
                SendConnect();
            }
        }
    }

    std::string m_announce;
    uint32_t m_transactionId = 0;
    // Zero until a connect reply arrives; OnRetry decides by it what to send.
    uint64_t m_connectionId = 0;
    bool m_connected = false;
    bool m_done = false;
    int m_tries = 0;
    platform::TimerId m_timer = 0;
};

class CUdpTrackerTransport;

// The client's own datagram socket while the endpoint is closed: connected to
// the tracker, so the kernel takes replies from it alone.
class COwnTrackerSocket : public CLayeredSocket {
public:
    explicit COwnTrackerSocket(CUdpTrackerTransport& owner) : m_owner(owner) {}

    // Compares the host as written, not the address it resolves to. A closed socket matches
    // nothing, so the next Send opens a new one.
    bool IsFor(const std::string& host, uint16_t port) const {
        return HasHandle() && m_host == host && m_port == port;
    }
    void Open(const std::string& host, uint16_t port);
    void Queue(const std::string& datagram);
    // Also drops datagrams that still wait, as they were meant for the connection being closed.
    void Shut() {
        Close();
        m_connected = false;
        m_pending.clear();
    }
    void OnConnect(int error) override;
    void OnReceive(int error) override;

private:
    void Flush();

    CUdpTrackerTransport& m_owner;
    std::string m_host;
    uint16_t m_port = 0;
    bool m_connected = false;
    // Datagrams waiting for the connection, or for room in the socket, oldest first.
    std::deque<std::string> m_pending;
};

class CUdpTrackerTransport : public IUdpTrackerTransport, public CUdpPacketSink {
public:
    // The function is called anew for each use, so an endpoint that opens or closes between two
    // requests is noticed.
    explicit CUdpTrackerTransport(std::function<CUdpEndpoint*()> endpoint)
        : m_endpoint(std::move(endpoint)), m_own(*this) {}
    ~CUdpTrackerTransport() override { Leave(); }

    void SetClient(CUdpTrackerClient* client) { m_client = client; }

    void Send(const std::string& host, uint16_t port, uint32_t transactionId,
              const std::string& datagram) override {
        uint32_t ip = 0;
        // A dotted host gives the tracker's address right away; a name's address is noted later,
        // by OnTransactionAddress or the own socket's OnConnect.
        if (ParseIpv4(host, ip)) NoteTracker(ip, port);
        if (CUdpEndpoint* endpoint = OpenEndpoint()) {
            // The endpoint takes over, so the own socket is closed and a late reply on it can no
            // longer reach the client.
            m_own.Shut();
            // Only the latest request may be answered.
            if (transactionId != 0) endpoint->Unregister(this);
            // Registers this transport as the receiver for the transaction, which is why older
            // registrations are removed first. With a transaction id of zero they stay.
            endpoint->SendTo(this, host, port, transactionId, datagram.data(), datagram.size());
            return;
        }
        // A connected socket for the same host and port is kept, which saves another name lookup.
        if (!m_own.IsFor(host, port)) m_own.Open(host, port);
        m_own.Queue(datagram);
    }
    void Leave() override {
        if (CUdpEndpoint* endpoint = OpenEndpoint()) endpoint->Unregister(this);
        m_own.Shut();
    }
    // Goes through the endpoint or not at all: the own socket is tied to the tracker and cannot
    // send to a peer. A hash that is not 20 bytes long is dropped, since exactly 20 are copied.
    void SendConnectRequest(uint32_t ip, uint16_t port, const std::string& infoHash,
                            int64_t size) override {
        CUdpEndpoint* endpoint = OpenEndpoint();
        if (!endpoint || infoHash.size() != 20) return;
        PeerId hash{};
        std::memcpy(hash.data(), infoHash.data(), 20);
        endpoint->SendConnectRequest(Ipv4ToString(ip), port, hash, uint64_t(size));
    }
    // False until an address has been noted, so the zero start values match nothing.
    bool IsTrackerAddress(uint32_t ip, uint16_t port) const override {
        return m_trackerKnown && ip == m_trackerIp && port == m_trackerPort;
    }

    // From the endpoint.
    void OnDatagram(const uint8_t* data, size_t length) override {
        if (m_client) m_client->OnDatagram(data, length);
    }
    void OnSendFailed() override {
        if (m_client) m_client->OnSendFailed();
    }
    void OnReplyTooBig() override {
        if (m_client) m_client->OnReplyTooBig();
    }
    void OnTransactionAddress(uint64_t, const sockaddr_in& address) override {
        // The address stays in network order as the socket gives it, while the port is turned into
        // host order; IsTrackerAddress compares both as stored.
        NoteTracker(address.sin_addr.s_addr, ntohs(address.sin_port));
    }

    // From the own socket.
    CUdpTrackerClient* GetClient() const { return m_client; }
    void NoteTracker(uint32_t ip, uint16_t port) {
        m_trackerIp = ip;
        m_trackerPort = port;
        m_trackerKnown = true;
    }

private:
    // No function, no endpoint and a closed endpoint all give null, so callers have one case to
    // handle.
    CUdpEndpoint* OpenEndpoint() const {
        CUdpEndpoint* endpoint = m_endpoint ? m_endpoint() : nullptr;
        return endpoint && endpoint->IsOpen() ? endpoint : nullptr;
    }

    std::function<CUdpEndpoint*()> m_endpoint;
    // Not owned: the client owns this transport.
    CUdpTrackerClient* m_client = nullptr;
    COwnTrackerSocket m_own;
    uint32_t m_trackerIp = 0;
    uint16_t m_trackerPort = 0;
    bool m_trackerKnown = false;
};

// Host and port are kept even when creating the socket fails; IsFor also asks for a handle, so a
// failed open is not taken for a usable socket.
void COwnTrackerSocket::Open(const std::string& host, uint16_t port) {
    Shut();
    m_host = host;
    m_port = port;
    if (!Create(0, SOCK_DGRAM)) return;
    // A dotted address connects at once; a name is looked up first.
    if (Connect(host, port)) {
        m_connected = true;
    } else if (errno != EWOULDBLOCK) {
        Close();
    }
}

void COwnTrackerSocket::Queue(const std::string& datagram) {
    // Without a socket the tier's retry timer sends the next request.
    if (!HasHandle()) return;
    // Before the connection stands the datagram waits here, and OnConnect sends it.
    m_pending.push_back(datagram);
    if (m_connected) Flush();
}

void COwnTrackerSocket::Flush() {
    while (!m_pending.empty()) {
        const std::string& d = m_pending.front();
        // A full socket keeps the datagram at the front for the next Flush; any other failure
        // drops it. With three waiting, if the first goes out and the second would block, two
        // remain in order.
        if (CLayeredSocket::Send(d.data(), int(d.size())) < 0 && errno == EWOULDBLOCK) return;
        m_pending.pop_front();
    }
}

void COwnTrackerSocket::OnConnect(int error) {
    if (error != 0) {
        // Closed before the client is told, so a request the client makes from that call starts on
        // a new socket instead of this one.
        Shut();
        if (CUdpTrackerClient* client = m_owner.GetClient()) client->OnSendFailed();
        return;
    }
    m_connected = true;
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    // For a tracker given by name this is where its resolved address becomes known to
    // IsTrackerAddress.
    if (GetPeerName(reinterpret_cast<sockaddr*>(&peer), &length)) {
        m_owner.NoteTracker(peer.sin_addr.s_addr, ntohs(peer.sin_port));
    }
    Flush();
}

void COwnTrackerSocket::OnReceive(int error) {
    if (error != 0) return;
    uint8_t buffer[CUdpEndpoint::kReceiveBufferSize];
    // MSG_TRUNC gives the datagram's real length: one that fills the buffer
    // exactly is whole, as on the shared endpoint; only a longer one was cut.
    const int n = Receive(buffer, sizeof buffer, MSG_TRUNC);
    // Covers a failed receive as well as an empty datagram.
    if (n <= 0) return;
    CUdpTrackerClient* client = m_owner.GetClient();
    if (!client) return;
    // The client learns that the reply was too long but does not get the cut bytes.
    if (size_t(n) > sizeof buffer) {
        client->OnReplyTooBig();
        return;
    }
    client->OnDatagram(buffer, size_t(n));
}

}  // namespace

CTrackerClientFactory::CTrackerClientFactory(std::function<CUdpEndpoint*()> endpoint)
    : m_endpoint(std::move(endpoint)) {}

std::unique_ptr<IHttpTrackerClient> CTrackerClientFactory::CreateHttpClient(CTrackerTier& tier) {
    auto sender = std::make_unique<CHttpAnnounceRequest>();
    // Taken before the move: the object stays where it is while the client becomes its owner, so
    // the pointer still serves for SetClient.
    CHttpAnnounceRequest* request = sender.get();
    auto client = std::make_unique<CHttpTrackerClient>(tier, std::move(sender));
    request->SetClient(client.get());
    return client;
}

std::unique_ptr<IUdpTrackerClient> CTrackerClientFactory::CreateUdpClient(CTrackerTier& tier) {
    auto transport = std::make_unique<CUdpTrackerTransport>(m_endpoint);
    CUdpTrackerTransport* raw = transport.get();
    auto client = std::make_unique<CUdpTrackerClient>(tier, std::move(transport));
    // The transport gets its client after construction because the client's constructor needs the
    // finished transport.
    raw->SetClient(client.get());
    return client;
}

std::unique_ptr<IStopAnnounceRequest> CTrackerClientFactory::NewStopRequest() {
    return std::make_unique<CStopAnnounceRequest>();
}

// The announce comes prepared except for its connection and transaction ids; whatever stands in
// those bytes is overwritten before sending.
std::unique_ptr<IStopAnnounceRequest> CTrackerClientFactory::NewUdpStopRequest(
    const std::string& announce) {
    return std::make_unique<CUdpStopRequest>(announce);
}
