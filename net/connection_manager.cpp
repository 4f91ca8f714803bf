/*
 * Paces outgoing connects, shares sending among the peer links, applies the global rate limits,
 * and owns the peer links and HTTP sockets. OnTimer drives it: ten times a second it wakes parked
 * links, starts at most one connect and lets waiting links write; once a second it updates the
 * upload peak and sweeps incoming links; once a minute it drops idle sockets. Links short of
 * budget wait in lists that are swapped out before being walked, because a woken link may put
 * itself back. The lists hold raw pointers, so a link must go through Forget before it is deleted.
 */
#include "net/connection_manager.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "core/settings.h"
#include "net/listen_socket.h"
#include "net/net_config.h"
#include "net/stream_link.h"
#include "platform/clock.h"
#include "platform/event_loop.h"

namespace {

CConnectionManager* g_connectionManager = nullptr;

template <class T>
void EraseValue(std::vector<T*>& v, T* p) {
    v.erase(std::remove(v.begin(), v.end(), p), v.end());
}

template <class T>
void AppendOnce(std::vector<T*>& v, T* p) {
    if (std::find(v.begin(), v.end(), p) == v.end()) v.push_back(p);
}

// The engine loop's timers.
class CLoopTimers final : public INetTimers {
public:
    // Returns 0 when there is no loop, the value m_acknowledgementTimer uses for no timer running.
    uint64_t StartSingleShot(uint32_t delayMs, std::function<void()> fire) override {
        platform::CEventLoop* loop = platform::MainLoop();
        return loop ? loop->SetSingleShot(delayMs, std::move(fire)) : 0;
    }
    void Cancel(uint64_t id) override {
        if (platform::CEventLoop* loop = platform::MainLoop()) loop->StopTimer(id);
    }
};

CLoopTimers g_loopTimers;

}  // namespace

CConnectionManager* GetConnectionManager() {
    return g_connectionManager;
}

CConnectionManager::CConnectionManager(INetEngineServices* services, INetTimers* timers)
    : m_services(services), m_timers(timers ? timers : &g_loopTimers), m_random(platform::Rand32()) {
    uint32_t now = platform::GetTickCount();
    m_lastShortRun = m_lastSecondRun = m_lastMinuteRun = now;
    // Connect starts are spread out from one another; the first one of a new
    // manager (a task's announce, at start-up) need not wait a whole interval.
    m_lastConnectStart = now - uint32_t(SettingInt<Setting::SocketStartIntervalMs>()) - 1;
    m_downloadMeter.SetScale(true);
    m_uploadMeter.SetScale(true);
    m_recentUploadPeak = SettingInt<Setting::RecentUploadRatePeak>();
    m_peakTime = SettingInt<Setting::RecentUploadRatePeakTime>();
    g_connectionManager = this;
    m_listenSocket = std::make_unique<CListenSocket>();
}

CConnectionManager::~CConnectionManager() {
    // The timer's callback captures this, so it must not fire after the manager is gone.
    if (m_acknowledgementTimer != 0) m_timers->Cancel(m_acknowledgementTimer);
    StopListening();
    // Walks a copy, so changes to the list during Disconnect cannot upset the loop.
    for (CStreamLink* link : std::vector<CStreamLink*>(m_peerLinks)) {
        link->Disconnect(0);
        Forget(link);
        delete link;
    }
    m_peerLinks.clear();
    for (CEngineSocket* s : std::vector<CEngineSocket*>(m_httpSockets)) {
        s->Disconnect(0);
        RemoveFromConnectQueues(s);
        delete s;
    }
    m_httpSockets.clear();
    m_listenSocket.reset();
    StoreSettingInt<Setting::RecentUploadRatePeak>(m_recentUploadPeak);
    StoreSettingInt<Setting::RecentUploadRatePeakTime>(m_peakTime);
    // Cleared last, so code that runs while links and sockets close can still find the manager.
    g_connectionManager = nullptr;
}

