// ctest-timeout: 30
#include "shell/shell_timers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

TEST(ShellTimersTest, TimersCallBackWithTheirIdAndStopWhenKilled) {
    platform::CEventLoop loop;
    ASSERT_TRUE(loop.IsValid());
    std::vector<int> fired;
    // The callback is created before the timers object it stops, so it goes through this pointer,
    // which must be set before timer 3 fires.
    CShellTimers* self = nullptr;
    CShellTimers timers(loop, [&](int id) {
        fired.push_back(id);
        if (id == 3) self->StopTimer(3);  // a one-shot kills itself from inside
    });
    self = &timers;
    timers.StartTimer(1, 2);
    timers.StartTimer(3, 1);
    EXPECT_TRUE(
        loop.RunUntil([&] { return std::count(fired.begin(), fired.end(), 1) >= 3; }, 5000));
    EXPECT_EQ(std::count(fired.begin(), fired.end(), 3), 1);
    timers.StopTimer(1);
    timers.StopTimer(7);  // never set
    const size_t before = fired.size();
    // The condition is never true, so the loop runs to its limit and a timer that outlived
    // StopTimer could still add to fired.
    loop.RunUntil([] { return false; }, 20);
    EXPECT_EQ(fired.size(), before);
}

}  // namespace
