/*
 * Drives a task's tracker announces: the manager holds an ordered list of tiers, and a tier an
 * ordered list of URLs whose front one is in use. Announce puts an event on the tiers and starts
 * them; Check later restarts an active tier once its nextAnnounce time has passed. A failure only
 * marks a rotation, which the next Start carries out. Engine parts are looked up through
 * GetServices and tested for null before use. An announce registers the manager with the
 * scheduler, and Check leaves it again when the task is stopped and no tier is active.
 */
#include "engine/tracker_manager.h"

#include <algorithm>
#include <cstdio>

#include "core/bencode_map.h"
#include "core/encoding.h"
#include "core/settings.h"
#include "core/string_utils.h"
#include "engine/tracker_host.h"
#include "engine/tracker_rules.h"
#include "engine/tracker_scheduler.h"
#include "peer/peer_address.h"
#include "platform/clock.h"
#include "platform/random.h"

bool IsUdpUrl(const std::string& url) {
    return url.size() > 4 && ToLowerAscii(std::string_view(url).substr(0, 4)) == "udp:";
}

std::string TrackerPeersStatus(size_t peers) {
    return "Tracker returned " + std::to_string(peers) + (peers == 1 ? " peer" : " peers");
}

// Control bytes become spaces, so a tracker's text stays on one line. The limit counts bytes and
// leaves out the dots: with maxLength 5, "abcdefg" becomes "abcde...", while "abcde" comes back
// unchanged because the length is tested before a byte is added.
std::string SanitizeTrackerText(const std::string& text, size_t maxLength) {
    std::string out;
    out.reserve(std::min(text.size(), maxLength));
    for (char c : text) {
        if (out.size() >= maxLength) {
            out += "...";
            break;
        }
        // Where char is signed, a byte of 0x80 or more would compare as below 0x20 without this
        // cast, and UTF-8 text would turn into spaces.
        const auto byte = static_cast<unsigned char>(c);
        out += (byte < 0x20 || byte == 0x7F) ? ' ' : c;
    }
    return out;
}

// ---- CTrackerTier ----

CTrackerTier::CTrackerTier(CTrackerManager& manager) : m_owner(manager) {}

CTrackerTier::~CTrackerTier() {
    // The HTTP client may hand a pending "stopped" to the scheduler on its way
    // out; it reads this tier, so it goes while the tier is still whole.
    m_http.reset();
    m_udp.reset();
}

std::string CTrackerTier::GetUrl(size_t i) const {
    return i < urls.size() ? urls[i].url : std::string();
}

bool CTrackerTier::ContainsUrl(const std::string& url) const {
    return std::any_of(urls.begin(), urls.end(), [&](const TrackerUrl& u) { return u.url == url; });
}

// Returns false for a URL the tier already has. One added before the manager is started goes in as
// unusable, so CountUsableUrls and Rotate pass over it until it is marked usable, as Reset does.
bool CTrackerTier::AddUrl(const std::string& url) {
    if (ContainsUrl(url)) return false;
    TrackerUrl entry;
    entry.url = url;
    entry.usable = m_owner.started;
    urls.push_back(std::move(entry));
    return true;
}

bool CTrackerTier::RemoveUrl(const std::string& url) {
    auto it =
        std::find_if(urls.begin(), urls.end(), [&](const TrackerUrl& u) { return u.url == url; });
    if (it == urls.end()) return false;
    urls.erase(it);
    return true;
}

int CTrackerTier::CountUsableUrls() const {
    return static_cast<int>(
        std::count_if(urls.begin(), urls.end(), [](const TrackerUrl& u) { return u.usable; }));
}

// The client objects are kept, so a later Start reuses them instead of asking the factory again.
void CTrackerTier::CloseClients() {
    if (m_http) m_http->CloseConnections();
    if (m_udp) m_udp->Leave();
}

