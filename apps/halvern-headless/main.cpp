// halvern-headless [-o DIR] [-s] [-p] [-m] [FILE]: the engine without windows.
// The profile folder is $HALVERN_HOME, else $XDG_DATA_HOME/halvern when that
// is absolute, else ~/.local/share/halvern.
#include <unistd.h>

#include <string>
#include <vector>

#include "headless_host.h"
#include "platform/process_limits.h"

int main(int argc, char** argv) {
    // First: a signal from here on waits for the loop, which ends in order.
    CHeadlessHost::BlockTerminationSignals();
    platform::RaiseOpenFileLimit();
    std::vector<std::string> args(argv, argv + argc);
    std::string cwd;
    if (char* here = getcwd(nullptr, 0)) {
        cwd = here;
        free(here);
    }
    CHeadlessHost host(std::move(args), cwd);
    return host.Run();
}
