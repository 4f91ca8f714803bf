/*
 * Runs the engine on one event loop, from command line to exit code. Run parses the arguments,
 * takes the profile lock and sets up the shared globals, then leaves the work to timers and a
 * signal watch. The 100 ms timer drives the engine and reports changes; the one-second timer
 * prints the full status and looks for the all-finished exit. That exit and a first signal both go
 * through BeginShutdown, which stops the loop so that Run can take the engine down. The loop turns
 * again during that teardown, so several callbacks test m_engine or m_shuttingDown first.
 */
#include "headless_host.h"

#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "core/engine_log.h"
#include "core/settings.h"
#include "engine/engine.h"
#include "engine/engine_notify.h"
#include "engine/maker_flow.h"
#include "engine/task.h"
#include "engine/task_manager.h"
#include "engine/task_snapshot.h"
#include "engine/tracker_scheduler.h"
#include "engine/web_job.h"
#include "net/port_mapper.h"
#include "platform/profile.h"
#include "platform/termination_signals.h"

namespace {

constexpr uint32_t kTickMs = 100;
constexpr uint32_t kSecondMs = 1000;
constexpr uint32_t kAutoRunDelayMs = 3000;
// The wait for a holder's name sleeps at most 2000 / 50 = 40 times, which makes up to 41 tries for
// the lock.
constexpr int kLockNameWaitMs = 2000;
constexpr int kLockNameWaitStepMs = 50;

void PrintLogLine(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
}

}  // namespace

// The results must stay string literals: ShownStatus keeps the bare pointer and compares it by
// address, so text built in a buffer would not compare by its content.
const char* DisplayStatusName(int32_t status) {
    switch (status) {
        case CTask::kShowStopped:
            return "stopped";
        case CTask::kShowConnecting:
            return "connecting";
        case CTask::kShowNoPeers:
            return "no-peers";
        case CTask::kShowDownloading:
            return "downloading";
        case CTask::kShowSeeding:
            return "seeding";
        case CTask::kShowPaused:
            return "paused";
        case CTask::kShowQueued:
            return "queued";
        case CTask::kShowChecking:
            return "checking";
        default:
            return "unknown";
    }
}

const char* StorageErrorName(StorageFault error) {
    switch (error) {
        case StorageFault::kDiskFull:
            return "disk-full";
        case StorageFault::kHardIo:
            return "io-error";
        default:
            return "file-error";
    }
}

CHeadlessHost::CHeadlessHost(std::vector<std::string> args, std::string workingFolder)
    : m_args(std::move(args)), m_workingFolder(std::move(workingFolder)) {}

// Destroys the engine first, while the log tap, the flow windows, the settings and the main loop
// are still in place. After a full Run it is already gone and the reset does nothing. g_settings
// and the main loop are cleared only if they still point at this object's own.
CHeadlessHost::~CHeadlessHost() {
    m_engine.reset();
    EngineLog().SetTap(nullptr);
    InstallFlowWindows(nullptr, nullptr);
    if (g_settings == m_settings.get()) g_settings = nullptr;
    if (platform::MainLoop() == &m_loop) platform::SetMainLoop(nullptr);
    if (m_signalFd >= 0) close(m_signalFd);
}

bool CHeadlessHost::BlockTerminationSignals() {
    return platform::BlockTerminationSignals();
}

int CHeadlessHost::Run() {
    m_request =
        ParseCommandLine(m_args, m_workingFolder, "halvern-headless", ProgramKind::kHeadless);
    // Leaves before the lock is taken, so a command line that ends here gets its answer even while
    // another program holds the profile.
    if (!m_request.parsed) {
        PrintCommandLineText(m_request);
        return CommandLineExitCode(m_request);
    }
    if (!m_loop.IsValid()) {
        std::fprintf(stderr, "halvern-headless: cannot make the event loop\n");
        return 1;
    }
    if (!TakeProfileLock()) return 1;
    m_signalFd = platform::OpenTerminationSignalFd();
    if (m_signalFd >= 0) m_loop.WatchReadable(m_signalFd, [this] { OnSignal(); });

    platform::SetMainLoop(&m_loop);
    m_loop.SetNoticeSink<EngineNotice>(HandleEngineNotify);
    m_settings = std::make_unique<CSettings>();
    g_settings = m_settings.get();
    InstallFlowWindows(&m_ui, &m_windows);
    EngineLog().SetTap(PrintLogLine);

    m_engine = std::make_unique<CEngine>();
    // Noted now and tested again after 3 s together with the setting itself: clearing either one
    // in between cancels the automatic start.
    m_engine->autoRunPending = SettingFlag<Setting::StartupAutoRunTask>();
    m_loop.StartTimer(kTickMs, [this] {
        EngineTick();
        LogTrackerStatus();
        // A task that reaches a new status says so at once, not at the next
        // second: whoever waits on the lines learns of a finished download
        // when it finishes.
        PrintStatusLines(true);
    });
    m_loop.StartTimer(kSecondMs, [this] { OnSecond(); });
    // The command line is carried out as soon as the loop runs.
    m_loop.SetSingleShot(0, [this] { ExecuteCommandLineOnce(); });
    m_loop.SetSingleShot(kAutoRunDelayMs, [this] {
        // The loop also runs while the "stopped" announces are awaited, so after an early shutdown
        // this can fire with the engine already gone.
        if (!m_engine) return;
        if (SettingFlag<Setting::StartupAutoRunTask>() && g_taskManager &&
            m_engine->autoRunPending) {
            g_taskManager->StartAutoRunTasks();
        }
        m_engine->autoRunPending = false;
    });
    m_loop.Run();

    // Every task stops and says "stopped"; those announces outlive the engine,
    // and the loop keeps running for them. A second signal ends the wait.
    m_engine.reset();
    // Turning the loop inside the wait keeps the signal watch alive, which is how m_forceQuit can
    // become true before the announces are through.
    CTrackerScheduler::WaitForStopAnnounces([this](int timeoutMs) {
        if (m_forceQuit) {
            CTrackerScheduler::DropStopRequests();
            return;
        }
        m_loop.ProcessEvents(timeoutMs);
    });
    if (SettingFlag<Setting::ReleasePortMappingOnExit>()) ReleasePortMappingsOnExit();
    return 0;
}

