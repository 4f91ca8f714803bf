#pragma once
// Starting helper programs (the browser opener, the desktop database tools)
// without a shell: the arguments go to the program exactly as given, one
// element each. The child is reaped on the event loop, so no zombie is left
// and the caller never blocks on it. User-interface thread only.
#include <functional>
#include <string>
#include <vector>

namespace platform {
class CEventLoop;
}

// Starts argv[0] (looked up on PATH) with argv. 0 on success, else the errno
// of the start (ENOENT when the program is missing). onExit, when given, gets
// the child's wait status once it has ended; without a loop the child is
// reaped by a blocking wait in the next call or at exit of the process.
int SpawnProgram(const std::vector<std::string>& argv, platform::CEventLoop* loop,
                 std::function<void(int status)> onExit = {});
