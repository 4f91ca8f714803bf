#pragma once
// Events and threads. std::mutex is the critical section and std::thread the
// thread; what is here is only what the standard library does not give:
// Windows-style events (also waited on in groups), named threads that run the
// per-thread hook first, and lowering a thread's priority.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

namespace platform {

constexpr uint32_t kInfinite = 0xFFFFFFFFu;  // wait without a time limit

// A signalled / not-signalled flag threads wait on. An auto-reset event lets
// exactly one waiter through per Set and clears itself as it does; a
// manual-reset event stays signalled, releasing every waiter, until Reset.
class CEvent {
public:
    explicit CEvent(bool manualReset = false, bool initiallySet = false);
    ~CEvent();
    CEvent(const CEvent&) = delete;
    CEvent& operator=(const CEvent&) = delete;

    void Set();
    void Reset();
    // True when the event was signalled within the time (0 polls, kInfinite
    // waits for ever); an auto-reset event is cleared by a successful wait.
    bool Wait(uint32_t timeoutMs = kInfinite);

private:
    struct Waiter;
    friend int WaitForAnyEvent(CEvent* const* events, size_t count, uint32_t timeoutMs);
    bool TryConsumeLocked();

    const bool m_manual;
    bool m_set;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<Waiter*> m_waiters;  // group waits currently watching this event
};

// Waits until one of the events is signalled and returns its index; the
// lowest index wins when several are, and only that one is consumed (as with
// WaitForMultipleObjects). -1 on time-out.
int WaitForAnyEvent(CEvent* const* events, size_t count, uint32_t timeoutMs = kInfinite);
inline int WaitForAnyEvent(std::initializer_list<CEvent*> events, uint32_t timeoutMs = kInfinite) {
    return WaitForAnyEvent(events.begin(), events.size(), timeoutMs);
}

// The per-thread start hook; every thread procedure calls it first. It does
// nothing today and is the one place to add per-thread set-up later.
void ThreadEntryHook();

enum class ThreadPriority {
    Normal,
    BelowNormal,  // nice 5 above the process's (port-mapping threads)
    Idle,         // SCHED_IDLE, else nice 19 (hash check)
};

// Changes the calling thread's priority. Linux lets an unprivileged thread
// lower its priority only, so going back to Normal may be refused.
bool SetCurrentThreadPriority(ThreadPriority priority);
// Names the calling thread (at most 15 bytes are kept) for debuggers and top.
void SetCurrentThreadName(std::string_view name);

// The cores this process may run on: those of its affinity mask (a process
// pinned to a few cores of a bigger machine gets those few), at least 1.
int CountUsableCores();

// Starts a thread that names itself, calls ThreadEntryHook, sets its
// priority and runs the body. The result is not joinable when the thread
// could not be started.
std::thread StartThread(std::string_view name, ThreadPriority priority, std::function<void()> body);

}  // namespace platform