bool CHeadlessHost::TakeProfileLock() {
    const std::string profile = platform::ProfileDirectory();
    if (profile.empty()) {
        std::fprintf(stderr, "halvern-headless: no profile folder\n");
        return false;
    }
    m_lock = std::make_unique<CInstanceLock>(profile);
    // A holder writes its name just after it takes the lock: a start that
    // comes in between waits that long to say who it is.
    for (int waited = 0;; waited += kLockNameWaitStepMs) {
        // Each round tries the lock again, not just the name, so a holder that quits meanwhile
        // lets this start go on. With a name written after 120 ms, the rounds at 0, 50 and 100
        // find it empty and the one at 150 reports it.
        const CInstanceLock::Result result = m_lock->TryTake("halvern-headless");
        if (result == CInstanceLock::Result::kTaken) return true;
        if (result == CInstanceLock::Result::kNoLockFile) {
            std::fprintf(stderr, "halvern-headless: cannot open %s: %s\n", m_lock->Path().c_str(),
                         std::strerror(errno));
            return false;
        }
        const InstanceHolder holder = m_lock->Holder();
        if (!holder.program.empty() || waited >= kLockNameWaitMs) {
            std::fprintf(stderr, "halvern-headless: the profile %s is in use by %s\n",
                         profile.c_str(), holder.Describe().c_str());
            return false;
        }
        usleep(kLockNameWaitStepMs * 1000);
    }
}

void CHeadlessHost::ExecuteCommandLineOnce() {
    if (!m_engine || m_shuttingDown || m_commandLineDone) return;
    // Set before the execution, so a nested call from the one-second timer cannot carry the
    // command line out twice. A dummy request counts as done too.
    m_commandLineDone = true;
    if (!m_request.dummy) ExecuteCommandLine(m_request);
}

void CHeadlessHost::OnSecond() {
    if (!m_engine || m_shuttingDown) return;
    ExecuteCommandLineOnce();
    // Comes before the exit check, so the tasks' final state is printed before the shutdown
    // starts.
    PrintStatusLines(false);
    if (g_taskManager && g_taskManager->TakeExitWhenAllFinished()) {
        BeginShutdown("All tasks are finished and stopped.");
    }
}

// Compares whole lists, so a task added, removed or moved counts as a change too. Rates and
// ordinary progress do not: 998 to 999 per mille stays silent, 999 to 1000 prints. The full print
// also renews m_shown, so the next tick does not repeat what it showed.
void CHeadlessHost::PrintStatusLines(bool onlyWhenChanged) {
    if (!g_taskManager || (onlyWhenChanged && m_shuttingDown)) return;
    const std::vector<CTask*>& tasks = g_taskManager->GetActiveList();
    std::vector<ShownStatus> shown;
    shown.reserve(tasks.size());
    for (const CTask* task : tasks) {
        const StorageFault fault = task->GetStorageError().code;
        shown.push_back({task,
                         fault != StorageFault::kNone ? StorageErrorName(fault)
                                                      : DisplayStatusName(task->GetDisplayStatus()),
                         task->GetProgress() == 1000});
    }
    if (onlyWhenChanged && shown == m_shown) return;
    m_shown = std::move(shown);
    TaskSnapshot s;
    for (size_t i = 0; i < tasks.size(); ++i) {
        FillTaskSnapshot(*tasks[i], s);
        std::printf("%s\t%s\t%" PRId32 "\tdown %" PRId32 "\tup %" PRId32 "\tpeers %" PRId32 "\n",
                    s.ShowName.c_str(), m_shown[i].status, s.Progress, s.DownloadRate, s.UploadRate,
                    s.ConnectedPeers);
    }
    // Standard output is fully buffered when it goes to a pipe or a file; without the flush a
    // waiting reader would get the lines late.
    std::fflush(stdout);
}

void CHeadlessHost::LogTrackerStatus() {
    if (!g_taskManager) return;
    std::vector<CTrackerStatusLog::Watched> watched;
    for (const CTask* task : g_taskManager->GetActiveList()) {
        watched.push_back({task, &task->GetShowName(), task->GetTrackerManager()});
    }
    for (std::string& line : m_trackerLog.Look(watched)) AppendEngineLog(std::move(line));
}

void CHeadlessHost::OnSignal() {
    const int signo = platform::DrainTerminationSignals(m_signalFd);
    // Nothing read: the signal is on its way through the thread that took it
    // (platform/termination_signals.h) and wakes the loop again when it is in.
    if (signo == 0) return;
    if (m_shuttingDown) {
        // A second signal: stop waiting for the "stopped" announces.
        m_forceQuit = true;
        m_loop.Stop();
        return;
    }
    BeginShutdown("Signal " + std::to_string(signo) + ": shutting down.");
}

// Once set, m_shuttingDown keeps OnSecond, the command line and the changed-status lines quiet
// while Run waits for the announces, and turns the next signal into a forced quit.
void CHeadlessHost::BeginShutdown(const std::string& why) {
    m_shuttingDown = true;
    AppendEngineLog(why);
    m_loop.Stop();
}
