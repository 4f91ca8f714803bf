#include "platform/termination_signals.h"

#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace platform {

namespace {

sigset_t TerminationSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

}  // namespace

bool BlockTerminationSignals() {
    signal(SIGPIPE, SIG_IGN);
    const sigset_t set = TerminationSignals();
    return pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0;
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