void CConnectionManager::OnTimer() {
    uint32_t now = platform::GetTickCount();
    // The tick comes every 100 ms, to the millisecond here: a run due at
    // 100 ms waits for no further tick.
    if (now - m_lastShortRun >= 100) {
        m_lastShortRun = now;
        // Comes before Schedule because it can add upload waiters to the write schedule, which
        // SendOrder then serves in the same tick.
        WakeParked();
        Schedule();
    }
    // Strictly more than 1000: with ticks exactly 100 ms apart, the run comes at 1100 ms and not
    // at 1000.
    if (now - m_lastSecondRun > 1000) {
        m_lastSecondRun = now;
        OnSecond();
    }
    if (now - m_lastMinuteRun > 60000) {
        m_lastMinuteRun = now;
        PruneIdle();
    }
}

bool CConnectionManager::HasTasks() {
    return m_services && m_services->HasTasks();
}

int CConnectionManager::GetUploadSlotsKept() {
    return m_services ? m_services->GetUploadSlotsKept() : 0;
}

// --- sockets -----------------------------------------------------------------

CStreamLink* CConnectionManager::CreatePeerLink() {
    // The manager owns the link it returns; callers must expect null when there are no engine
    // services or none could be made.
    if (!m_services) return nullptr;
    CStreamLink* link = m_services->NewPeerLink();
    if (link) m_peerLinks.push_back(link);
    return link;
}

void CConnectionManager::AdoptHttpSocket(CEngineSocket* socket) {
    // Ownership passes to the manager, which deletes the socket when it has been idle too long or
    // at shutdown.
    if (socket) m_httpSockets.push_back(socket);
}

void CConnectionManager::Forget(CStreamLink* link) {
    // Whatever a derived Disconnect did, no list may keep the pointer.
    RemoveLink(link);
    RemoveFromConnectQueues(link);
    for (auto it = m_pendingIncoming.begin(); it != m_pendingIncoming.end();) {
        if (it->link == link)
            it = m_pendingIncoming.erase(it);
        else
            ++it;
    }
}

// A pointer not in m_peerLinks is ignored without being dereferenced, so destroying a link a
// second time does nothing. The link leaves the list before CloseSocket, so a nested call for it
// returns at once.
void CConnectionManager::DestroyPeerLink(CStreamLink* link) {
    auto it = std::find(m_peerLinks.begin(), m_peerLinks.end(), link);
    if (it == m_peerLinks.end()) return;
    m_peerLinks.erase(it);
    if (link->HasHandle() || link->m_connected || link->m_connecting || link->m_queued)
        link->CloseSocket();
    Forget(link);
    delete link;
}

// --- listening ---------------------------------------------------------------

bool CConnectionManager::StartListening() {
    // True here means that nothing failed, not that a port is open. The UDP part below is skipped
    // as well.
    if (SettingInt<Setting::EnableListeningTCP>() == 0) {
        StopListening();
        return true;
    }
    StopListening();
    int port = SettingInt<Setting::ListenPort>();
    bool ok = false;
    if (port == 0) {
        // A port of our own choosing that another program holds is no reason
        // to stay unreachable: choose again a few times, and keep the one that
        // worked (else the last one tried).
        for (int i = 0; i < kListenPortChoices && !ok; ++i) {
            // Gives a port from 7000 to 27766.
            port = 7000 + netcfg::Rand15() % 20767;
            ok = m_listenSocket->Listen(unsigned(port));
        }
        // Stored even when every try failed, so the next call takes the fixed-port branch with
        // this number.
        StoreSettingInt<Setting::ListenPort>(port);
        SaveSettingsNow();
    } else {
        ok = m_listenSocket->Listen(unsigned(port));
    }
    if (ok) {
        // Non-zero is what marks listening as on; StopListening does nothing while it is 0.
        m_listenPort = uint16_t(port);
        netcfg::Log(port ? "Start Listening at TCP Port:" + std::to_string(port)
                         : std::string("Stop Listening."));
    } else {
        m_listenPort = 0;
    }
    int udpMode = SettingInt<Setting::EnableListeningUDP>();
    if (udpMode == 0 || udpMode == 1) {
        int udpPort = SettingInt<Setting::ListenPortUDP>();
        // A UDP port of 0 follows the TCP port, the one just chosen if that was random.
        if (udpPort == 0) udpPort = port;
        netcfg::Log("Start Listening at UDP Port:" + std::to_string(udpPort));
        if (m_openUdp) m_openUdp(unsigned(udpPort));
    }
    return ok;
}

