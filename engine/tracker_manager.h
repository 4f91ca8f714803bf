#pragma once
// A task's announce list as tiers of tracker URLs, and the policy of when each
// tier talks to its tracker: events, retries on the delay table, URL rotation,
// re-announce intervals and the trackers the rules add. The wire work is done
// by the HTTP and UDP clients a tier creates on demand. Engine thread only.
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/fault_log.h"
#include "engine/tracker_host.h"
#include "engine/tracker_rules.h"
#include "engine/tracker_scheduler.h"

class CBencodeMap;
class CTrackerManager;
class CTrackerTier;

// One announce URL of a tier.
struct TrackerUrl {
    std::string url;
    bool usable = false;
    std::string message;  // last status text while this URL was the head
    time_t messageTime = 0;  // wall clock: shown as the time of day
};

// The HTTP side of a tier (announces over CHttpRequest).
class IHttpTrackerClient {
public:
    virtual ~IHttpTrackerClient() = default;
    // A connection is still connecting or waits in a connect queue.
    virtual bool IsBusy() const = 0;
    virtual void StartAnnounce() = 0;
    virtual void CloseConnections() = 0;
    // A request went out and no outcome has come yet.
    virtual bool IsOutstanding() const { return false; }
    // Gives the outstanding request up as unanswered: a transient failure.
    virtual void OnTimedOut() {}
};

// The UDP side of a tier.
class IUdpTrackerClient {
public:
    virtual ~IUdpTrackerClient() = default;
    virtual void StartUdp(bool keepAlive) = 0;
    virtual bool IsKeepAliveDue() const = 0;
    // Leaves the UDP endpoint, or closes the client's own socket.
    virtual void Leave() = 0;
    virtual void SendRelayRequest(uint32_t ipv4, uint16_t udpPort) = 0;
    virtual void OnRelayNotice(const uint8_t* data, size_t length) = 0;
    // The address (network order) and port are those of this client's tracker.
    virtual bool IsTrackerAddress(uint32_t ip, uint16_t port) const {
        (void)ip;
        (void)port;
        return false;
    }
};

// Makes a tier's clients; the engine core holds the real one.
class ITrackerClientFactory {
public:
    virtual ~ITrackerClientFactory() = default;
    virtual std::unique_ptr<IHttpTrackerClient> CreateHttpClient(CTrackerTier& tier) = 0;
    virtual std::unique_ptr<IUdpTrackerClient> CreateUdpClient(CTrackerTier& tier) = 0;
};

// Announce events, as the UDP tracker protocol numbers them; the HTTP client
// spells them as "event=" words, and the tiers remember the one still to send.
enum TrackerEvent : int32_t {
    kEventNone = 0,
    kEventCompleted = 1,
    kEventStarted = 2,
    kEventStopped = 3
};

// "udp:" (any case) followed by at least one more character.
bool IsUdpUrl(const std::string& url);
// A tier's status after a good announce reply: "Tracker returned 1 peer",
// "Tracker returned 20 peers".
std::string TrackerPeersStatus(size_t peers);
// Tracker text fit for display: control characters become spaces and the text
// is cut to maxLength bytes (with "..." appended when cut).
std::string SanitizeTrackerText(const std::string& text, size_t maxLength = 512);

class CTrackerTier {
public:
    // An HTTP announce without an outcome after this long counts as unanswered
    // when the tier's next request is due.
    static constexpr int64_t kHttpAnswerTimeout = 15;

    explicit CTrackerTier(CTrackerManager& owner);
    virtual ~CTrackerTier();
    CTrackerTier(const CTrackerTier&) = delete;
    CTrackerTier& operator=(const CTrackerTier&) = delete;

    std::string GetUrl(size_t i) const;
    bool ContainsUrl(const std::string& url) const;
    bool AddUrl(const std::string& url);
    bool RemoveUrl(const std::string& url);
    int CountUsableUrls() const;

    bool Start();
    void Check();
    void Stop();
    void Reset();
    void Rotate();
    int ScheduleRetry(int interval);
    void OnFailure();
    void OnUrlFailed();
    void SetStatus(const std::string& text);
    const std::string& GetStatus() const { return status; }
    int GetSecondsToNextAnnounce() const;

    CTrackerManager& GetOwner() const { return m_owner; }
    IUdpTrackerClient* GetUdpClient() const { return m_udp.get(); }

