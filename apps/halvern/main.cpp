// halvern [-o DIR] [-s] [-p] [-m] [-tray] [FILE]: the desktop program.
// Until it has a main window it runs the application object on a GLib main
// loop: one instance per profile (a second start hands its command line over
// and ends), the desktop files written, the engine log on standard error.
// SIGINT or SIGTERM ends it in order; a second one stops the waiting for the
// trackers' "stopped" replies.
#include <glib.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/engine_log.h"
#include "core/settings.h"
#include "engine/engine.h"
#include "engine/engine_notify.h"
#include "engine/task_manager.h"
#include "engine/web_job.h"
#include "net/port_mapper.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "platform/glib_source.h"
#include "platform/process_limits.h"
#include "shell/client_app.h"
#include "shell/session_service.h"
#include "shell/shell_ui_services.h"

namespace {

constexpr uint32_t kTickMs = 100;
constexpr uint32_t kSecondMs = 1000;
constexpr uint32_t kAutoRunDelayMs = 3000;

sigset_t TerminationSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

// The desktop's token for this start, taken out of the environment so that
// programs started later do not reuse it.
std::string TakeActivationToken() {
    std::string token;
    for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
        const char* value = getenv(name);
        if (value && token.empty()) token = value;
        unsetenv(name);
    }
    return token;
}

class CDesktopProgram {
public:
    CDesktopProgram(std::vector<std::string> args, std::string cwd, std::string token)
        : m_ui(DesktopFolders::FromEnvironment(), &m_loop),
          m_app(m_loop, m_frame, m_ui, std::move(args), std::move(cwd), std::move(token)),
          m_session() {}

    int Run() {
        if (!m_loop.IsValid()) {
            std::fprintf(stderr, "halvern: cannot make the event loop\n");
            return 1;
        }
        platform::SetMainLoop(&m_loop);
        m_loop.SetMessageSink([](const platform::Message& message) {
            HandleEngineNotify(message);
            HandleOpenTorrentFile(message);
        });
        SetUiServices(&m_ui);
        EngineLog().SetTap(
            [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });

        if (!m_app.InitInstance()) return Finish(m_app.ExitCode());

        const sigset_t signals = TerminationSignals();
        m_signalFd = signalfd(-1, &signals, SFD_NONBLOCK | SFD_CLOEXEC);
        if (m_signalFd >= 0) m_loop.WatchReadable(m_signalFd, [this] { OnSignal(); });

        StartFrameTimers();
        platform::CGlibSource source(m_loop);
        m_mainLoop = g_main_loop_new(nullptr, FALSE);
        g_main_loop_run(m_mainLoop);
        g_main_loop_unref(m_mainLoop);
        m_mainLoop = nullptr;

        EndStopAnnounces();
        if (g_settings && g_settings->GetInt(Setting::ReleasePortMappingOnExit) != 0) {
            ReleasePortMappingsOnExit();
        }
        return Finish(m_app.ExitInstance());
    }

private:
    // --- Stand-in for the main frame's timers until the frame controller
    // drives the application: the engine tick, the one-second step and the
    // one-shot auto-run of marked tasks. ---
    void StartFrameTimers() {
        m_loop.SetTimer(kTickMs, [] { EngineTick(); });
        m_loop.SetTimer(kSecondMs, [this] { OnSecond(); });
        m_loop.SetSingleShot(kAutoRunDelayMs, [this] {
            CEngine* engine = m_app.GetEngine();
            if (!engine) return;
            if (g_settings && g_settings->GetInt(Setting::StartupAutoRunTask) != 0 &&
                g_taskManager && engine->autoRunPending) {
                g_taskManager->StartAutoRunTasks();
            }
            engine->autoRunPending = false;
        });
    }
    void OnSecond() {
        if (m_shuttingDown) return;
        m_app.RunPendingCommandLine();
        m_session.Recheck();
        if (g_taskManager && g_taskManager->TakeExitWhenAllFinished()) {
            BeginShutdown("All tasks are finished and stopped.");
        }
    }
    // --- End of the stand-in. ---

    void OnSignal() {
        signalfd_siginfo info{};
        while (read(m_signalFd, &info, sizeof info) == ssize_t(sizeof info)) {
        }
        if (m_shuttingDown) {
            m_forceQuit = true;  // a second signal ends the waits
            return;
        }
        BeginShutdown("Signal " + std::to_string(info.ssi_signo) + ": shutting down.");
    }

    void BeginShutdown(const std::string& why) {
        m_shuttingDown = true;
        AppendEngineLog(why);
        m_session.Release();
        // The engine goes now; later starts wait for this process to end.
        m_app.DeleteEngine();
        const uint32_t started = platform::GetTickCount();
        m_loop.SetTimer(kTickMs, [this, started] {
            const bool timedOut =
                platform::GetTickCount() - started >= uint32_t(kStopAnnounceWaitMs);
            if (m_forceQuit || timedOut || !HasPendingStopAnnounces()) {
                if (m_mainLoop) g_main_loop_quit(m_mainLoop);
            }
        });
    }

    int Finish(int code) {
        EngineLog().SetTap(nullptr);
        SetUiServices(nullptr);
        if (platform::MainLoop() == &m_loop) platform::SetMainLoop(nullptr);
        if (m_signalFd >= 0) close(m_signalFd);
        m_signalFd = -1;
        return code;
    }

    platform::CEventLoop m_loop;
    CShellUiServices m_ui;
    CNoWindowFrame m_frame;
    CClientApp m_app;
    CSessionService m_session;
    GMainLoop* m_mainLoop = nullptr;
    int m_signalFd = -1;
    bool m_shuttingDown = false;
    bool m_forceQuit = false;
};

}  // namespace

int main(int argc, char** argv) {
    // Signals arrive through the loop; sockets write with MSG_NOSIGNAL, and a
    // pipe must not end the program either. Before any thread starts.
    signal(SIGPIPE, SIG_IGN);
    const sigset_t set = TerminationSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    platform::RaiseOpenFileLimit();

    std::vector<std::string> args(argv, argv + argc);
    std::string cwd = "/";
    if (char* here = getcwd(nullptr, 0)) {
        cwd = here;
        free(here);
    }
    CDesktopProgram program(std::move(args), cwd, TakeActivationToken());
    return program.Run();
}