void CConnectionManager::StopListening() {
    if (m_listenPort == 0) return;
    netcfg::Log("Stop Listening at Port:" + std::to_string(m_listenPort));
    if (m_listenSocket->IsListening()) m_listenSocket->Listen(0);
    m_listenPort = 0;
}

bool CConnectionManager::CanAcceptIncoming() const {
    return m_pendingIncoming.size() < kMaxPendingIncoming;
}

void CConnectionManager::AddIncomingLink(CStreamLink* link) {
    // The tick starts the handshake time-out that SweepIncoming enforces.
    m_pendingIncoming.push_back({link, platform::GetTickCount()});
}

void CConnectionManager::NoteAcceptFailure(int error) {
    // The loop rests the listen socket after EMFILE; say so once a minute.
    uint32_t now = platform::GetTickCount();
    // The flag lets the very first failure through whatever the tick value is.
    if (m_acceptFailureLogged && now - m_lastAcceptFailureLog < 60000) return;
    m_acceptFailureLogged = true;
    m_lastAcceptFailureLog = now;
    netcfg::Log(std::string("Accepting a connection failed: ") + std::strerror(error));
}

void CConnectionManager::SweepIncoming() {
    uint32_t now = platform::GetTickCount();
    // Collected first and destroyed after the loop, because DestroyPeerLink also erases from
    // m_pendingIncoming and would invalidate the iterator.
    std::vector<CStreamLink*> expired;
    for (auto it = m_pendingIncoming.begin(); it != m_pendingIncoming.end();) {
        CStreamLink* link = it->link;
        // Such a link only leaves this list and is not deleted; it stays in m_peerLinks, where
        // PruneIdle deals with it.
        if (!link->m_connected || link->IsHandshakeReceived()) {
            it = m_pendingIncoming.erase(it);
        } else if (now - it->acceptTick >= kIncomingHandshakeTimeoutMs) {
            expired.push_back(link);
            it = m_pendingIncoming.erase(it);
        } else {
            ++it;
        }
    }
    for (CStreamLink* link : expired) {
        link->Disconnect(0);
        DestroyPeerLink(link);
    }
}

// --- connect queues and link lists ---------------------------------------------

std::vector<CConnectionManager::ConnectEntry>& CConnectionManager::QueueFor(int priority) {
    return priority < 0 ? m_queueLow : priority > 0 ? m_queueHigh : m_queueNormal;
}

void CConnectionManager::QueueConnect(CEngineSocket* socket, const std::string& host, unsigned port,
                                      int priority) {
    // The entry holds a raw pointer, so a socket must be taken out with RemoveFromConnectQueues
    // before it is deleted.
    QueueFor(priority).push_back({socket, host, port});
}

void CConnectionManager::RemoveFromConnectQueues(CEngineSocket* socket) {
    for (auto* q : {&m_queueLow, &m_queueNormal, &m_queueHigh}) {
        auto it = std::find_if(q->begin(), q->end(),
                               [socket](const ConnectEntry& e) { return e.socket == socket; });
        // At most one entry per queue is removed, so a socket must not be queued twice at the same
        // priority.
        if (it != q->end()) q->erase(it);
    }
}

size_t CConnectionManager::GetQueuedConnectCount() const {
    return m_queueLow.size() + m_queueNormal.size() + m_queueHigh.size();
}

void CConnectionManager::AddConnectedLink(CStreamLink* link) {
    m_connectedLinks.push_back(link);
}

void CConnectionManager::RemoveLink(CStreamLink* link) {
    EraseValue(m_connectedLinks, link);
    m_writeSchedule.erase(std::remove_if(m_writeSchedule.begin(), m_writeSchedule.end(),
                                         [link](const auto& e) { return e.first == link; }),
                          m_writeSchedule.end());
    EraseValue(m_uploadWaiters, link);
    EraseValue(m_readBlocked, link);
    EraseValue(m_acknowledgementWaiters, link);
}

void CConnectionManager::RequestWrite(CStreamLink* link) {
    // One entry per link. The rank from the first request is kept and orders the links in
    // SendOrder, while the rank at that later moment sets the bonus.
    for (const auto& e : m_writeSchedule)
        if (e.first == link) return;
    m_writeSchedule.emplace_back(link, link->GetUploadRank());
}

