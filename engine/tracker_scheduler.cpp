/*
 * Runs the periodic checks of the active tracker managers and sends the "stopped" announces left
 * by tasks that are gone. Queued stops sit in a pending list until FlushStopUrls, called by Tick
 * and by the destructor, turns them into running requests through the factories. Both lists and
 * the factories are static, so they work without a scheduler object. WaitForStopAnnounces looks
 * only at running requests, so pending stops must be flushed before it is called.
 */
#include "engine/tracker_scheduler.h"

#include <algorithm>

#include "core/settings.h"
#include "platform/clock.h"
#include "platform/random.h"

namespace {

constexpr uint32_t kCheckIntervalMs = 4000;
constexpr int64_t kKeyKeptSeconds = 7200;
constexpr time_t kReannounceAllSeconds = 301;
constexpr uint32_t kExitWaitMs = 120000;

// A "stopped" not yet sent: an HTTP URL, or a UDP tracker's URL with its
// announce datagram.
struct PendingStop {
    std::string url;
    std::string udpAnnounce;
};

// These outlive the scheduler: the exit waits for them after the engine is gone.
std::vector<PendingStop>& PendingStopUrls() {
    static std::vector<PendingStop> urls;
    return urls;
}
std::vector<std::unique_ptr<IStopAnnounceRequest>>& StopRequests() {
    static std::vector<std::unique_ptr<IStopAnnounceRequest>> requests;
    return requests;
}
CTrackerScheduler::StopRequestFactory& Factory() {
    static CTrackerScheduler::StopRequestFactory factory;
    return factory;
}
CTrackerScheduler::UdpStopRequestFactory& UdpFactory() {
    static CTrackerScheduler::UdpStopRequestFactory factory;
    return factory;
}

// Finished requests are destroyed only here or when the whole list is cleared, so every count or
// wait that must be exact calls this first.
void DropFinishedStopRequests() {
    auto& list = StopRequests();
    list.erase(std::remove_if(list.begin(), list.end(),
                              [](const auto& request) { return request->IsFinished(); }),
               list.end());
}

}  // namespace

// The range of 32768 values divides 2^32 evenly, so the remainder favours no key.
int NewAnnounceKey() {
    return static_cast<int>(platform::SecureRandomUInt32() % (platform::kRandMax + 1));
}

CTrackerScheduler::CTrackerScheduler()
    : lastTick(platform::GetTickCount()), announceKey(NewAnnounceKey()) {}

CTrackerScheduler::~CTrackerScheduler() {
    // Under way before the connection manager is torn down.
    if (!PendingStopUrls().empty()) FlushStopUrls();
}

void CTrackerScheduler::Tick() {
    const uint32_t now = platform::GetTickCount();
    // Unsigned subtraction survives the wrap of the tick counter: from 4294966000 to 3000 it gives
    // 4296 ms, which is enough to run.
    if (now - lastTick <= kCheckIntervalMs) return;
    lastTick = now;
    FlushStopUrls();
    // A manager may leave the list during its own check.
    const std::vector<IScheduledTrackers*> snapshot = active;
    for (IScheduledTrackers* manager : snapshot) {
        // Asking the live list again skips a manager that an earlier one's check took off, whose
        // pointer may no longer be valid.
        if (IsActive(manager)) manager->Check();
    }
}

// A second entry would have the manager checked twice in each round. The list does not own its
// managers, so each must be removed before it is destroyed.
void CTrackerScheduler::AddActive(IScheduledTrackers* manager) {
    if (!IsActive(manager)) active.push_back(manager);
}

void CTrackerScheduler::RemoveActive(IScheduledTrackers* manager) {
    active.erase(std::remove(active.begin(), active.end(), manager), active.end());
}

bool CTrackerScheduler::IsActive(const IScheduledTrackers* manager) const {
    return std::find(active.begin(), active.end(), manager) != active.end();
}

// Keeps the key across a short restart, so trackers can still recognise the client. An exit 5000
// seconds ago keeps the stored key, one 7201 seconds ago draws a new one. Without settings the
// constructor's key stays.
void CTrackerScheduler::LoadKey() {
    if (!g_settings) return;
    const int64_t lastExit = SettingInt64<Setting::LastExitTime>();
    const int64_t since = static_cast<int64_t>(platform::Time()) - lastExit;
    const int stored = SettingInt<Setting::LastTrackerKey>();
    // A stored key outside 0..32767 comes from a damaged file: draw a new one.
    if (lastExit != 0 && since <= kKeyKeptSeconds && stored >= 0 && stored <= platform::kRandMax) {
        announceKey = stored;
        return;
    }
    announceKey = NewAnnounceKey();
    g_settings->SetInt(Setting::LastTrackerKey, announceKey);
}

void CTrackerScheduler::ReannounceAll() {
    const int64_t now = platform::MonotonicSeconds();
    // Zero means it has not run yet, so the first call always passes. After that, a call 300
    // seconds later is ignored and one at 301 seconds runs.
    if (lastReannounceAll != 0 && now - lastReannounceAll < kReannounceAllSeconds) return;
    for (IScheduledTrackers* manager : active) manager->Reannounce();
    lastReannounceAll = now;
}

void CTrackerScheduler::SetStopRequestFactory(StopRequestFactory factory) {
    Factory() = std::move(factory);
}

void CTrackerScheduler::SetUdpStopRequestFactory(UdpStopRequestFactory factory) {
    UdpFactory() = std::move(factory);
}

void CTrackerScheduler::QueueStopUrl(const std::string& url) {
    PendingStopUrls().push_back({url, std::string()});
}

void CTrackerScheduler::QueueStopDatagram(const std::string& url, const std::string& announce) {
    PendingStopUrls().push_back({url, announce});
}

void CTrackerScheduler::FlushStopUrls() {
    DropFinishedStopRequests();
    for (const PendingStop& stop : PendingStopUrls()) {
        std::unique_ptr<IStopAnnounceRequest> request;
        // An empty datagram marks an HTTP stop, so the kind of request depends on this field and
        // not on the URL.
        if (stop.udpAnnounce.empty()) {
            if (Factory()) request = Factory()();
        } else if (UdpFactory()) {
            request = UdpFactory()(stop.udpAnnounce);
        }
        if (!request) continue;
        // One that could not be sent counts as finished at once.
        request->Send(stop.url);
        StopRequests().push_back(std::move(request));
    }
    // Stops for which no request could be made are dropped here as well, so none is tried a second
    // time.
    PendingStopUrls().clear();
}

void CTrackerScheduler::WaitForStopAnnounces(const std::function<void(int timeoutMs)>& pump) {
    const uint32_t start = platform::GetTickCount();
    DropFinishedStopRequests();
    while (!StopRequests().empty() && platform::GetTickCount() - start <= kExitWaitMs) {
        // Each round is limited to one second, so finished requests and the overall time limit are
        // looked at regularly.
        if (pump) pump(1000);
        DropFinishedStopRequests();
    }
    StopRequests().clear();
}

bool CTrackerScheduler::HasStopAnnouncesUnderWay() {
    DropFinishedStopRequests();
    // Pending stops count only when a factory is set, because without one a flush would just
    // discard them and there would be nothing to wait for.
    return !StopRequests().empty() || (!PendingStopUrls().empty() && (Factory() || UdpFactory()));
}

void CTrackerScheduler::DropStopRequests() {
    StopRequests().clear();
    PendingStopUrls().clear();
}

size_t CTrackerScheduler::PendingStopUrlCount() {
    return PendingStopUrls().size();
}

size_t CTrackerScheduler::StopRequestCount() {
    return StopRequests().size();
}