// False means the announce could not be started now; Announce and Reannounce then put the tier's
// former event back. True also covers a "stopped" that was dropped, since that event is settled
// and must not return.
bool CTrackerTier::Start() {
    if (event == kEventStopped) {
        // A "stopped" is dropped if hadOk is not set or if failures have reached three per usable
        // URL, which is 6 for two URLs. With no usable URL the limit is 0, so even a count of 0
        // drops it.
        if (!hadOk || failures >= 3 * CountUsableUrls()) {
            event = kEventNone;
            Stop();
            return true;
        }
    }
    // This comes before the rotatePending test, so a rotation marked while the old request is
    // being ended takes effect in the same call.
    if (m_http && m_http->IsOutstanding()) {
        if (event == kEventStopped) {
            // The "stopped" supersedes whatever is still on its way.
            m_http->CloseConnections();
        } else if (platform::MonotonicSeconds() - lastRequest >= kHttpAnswerTimeout) {
            // A tracker that took the connection but never answers would
            // otherwise hold the tier on its URL for good.
            m_http->OnTimedOut();
        } else if (!IsUdpUrl(GetUrl(0))) {
            // Only an HTTP URL in front waits here; with a UDP URL in front the tier goes on to
            // its UDP client.
            return false;  // still waiting for the answer
        }
    }
    // The turn is put off until now so that status and messages still land on the URL that failed.
    // Clearing lastOk makes OnFailure count the new URL's first failure, and the clients are
    // closed because their connections belong to the old URL.
    if (rotatePending) {
        Rotate();
        rotatePending = false;
        lastOk = 0;
        CloseClients();
    }
    active = true;
    // Clients are made on first use. With no factory nothing is sent, yet the tier still gets a
    // lastRequest and a retry time below.
    ITrackerClientFactory* clients = m_owner.GetServices().clients;
    if (IsUdpUrl(GetUrl(0))) {
        if (!m_udp && clients) m_udp = clients->CreateUdpClient(*this);
        if (m_udp) m_udp->StartUdp(false);
    } else {
        if (!m_http && clients) m_http = clients->CreateHttpClient(*this);
        // A busy client leaves lastRequest and nextAnnounce untouched, so a tier that is already
        // due is tried again at the next Check.
        if (m_http && m_http->IsBusy()) return false;
        if (m_http) m_http->StartAnnounce();
    }
    // lastRequest has to be set first, because ScheduleRetry counts from it. The retry delay
    // stands in case no answer comes; a later call with the tracker's interval replaces it.
    lastRequest = platform::MonotonicSeconds();
    ScheduleRetry(0);
    return true;
}

void CTrackerTier::Check() {
    if (!active) return;
    // The comparison is strict: a tier due at second 100 starts at second 101. A keep-alive is
    // considered only while no announce is due, and StartUdp(true) leaves nextAnnounce alone here.
    if (platform::MonotonicSeconds() - nextAnnounce > 0) {
        Start();
    } else if (m_udp && m_udp->IsKeepAliveDue() && IsUdpUrl(GetUrl(0))) {
        m_udp->StartUdp(true);
    }
}

// Besides closing the clients this makes every URL unusable, so the usable flags must be set
// again, as Reset does, before the tier can rotate to another URL. The URLs' messages stay
// readable.
void CTrackerTier::Stop() {
    CloseClients();
    for (TrackerUrl& u : urls) u.usable = false;
    active = false;
}

// Undoes what Stop did to the usable flags and forgets earlier failures. The tier remains
// inactive, so Check skips it until something starts it.
void CTrackerTier::Reset() {
    Stop();
    for (TrackerUrl& u : urls) {
        u.usable = true;
        u.message.clear();
        u.messageTime = 0;
    }
    rotatePending = false;
    event = kEventNone;
    active = false;
    failures = 0;
    lastOk = 0;
    minInterval = 0;
}

// Moves at least one step, then on to the next usable URL: A, B, C with B unusable becomes C, A,
// B. A single URL stays in front.
void CTrackerTier::Rotate() {
    for (size_t n = 0; n < urls.size(); ++n) {
        std::rotate(urls.begin(), urls.begin() + 1, urls.end());
        if (urls.front().usable) return;
    }
    // No URL usable: a full turn has restored the old order.
}