void CConnectionManager::AddUploadWaiter(CStreamLink* link) {
    AppendOnce(m_uploadWaiters, link);
}

void CConnectionManager::AddReadBlocked(CStreamLink* link) {
    AppendOnce(m_readBlocked, link);
}

// --- scheduling ----------------------------------------------------------------

void CConnectionManager::Schedule() {
    ConnectPacing();
    SendOrder();
}

void CConnectionManager::ConnectPacing() {
    uint32_t now = platform::GetTickCount();
    // The interval must be exceeded, not just reached, which is why the constructor sets the last
    // start back by the interval plus 1.
    if (now - m_lastConnectStart <= uint32_t(SettingInt<Setting::SocketStartIntervalMs>())) return;
    int maxAttempts = SettingInt<Setting::MaxTcpConnectionAttempts>();
    // A setting of 0 means no limit on simultaneous attempts.
    if (maxAttempts != 0 && m_connectingCount >= maxAttempts) return;
    // A lower queue gets a turn only when those above it are empty. Within a queue the entry is
    // drawn at random, not oldest first.
    for (auto* q : {&m_queueHigh, &m_queueNormal, &m_queueLow}) {
        if (q->empty()) continue;
        size_t i = m_random.Below(uint32_t(q->size()));
        // Moved out and erased before connecting, so the entry stays valid whatever ConnectNow
        // does to the queues.
        ConnectEntry e = std::move((*q)[i]);
        q->erase(q->begin() + std::ptrdiff_t(i));
        m_lastConnectStart = now;
        e.socket->ConnectNow(e.host, e.port);
        return;
    }
}

void CConnectionManager::ComputeSendWeights(std::vector<SendEntry>& entries,
                                            int64_t managerDownloadRate) {
    // Example: ranks 1 and 2 at 51200 and 10240 bytes/s, manager rate 102400. Then c is 2, a is
    // 100 * 5 + 1 = 501 and range is 40 + 1 = 41. The first link gets 40 * 501 / 41 = 488 plus a
    // bonus of 60, the second 0 plus 30, so the weights are 548 and 30.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const SendEntry& a, const SendEntry& b) { return a.rank < b.rank; });
    int64_t c = 0;
    for (const auto& e : entries)
        if (e.rank < 1000) c = std::max<int64_t>(c, e.rank);
    // A running minimum in rank order: a link's value cannot exceed that of any better-ranked
    // link. Rates of 10 and then 50 both become 10.
    int64_t v = INT32_MAX;
    for (auto& e : entries) {
        v = std::min(v, e.downloadRate);
        e.value = v;
    }
    // front and back below need at least one entry.
    if (entries.empty()) return;
    const int64_t hi = entries.front().value, lo = entries.back().value;
    const int64_t a = (managerDownloadRate / 1024) * 5 + 1;
    // The 1 added prevents a division by zero when all values are equal; the one in a keeps the
    // scale above zero at low download rates.
    const int64_t range = (hi - lo) / 1024 + 1;
    for (auto& e : entries) {
        int64_t h = ((e.value - lo) / 1024) * a / range;
        int64_t k = e.currentRank;
        // Ranks of 1000 and above were left out of c, so they get the flat 30. The best current
        // ranks get the most, and no bonus is below 30, so even the slowest link has a chance in
        // the draw.
        int64_t bonus = k <= c ? 30 * (c - k + 1) : 30;
        e.weight = std::min<int64_t>(h + bonus, INT32_MAX);
    }
}

