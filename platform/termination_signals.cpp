#include "platform/termination_signals.h"

#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace platform {

namespace {

pthread_t g_signalThread;

// A thread that had started before the signals were blocked (a library
// starts one while it is loaded, before main) still takes them: it hands
// each on to the thread that blocked them, where the descriptor reads it.
// pthread_kill is async-signal-safe.
void ForwardToSignalThread(int signo) {
    pthread_kill(g_signalThread, signo);
}

sigset_t TerminationSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    // A closed terminal or a service manager's reload: the status is saved
    // as for any other end.
    sigaddset(&set, SIGHUP);
    return set;
}

}  // namespace

bool BlockTerminationSignals() {
    signal(SIGPIPE, SIG_IGN);
    const sigset_t set = TerminationSignals();
    if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return false;
    g_signalThread = pthread_self();
    struct sigaction action {};
    action.sa_handler = &ForwardToSignalThread;
    action.sa_flags = SA_RESTART;
    sigfillset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    return true;
}

int OpenTerminationSignalFd() {
    const sigset_t set = TerminationSignals();
    return signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
}

int DrainTerminationSignals(int fd) {
    int last = 0;
    signalfd_siginfo info{};
    while (read(fd, &info, sizeof info) == ssize_t(sizeof info)) {
        last = static_cast<int>(info.ssi_signo);
    }
    return last;
}

}  // namespace platform