// Sets nextAnnounce, counted from lastRequest and not from now, and returns the delay in seconds.
// An interval of 0 means the tracker gave none, so the delay comes from the retry table.
int CTrackerTier::ScheduleRetry(int interval) {
    // A "stopped" is not repeated for good: from the third failure on the tier goes inactive and
    // Check no longer starts it.
    if (event == kEventStopped && failures > 2) {
        active = false;
        return 0;
    }
    // A negative count would become a huge table index in the cast to size_t below.
    if (failures < 0) failures = 0;
    if (interval == 0) {
        const CTrackerRules* rules = m_owner.GetServices().rules;
        const std::vector<int>& table = rules ? rules->retryDelays : DefaultRetryDelays();
        const int usable = CountUsableUrls();
        // The delay grows once per round through the usable URLs, not per failure: 5 failures with
        // 2 usable URLs give index 2. Past the end of the table its last entry holds, and an empty
        // table means 600 seconds.
        const size_t k = static_cast<size_t>(usable > 0 ? failures / usable : failures);
        const int delay = table.empty() ? 600 : (k < table.size() ? table[k] : table.back());
        nextAnnounce = lastRequest + delay;
        return delay;
    }
    // A tracker's "min interval" is a floor for every regular announce.
    interval = std::max(interval, minInterval);
    nextAnnounce = lastRequest + interval;
    return interval;
}

void CTrackerTier::OnFailure() {
    // A failure that arrives after a good reply to the same request is ignored: with lastRequest
    // 100 and lastOk 105 nothing is counted.
    if (lastOk == 0 || lastRequest >= lastOk) {
        failures += 1;
        rotatePending = true;
    }
}

// Takes the front URL out of use, while OnFailure merely counts; losing the last usable URL stops
// the tier. The manager's text is built from the tier's status, so SetStatus has to come first. A
// hidden tier leaves the manager's status alone.
void CTrackerTier::OnUrlFailed() {
    if (!urls.empty()) urls.front().usable = false;
    if (CountUsableUrls() == 0) {
        active = false;
        Stop();
    }
    if (!hidden) m_owner.status = "Error: " + status + " in Tracker: " + GetUrl(0);
    rotatePending = true;
}

// The message goes to the URL now in front, so it must be set before a rotation. Its time comes
// from platform::Time and cannot be compared with the monotonic times of the schedule.
void CTrackerTier::SetStatus(const std::string& text) {
    status = SanitizeTrackerText(text);
    if (!urls.empty()) {
        urls.front().message = status;
        urls.front().messageTime = platform::Time();
    }
}

// Gives -1 for an inactive tier and 0 for one that is due or overdue.
int CTrackerTier::GetSecondsToNextAnnounce() const {
    if (!active) return -1;
    return static_cast<int>(std::max<int64_t>(0, nextAnnounce - platform::MonotonicSeconds()));
}

// ---- CTrackerManager ----

CTrackerManager::CTrackerManager(ITrackerTaskHost& owner) : m_task(owner) {}

CTrackerManager::~CTrackerManager() {
    // The tiers go while the manager's other members are still alive, because a tier refers back
    // to its manager and its HTTP client may hand over a "stopped" on the way out.
    DeleteTiers();
    LeaveScheduler();
}

void CTrackerManager::LeaveScheduler() {
    // The flag makes a second call harmless, as when Check has already left and the destructor
    // calls again.
    if (!m_scheduled) return;
    m_scheduled = false;
    if (CTrackerScheduler* scheduler = GetServices().scheduler) scheduler->RemoveActive(this);
}

void CTrackerManager::DeleteTiers() {
    m_tiers.clear();
}

// The tier still belongs to m_tiers; the pointer dangles once a RemoveUrl empties and erases that
// tier.
CTrackerTier* CTrackerManager::FindTier(const std::string& url) const {
    for (const auto& tier : m_tiers) {
        if (tier->ContainsUrl(url)) return tier.get();
    }
    return nullptr;
}

CTrackerTier* CTrackerManager::AppendTier(const std::string& url) {
    m_tiers.push_back(std::make_unique<CTrackerTier>(*this));
    m_tiers.back()->AddUrl(url);
    return m_tiers.back().get();
}

