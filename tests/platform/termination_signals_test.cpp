// SIGTERM reaches the descriptor of the thread that blocked it, also when
// another thread had started before the block (as a library's thread does
// while the library loads) and the kernel hands the signal to that one.
#include "platform/termination_signals.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// The next signal the descriptor gives. It may turn readable while the early
// thread is handing a signal on and then read nothing: that is no signal.
int NextSignal(int fd) {
    pollfd readable{fd, POLLIN, 0};
    for (int wakeups = 0; wakeups < 100; ++wakeups) {
        if (poll(&readable, 1, 5000) != 1) {
            ADD_FAILURE() << "hang guard: no signal within 5 s";
            return 0;
        }
        if (const int signo = platform::DrainTerminationSignals(fd)) return signo;
    }
    ADD_FAILURE() << "100 wakeups without a signal";
    return 0;
}

TEST(TerminationSignalsTest, SignalTakenByAnEarlierThreadReachesTheDescriptor) {
    std::atomic<bool> done{false};
    // Started first: SIGTERM is not blocked in it.
    std::thread early([&] {
        while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    ASSERT_TRUE(platform::BlockTerminationSignals());
    const int fd = platform::OpenTerminationSignalFd();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(platform::DrainTerminationSignals(fd), 0);

    // Process-directed: with this thread blocking it, the early one takes it.
    ASSERT_EQ(kill(getpid(), SIGTERM), 0);
    EXPECT_EQ(NextSignal(fd), SIGTERM);
    // And one sent to the early thread itself.
    ASSERT_EQ(pthread_kill(early.native_handle(), SIGINT), 0);
    EXPECT_EQ(NextSignal(fd), SIGINT);
    // A closed terminal's SIGHUP ends the program the same way.
    ASSERT_EQ(kill(getpid(), SIGHUP), 0);
    EXPECT_EQ(NextSignal(fd), SIGHUP);
    // Each signal was read once: nothing is left.
    EXPECT_EQ(platform::DrainTerminationSignals(fd), 0);

    done = true;
    early.join();
    close(fd);
}

}  // namespace
