#pragma once
// What the engine knows about trackers beyond a torrent's own list: the retry
// delays, alias trackers, old-tracker prefixes, the user's backup trackers, a
// regional backup list and the NAT-helper trackers. Loaded from
// "rules/tracker.dat" (scrambled) and "rules/tracker.xml" in the profile
// folder at start-up. Engine thread only.
#include <functional>
#include <set>
#include <string>
#include <vector>

// The list the rules add trackers to and remove them from: a task's tracker
// manager. The rules see no more of it, so they stay below it.
class ITrackerUrlList {
public:
    virtual ~ITrackerUrlList() = default;
    // previousUrl: a URL whose tier the new one joins ("" or one not listed:
    // a tier of its own).
    virtual bool AddUrl(const std::string& url, const std::string& previousUrl,
                        bool addedByRules, bool hidden) = 0;
    virtual bool RemoveUrl(const std::string& url) = 0;
    // The 20-byte info hash of the list's task.
    virtual std::string GetInfoHash() const = 0;
};

struct AliasGroup {
    std::string pattern;         // URL prefix, compared without regard to ASCII case
    std::set<std::string> urls;  // the equivalent trackers, in ascending byte order
};

class CTrackerRules {
public:
    CTrackerRules();

    bool IsOldTracker(const std::string& url) const;
    void AddAliases(ITrackerUrlList& manager, const std::string& url) const;
    void AddBackupTrackers(ITrackerUrlList& manager);
    void AddChinaBackupTrackers(ITrackerUrlList& manager);
    void AddNatHelperTracker(ITrackerUrlList& manager) const;
    void RemoveNatHelperTrackers(ITrackerUrlList& manager) const;

    // Stores the text as BackupTrackers and splits it at every separator
    // character (empty pieces dropped).
    void SetBackupTrackers(const std::string& text, const std::string& separators);
    std::string GetBackupTrackersText(const std::string& separator) const;

    bool LoadTrackerDat();
    bool LoadTrackerXml();
    bool Parse(const std::string& path, bool scrambled);

    // The first NAT-helper reply; runs onHelperConnected once (when unset,
    // posts the tracker notice to the main window).
    void NotifyHelperConnected();

    std::vector<int> retryDelays;
    std::vector<AliasGroup> aliases;
    std::vector<std::string> oldTrackers;
    std::vector<std::string> backupTrackers;
    std::vector<std::string> natHelperTrackers;
    std::vector<std::string> chinaBackupTrackers;
    bool useChinaBackups = false;
    bool helperNoticeSent = false;
    // Posts the engine notice (code 5, parameter 0) to the main window.
    std::function<void()> onHelperConnected;

private:
    bool ParseDocument(const class CXmlDocument& doc);
    void AddShuffled(ITrackerUrlList& manager, std::vector<std::string>& list, bool hidden);
};

// The one instance; created by the engine core (and by tests).
extern CTrackerRules* g_trackerRules;

// The retry delays of a fresh rules object, in seconds.
const std::vector<int>& DefaultRetryDelays();
// Case-insensitive (ASCII) "text begins with prefix".
bool StartsWithNoCase(const std::string& text, const std::string& prefix);
