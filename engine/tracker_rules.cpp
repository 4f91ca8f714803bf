/*
 * Keeps the tracker lists that go beyond a torrent's own and feeds them into a task's list through
 * ITrackerUrlList. A loader first takes the backup trackers from the settings, then Parse reads a
 * rules file, descrambling it if asked, and ParseDocument files its sections into the member
 * lists. The Add methods later read those lists and call AddUrl, where the previousUrl argument
 * decides whether URLs share a tier. Loading adds to most lists instead of replacing them, so the
 * order and number of loads matter.
 */
#include "engine/tracker_rules.h"

#include <algorithm>

#include "core/crypto_helpers.h"
#include "core/engine_log.h"
#include "core/engine_notice.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/string_utils.h"
#include "core/xml_document.h"
#include "platform/random.h"

CTrackerRules* g_trackerRules = nullptr;

namespace {


std::string ElementText(XmlNode node) {
    std::string text;
    XmlGetText(node, text);
    return text;
}

}  // namespace

// Delays in seconds, rising from 10 to 600 over 25 entries. The constructor copies the table, so
// changing one object's retryDelays leaves this one as it is.
const std::vector<int>& DefaultRetryDelays() {
    static const std::vector<int> table = {10,  10,  20,  20,  30,  30,  40,  40,  40,
                                           60,  60,  90,  110, 120, 130, 140, 150, 300,
                                           300, 300, 300, 300, 300, 300, 600};
    return table;
}

// The length test comes first, so a text shorter than the prefix never matches. An empty prefix
// matches every text, which is why ParseDocument drops empty patterns.
bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() &&
           ToLowerAscii(std::string_view(text).substr(0, prefix.size())) == ToLowerAscii(prefix);
}

CTrackerRules::CTrackerRules() {
    if (retryDelays.empty()) retryDelays = DefaultRetryDelays();
    // No helper is built in: the setting's (one a line) until the rules
    // file names others.
    natHelperTrackers = SplitAtAny(SettingString<Setting::UDPNatHelperTrackers>(), " \t\r\n;,", false);
}

bool CTrackerRules::IsOldTracker(const std::string& url) const {
    for (const std::string& prefix : oldTrackers) {
        if (StartsWithNoCase(url, prefix)) return true;
    }
    return false;
}

// Only the first group whose pattern fits is used, so the order of the groups in the rules decides
// between overlapping prefixes. Passing url as the previous URL asks for the aliases to join its
// tier, and they are not marked as added by rules.
void CTrackerRules::AddAliases(ITrackerUrlList& manager, const std::string& url) const {
    for (const AliasGroup& group : aliases) {
        if (!StartsWithNoCase(url, group.pattern)) continue;
        for (const std::string& alias : group.urls) manager.AddUrl(alias, url, false, false);
        return;
    }
}

// Chains the URLs into one tier by naming each one's predecessor. A list shuffled to C, A, B gives
// AddUrl(C, ""), AddUrl(A, C) and AddUrl(B, A), so only C asks for a tier of its own. The shuffle
// reorders the member list itself, which GetBackupTrackersText then shows.
void CTrackerRules::AddShuffled(ITrackerUrlList& manager, std::vector<std::string>& list,
                                bool hidden) {
    platform::CRandom random(platform::Rand32());
    std::shuffle(list.begin(), list.end(), random);
    std::string previous;
    for (const std::string& url : list) {
        manager.AddUrl(url, previous, true, hidden);
        previous = url;
    }
}

void CTrackerRules::AddBackupTrackers(ITrackerUrlList& manager) {
    AddShuffled(manager, backupTrackers, false);
}

void CTrackerRules::AddChinaBackupTrackers(ITrackerUrlList& manager) {
    if (useChinaBackups) AddShuffled(manager, chinaBackupTrackers, true);
}

void CTrackerRules::AddNatHelperTracker(ITrackerUrlList& manager) const {
    if (natHelperTrackers.empty()) {
        AppendEngineLog("No NAT helper announce: no helper tracker is set (UDPNatHelperTrackers)");
        return;
    }
    const std::string hash = manager.GetInfoHash();
    // Sign-extended first byte: every peer of a torrent picks the same helper.
    const uint32_t first =
        hash.empty()
            ? 0
            : static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(hash[0])));
    // With three helpers, a first byte of 0x80 extends to 4294967168, and the remainder 2 picks
    // the last one. An empty hash picks the first.
    const std::string& url = natHelperTrackers[first % natHelperTrackers.size()];
    // Naming the URL as its own predecessor gives a helper not yet listed a tier of its own.
    manager.AddUrl(url, url, true, true);
}

// Tries every helper, not just the one the hash picks, so it also works when the list has changed
// order or size since the tracker was added.
void CTrackerRules::RemoveNatHelperTrackers(ITrackerUrlList& manager) const {
    for (const std::string& url : natHelperTrackers) manager.RemoveUrl(url);
}

