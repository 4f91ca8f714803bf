#pragma once
// The single owner of the engine's TCP connections: the listen socket,
// every peer link and HTTP socket, the paced connect queues, the send order
// of the links that want to write, the rate budgets within the global
// limits, the engine's total meters and the minute sweep of idle sockets.
// Engine thread only; the engine tick calls OnTimer every 100 ms.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/rate_meter.h"
#include "core/shown_rate_meter.h"
#include "platform/random.h"

class CEngineSocket;
class CStreamLink;
class CListenSocket;
class CIpFilter;
class CHttpHeaderSocket;

// What the transport needs of the layers above it (peers, tasks, the slot
// auto-tuner). The engine provides the real one; tests a small fake.
class INetEngineServices {
public:
    virtual ~INetEngineServices() = default;
    // A new peer link (the peer layer takes it from its pool).
    virtual CStreamLink* NewPeerLink() = 0;
    // The task manager holds at least one task.
    virtual bool HasTasks() = 0;
    // The slot auto-tuner's kept upload slots.
    virtual int GetUploadSlotsKept() = 0;
};

// Single-shot timers on the engine thread; the engine loop's by default, a
// test's own (stepped with its fake clock) in tests.
class INetTimers {
public:
    virtual ~INetTimers() = default;
    // The timer's id; 0 when none could be set.
    virtual uint64_t StartSingleShot(uint32_t delayMs, std::function<void()> fire) = 0;
    virtual void Cancel(uint64_t id) = 0;
};

class CConnectionManager {
public:
    explicit CConnectionManager(INetEngineServices* services, INetTimers* timers = nullptr);
    virtual ~CConnectionManager();
    CConnectionManager(const CConnectionManager&) = delete;
    CConnectionManager& operator=(const CConnectionManager&) = delete;

    void OnTimer();

    // Owned from here on; deleted by PruneIdle or the destructor.
    CStreamLink* CreatePeerLink();
    // Defined with the HTTP socket class; it creates one and adopts it.
    CHttpHeaderSocket* CreateHttpSocket();
    void AdoptHttpSocket(CEngineSocket* socket);
    // Deletes a link that never carried a connection (a failed or refused
    // accept) at once instead of at the next sweep.
    void DestroyPeerLink(CStreamLink* link);

    bool StartListening();
    void StopListening();
    uint16_t GetListenPort() const { return m_listenPort; }
    CListenSocket* GetListenSocket() const { return m_listenSocket.get(); }

    void QueueConnect(CEngineSocket* socket, const std::string& host, unsigned port, int priority);
    void RemoveFromConnectQueues(CEngineSocket* socket);
    void AddConnectedLink(CStreamLink* link);
    void RemoveLink(CStreamLink* link);
    void RequestWrite(CStreamLink* link);
    void AddUploadWaiter(CStreamLink* link);
    void AddReadBlocked(CStreamLink* link);

    void Schedule();
    // Every 100 ms run: links parked by the global limits go on while the
    // budget has room.
    void WakeParked();
    void OnSecond();
    void PruneIdle();

    // The global limits as budgets (CRateBudget): false while
    // GlobalMaxUploadRate (GlobalMaxDownloadRate) is set and the bytes of the
    // recent past have used it up.
    bool UploadBudgetAllows();
    bool DownloadBudgetAllows();
    // Under a download limit, the bytes of reliable-UDP segments that may be
    // acknowledged for the first time now: what both the download budget and the
    // pace of first acknowledgements hold (0 when either is spent); with none, no bound.
    int64_t AcknowledgementRoom();
    // Bytes of segments acknowledged for the first time.
    void SpendAcknowledged(int64_t n) { m_acknowledgeBudget.Spend(n); }
    // A link holds first acknowledgements for want of room. A timer set for the
    // moment both budgets have room again lets the waiting links send them then:
    // waiting for the next datagram or the next 100 ms run instead left the
    // budgets full at their cap on a busy machine, and what they would have
    // gained beyond it was lost to the limit.
    void WaitForAcknowledgementRoom(CStreamLink* link);
    // The most a receive call may take now: under a download limit, what
    // the budget holds (at least a small read), so one read of a fast
    // link does not take seconds of the limit and starve the others.
    uint32_t LimitReadSize(uint32_t room);
    // Every byte the engine sends or receives is counted here.
    void CountUpload(int32_t n);
    void CountDownload(int32_t n);