void CConnectionManager::SendOrder() {
    if (m_writeSchedule.empty()) return;
    // Links that ask to write while this runs wait for the next run.
    std::vector<std::pair<CStreamLink*, int32_t>> work;
    work.swap(m_writeSchedule);
    std::vector<SendEntry> entries;
    entries.reserve(work.size());
    for (const auto& [link, rank] : work)
        entries.push_back({link, rank, link->GetUploadRank(), link->GetDownloadRate()});
    ComputeSendWeights(entries, m_downloadMeter.GetRate());
    uint64_t total = 0;
    for (const auto& e : entries) total += uint64_t(e.weight);
    // A weighted draw without replacement: every link gets one PumpSend per run, and the weights
    // decide only who is likely to go first.
    while (!entries.empty()) {
        // x runs from 0 to total inclusive. With weights 548 and 30 it has 579 values: 0 to 548
        // pick the first link, 549 to 578 the second.
        uint64_t x = m_random.Next64() % (total + 1);
        uint64_t t = 0;
        size_t chosen = entries.size() - 1;
        for (size_t i = 0; i < entries.size(); ++i) {
            if (x <= t + uint64_t(entries[i].weight)) {
                chosen = i;
                break;
            }
            t += uint64_t(entries[i].weight);
        }
        CStreamLink* link = entries[chosen].link;
        // Keeps total equal to the sum of the weights still in the draw.
        total -= uint64_t(entries[chosen].weight);
        entries.erase(entries.begin() + std::ptrdiff_t(chosen));
        // RemoveLink does not reach this local list, so no link still in it may be deleted while
        // PumpSend runs; ending a link by Disconnect is all that is allowed.
        link->PumpSend(true);
    }
}

// --- budgets -------------------------------------------------------------------

bool CConnectionManager::UploadBudgetAllows() {
    return m_uploadBudget.Allows(SettingInt<Setting::GlobalMaxUploadRate>());
}

bool CConnectionManager::DownloadBudgetAllows() {
    return m_downloadBudget.Allows(SettingInt<Setting::GlobalMaxDownloadRate>());
}

int64_t CConnectionManager::AcknowledgementRoom() {
    const int64_t limit = SettingInt<Setting::GlobalMaxDownloadRate>();
    if (limit == 0) return INT64_MAX;
    // Both are asked, so both refill.
    const bool download = m_downloadBudget.Allows(limit);
    const bool pace = m_acknowledgeBudget.Allows(limit);
    if (!download || !pace) return 0;
    // An acknowledgement needs room in both budgets, so the smaller one decides.
    return std::min(m_downloadBudget.GetTokens(), m_acknowledgeBudget.GetTokens());
}

void CConnectionManager::WaitForAcknowledgementRoom(CStreamLink* link) {
    AppendOnce(m_acknowledgementWaiters, link);
    // One timer serves all waiters.
    if (m_acknowledgementTimer != 0) return;
    // AcknowledgementRoom has just brought both budgets up to now.
    const int64_t limit = SettingInt<Setting::GlobalMaxDownloadRate>();
    // The longer of the two waits, since both budgets must have room. It is raised to at least 1
    // ms when the timer is set.
    const uint32_t wait = std::max(m_downloadBudget.GetMsUntilRoom(limit),
                                   m_acknowledgeBudget.GetMsUntilRoom(limit));
    m_acknowledgementTimer =
        m_timers->StartSingleShot(std::max<uint32_t>(wait, 1), [this] { OnAcknowledgementRoom(); });
}

void CConnectionManager::OnAcknowledgementRoom() {
    // Cleared first: a link that falls short again during the loop calls
    // WaitForAcknowledgementRoom, which sets no timer while this is non-zero.
    m_acknowledgementTimer = 0;
    std::vector<CStreamLink*> waiters;
    waiters.swap(m_acknowledgementWaiters);
    // The first to send takes the room: each time one further on goes first.
    if (waiters.size() > 1) std::rotate(waiters.begin(), waiters.begin() + 1, waiters.end());
    // A link that ends leaves the list (RemoveLink); one still short of room
    // asks again, which sets the next timer.
    for (CStreamLink* link : waiters) link->FlushHeldAcknowledgements();
}

uint32_t CConnectionManager::LimitReadSize(uint32_t room) {
    if (SettingInt<Setting::GlobalMaxDownloadRate>() == 0) return room;
    // The floor keeps reads from shrinking to nothing when few tokens are left, so a read may
    // overshoot the budget. The result never exceeds room.
    const int64_t allowed = std::max<int64_t>(m_downloadBudget.GetTokens(), kMinLimitedRead);
    return uint32_t(std::min<int64_t>(room, allowed));
}

void CConnectionManager::CountUpload(int32_t n) {
    m_uploadMeter.Add(n);
    m_shownUploadMeter.Add(n);
    // Spent after the bytes have moved; the budget is checked beforehand through
    // UploadBudgetAllows.
    m_uploadBudget.Spend(n);
}

