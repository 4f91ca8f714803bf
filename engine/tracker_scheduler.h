#pragma once
// Drives every active tracker manager every 4000 ms, holds the announce key,
// re-announces after a LAN address change and turns the "stopped" announces
// left over by deleted tasks into fire-and-forget requests that the exit waits
// for. Engine thread only.
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// What the scheduler drives: a task's tracker manager while it has announces
// to make. The scheduler sees no more of it, so it stays below it.
class IScheduledTrackers {
public:
    virtual ~IScheduledTrackers() = default;
    // The periodic check of every tier.
    virtual void Check() = 0;
    // Every tier announces again now; one that cannot start keeps the event
    // it still has to send.
    virtual void Reannounce() = 0;
};

// One fire-and-forget "stopped" request; the reply is not read.
class IStopAnnounceRequest {
public:
    virtual ~IStopAnnounceRequest() = default;
    // False when nothing could be sent (the URL does not split).
    virtual bool Send(const std::string& url) = 0;
    // Its last connection has closed.
    virtual bool IsFinished() const = 0;
};

class CTrackerScheduler {
public:
    // Makes the stop requests; without one, pending URLs are dropped.
    using StopRequestFactory = std::function<std::unique_ptr<IStopAnnounceRequest>()>;
    // Makes a UDP stop request around its prepared announce datagram.
    using UdpStopRequestFactory =
        std::function<std::unique_ptr<IStopAnnounceRequest>(const std::string& announce)>;

    CTrackerScheduler();
    ~CTrackerScheduler();
    CTrackerScheduler(const CTrackerScheduler&) = delete;
    CTrackerScheduler& operator=(const CTrackerScheduler&) = delete;

    void Tick();
    void AddActive(IScheduledTrackers* manager);
    void RemoveActive(IScheduledTrackers* manager);
    bool IsActive(const IScheduledTrackers* manager) const;
    void LoadKey();
    void ReannounceAll();
    int GetAnnounceKey() const { return announceKey; }

    static void SetStopRequestFactory(StopRequestFactory factory);
    static void SetUdpStopRequestFactory(UdpStopRequestFactory factory);
    static void QueueStopUrl(const std::string& url);
    // A UDP tracker's "stopped": the announce datagram, to be sent after a
    // fresh connect.
    static void QueueStopDatagram(const std::string& url, const std::string& announce);
    static void FlushStopUrls();
    // Runs pump (one round of the event loop, at most the given milliseconds)
    // until every stop request has finished or 120 s have passed, then deletes
    // what remains.
    static void WaitForStopAnnounces(const std::function<void(int timeoutMs)>& pump);
    // Stop requests still running (finished ones are dropped first), or URLs
    // not yet sent.
    static bool HasStopAnnouncesUnderWay();
    // Deletes every stop request and pending URL.
    static void DropStopRequests();
    static size_t PendingStopUrlCount();
    static size_t StopRequestCount();

    uint32_t lastTick = 0;
    std::vector<IScheduledTrackers*> active;
    int64_t lastReannounceAll = 0;  // monotonic seconds
    int announceKey = 0;
};

// A new announce key, 0 .. 32767, from the cryptographic source.
int NewAnnounceKey();
