// halvern [-o DIR] [-s] [-p] [-m] [-tray] [FILE]: the desktop program.
// The application object and the main window on the GTK main loop, with the
// engine's loop attached to it so that it keeps running inside modal
// dialogs and menus. One instance per profile: a second start hands its
// command line over and ends. The engine log goes to standard error.
// SIGINT, SIGTERM or SIGHUP closes the window without the exit question; a second
// one stops the waiting for the trackers' "stopped" replies. A failed check
// of the toolkit goes to the engine log too.
#include <unistd.h>
#include <wx/app.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/engine_log.h"
#include "platform/process_limits.h"
#include "platform/termination_signals.h"
#include "ui/assert_log.h"
#include "ui/desktop_app.h"

namespace {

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

std::vector<std::string> g_args;
// wx's own exit code for a failed start is -1; ours is kept here.
int g_exitCode = 0;

}  // namespace

// Outside the anonymous namespace: the toolkit's start-up names it (the
// wxGetApp it defines would otherwise be an unused local function).
class CHalvernApp : public wxApp {
public:
    bool OnInit() override {
        // The program's own command line (wx's parser would refuse ours).
        std::string cwd = "/";
        if (char* here = getcwd(nullptr, 0)) {
            cwd = here;
            free(here);
        }
        EngineLog().SetTap(
            [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
        m_program = std::make_unique<CDesktopApp>(g_args, cwd, TakeActivationToken(),
                                                  [this] { ExitMainLoop(); });
        // Watched before the start: a box the start shows (the usage text, a
        // profile held elsewhere) runs a modal loop that must still see it.
        m_signalFd = platform::OpenTerminationSignalFd();
        if (m_signalFd >= 0) {
            m_signalWatch = m_program->GetLoop().WatchReadable(m_signalFd, [this] {
                // Nothing read: the signal is still on its way (see
                // platform/termination_signals.h), and wakes the loop again.
                if (platform::DrainTerminationSignals(m_signalFd) == 0) return;
                m_program->OnTerminationSignal();
            });
        }
        if (!m_program->Start()) {
            g_exitCode = m_program->Finish();
            EngineLog().SetTap(nullptr);
            CloseSignalFd();
            return false;
        }
        return true;
    }

    int OnExit() override {
        if (m_program) g_exitCode = m_program->Finish();
        m_program.reset();
        EngineLog().SetTap(nullptr);
        CloseSignalFd();
        return wxApp::OnExit();
    }

private:
    void CloseSignalFd() {
        if (m_signalWatch && m_program) m_program->GetLoop().Unwatch(m_signalWatch);
        m_signalWatch = 0;
        if (m_signalFd >= 0) close(m_signalFd);
        m_signalFd = -1;
    }

    std::unique_ptr<CDesktopApp> m_program;
    int m_signalFd = -1;
    platform::WatchId m_signalWatch = 0;
};

wxIMPLEMENT_APP_NO_MAIN(CHalvernApp);

int main(int argc, char** argv) {
    // Signals arrive through the loop. Before any thread starts.
    platform::BlockTerminationSignals();
    platform::RaiseOpenFileLimit();
    g_args.assign(argv, argv + argc);
    // A failed toolkit check is logged, never a dialog or a trap.
    LogToolkitAssertions();
    // wx sees only the program's name: the arguments are ours.
    int wxArgc = 1;
    char* wxArgv[] = {argv[0], nullptr};
    wxEntry(wxArgc, wxArgv);
    return g_exitCode;
}