// previousUrl picks the tier: url joins the tier that holds it, or gets a new one at the end if
// none does. With previousUrl empty, url ends up as the only URL of a tier. The two flags apply to
// the whole tier, so the last URL added to it decides them.
bool CTrackerManager::AddUrl(const std::string& url, const std::string& previousUrl,
                             bool addedByRules, bool hidden) {
    if (url.empty()) return false;
    CTrackerTier* target = nullptr;
    if (!previousUrl.empty()) {
        target = FindTier(previousUrl);
        if (target) {
            if (!target->ContainsUrl(url)) {
                // The target lacks url, so previousUrl must differ from it and survives this
                // removal; the second lookup therefore cannot return null.
                RemoveUrl(url);
                // The removal may have deleted a tier; find the target again.
                target = FindTier(previousUrl);
                target->AddUrl(url);
            }
        } else {
            target = AppendTier(url);
        }
    } else {
        CTrackerTier* holder = FindTier(url);
        // A tier that holds just this URL is kept with its clients and announce state. Otherwise
        // url leaves a tier of two or more, so the holder cannot end up empty.
        if (holder && holder->urls.size() == 1) {
            target = holder;
        } else {
            if (holder) holder->RemoveUrl(url);
            target = AppendTier(url);
        }
    }
    target->addedByRules = addedByRules;
    target->hidden = hidden;
    // In a started manager the tier becomes active at once, so Check looks after it without a new
    // Announce.
    target->active = started;
    return true;
}

bool CTrackerManager::RemoveUrl(const std::string& url) {
    for (auto it = m_tiers.begin(); it != m_tiers.end(); ++it) {
        if (!(*it)->RemoveUrl(url)) continue;
        // Erasing the tier also destroys its clients and invalidates the iterator, which is why
        // the loop ends right after.
        if ((*it)->urls.empty()) m_tiers.erase(it);
        return true;
    }
    return false;
}

bool CTrackerManager::ContainsUrl(const std::string& url) const {
    return FindTier(url) != nullptr;
}

// Reads flattened keys, first announce-list-0-0, then announce-list-0-1 and so on. A missing entry
// ends the tier, and a tier without entry 0 ends the list. Passing the previous URL along keeps
// the entries of one tier together; a plain "announce" found in no tier gets its own at the end.
void CTrackerManager::LoadAnnounceList(const CBencodeMap& metainfo, bool clearFirst) {
    if (clearFirst) DeleteTiers();
    char key[64];
    for (int t = 0;; ++t) {
        std::string previous;
        int i = 0;
        for (;; ++i) {
            std::snprintf(key, sizeof key, "announce-list-%d-%d", t, i);
            std::string value;
            if (!metainfo.GetString(key, value)) break;
            AddUrl(value, previous, false, false);
            previous = value;
        }
        if (i == 0) break;
    }
    std::string announce;
    if (metainfo.GetString("announce", announce) && !ContainsUrl(announce)) {
        AddUrl(announce, std::string(), false, false);
    }
}

// Values go into dict already bencoded. Tiers added by rules are written, hidden ones are not. A
// single URL yields only "announce"; two or more also yield "announce-list", grouped by tier.
void CTrackerManager::WriteAnnounceList(std::map<std::string, std::string>& dict) const {
    std::vector<std::string> tierLists;
    std::string first;
    size_t written = 0;
    for (const auto& tier : m_tiers) {
        if (tier->hidden) continue;
        std::vector<std::string> encoded;
        for (const TrackerUrl& u : tier->urls) {
            if (written == 0) first = u.url;
            ++written;
            encoded.push_back(BencodeString(u.url));
        }
        if (!encoded.empty()) tierLists.push_back(BencodeList(encoded));
    }
    if (written >= 1) dict["announce"] = BencodeString(first);
    if (written > 1) dict["announce-list"] = BencodeList(tierLists);
}

// A leading "|" marks a URL that shares the tier of the line before: tiers {A, B} and {C} give A,
// |B, C. SetAnnounceList reads the same form.
void CTrackerManager::GetAnnounceList(std::vector<std::string>& lines) const {
    for (const auto& tier : m_tiers) {
        if (tier->addedByRules || tier->hidden) continue;
        for (size_t i = 0; i < tier->urls.size(); ++i) {
            lines.push_back(i == 0 ? tier->urls[i].url : "|" + tier->urls[i].url);
        }
    }
}

std::string CTrackerManager::GetAnnounceListText(const std::string& separator) const {
    std::vector<std::string> lines;
    GetAnnounceList(lines);
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i) text += separator;
        text += lines[i];
    }
    return text;
}

void CTrackerManager::SetAnnounceListText(const std::string& text, const std::string& separators) {
    // The piece after the last separator is always kept, even when empty.
    const std::vector<std::string> lines = SplitAtAny(text, separators, true);
    SetAnnounceList(lines);
}

