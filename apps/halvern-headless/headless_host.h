#pragma once
// The engine on its own event loop, without windows. It starts the engine,
// executes its command line once as soon as its loop runs, starts the tasks
// marked to run after 3 s when StartupAutoRunTask is on, prints one status
// line per active task every second (and at once when a task's status changes
// or it reaches 1000 per mille) on standard output and the engine log on
// standard error (with a line for each new tracker status text), and on
// SIGINT, SIGTERM or SIGHUP shuts the engine down in order and waits
// (bounded) for the "stopped" announces.
// It holds the profile's instance lock all along, as the desktop program
// does, and takes no hand-overs: on a profile in use it says by whom and
// ends with 1.
#include <memory>
#include <string>
#include <vector>

#include "core/instance_lock.h"
#include "engine/command_line.h"
#include "engine/headless_flow_windows.h"
#include "engine/headless_ui_services.h"
#include "engine/tracker_status_log.h"
#include "platform/event_loop.h"
#include "storage/storage_fault.h"

class CEngine;
class CTask;
class CSettings;

class CHeadlessHost {
public:
    // args: the process's arguments, the program first; workingFolder:
    // where relative names on the command line lie.
    CHeadlessHost(std::vector<std::string> args, std::string workingFolder);
    ~CHeadlessHost();
    CHeadlessHost(const CHeadlessHost&) = delete;
    CHeadlessHost& operator=(const CHeadlessHost&) = delete;

    // Blocks SIGINT, SIGTERM and SIGHUP for the whole process, so they arrive
    // through the loop; call before any thread starts.
    static bool BlockTerminationSignals();

    // Runs until a termination signal (or the all-finished exit); the exit
    // code: 0 (also after help or the version), 1 when the profile is in use
    // or unusable, or 2 for a command line that does not parse.
    int Run();

private:
    // False, with the reason on standard error, when another program
    // holds the profile.
    bool TakeProfileLock();
    void ExecuteCommandLineOnce();
    void OnSecond();
    // Every active task's line; with onlyWhenChanged, only when some task's
    // status text or completeness differs from the lines printed last.
    void PrintStatusLines(bool onlyWhenChanged);
    // A log line for each new tracker status text of an active task.
    void LogTrackerStatus();
    void OnSignal();
    void BeginShutdown(const std::string& why);

    struct ShownStatus {
        const CTask* task;
        const char* status;
        bool complete;
        bool operator==(const ShownStatus&) const = default;
    };

    std::vector<std::string> m_args;
    std::string m_workingFolder;
    CommandLineRequest m_request;
    bool m_commandLineDone = false;
    std::vector<ShownStatus> m_shown;
    CTrackerStatusLog m_trackerLog;
    bool m_shuttingDown = false;
    bool m_forceQuit = false;
    int m_signalFd = -1;
    platform::CEventLoop m_loop;
    CHeadlessUiServices m_ui;
    // What the adds and the maker ask: the sheet accepts as it stands.
    CHeadlessFlowWindows m_windows;
    // Outlives the engine, whose last save it guards.
    std::unique_ptr<CInstanceLock> m_lock;
    std::unique_ptr<CSettings> m_settings;
    std::unique_ptr<CEngine> m_engine;
};

// The text of a display status, as the status line shows it.
const char* DisplayStatusName(int32_t status);
// What the status line shows instead while the task's storage holds a fault:
// "disk-full", "io-error", or "file-error" for any other.
const char* StorageErrorName(StorageFault error);