void CConnectionManager::CountDownload(int32_t n) {
    // This meter's rate also sets the scale of the send weights in SendOrder.
    m_downloadMeter.Add(n);
    m_shownDownloadMeter.Add(n);
    m_downloadBudget.Spend(n);
}

void CConnectionManager::WakeParked() {
    // Parked links go on as soon as the budget has room again, not at the
    // next second: a link woken once a second spends at most the budget's
    // quarter second of the limit per wake.
    if (!m_readBlocked.empty() && DownloadBudgetAllows()) {
        std::vector<CStreamLink*> blocked;
        blocked.swap(m_readBlocked);
        // The links park again in the order they are woken: starting each
        // wake one further on lets each in turn have the budget first.
        if (blocked.size() > 1) std::rotate(blocked.begin(), blocked.begin() + 1, blocked.end());
        // Links end only by Disconnect here (deleted at the sweep), and an
        // ended link's OnReceive does nothing.
        for (CStreamLink* link : blocked) link->OnReceive(0);
    }
    if (!m_uploadWaiters.empty() && UploadBudgetAllows()) {
        std::vector<CStreamLink*> waiters;
        waiters.swap(m_uploadWaiters);
        for (CStreamLink* link : waiters) {
            if (!link->CanSendPieceData()) {
                // A link that still may not send keeps waiting. The others leave the list, and
                // only those connected, unblocked and with something pending are scheduled to
                // write.
                AppendOnce(m_uploadWaiters, link);
                continue;
            }
            if (link->m_connected && !link->IsBlocked() && link->IsPending()) RequestWrite(link);
        }
    }
}

// --- every second and every minute ---------------------------------------------------

void CConnectionManager::OnSecond() {
    uint32_t tick = platform::GetTickCount();
    // Time spent waiting for a connect slot must not count as idle, or PruneIdle would delete
    // sockets that never had their turn.
    for (auto* q : {&m_queueLow, &m_queueNormal, &m_queueHigh})
        for (auto& e : *q) e.socket->m_lastReceiveTick = tick;

    // Monotonic: a step of the wall clock neither ends nor prolongs a peak.
    int32_t now = int32_t(platform::MonotonicSeconds());
    // A peak is dropped after 18001 s, just over five hours, and counts as settled once it has
    // stood for more than 1800 s, half an hour.
    if (now - m_peakTime >= 18001) {
        m_peakSettled = false;
        m_recentUploadPeak = 0;
    } else if (now - m_peakTime > 1800) {
        m_peakSettled = true;
    }
    int64_t upRate = m_uploadMeter.GetRate();
    if (upRate > m_recentUploadPeak) {
        m_recentUploadPeak = int32_t(std::min<int64_t>(upRate, INT32_MAX));
        m_peakTime = now;
    }

    for (CStreamLink* link : m_connectedLinks) link->GrowBuffersWithRate();

    // Comes after the walk over m_connectedLinks, because it deletes links and that changes the
    // list.
    SweepIncoming();
}

void CConnectionManager::PruneIdle() {
    uint32_t now = platform::GetTickCount();
    // A copy, since the loop erases from m_peerLinks.
    for (CStreamLink* link : std::vector<CStreamLink*>(m_peerLinks)) {
        uint32_t idle = now - link->m_lastReceiveTick;
        bool expired;
        // Three limits: 30 s for links not in TCP mode, 240 s after a handshake, and 300 s for TCP
        // links still without one. The middle test uses whole seconds, so 240999 ms is kept and
        // 241000 ms expires.
        if (!link->IsTcpMode())
            expired = idle > 30000;
        else if (link->IsHandshakeReceived())
            expired = idle / 1000 > 240;
        else
            expired = idle > 300000;
        if (!expired) continue;
        link->Disconnect(0);
        EraseValue(m_peerLinks, link);
        // After Disconnect, so that anything the closing link put back on a list is removed before
        // the delete.
        Forget(link);
        delete link;
    }
    for (CEngineSocket* s : std::vector<CEngineSocket*>(m_httpSockets)) {
        if (now - s->m_lastReceiveTick <= 300000) continue;
        s->Disconnect(0);
        EraseValue(m_httpSockets, s);
        // A socket may still be waiting to connect; its queue entry would otherwise point to freed
        // memory.
        RemoveFromConnectQueues(s);
        delete s;
    }
}