// Adds the listed URLs first and removes the others afterwards, so a tier whose single URL stays
// on the list keeps its state. Hidden tiers are left alone, but a visible tier added by rules goes
// unless its URL is listed.
void CTrackerManager::SetAnnounceList(const std::vector<std::string>& lines) {
    std::vector<std::string> plain;
    std::string previous;
    for (const std::string& line : lines) {
        if (!line.empty() && line[0] == '|') {
            const std::string url = line.substr(1);
            AddUrl(url, previous, false, false);
            previous = url;
        } else {
            AddUrl(line, std::string(), false, false);
            previous = line;
        }
        plain.push_back(previous);
    }
    // Collected before removal, since RemoveUrl may erase tiers and would upset a loop over them.
    std::vector<std::string> stale;
    for (const auto& tier : m_tiers) {
        if (tier->hidden) continue;
        for (const TrackerUrl& u : tier->urls) {
            if (std::find(plain.begin(), plain.end(), u.url) == plain.end()) stale.push_back(u.url);
        }
    }
    for (const std::string& url : stale) RemoveUrl(url);
    // Visible backup trackers may just have been removed as stale, so Announce and Check are
    // allowed to add backups again.
    backupAdded = false;
}

// Takes over the other manager's grouping, even for URLs already here: {A, B} merged with {A, C}
// gives {B} and {A, C}.
void CTrackerManager::MergeFrom(const CTrackerManager& other) {
    for (const auto& tier : other.m_tiers) {
        if (tier->addedByRules || tier->hidden) continue;
        std::string previous;
        for (const TrackerUrl& u : tier->urls) {
            AddUrl(u.url, previous, false, false);
            previous = u.url;
        }
    }
}

std::vector<std::string> CTrackerManager::ListedUrls() const {
    std::vector<std::string> list;
    for (const auto& tier : m_tiers) {
        if (tier->addedByRules || tier->hidden) continue;
        for (const TrackerUrl& u : tier->urls) list.push_back(u.url);
    }
    return list;
}

// One listed URL that is not an old tracker is enough for false, as are an empty list and missing
// rules. Tiers added by rules do not count.
bool CTrackerManager::ApplyOldTrackerRules() {
    const std::vector<std::string> list = ListedUrls();
    const CTrackerRules* rules = GetServices().rules;
    if (list.empty() || !rules) return false;
    for (const std::string& url : list) {
        if (!rules->IsOldTracker(url)) return false;
    }
    m_task.BanPeerExchange();
    return true;
}

void CTrackerManager::AddAliasTrackers(CTrackerRules& rules) {
    // ListedUrls returns copies, so tiers that AddAliases adds meanwhile neither disturb this loop
    // nor get visited by it.
    for (const std::string& url : ListedUrls()) rules.AddAliases(*this, url);
}

// Returns true if every tier accepted the announce, which includes having no tiers at all.
bool CTrackerManager::Announce(TrackerEvent event) {
    const TrackerServices services = GetServices();
    switch (event) {
        case kEventNone:
            status = "Connecting Tracker,waiting for response";
            break;
        case kEventCompleted:
            status = "Connecting Tracker to say Complete, waiting for response";
            break;
        case kEventStarted: {
            started = true;
            // Rules add their trackers before the shuffle and the start loop below, so these take
            // part in both.
            if (services.rules) {
                if (m_tiers.empty() && !backupAdded) {
                    services.rules->AddBackupTrackers(*this);
                    backupAdded = true;
                }
                services.rules->AddChinaBackupTrackers(*this);
                AddAliasTrackers(*services.rules);
            }
            platform::CRandom random(platform::Rand32());
            for (const auto& tier : m_tiers) {
                // The stable partition puts UDP URLs first and keeps the shuffled order within
                // both groups.
                std::shuffle(tier->urls.begin(), tier->urls.end(), random);
                std::stable_partition(tier->urls.begin(), tier->urls.end(),
                                      [](const TrackerUrl& u) { return IsUdpUrl(u.url); });
            }
            status = "Connecting Tracker to say Start, waiting for response";
            // Back to "no reply yet": Check again measures the backup window from the task's
            // start, and the next AddPeers redraws the row.
            lastPeersReply = 0;
            break;
        }
        case kEventStopped:
            status = "Connecting Tracker to say Stop, waiting for response";
            started = false;
            // Frozen here so that a late or repeated "stopped" reports the same totals, whatever
            // the task's counters do afterwards.
            m_stoppedUpload = m_task.GetSessionUpload();
            m_stoppedDownload = m_task.GetReportedDownload();
            break;
        default:
            break;
    }
    // A task without a tracker waits for no answer: the status says nothing.
    if (m_tiers.empty()) status.clear();
    if (services.scheduler) {
        // Done for a "stopped" too, because its retries still depend on Check.
        services.scheduler->AddActive(this);
        m_scheduled = true;
    }
    bool all = true;
    for (const auto& tier : m_tiers) {
        const TrackerEvent remembered = tier->event;
        // A plain announce leaves a tier's pending event in place, and "started" is withheld from
        // a tier with hadOk set. If Start refuses, the former event returns because the new one
        // was not taken up.
        if (event != kEventNone && (event != kEventStarted || !tier->hadOk)) tier->event = event;
        if (!tier->Start()) {
            tier->event = remembered;
            all = false;
        }
    }
    return all;
}

