// A small program that starts like the desktop program does, for the
// two-process tests of the instance service: it takes the profile's lock or
// hands its arguments over, and writes what happens to
// $HALVERN_HOME/events, one line per event, so that the test can check that
// two "engines" never ran at once and each request arrived once.
//   instance_peer [--startup-ms N] [--shutdown-ms N] [--read-deadline-ms N]
//                 [--handle-delay-ms N] [--give-up-ms N] [--program NAME]
//                 -- args...
#include <fcntl.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/paths.h"
#include "platform/event_loop.h"
#include "platform/profile.h"
#include "shell/instance_service.h"

namespace {

// The line and its newline go out in one write on an O_APPEND descriptor, so peers that share the
// events file add to its end instead of overwriting each other. When the file cannot be opened the
// event is dropped and the peer carries on.
void Event(const std::string& line) {
    const std::string path = platform::ProfilePath("events");
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const std::string text = line + "\n";
    (void)!write(fd, text.data(), text.size());
    close(fd);
}

}  // namespace

int main(int argc, char** argv) {
    int startupMs = 0, shutdownMs = 0, readDeadlineMs = 5000, handleDelayMs = 0;
    int giveUpMs = CInstanceService::kGiveUpMs;
    std::string program = kDesktopProgramName;
    std::vector<std::string> args;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--") {
            ++i;
            break;
        }
        // Options come in pairs, so a name without a value ends the program with 2, a code that
        // none of the start results uses.
        if (i + 1 >= argc) return 2;
        if (a == "--program") {
            program = argv[++i];
            continue;
        }
        // Text that is no number counts as 0. An option with an unknown name is passed over
        // together with its value.
        const int value = std::atoi(argv[++i]);
        if (a == "--startup-ms") startupMs = value;
        if (a == "--shutdown-ms") shutdownMs = value;
        if (a == "--read-deadline-ms") readDeadlineMs = value;
        if (a == "--handle-delay-ms") handleDelayMs = value;
        if (a == "--give-up-ms") giveUpMs = value;
    }
    args.push_back(argv[0]);
    for (; i < argc; ++i) args.push_back(argv[i]);

    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    // SIGTERM is blocked before the service starts, so one that arrives during start-up stays
    // pending until the signalfd below reads it. Unblocked, it would end the process at once and
    // no engine-stop or exit line would be written.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);

    char* cwd = getcwd(nullptr, 0);
    HandOverRequest own{cwd ? cwd : "/", getenv("XDG_ACTIVATION_TOKEN") ?: "", args};
    free(cwd);
    const std::string pid = std::to_string(getpid());

    platform::CEventLoop loop;
    CInstanceService service(loop, platform::ProfileDirectory(), program);
    service.SetReadDeadlineMs(uint32_t(readDeadlineMs));
    switch (service.Start(own, giveUpMs)) {
        case CInstanceService::StartResult::kHandedOver:
            return 0;
        case CInstanceService::StartResult::kNoAnswer:
            Event("no-answer " + pid);
            return 1;
        case CInstanceService::StartResult::kHeldByOther:
            Event("held-by " + service.Holder().Describe() + " " + pid);
            return 1;
        case CInstanceService::StartResult::kNoSocket:
            Event("no-socket " + pid);
            return 1;
        case CInstanceService::StartResult::kRefused:
            Event("refused " + pid + " " + service.Refusal());
            return 1;
        case CInstanceService::StartResult::kFirst:
            break;
    }
    Event("engine-start " + pid);
    // The peer is past Start() but does not listen yet during this sleep, which is the window the
    // start-up tests aim at.
    usleep(useconds_t(startupMs) * 1000);
    service.Listen(
        [&](const CommandLineRequest& r, const std::string& token, const std::string& copy) {
            // The delay comes before the copy is read, so a test can delete the original file in
            // the meantime.
            usleep(useconds_t(handleDelayMs) * 1000);
            std::string bytes;
            if (!copy.empty()) ReadFileToString(copy, bytes);
            Event("request " + pid + " file=" + r.file + " folder=" + GetDirectoryPart(r.file) +
                  " copy=" + bytes + " token=" + token);
        });
    Event("listening " + pid);

    const int signalFd = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    loop.WatchReadable(signalFd, [&] { loop.Stop(); });
    loop.Run();

    // Listening ends before engine-stop is written. The service object stays in scope through the
    // shutdown delay, so a start made in that time still meets this process.
    service.StopListening();
    Event("engine-stop " + pid);
    usleep(useconds_t(shutdownMs) * 1000);
    Event("exit " + pid);
    return 0;
}
