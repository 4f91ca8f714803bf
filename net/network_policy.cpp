/*
 * Compares the policy the running tasks call for with the one in force and, on a change, rewrites
 * the two download settings. The user's limits are copied aside on leaving the normal policy and
 * written back on returning to it, so saving has to come before applying. The free functions at
 * the end act on one shared object.
 */
#include "net/network_policy.h"

#include <string>

#include "core/settings.h"
#include "net/net_config.h"
#include "platform/clock.h"

namespace {

constexpr uint32_t kCheckIntervalMs = 60000;
constexpr int32_t kCernetDownloadRate = 614400;  // 600 KiB/s
constexpr int32_t kCernetDownloadTasks = 10;

}  // namespace

void CNetworkPolicy::Check() {
    const uint32_t now = platform::GetTickCount();
    // Unsigned subtraction keeps the interval right when the tick counter wraps around.
    if (now - m_lastCheck <= kCheckIntervalMs) return;
    m_lastCheck = now;
    const int32_t p = Detect();
    if (p == m_policy) return;
    // Only on leaving normal do the settings still hold the user's own values; later they hold the
    // caps.
    if (m_policy == kPolicyNormal) SaveLimits();
    m_policy = p;
    Apply(true);
}

int32_t CNetworkPolicy::Detect() const {
    if (!m_tasks) return kPolicyNormal;
    const bool campus = m_tasks->AnyTrackerUrl([](std::string_view url) {
        return url.find(kCampusTrackerHost) != std::string_view::npos;
    });
    return campus ? kPolicyCernet : kPolicyNormal;
}

void CNetworkPolicy::Apply(bool log) {
    if (m_policy == kPolicyNormal) {
        if (log) netcfg::Log("Apply Network Connection Policy: Normal");
        RestoreLimits();
    } else if (m_policy == kPolicyCernet) {
        if (log) netcfg::Log("Apply Network Connection Policy: CERNET");
        int32_t rate = SettingInt<Setting::GlobalMaxDownloadRate>();
        // Zero also gets the cap: 0 and 1000000 both become 614400, while 300000 stays.
        if (rate == 0 || rate >= kCernetDownloadRate) rate = kCernetDownloadRate;
        StoreSettingInt<Setting::GlobalMaxDownloadRate>(rate);
        int32_t tasks = SettingInt<Setting::MaxDownloadingTask>();
        if (tasks == 0 || tasks > 9) tasks = kCernetDownloadTasks;
        StoreSettingInt<Setting::MaxDownloadingTask>(tasks);
    }
}

void CNetworkPolicy::SaveLimits() {
    m_limitsSaved = true;
    m_savedDownloadLimit = SettingInt<Setting::GlobalMaxDownloadRate>();
    m_savedDownloadTasks = SettingInt<Setting::MaxDownloadingTask>();
}

void CNetworkPolicy::RestoreLimits() {
    // Without a saved pair this would write zeros or undo limits the user set since.
    if (!m_limitsSaved) return;
    StoreSettingInt<Setting::GlobalMaxDownloadRate>(m_savedDownloadLimit);
    StoreSettingInt<Setting::MaxDownloadingTask>(m_savedDownloadTasks);
    m_limitsSaved = false;
}

CNetworkPolicy& NetworkPolicyState() {
    static CNetworkPolicy policy;
    return policy;
}

void CheckNetworkPolicy() {
    NetworkPolicyState().Check();
}

void ApplyNetworkPolicy(bool log) {
    NetworkPolicyState().Apply(log);
}

void RestoreNetworkPolicyLimits() {
    NetworkPolicyState().RestoreLimits();
}