void CTrackerManager::ResetTiers() {
    lastOkReply = 0;
    for (const auto& tier : m_tiers) tier->Reset();
}

void CTrackerManager::Reannounce() {
    status = "Connecting Tracker,waiting for response";
    for (const auto& tier : m_tiers) {
        const TrackerEvent remembered = tier->event;
        if (!tier->Start()) tier->event = remembered;
    }
}

std::string CTrackerManager::GetInfoHash() const {
    return m_task.GetInfoHash();
}

void CTrackerManager::Check() {
    const int64_t now = platform::MonotonicSeconds();
    const TrackerServices services = GetServices();
    if (started && !backupAdded && services.rules) {
        // Backups come at once if no tier is active, otherwise after a window without peers. That
        // window runs from the task's start until the first peers reply and from the latest reply
        // after that: at 5 minutes and a reply at second 1000, they are added from second 1300.
        const int64_t window = int64_t{SettingInt<Setting::BackupTrackersActiveMinutes>()} * 60;
        const bool anyActive =
            std::any_of(m_tiers.begin(), m_tiers.end(), [](const auto& t) { return t->active; });
        bool add = !anyActive;
        if (!add && lastPeersReply == 0) {
            add = m_task.IsRunning() && m_task.GetSecondsSinceStart() >= window;
        } else if (!add) {
            add = now - lastPeersReply >= window;
        }
        if (add) {
            services.rules->AddBackupTrackers(*this);
            backupAdded = true;
        }
    }
    const bool traversal = services.environment && services.environment->NeedsUdpTraversal();
    // The helper tracker is added once traversal is needed, a tracker has answered and peer
    // addresses are known. It is removed when traversal is no longer needed, and the flag keeps
    // either step from repeating.
    if (!natHelperAdded) {
        if (lastOkReply != 0 && m_task.HasPeerManager() && m_task.GetKnownAddressCount() > 0 &&
            traversal && services.rules) {
            services.rules->AddNatHelperTracker(*this);
            natHelperAdded = true;
        }
    } else if (!traversal) {
        if (services.rules) services.rules->RemoveNatHelperTrackers(*this);
        natHelperAdded = false;
    }
    // Comes after the rules have changed the tier list, so new tiers are checked in the same pass.
    for (const auto& tier : m_tiers) tier->Check();
    // Counted afresh, since the checks above may have ended a tier. A stopped manager stays
    // registered while some tier is still retrying.
    const bool anyActive =
        std::any_of(m_tiers.begin(), m_tiers.end(), [](const auto& t) { return t->active; });
    if (!anyActive && !started) LeaveScheduler();
}

void CTrackerManager::AddPeers(const std::vector<std::string>& btpUrls) {
    if (!m_task.HasPeerManager()) return;
    std::vector<PeerAddress> list;
    list.reserve(btpUrls.size());
    for (const std::string& url : btpUrls) {
        PeerAddress address;
        address.ParseUrl(url);
        list.push_back(address);
    }
    m_task.AddAddresses(list);
    // Must be tested before lastPeersReply is set, or the row would never be redrawn for the first
    // reply. An empty peer list counts as a reply too.
    if (lastPeersReply == 0) m_task.OnTaskChanged();
    lastPeersReply = platform::MonotonicSeconds();
}

