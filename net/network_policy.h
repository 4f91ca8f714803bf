#pragma once
// The network connection policy. Once a minute the engine looks whether a
// running task of the task category shown in the task list announces to the
// campus-network tracker; while one does, the CERNET policy caps the global
// download rate and the number of simultaneous downloads, and the user's own
// limits come back when none does (and at shutdown, before the settings are
// saved). Engine thread only.
#include <cstdint>
#include <functional>
#include <string_view>

// The campus-network tracker host; a tracker URL that contains it counts.
inline constexpr const char* kCampusTrackerHost = "tracker.cernet.edu.cn";

enum NetworkPolicy : int32_t {
    kPolicyNormal = 0,
    kPolicyCernet = 1,
};

// What the policy needs of the task manager.
class INetworkPolicyTasks {
public:
    virtual ~INetworkPolicyTasks() = default;
    // Calls visit with the tracker URLs of the running, not hash-checking
    // tasks of the task list's current category (tiers that the tracker rules
    // added are left out), task by task, until visit returns true; returns
    // whether it did.
    virtual bool AnyTrackerUrl(const std::function<bool(std::string_view url)>& visit) = 0;
};

class CNetworkPolicy {
public:
    explicit CNetworkPolicy(INetworkPolicyTasks* tasks = nullptr) : m_tasks(tasks) {}
    void SetTasks(INetworkPolicyTasks* tasks) { m_tasks = tasks; }

    // Every engine tick; works at most once per 60000 ms.
    void Check();
    int32_t Detect() const;
    // Applies the current policy's limits; log: say so in the engine log.
    void Apply(bool log);
    void SaveLimits();
    void RestoreLimits();

    int32_t GetPolicy() const { return m_policy; }

private:
    INetworkPolicyTasks* m_tasks;
    int32_t m_policy = kPolicyNormal;
    bool m_limitsSaved = false;
    int32_t m_savedDownloadLimit = 0;
    int32_t m_savedDownloadTasks = 0;
    uint32_t m_lastCheck = 0;
};

// The engine's policy object, and the operations of it that the engine tick,
// the Connection options page and the shutdown call.
CNetworkPolicy& NetworkPolicyState();
void CheckNetworkPolicy();
void ApplyNetworkPolicy(bool log);
void RestoreNetworkPolicyLimits();
