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
    pollfd readable{fd, POLLIN, 0};
    EXPECT_EQ(poll(&readable, 1, 5000), 1);
    EXPECT_EQ(platform::DrainTerminationSignals(fd), SIGTERM);
    // And one sent to the early thread itself.
    ASSERT_EQ(pthread_kill(early.native_handle(), SIGINT), 0);
    EXPECT_EQ(poll(&readable, 1, 5000), 1);
    EXPECT_EQ(platform::DrainTerminationSignals(fd), SIGINT);
    // A closed terminal's SIGHUP ends the program the same way.
    ASSERT_EQ(kill(getpid(), SIGHUP), 0);
    EXPECT_EQ(poll(&readable, 1, 5000), 1);
    EXPECT_EQ(platform::DrainTerminationSignals(fd), SIGHUP);

    done = true;
    early.join();
    close(fd);
}

}  // namespace