    // Incoming connections that have not shown a peer handshake yet are
    // capped and timed out, so idle connections cannot use up descriptors.
    bool CanAcceptIncoming() const;
    void AddIncomingLink(CStreamLink* link);
    void NoteAcceptFailure(int error);

    bool HasTasks();
    int GetUploadSlotsKept();
    void SetIpFilter(CIpFilter* filter) { m_ipFilter = filter; }
    CIpFilter* GetIpFilter() const { return m_ipFilter; }
    // Opens the UDP endpoint on a port (its owner installs this).
    void SetUdpOpener(std::function<void(unsigned)> open) { m_openUdp = std::move(open); }
    void SeedRandom(uint64_t seed) { m_random.Seed(seed); }

    const std::vector<CStreamLink*>& GetPeerLinks() const { return m_peerLinks; }
    const std::vector<CStreamLink*>& GetConnectedLinks() const { return m_connectedLinks; }
    size_t GetQueuedConnectCount() const;
    size_t GetPendingIncomingCount() const { return m_pendingIncoming.size(); }

    // One entry of the send order, with what Schedule derives from it.
    struct SendEntry {
        CStreamLink* link;
        int32_t rank;         // the rank stored when the link asked to write
        int32_t currentRank;  // the link's rank now
        int64_t downloadRate;
        int64_t value = 0;
        int64_t weight = 0;
    };
    // Sorts by stored rank and fills each entry's value and weight.
    static void ComputeSendWeights(std::vector<SendEntry>& entries, int64_t managerDownloadRate);

    static constexpr size_t kMaxPendingIncoming = 256;
    static constexpr int64_t kMinLimitedRead = 4096;
    // Random listen ports tried when ListenPort is 0 and the first is taken.
    static constexpr int kListenPortChoices = 10;
    static constexpr uint32_t kIncomingHandshakeTimeoutMs = 30000;

    uint32_t m_lastShortRun;
    uint32_t m_lastSecondRun;
    uint32_t m_lastMinuteRun;
    uint32_t m_lastConnectStart;
    int32_t m_connectingCount = 0;
    CShortRateMeter m_downloadMeter;
    CShortRateMeter m_uploadMeter;
    // The same bytes, for the title and the tray.
    CShownRateMeter m_shownDownloadMeter;
    CShownRateMeter m_shownUploadMeter;
    int32_t m_recentUploadPeak = 0;
    bool m_peakSettled = false;
    int32_t m_peakTime = 0;

private:
    struct ConnectEntry {
        CEngineSocket* socket;
        std::string host;
        unsigned port;
    };
    struct PendingIncoming {
        CStreamLink* link;
        uint32_t acceptTick;
    };
    void ConnectPacing();
    void SendOrder();
    void SweepIncoming();
    void Forget(CStreamLink* link);
    void OnAcknowledgementRoom();
    std::vector<ConnectEntry>& QueueFor(int priority);

    INetEngineServices* m_services;
    INetTimers* m_timers;
    CIpFilter* m_ipFilter = nullptr;
    platform::CRandom m_random;
    std::vector<CStreamLink*> m_peerLinks;
    std::vector<CEngineSocket*> m_httpSockets;
    std::vector<CStreamLink*> m_connectedLinks;
    std::vector<std::pair<CStreamLink*, int32_t>> m_writeSchedule;
    std::vector<CStreamLink*> m_uploadWaiters;
    std::vector<CStreamLink*> m_acknowledgementWaiters;
    uint64_t m_acknowledgementTimer = 0;
    std::vector<CStreamLink*> m_readBlocked;
    std::vector<ConnectEntry> m_queueLow, m_queueNormal, m_queueHigh;
    std::deque<PendingIncoming> m_pendingIncoming;
    CRateBudget m_uploadBudget, m_downloadBudget, m_acknowledgeBudget;
    uint16_t m_listenPort = 0;
    std::unique_ptr<CListenSocket> m_listenSocket;
    std::function<void(unsigned)> m_openUdp;
    uint32_t m_lastAcceptFailureLog = 0;
    bool m_acceptFailureLogged = false;
};

// The one manager, while it exists; null otherwise.
CConnectionManager* GetConnectionManager();
