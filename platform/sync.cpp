#include "platform/sync.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>

namespace platform {

// A group wait registers one of these with every event it watches; Set marks
// it under its own lock, so a Set between the scan and the sleep is not lost.
struct CEvent::Waiter {
    std::mutex mutex;
    std::condition_variable cv;
    bool woken = false;
};

CEvent::CEvent(bool manualReset, bool initiallySet) : m_manual(manualReset), m_set(initiallySet) {}

CEvent::~CEvent() = default;

void CEvent::Set() {
    std::lock_guard lock(m_mutex);
    m_set = true;
    // An auto-reset event passes one waiter, but a woken waiter may find the
    // event already consumed by a group wait; waking all keeps that simple.
    m_cv.notify_all();
    for (Waiter* w : m_waiters) {
        std::lock_guard wl(w->mutex);
        w->woken = true;
        w->cv.notify_one();
    }
}

void CEvent::Reset() {
    std::lock_guard lock(m_mutex);
    m_set = false;
}

bool CEvent::TryConsumeLocked() {
    if (!m_set) return false;
    if (!m_manual) m_set = false;
    return true;
}

bool CEvent::Wait(uint32_t timeoutMs) {
    std::unique_lock lock(m_mutex);
    auto signalled = [this] { return m_set; };
    if (timeoutMs == kInfinite) {
        m_cv.wait(lock, signalled);
    } else if (!m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), signalled)) {
        return false;
    }
    return TryConsumeLocked();
}

int WaitForAnyEvent(CEvent* const* events, size_t count, uint32_t timeoutMs) {
    if (count == 0) return -1;
    auto ev = [&](size_t i) { return events[i]; };
    CEvent::Waiter waiter;
    for (size_t i = 0; i < count; ++i) {
        std::lock_guard lock(ev(i)->m_mutex);
        ev(i)->m_waiters.push_back(&waiter);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int result = -1;
    for (;;) {
        {
            std::lock_guard wl(waiter.mutex);
            waiter.woken = false;
        }
        for (size_t i = 0; i < count && result < 0; ++i) {
            std::lock_guard lock(ev(i)->m_mutex);
            if (ev(i)->TryConsumeLocked()) result = int(i);
        }
        if (result >= 0) break;
        std::unique_lock wl(waiter.mutex);
        if (timeoutMs == kInfinite) {
            waiter.cv.wait(wl, [&] { return waiter.woken; });
        } else if (!waiter.cv.wait_until(wl, deadline, [&] { return waiter.woken; })) {
            break;
        }
    }
    for (size_t i = 0; i < count; ++i) {
        std::lock_guard lock(ev(i)->m_mutex);
        auto& list = ev(i)->m_waiters;
        list.erase(std::find(list.begin(), list.end(), &waiter));
    }
    return result;
}

void ThreadEntryHook() {}

bool SetCurrentThreadPriority(ThreadPriority priority) {
    // A nice value set through a thread id applies to that thread alone.
    // The process's nice value (that of its first thread) is the "normal".
    const id_t tid = id_t(gettid());
    errno = 0;
    const int normal = getpriority(PRIO_PROCESS, id_t(getpid()));
    if (errno != 0) return false;
    sched_param param{};
    switch (priority) {
        case ThreadPriority::Normal:
            return pthread_setschedparam(pthread_self(), SCHED_OTHER, &param) == 0 &&
                   setpriority(PRIO_PROCESS, tid, normal) == 0;
        case ThreadPriority::BelowNormal:
            return setpriority(PRIO_PROCESS, tid, std::min(normal + 5, 19)) == 0;
        case ThreadPriority::Idle:
            // The lowest nice value, not SCHED_IDLE: an idle-class thread gets
            // no time at all while every core is busy, so a hash check could
            // stand still for as long as the machine stays loaded.
            return setpriority(PRIO_PROCESS, tid, 19) == 0;
    }
    return false;
}

void SetCurrentThreadName(std::string_view name) {
    std::string shortName(name.substr(0, 15));  // the kernel keeps 15 bytes
    pthread_setname_np(pthread_self(), shortName.c_str());
}

int CountUsableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 0) {
        return CPU_COUNT(&set);
    }
    // A mask too large for the set (over 1024 cores): every core.
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

std::thread StartThread(std::string_view name, ThreadPriority priority,
                        std::function<void()> body) {
    try {
        return std::thread([name = std::string(name), priority, body = std::move(body)] {
            ThreadEntryHook();
            // The priority first: a thread that bears its name runs at it.
            if (priority != ThreadPriority::Normal) SetCurrentThreadPriority(priority);
            SetCurrentThreadName(name);
            body();
        });
    } catch (const std::system_error&) {
        return std::thread();
    }
}

}  // namespace platform