namespace {

// Rows are looked up by ReplyFault value, so a new fault needs its row at the matching position.
struct ReplyFaultLines {
    const char* begins;
    const char* ends;
};
constexpr ReplyFaultLines kReplyFaultLines[] = {
    {"its redirects go round in a loop; the announce is not followed",
     "a good reply came, the redirect loop is over"},
    {"its reply is over the size cap and was dropped",
     "a good reply came, within the size cap again"},
    {"its reply unpacks past the size cap (a compression bomb) and was dropped",
     "a good reply came, no longer unpacking past the size cap"},
};

}  // namespace

void CTrackerManager::BeginReplyFault(ReplyFault fault, const std::string& url) {
    m_replyFaults.Begin(fault, "Tracker " + url + " of task " + HexEncode(m_task.GetInfoHash()) +
                                   ": " + kReplyFaultLines[fault].begins + ".");
}

void CTrackerManager::EndReplyFaults(const std::string& url) {
    // A good reply ends all three faults without asking which had begun. A new fault has to join
    // this list as well, or its end goes unreported.
    for (ReplyFault fault : {kRedirectLoop, kReplyTooLarge, kReplyUnpacksTooLarge}) {
        m_replyFaults.End(fault, "Tracker " + url + " of task " + HexEncode(m_task.GetInfoHash()) +
                                     ": " + kReplyFaultLines[fault].ends + ".");
    }
}

// Keeps the tracker's interval between 60 seconds and a cap that rises as the task runs longer and
// is lower while p is below k. With 1800 asked, p 10, k 40 and no incoming peers, a task running
// for 1000 seconds gets 180, and one running for three hours gets 1200.
int CTrackerManager::ReannounceInterval(int interval) {
    if (interval <= 60) interval = 60;
    const int p = m_task.HasPeerManager() ? m_task.GetSnubbedPeerCount() : 0;
    const ITrackerEnvironment* environment = GetServices().environment;
    // Without an environment k is 0, so p never falls below it and the longer cap of each stage
    // applies.
    const int k = environment ? environment->GetConnectedPeersKept() : 0;
    const int64_t running = m_task.IsRunning() ? m_task.GetSecondsSinceStart() : 0;
    int cap;
    if (!m_task.IsRunning() || running < 1800) {
        if (p >= k) {
            cap = 600;
        } else if (m_task.HasPeerManager() && m_task.GetIncomingConnectedCount() > 0) {
            cap = 300;
        } else {
            cap = 180;
        }
    } else if (running < 7200) {
        cap = p < k ? 600 : 1200;
    } else {
        cap = p < k ? 1200 : 1800;
    }
    if (interval >= cap) interval = cap;
    status = "Tracker Response OK, reannounce in " + IntToString(interval) + " s";
    return interval;
}

int64_t CTrackerManager::GetReportedUpload(TrackerEvent event) const {
    return event == kEventStopped ? m_stoppedUpload : m_task.GetSessionUpload();
}

int64_t CTrackerManager::GetReportedDownload(TrackerEvent event) const {
    return event == kEventStopped ? m_stoppedDownload : m_task.GetReportedDownload();
}

// The more addresses are known, the fewer are asked for: 99 known gives 200, 100 gives 100, and
// 500 gives 50.
int CTrackerManager::GetNumWant() const {
    if (!m_task.HasPeerManager()) return 200;
    const int known = m_task.GetKnownAddressCount();
    if (known < 100) return 200;
    if (known < 500) return 100;
    return 50;
}

void CTrackerManager::SendRelayRequest(uint32_t ipv4, uint16_t udpPort) {
    for (const auto& tier : m_tiers) {
        if (IUdpTrackerClient* udp = tier->GetUdpClient()) udp->SendRelayRequest(ipv4, udpPort);
    }
}

void CTrackerManager::OnRelayPacketFrom(const uint8_t* data, size_t length, uint32_t ip,
                                        uint16_t port) {
    // The loop does not stop at the first match, because several tiers may use the same tracker
    // address.
    for (const auto& tier : m_tiers) {
        IUdpTrackerClient* udp = tier->GetUdpClient();
        if (udp && udp->IsTrackerAddress(ip, port)) udp->OnRelayNotice(data, length);
    }
}
