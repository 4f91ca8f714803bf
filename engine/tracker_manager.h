#pragma once
// A task's announce list: ordered tiers of tracker URLs, the head of each the
// one in use, and the announce state the task starts, completes and stops.
//
// This is the list-keeping half. Tiers do not talk to trackers yet: Start
// marks a tier active and succeeds, and a "stopped" is taken as delivered, so
// the task's stop folds its counters. The HTTP and UDP clients, the retry
// table, the backup and helper trackers and the periodic check come with the
// tracker clients.
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

class CBencodeMap;
class CTask;
class CTrackerManager;

struct TrackerUrl {
    std::string url;
    bool usable = false;
    std::string message;
    uint32_t messageTime = 0;
};

class CTrackerTier {
public:
    explicit CTrackerTier(CTrackerManager* owner) : m_owner(owner) {}
    virtual ~CTrackerTier() = default;

    // The URL at i; "" out of range.
    std::string GetUrl(int32_t i) const;
    bool ContainsUrl(const std::string& url) const;
    // False when the tier holds it already.
    bool AddUrl(const std::string& url);
    void RemoveUrl(const std::string& url);
    int32_t CountUsableUrls() const;

    // Sends the request of the current event; false when it cannot go now.
    bool Start();
    void Stop();
    void Reset();
    void SetStatus(const std::string& text);
    const std::string& GetStatus() const { return status; }

    int32_t event = 0;  // 0 none, 1 completed, 2 started, 3 stopped
    int32_t failures = 0;
    bool active = false;
    bool hadOk = false;
    bool addedByRules = false;
    bool hidden = false;
    std::vector<TrackerUrl> urls;
    std::string status;

private:
    CTrackerManager* m_owner;
};

class CTrackerManager {
public:
    explicit CTrackerManager(CTask* task) : m_task(task) {}
    ~CTrackerManager() = default;
    CTrackerManager(const CTrackerManager&) = delete;
    CTrackerManager& operator=(const CTrackerManager&) = delete;

    // --- list editing ---
    // Places one URL: after previousUrl in its tier, else in a tier of its own
    // at the end. False for an empty URL.
    bool AddUrl(const std::string& url, const std::string& previousUrl, bool addedByRules,
                bool hidden);
    bool RemoveUrl(const std::string& url);
    bool ContainsUrl(const std::string& url) const;
    // "announce-list-%d-%d" tiers, then "announce" when no tier holds it.
    void LoadAnnounceList(const CBencodeMap& metainfo, bool clearFirst);
    // "announce" and (with more than one URL) "announce-list" as encoded values.
    void WriteAnnounceList(std::map<std::string, std::string>& dict) const;
    // One line per URL of the tiers shown to the user; later URLs of a tier
    // start with "|".
    std::vector<std::string> GetAnnounceList() const;
    std::string GetAnnounceListText(const std::string& separator) const;
    std::string GetTrackersText() const { return GetAnnounceListText(";"); }
    // Adds the URLs of the other manager's shown tiers.
    void MergeFrom(const CTrackerManager& other);
    void DeleteTiers() { tiers.clear(); }

    // --- announcing ---
    // True when every tier started its request.
    bool Announce(int32_t event);
    void ResetTiers();

    CTask* GetTask() const { return m_task; }
    const std::vector<std::unique_ptr<CTrackerTier>>& GetTiers() const { return tiers; }

    std::string status;
    std::vector<std::unique_ptr<CTrackerTier>> tiers;
    bool started = false;
    time_t lastPeersReply = 0;
    time_t lastOkReply = 0;

private:
    CTrackerTier* FindTier(const std::string& url) const;
    CTrackerTier* AppendTier();

    CTask* m_task;
};
