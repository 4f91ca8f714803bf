#pragma once
// SIGINT, SIGTERM and SIGHUP reach the programs through their event loop:
// blocked in every thread and read from a signal descriptor.

namespace platform {

// Blocks SIGINT, SIGTERM and SIGHUP in the calling thread (and the threads it
// starts later) and ignores SIGPIPE: sockets write with MSG_NOSIGNAL, and a
// pipe or a library that does not must not end the program either. Call
// before the program starts threads; a thread that a library started earlier
// (while it was loaded) hands the signals on to the calling thread. False
// when the mask cannot be set.
bool BlockTerminationSignals();

// A non-blocking descriptor that turns readable when one of them arrives; -1
// when none can be made.
int OpenTerminationSignalFd();

// Reads every signal waiting on `fd`; the number of the last one, 0 for none.
// A descriptor can turn readable and then read nothing: a signal sent to the
// process shows on it at once, and a thread started earlier may take it
// before the read and hand it on; it shows again when it is in. So 0 is no
// signal, and the caller waits on.
int DrainTerminationSignals(int fd);

}  // namespace platform
