// ctest-labels: tsan
#include "platform/glib_source.h"

#include <glib.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <thread>

#include "tests/platform/loop_test_support.h"

using namespace looptest;
using platform::CGlibSource;
using platform::kSocketAllEvents;
using platform::kSocketRead;

namespace {

// Counts CPU time of the whole process, feeder thread included, so a busy loop on any thread shows
// up.
double ProcessCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// The monotonic clock is not moved by changes to the system time, so a difference of two readings
// is a true duration.
double WallSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Runs a GLib main loop on context for ms milliseconds.
void RunGlib(GMainContext* context, unsigned ms) {
    GMainLoop* main = g_main_loop_new(context, FALSE);
    GSource* quit = g_timeout_source_new(ms);
    g_source_set_callback(
        quit,
        [](gpointer data) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(data));
            return G_SOURCE_REMOVE;
        },
        main, nullptr);
    // The timeout fires only while this context is iterated, so it must go on the same context as
    // the loop it ends.
    g_source_attach(quit, context);
    g_main_loop_run(main);
    // Returning G_SOURCE_REMOVE has already destroyed the source; a second destroy is harmless.
    // The unref then drops the reference held since creation.
    g_source_destroy(quit);
    g_source_unref(quit);
    g_main_loop_unref(main);
}

// Runs a GLib main loop on context until done() holds. False when guardMs
// pass first: only a hang gets that far, the events never came.
bool RunGlibUntil(GMainContext* context, const std::function<bool()>& done,
                  unsigned guardMs = 20000) {
    // Lives on the stack and reaches the callback as a raw pointer. That holds because the source
    // is destroyed before the function returns.
    struct State {
        GMainLoop* main;
        const std::function<bool()>* done;
        // Deadline in microseconds: 20000 ms becomes 20,000,000. Widening to gint64 before
        // multiplying keeps a large guard from overflowing.
        gint64 end;
        bool met;
    } state{g_main_loop_new(context, FALSE), &done, g_get_monotonic_time() + gint64(guardMs) * 1000,
            done()};
    // With the condition already met, the context is not iterated at all, so pending events stay
    // pending.
    if (state.met) {
        g_main_loop_unref(state.main);
        return true;
    }
    // The 5 ms timer wakes the context by itself, so both the condition and the deadline are
    // checked even when no other event comes.
    GSource* check = g_timeout_source_new(5);
    g_source_set_callback(
        check,
        [](gpointer data) -> gboolean {
            auto* s = static_cast<State*>(data);
            // Runs on the thread that iterates the context. The condition is tested before the
            // deadline, so one met on the last check still counts as success.
            s->met = (*s->done)();
            if (!s->met && g_get_monotonic_time() < s->end) return G_SOURCE_CONTINUE;
            g_main_loop_quit(s->main);
            return G_SOURCE_REMOVE;
        },
        &state, nullptr);
    g_source_attach(check, context);
    g_main_loop_run(state.main);
    g_source_destroy(check);
    g_source_unref(check);
    g_main_loop_unref(state.main);
    return state.met;
}

// Declare it before the loop and the source: destruction runs in reverse, so the context outlives
// both. Push and pop must happen on the same thread.
struct Context {
    GMainContext* context = g_main_context_new();
    Context() { g_main_context_push_thread_default(context); }
    ~Context() {
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }
};

TEST(GlibSource, DrivesTimersPostsAndSocketsWithoutSpinning) {
    Context ctx;
    CEventLoop loop;
    CGlibSource source(loop, ctx.context);
    ASSERT_TRUE(source.IsAttached());

    int ticks = 0;
    loop.StartTimer(50, [&] { ++ticks; });

    // A socket fed by a thread a few times a second; read on each notice.
    int listener = RawListener();
    TestSocket sock(loop);
    ASSERT_TRUE(sock.core.Create());
    sock.core.Select(kSocketAllEvents);
    sock.core.Connect(Loopback(PortOf(listener)));
    // Returns although the loop has not run yet: the kernel completes the handshake through the
    // listen backlog. Closing the listener afterwards leaves this connection open.
    int peer = accept(listener, nullptr, nullptr);
    close(listener);
    size_t received = 0;
    sock.rec.react = [&](const platform::SocketNotice& n) {
        if (n.event != kSocketRead) return;
        char buf[256];
        ssize_t r = sock.core.Recv(buf, sizeof buf);
        if (r > 0) received += size_t(r);
    };

    std::atomic<bool> quit{false};
    std::atomic<int> posted{0};
    int delivered = 0;
    // A plain variable is enough: the feeder alone writes it, and the test reads it after the
    // join.
    size_t sent = 0;
    std::thread feeder([&] {
        while (!quit.load()) {
            loop.Post([&] { ++delivered; });
            ++posted;
            sent += size_t(send(peer, "0123456789", 10, MSG_NOSIGNAL));
            // About 25 rounds a second, so some 50 posts in the 2 s run; the check for more than
            // 10 leaves room for a slow machine.
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
        }
    });

    double wall0 = WallSeconds(), cpu0 = ProcessCpuSeconds();
    RunGlib(ctx.context, 2000);
    double wall = WallSeconds() - wall0, cpu = ProcessCpuSeconds() - cpu0;
    quit = true;
    // Join before comparing: from here on the posted and sent totals no longer change, so the wait
    // below has a fixed target.
    feeder.join();
    // What is still on its way arrives; the timer goes on ticking.
    ASSERT_TRUE(RunGlibUntil(
        ctx.context, [&] { return delivered == posted.load() && received == sent && ticks > 15; }))
        << "hang guard: after 20 s " << delivered << " of " << posted.load() << " posts, "
        << received << " of " << sent << " bytes, " << ticks << " ticks";

    EXPECT_GT(ticks, 15);
    EXPECT_EQ(delivered, posted.load());
    EXPECT_GT(delivered, 10);
    EXPECT_EQ(received, sent);
    // Idle most of the time: a source that spins burns a whole core.
    EXPECT_LT(cpu, 0.10 * wall) << "cpu " << cpu << " s in " << wall << " s";
    close(peer);
}

TEST(GlibSource, EngineKeepsRunningInsideAModalLoopStartedByAHandler) {
    Context ctx;
    CEventLoop loop;
    CGlibSource source(loop, ctx.context);
    int ticks = 0, ticksInModal = -1;
    loop.SetSingleShot(10, [&] {
        // What a message box shown from an engine handler does: a nested main loop.
        int before = ticks;
        // Needs six further ticks: starting from 0 it ends at 6. They can come only if the
        // engine's timer is served while this handler is still on the stack.
        RunGlibUntil(ctx.context, [&] { return ticks > before + 5; });
        ticksInModal = ticks - before;
    });
    loop.StartTimer(20, [&] { ++ticks; });
    // The value stays -1 until the handler returns, so this waits for the nested loop to end, not
    // merely to start.
    ASSERT_TRUE(RunGlibUntil(ctx.context, [&] { return ticksInModal >= 0; }))
        << "hang guard: the modal loop did not end within 20 s";
    EXPECT_GT(ticksInModal, 5);
}

TEST(GlibSource, DetachedSourceNoLongerDrivesTheLoop) {
    Context ctx;
    CEventLoop loop;
    bool ran = false;
    { CGlibSource source(loop, ctx.context); }
    loop.Post([&] { ran = true; });
    RunGlib(ctx.context, 50);
    EXPECT_FALSE(ran);
    // The post was kept, not lost: the loop runs it once driven directly. That shows the earlier
    // silence came from the detached source.
    EXPECT_TRUE(loop.RunUntil([&] { return ran; }, 1000));
}

}  // namespace