    TrackerEvent event = kEventNone;
    int failures = 0;
    int badReplies = 0;
    bool active = false;
    bool hadOk = false;
    bool addedByRules = false;
    bool hidden = false;
    bool rotatePending = false;
    // Monotonic seconds (platform::MonotonicSeconds); 0 = never.
    int64_t lastRequest = 0;
    int64_t nextAnnounce = 0;
    int64_t lastOk = 0;
    // The tracker's "min interval" of its last good reply; regular announces
    // never come sooner.
    int minInterval = 0;
    std::vector<TrackerUrl> urls;
    std::string status;

private:
    void CloseClients();

    CTrackerManager& m_owner;
    std::unique_ptr<IHttpTrackerClient> m_http;
    std::unique_ptr<IUdpTrackerClient> m_udp;
};

class CTrackerManager : public ITrackerUrlList, public IScheduledTrackers {
public:
    explicit CTrackerManager(ITrackerTaskHost& task);
    ~CTrackerManager() override;
    CTrackerManager(const CTrackerManager&) = delete;
    CTrackerManager& operator=(const CTrackerManager&) = delete;

    // List editing.
    bool AddUrl(const std::string& url, const std::string& previousUrl, bool addedByRules,
                bool hidden) override;
    bool RemoveUrl(const std::string& url) override;
    bool ContainsUrl(const std::string& url) const;
    void LoadAnnounceList(const CBencodeMap& metainfo, bool clearFirst);
    // Sets "announce" and "announce-list" (already bencoded values).
    void WriteAnnounceList(std::map<std::string, std::string>& dict) const;
    void GetAnnounceList(std::vector<std::string>& lines) const;
    std::string GetAnnounceListText(const std::string& separator) const;
    std::string GetTrackersText() const { return GetAnnounceListText(";"); }
    void SetAnnounceList(const std::vector<std::string>& lines);
    void SetAnnounceListText(const std::string& text, const std::string& separators);
    void MergeFrom(const CTrackerManager& other);
    // True when every listed URL is an old tracker: the task bans peer exchange.
    bool ApplyOldTrackerRules();

    // Announcing.
    bool Announce(TrackerEvent event);
    void ResetTiers();
    void Check() override;
    // The re-announce of every task after a LAN address change: each tier
    // starts again.
    void Reannounce() override;
    void AddPeers(const std::vector<std::string>& btpUrls);
    int ReannounceInterval(int interval);
    int GetNumWant() const;
    // The byte counts a request of the given event reports. A "stopped"
    // reports the session as it was when the stop was announced: the task
    // folds its session counts right after, and the request may be built
    // again later (a retry, a UDP announce after its connect, the hand-over
    // when the tier goes).
    int64_t GetReportedUpload(TrackerEvent event) const;
    int64_t GetReportedDownload(TrackerEvent event) const;
    void SendRelayRequest(uint32_t ipv4, uint16_t udpPort);
    // A relay notice from the network: only the tiers whose tracker sent it.
    void OnRelayPacketFrom(const uint8_t* data, size_t length, uint32_t ip, uint16_t port);
    void DeleteTiers();

    ITrackerTaskHost& GetTask() const { return m_task; }
    // The engine's tracker parts, asked of the task each time.
    TrackerServices GetServices() const { return m_task.GetTrackerServices(); }
    std::string GetInfoHash() const override;
    const std::vector<std::unique_ptr<CTrackerTier>>& GetTiers() const { return m_tiers; }

    // Answers refused whole, told in the log once when they start and once
    // when a good answer follows (per task, whichever of its trackers).
    enum ReplyFault { kRedirectLoop, kReplyTooLarge, kReplyUnpacksTooLarge };
    void BeginReplyFault(ReplyFault fault, const std::string& url);
    void EndReplyFaults(const std::string& url);

    std::string status;
    bool started = false;
    bool backupAdded = false;
    bool natHelperAdded = false;
    // Monotonic seconds; 0 = no such reply yet.
    int64_t lastPeersReply = 0;
    int64_t lastOkReply = 0;

private:
    int64_t m_stoppedUpload = 0;
    int64_t m_stoppedDownload = 0;

    CFaultLog m_replyFaults;
    CTrackerTier* FindTier(const std::string& url) const;
    CTrackerTier* AppendTier(const std::string& url);
    void AddAliasTrackers(CTrackerRules& rules);
    // Off the scheduler's list, if on it.
    void LeaveScheduler();
    // The URLs of the tiers the user sees (neither added by rules nor hidden).
    std::vector<std::string> ListedUrls() const;

    ITrackerTaskHost& m_task;
    std::vector<std::unique_ptr<CTrackerTier>> m_tiers;
    // On the scheduler's list: a manager never announced never asks for it.
    bool m_scheduled = false;
};
