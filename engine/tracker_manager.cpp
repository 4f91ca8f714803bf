#include "engine/tracker_manager.h"

#include <algorithm>

#include "core/bencode_map.h"
#include "platform/clock.h"

// --- tier ------------------------------------------------------------------

std::string CTrackerTier::GetUrl(int32_t i) const {
    if (i < 0 || size_t(i) >= urls.size()) return {};
    return urls[size_t(i)].url;
}

bool CTrackerTier::ContainsUrl(const std::string& url) const {
    return std::any_of(urls.begin(), urls.end(), [&](const TrackerUrl& u) { return u.url == url; });
}

bool CTrackerTier::AddUrl(const std::string& url) {
    if (ContainsUrl(url)) return false;
    TrackerUrl u;
    u.url = url;
    u.usable = m_owner && m_owner->started;
    urls.push_back(std::move(u));
    return true;
}

void CTrackerTier::RemoveUrl(const std::string& url) {
    auto it =
        std::find_if(urls.begin(), urls.end(), [&](const TrackerUrl& u) { return u.url == url; });
    if (it != urls.end()) urls.erase(it);
}

int32_t CTrackerTier::CountUsableUrls() const {
    return int32_t(
        std::count_if(urls.begin(), urls.end(), [](const TrackerUrl& u) { return u.usable; }));
}

bool CTrackerTier::Start() {
    // No tracker client yet: a "stopped" needs no delivery, anything else
    // only marks the tier as taking part.
    if (event == 3) {
        event = 0;
        Stop();
        return true;
    }
    active = true;
    return true;
}

void CTrackerTier::Stop() {
    for (TrackerUrl& u : urls) u.usable = false;
    active = false;
}

void CTrackerTier::Reset() {
    Stop();
    for (TrackerUrl& u : urls) {
        u.usable = true;
        u.message.clear();
        u.messageTime = 0;
    }
    event = 0;
    active = false;
    failures = 0;
}

void CTrackerTier::SetStatus(const std::string& text) {
    if (!urls.empty()) {
        urls.front().message = text;
        urls.front().messageTime = uint32_t(platform::Time());
    }
    status = text;
}

// --- manager: list editing ------------------------------------------------

CTrackerTier* CTrackerManager::FindTier(const std::string& url) const {
    for (const auto& tier : tiers) {
        if (tier->ContainsUrl(url)) return tier.get();
    }
    return nullptr;
}

CTrackerTier* CTrackerManager::AppendTier() {
    tiers.push_back(std::make_unique<CTrackerTier>(this));
    return tiers.back().get();
}

bool CTrackerManager::AddUrl(const std::string& url, const std::string& previousUrl,
                             bool addedByRules, bool hidden) {
    if (url.empty()) return false;
    CTrackerTier* target = nullptr;
    if (!previousUrl.empty()) {
        target = FindTier(previousUrl);
        if (target) {
            if (!target->ContainsUrl(url)) {
                RemoveUrl(url);
                // Removing may have deleted a tier; find the target again.
                target = FindTier(previousUrl);
                target->AddUrl(url);
            }
        } else {
            target = AppendTier();
            target->AddUrl(url);
        }
    } else {
        CTrackerTier* holder = FindTier(url);
        if (holder && holder->urls.size() == 1) {
            target = holder;
        } else {
            if (holder) holder->RemoveUrl(url);
            target = AppendTier();
            target->AddUrl(url);
        }
    }
    target->addedByRules = addedByRules;
    target->hidden = hidden;
    target->active = started;
    return true;
}

bool CTrackerManager::RemoveUrl(const std::string& url) {
    for (auto it = tiers.begin(); it != tiers.end(); ++it) {
        if (!(*it)->ContainsUrl(url)) continue;
        (*it)->RemoveUrl(url);
        if ((*it)->urls.empty()) tiers.erase(it);
        return true;
    }
    return false;
}

bool CTrackerManager::ContainsUrl(const std::string& url) const {
    return FindTier(url) != nullptr;
}

void CTrackerManager::LoadAnnounceList(const CBencodeMap& metainfo, bool clearFirst) {
    if (clearFirst) DeleteTiers();
    for (int t = 0;; ++t) {
        std::string previous;
        std::string value;
        if (!metainfo.GetString("announce-list-" + std::to_string(t) + "-0", value)) break;
        for (int i = 0;; ++i) {
            value.clear();
            if (!metainfo.GetString("announce-list-" + std::to_string(t) + "-" + std::to_string(i),
                                    value)) {
                break;
            }
            AddUrl(value, previous, false, false);
            previous = value;
        }
    }
    std::string announce;
    if (metainfo.GetString("announce", announce) && !ContainsUrl(announce)) {
        AddUrl(announce, {}, false, false);
    }
}

void CTrackerManager::WriteAnnounceList(std::map<std::string, std::string>& dict) const {
    std::vector<std::string> tierLists;
    std::string first;
    size_t written = 0;
    for (const auto& tier : tiers) {
        if (tier->hidden) continue;
        std::vector<std::string> list;
        for (const TrackerUrl& u : tier->urls) {
            if (written == 0) first = u.url;
            list.push_back(BencodeString(u.url));
            ++written;
        }
        if (!list.empty()) tierLists.push_back(BencodeList(list));
    }
    if (written > 0) dict["announce"] = BencodeString(first);
    if (written > 1) dict["announce-list"] = BencodeList(tierLists);
}

std::vector<std::string> CTrackerManager::GetAnnounceList() const {
    std::vector<std::string> lines;
    for (const auto& tier : tiers) {
        if (tier->addedByRules || tier->hidden) continue;
        for (size_t i = 0; i < tier->urls.size(); ++i) {
            lines.push_back(i == 0 ? tier->urls[i].url : "|" + tier->urls[i].url);
        }
    }
    return lines;
}

std::string CTrackerManager::GetAnnounceListText(const std::string& separator) const {
    std::string text;
    for (const std::string& line : GetAnnounceList()) {
        if (!text.empty()) text += separator;
        text += line;
    }
    return text;
}

void CTrackerManager::MergeFrom(const CTrackerManager& other) {
    for (const auto& tier : other.tiers) {
        if (tier->addedByRules || tier->hidden) continue;
        std::string previous;
        for (const TrackerUrl& u : tier->urls) {
            AddUrl(u.url, previous, false, false);
            previous = u.url;
        }
    }
}

// --- manager: announcing ---------------------------------------------------

bool CTrackerManager::Announce(int32_t event) {
    switch (event) {
        case 0:
            status = "Connecting Tracker,waiting for response";
            break;
        case 1:
            status = "Connecting Tracker to say Complete, waiting for response";
            break;
        case 2:
            started = true;
            status = "Connecting Tracker to say Start, waiting for response";
            lastPeersReply = 0;
            break;
        case 3:
            status = "Connecting Tracker to say Stop, waiting for response";
            started = false;
            break;
        default:
            break;
    }
    bool all = true;
    for (const auto& tier : tiers) {
        const int32_t previous = tier->event;
        if (event != 0 && (event != 2 || !tier->hadOk)) tier->event = event;
        if (!tier->Start()) {
            tier->event = previous;
            all = false;
        }
    }
    return all;
}

void CTrackerManager::ResetTiers() {
    lastOkReply = 0;
    for (const auto& tier : tiers) tier->Reset();
}