void CTrackerRules::SetBackupTrackers(const std::string& text, const std::string& separators) {
    if (g_settings) g_settings->SetString(Setting::BackupTrackers, text);
    backupTrackers = SplitAtAny(text, separators);
}

std::string CTrackerRules::GetBackupTrackersText(const std::string& separator) const {
    std::string text;
    for (size_t i = 0; i < backupTrackers.size(); ++i) {
        if (i) text += separator;
        text += backupTrackers[i];
    }
    return text;
}

// The backup trackers are set before the file is read, so they are in place even when this returns
// false.
bool CTrackerRules::LoadTrackerDat() {
    if (g_settings) SetBackupTrackers(SettingString<Setting::BackupTrackers>(), ";\r\n");
    return Parse(JoinPath(GetProgramDirectory(), "rules/tracker.dat"), true);
}

bool CTrackerRules::LoadTrackerXml() {
    if (g_settings) SetBackupTrackers(SettingString<Setting::BackupTrackers>(), ";\r\n");
    return Parse(JoinPath(GetProgramDirectory(), "rules/tracker.xml"), false);
}

// False means the file is absent, unreadable, cannot be descrambled or is not valid XML. In each
// case the rule lists stay untouched, because they change only in ParseDocument.
bool CTrackerRules::Parse(const std::string& path, bool scrambled) {
    if (!FileExists(path)) return false;
    CXmlDocument doc;
    if (scrambled) {
        std::string data;
        if (!ReadFileToString(path, data)) return false;
        const std::string key = SettingString<Setting::TrackerRulesKey>();
        if (!DescrambleString(key, data)) return false;
        if (!doc.LoadUtf8Xml(data)) return false;
    } else if (!doc.Load(path)) {
        return false;
    }
    return ParseDocument(doc);
}

// Each section is optional, and a document without any of them still counts as loaded.
bool CTrackerRules::ParseDocument(const CXmlDocument& doc) {
    XmlNodeList nodes;
    if (doc.SelectNodes("//Varnowen[0]/Rules[0]/TrackerAlias[0]/*", nodes)) {
        for (XmlNode groupNode : nodes) {
            AliasGroup group;
            for (XmlNode child = groupNode.first_child(); child; child = child.next_sibling()) {
                if (child.type() != pugi::node_element) continue;
                std::string name;
                XmlGetNodeName(child, name);
                if (name == "Pattern") {
                    group.pattern = ElementText(child);
                } else {
                    group.urls.insert(ElementText(child));
                }
            }
            // Without a pattern the group would match every URL, and as AddAliases stops at the
            // first match, it would hide all groups after it.
            if (group.pattern.empty()) continue;
            // Patterns differing only in case are merged, since AddAliases would never reach the
            // second group. The set drops URLs that both groups name.
            auto same = std::find_if(aliases.begin(), aliases.end(), [&](const AliasGroup& g) {
                return ToLowerAscii(g.pattern) == ToLowerAscii(group.pattern);
            });
            if (same != aliases.end()) {
                same->urls.insert(group.urls.begin(), group.urls.end());
            } else {
                aliases.push_back(std::move(group));
            }
        }
    }
    nodes.clear();
    if (doc.SelectNodes("//Varnowen[0]/Rules[0]/OldTracker[0]/*", nodes)) {
        for (XmlNode node : nodes) {
            std::string name;
            // An empty prefix would make every tracker an old one.
            if (XmlGetNodeName(node, name) && name == "Pattern" && !ElementText(node).empty()) {
                oldTrackers.push_back(ElementText(node));
            }
        }
    }
    nodes.clear();
    if (doc.SelectNodes("//Varnowen[0]/Rules[0]/ChinaBackupTracker[0]/*", nodes)) {
        for (XmlNode node : nodes) chinaBackupTrackers.push_back(ElementText(node));
    }
    nodes.clear();
    if (doc.SelectNodes("//Varnowen[0]/Rules[0]/NATHelperTracker[0]/*", nodes)) {
        // Helpers from the file replace those of the setting, while the other sections add to what
        // is there. The clearing waits for the query to succeed, so otherwise the setting's
        // helpers stay.
        natHelperTrackers.clear();
        for (XmlNode node : nodes) natHelperTrackers.push_back(ElementText(node));
    }
    return true;
}

void CTrackerRules::NotifyHelperConnected() {
    if (helperNoticeSent) return;
    // Set before the callback runs, so a call made from inside it cannot send the notice twice.
    helperNoticeSent = true;
    if (onHelperConnected) {
        onHelperConnected();
    } else {
        // The main window logs the connection with the time it happened.
        PostEngineNotice(HelperTrackerConnected{});
    }
}
