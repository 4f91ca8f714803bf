// ctest-labels: tsan
#include "platform/sync.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

using platform::CEvent;
using platform::kInfinite;
using platform::WaitForAnyEvent;

TEST(Event, AutoAndManualResetSemantics) {
    struct Case {
        bool manual;
        bool initiallySet;
        bool firstWait, secondWait;
    };
    const Case cases[] = {
        {false, false, false, false},
        {false, true, true, false},  // an auto-reset event is consumed by one wait
        {true, false, false, false},
        {true, true, true, true},  // a manual one stays signalled
    };
    for (const Case& c : cases) {
        CEvent e(c.manual, c.initiallySet);
        EXPECT_EQ(e.Wait(0), c.firstWait) << c.manual << c.initiallySet;
        EXPECT_EQ(e.Wait(0), c.secondWait) << c.manual << c.initiallySet;
        e.Set();
        e.Set();  // setting twice is still one signal
        EXPECT_TRUE(e.Wait(0));
        EXPECT_EQ(e.Wait(0), c.manual);
        e.Reset();
        EXPECT_FALSE(e.Wait(0));
    }
}

TEST(Event, TimedWaitEndsUnsignalled) {
    CEvent e;
    EXPECT_FALSE(e.Wait(20));
}

TEST(Event, AutoResetLetsOneWaiterThroughPerSet) {
    CEvent gate;      // auto-reset
    CEvent released;  // auto-reset: a waiter got through
    std::atomic<int> through{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i) {
        threads.emplace_back([&] {
            gate.Wait();
            through++;
            released.Set();
        });
    }
    for (int i = 1; i <= 3; ++i) {
        gate.Set();
        ASSERT_TRUE(released.Wait(10000));
        // Set of the next round has not happened, so exactly i are through,
        // unless a later waiter slipped through on this one Set.
        EXPECT_EQ(through.load(), i);
    }
    for (auto& t : threads) t.join();
    EXPECT_FALSE(gate.Wait(0));
}

TEST(Event, ManualResetReleasesEveryWaiter) {
    CEvent gate(true);
    std::atomic<int> through{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            gate.Wait();
            through++;
        });
    }
    gate.Set();
    for (auto& t : threads) t.join();
    EXPECT_EQ(through.load(), 4);
    EXPECT_TRUE(gate.Wait(0));
}

TEST(Event, GroupWaitTakesTheLowestSignalledAndConsumesOnlyIt) {
    CEvent quit, work;
    EXPECT_EQ(WaitForAnyEvent({&quit, &work}, 0), -1);
    EXPECT_EQ(WaitForAnyEvent({&quit, &work}, 15), -1);

    quit.Set();
    work.Set();
    EXPECT_EQ(WaitForAnyEvent({&quit, &work}, 0), 0);
    EXPECT_EQ(WaitForAnyEvent({&quit, &work}, 0), 1);  // work was left set
    EXPECT_EQ(WaitForAnyEvent({&quit, &work}, 0), -1);

    CEvent manual(true, true);
    EXPECT_EQ(WaitForAnyEvent({&work, &manual}, 0), 1);
    EXPECT_TRUE(manual.Wait(0));  // not consumed
}

TEST(Event, GroupWaitWakesOnASetFromAnotherThread) {
    CEvent a, b;
    std::thread t([&] { b.Set(); });
    EXPECT_EQ(WaitForAnyEvent({&a, &b}, kInfinite), 1);
    t.join();
}

// The shape of the worker queues: a producer queues jobs and sets work, the
// worker waits for quit or work and drains; nothing may be lost.
TEST(Event, WorkerQueuePatternLosesNoJob) {
    CEvent quit, work, exited(true);
    std::mutex lock;
    std::deque<int> jobs;
    long sum = 0;
    std::thread worker =
        platform::StartThread("test-worker", platform::ThreadPriority::Normal, [&] {
            for (;;) {
                const int which = WaitForAnyEvent({&quit, &work});
                if (which == 0) break;
                for (;;) {
                    std::unique_lock l(lock);
                    if (jobs.empty()) break;
                    sum += jobs.front();
                    jobs.pop_front();
                }
            }
            exited.Set();
        });
    ASSERT_TRUE(worker.joinable());
    long expected = 0;
    for (int i = 1; i <= 5000; ++i) {
        {
            std::lock_guard l(lock);
            jobs.push_back(i);
        }
        expected += i;
        work.Set();
    }
    // Wait for the queue to drain before quitting, as the engine does.
    for (;;) {
        {
            std::lock_guard l(lock);
            if (jobs.empty()) break;
        }
        std::this_thread::yield();
    }
    quit.Set();
    EXPECT_TRUE(exited.Wait(10000));
    worker.join();
    EXPECT_EQ(sum, expected);
}

TEST(Thread, StartThreadNamesItAndSetsPriority) {
    char name[32] = {};
    int policy = -1;
    int nice = -100;
    std::thread t =
        platform::StartThread("hash-check-thread-long-name", platform::ThreadPriority::Idle, [&] {
            pthread_getname_np(pthread_self(), name, sizeof name);
            policy = sched_getscheduler(0);
            errno = 0;
            nice = getpriority(PRIO_PROCESS, id_t(gettid()));
        });
    ASSERT_TRUE(t.joinable());
    t.join();
    EXPECT_STREQ(name, "hash-check-thre");  // the kernel keeps 15 bytes
    // Never the idle class, which starves on a busy machine.
    EXPECT_EQ(policy, SCHED_OTHER);
    EXPECT_EQ(nice, 19);
}

TEST(Thread, BelowNormalLowersOnlyThatThread) {
    int inside = -100;
    std::thread t = platform::StartThread("below", platform::ThreadPriority::BelowNormal, [&] {
        inside = getpriority(PRIO_PROCESS, id_t(gettid()));
    });
    t.join();
    const int normal = getpriority(PRIO_PROCESS, id_t(getpid()));
    EXPECT_EQ(inside, std::min(normal + 5, 19));
    EXPECT_EQ(getpriority(PRIO_PROCESS, id_t(gettid())), normal);  // the caller is untouched
}

TEST(Thread, UsableCoresFollowTheAffinityMask) {
    // On a thread of its own: the mask is the calling thread's.
    std::thread t([] {
        cpu_set_t all;
        ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
        EXPECT_EQ(platform::CountUsableCores(), CPU_COUNT(&all));
        int first = 0;
        while (!CPU_ISSET(first, &all)) ++first;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
        EXPECT_EQ(platform::CountUsableCores(), 1);
    });
    t.join();
}
