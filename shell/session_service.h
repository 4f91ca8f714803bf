#pragma once
// The session's power services over D-Bus (the system bus, or one given for
// tests): while downloads run on mains power and the user asked for it
// (AvoidEnterSuspendMode), the program holds a logind "sleep" inhibitor, so
// the machine does not suspend under the transfers; on battery or when idle
// it lets go. Mains power comes from UPower's OnBattery, else from
// /sys/class/power_supply; unknown counts as mains. ShutdownComputer asks
// logind for a power-off in 10 s with a wall message, else a plain power-off
// that logind may still refuse or ask the user about: never forced.
// Every call is asynchronous with a time-out; the replies arrive on the GLib
// main context. User-interface thread only.
#include <functional>
#include <string>

struct _GDBusConnection;
struct _GCancellable;
struct _GObject;
struct _GAsyncResult;

class CSessionService {
public:
    // bus nullptr: the system bus, connected (asynchronously) on first use;
    // until it is there the power supplies decide and no inhibitor is taken. powerSupplyFolder:
    // where the kernel lists the power supplies.
    explicit CSessionService(_GDBusConnection* bus = nullptr,
                             std::string powerSupplyFolder = "/sys/class/power_supply");
    ~CSessionService();
    CSessionService(const CSessionService&) = delete;
    CSessionService& operator=(const CSessionService&) = delete;

    // Every second: AvoidEnterSuspendMode and an active task.
    void Recheck();
    // The same decision, given: the inhibitor is wanted if the power is mains.
    void Update(bool wantedOnMains);
    // Lets go of the inhibitor (at exit).
    void Release();
    bool HoldsInhibitor() const { return m_inhibitFd >= 0; }

    // Powers the machine off: logind's scheduled power-off in 10 s with a
    // wall message, else its PowerOff. done (may be empty) gets whether
    // logind took a request.
    void ShutdownComputer(std::function<void(bool accepted)> done = {});

    // The power-supply folder's answer: 1 mains, 0 battery, -1 unknown.
    static int MainsFromPowerSupplies(const std::string& folder);

    static constexpr int kCallTimeoutMs = 5000;

private:
    static void OnBusReady(_GObject* source, _GAsyncResult* result, void* self);
    static void OnPowerReply(_GObject* source, _GAsyncResult* result, void* self);
    static void OnInhibitReply(_GObject* source, _GAsyncResult* result, void* self);
    static void OnCanPowerOffReply(_GObject* source, _GAsyncResult* result, void* self);
    static void OnScheduleReply(_GObject* source, _GAsyncResult* result, void* self);
    static void OnPowerOffReply(_GObject* source, _GAsyncResult* result, void* self);
    _GDBusConnection* Bus();
    void Decide(bool onMains);
    void AskPowerOff();
    void PowerOff();
    void Finish(bool accepted);

    _GDBusConnection* m_bus = nullptr;
    bool m_busTried = false;
    bool m_busPending = true;  // until the system bus is connected or has failed
    bool m_shutdownWaiting = false;
    std::string m_powerSupplyFolder;
    _GCancellable* m_cancel = nullptr;
    bool m_wanted = false;
    bool m_powerQueryPending = false;
    bool m_inhibitPending = false;
    int m_inhibitFd = -1;
    std::function<void(bool)> m_shutdownDone;
};
