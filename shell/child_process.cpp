#include "shell/child_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "platform/event_loop.h"

extern char** environ;

namespace {

// Children started without a loop; reaped whenever another child starts.
std::vector<pid_t>& UnwatchedChildren() {
    static std::vector<pid_t> children;
    return children;
}

void ReapUnwatched() {
    auto& children = UnwatchedChildren();
    for (size_t i = 0; i < children.size();) {
        int status = 0;
        if (waitpid(children[i], &status, WNOHANG) != 0) {
            children.erase(children.begin() + long(i));
        } else {
            ++i;
        }
    }
}

}  // namespace

int SpawnProgram(const std::vector<std::string>& argv, platform::CEventLoop* loop,
                 std::function<void(int status)> onExit) {
    ReapUnwatched();
    if (argv.empty() || argv[0].empty()) return EINVAL;
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    // The child gets no descriptor of ours but the three standard ones
    // (every descriptor here is close-on-exec), and a default signal mask:
    // the program blocks SIGINT and SIGTERM for its loop.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int error = posix_spawnp(&pid, args[0], nullptr, &attr, args.data(), environ);
    posix_spawnattr_destroy(&attr);
    if (error != 0) return error;

    const int pidFd = loop ? int(syscall(SYS_pidfd_open, pid, 0)) : -1;
    if (pidFd < 0) {
        UnwatchedChildren().push_back(pid);
        return 0;
    }
    fcntl(pidFd, F_SETFD, FD_CLOEXEC);
    auto watch = std::make_shared<platform::WatchId>(0);
    *watch = loop->WatchReadable(pidFd, [loop, pidFd, pid, watch, onExit = std::move(onExit)] {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == 0) return;  // not yet: spurious wake
        loop->Unwatch(*watch);
        close(pidFd);
        if (onExit) onExit(status);
    });
    return 0;
}
