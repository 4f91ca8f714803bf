/*
 * Turns kernel readiness, timer expiries and work from other threads into handler calls made one
 * at a time. Round waits in epoll, and HandleEpoll sorts the events by key: due timers and
 * readable watches become queue items, while a socket's registration is called directly. Round
 * then pops the queued items, and Dispatch looks up timers, watches and sockets by id, so an item
 * whose target is already gone is dropped. A mutex guards the queue; the timer, watch and socket
 * tables have no lock and belong to the creating thread.
 */
#include "platform/event_loop.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <ctime>
#include <deque>
#include <exception>
#include <mutex>


namespace platform {
namespace {

// The loop's own epoll keys; every registration id is larger.
constexpr uint64_t kWakeKey = 1;
constexpr uint64_t kTimerKey = 2;

// Uses the same clock as the timerfd, so these values can serve as its absolute expiry times.
uint64_t MonotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
}

std::atomic<CEventLoop*> g_mainLoop{nullptr};

}  // namespace

// The queue is the only state other threads touch. The eventfd is written once when the
// queue gets work while the loop may be asleep; the loop clears it when it wakes.
struct CEventLoop::Queue {
    std::mutex mutex;
    std::deque<Item> items;
    int wakeFd = -1;
    // True from the eventfd write until HandleEpoll drains it, so a burst of pushes costs one
    // write.
    bool signaled = false;
    bool closed = false;

    // The caller holds mutex. After the loop is destroyed wakeFd is -1 and nothing is written.
    void WakeLocked() {
        if (signaled || wakeFd < 0) return;
        signaled = true;
        uint64_t one = 1;
        ssize_t r = write(wakeFd, &one, sizeof one);
        (void)r;  // a full counter still wakes the loop
    }
};

void CEventLoop::PushTo(Queue& queue, Item&& item) {
    std::lock_guard lock(queue.mutex);
    // Whoever still holds the shared queue may push after the loop is gone; the item is then
    // discarded.
    if (queue.closed) return;
    queue.items.push_back(std::move(item));
    queue.WakeLocked();
}

CEventLoop::CEventLoop() : m_owner(std::this_thread::get_id()) {
    m_epollFd = epoll_create1(EPOLL_CLOEXEC);
    m_timerFd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    int wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_epollFd < 0 || m_timerFd < 0 || wakeFd < 0) {
        if (wakeFd >= 0) close(wakeFd);
        // m_queue stays null, which makes IsValid false and turns Push into a no-op; the
        // destructor closes the other descriptors.
        return;
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kWakeKey;
    bool ok = epoll_ctl(m_epollFd, EPOLL_CTL_ADD, wakeFd, &ev) == 0;
    ev.data.u64 = kTimerKey;
    ok = ok && epoll_ctl(m_epollFd, EPOLL_CTL_ADD, m_timerFd, &ev) == 0;
    if (!ok) {
        close(wakeFd);
        return;
    }
    m_queue = std::make_shared<Queue>();
    m_queue->wakeFd = wakeFd;
}

CEventLoop::~CEventLoop() {
    // Sockets should be gone by now; close any left so they never touch a dead loop.
    while (!m_sockets.empty()) m_sockets.begin()->second->Close();
    if (m_queue) {
        // Declared before the lock, so it is destroyed after the unlock. A captured object whose
        // destructor calls Post would otherwise lock the same mutex twice.
        std::deque<Item> dropped;  // destroyed outside the lock
        std::lock_guard lock(m_queue->mutex);
        m_queue->closed = true;
        // Closed under the lock, so no other thread can be writing to a number that the system may
        // hand out again.
        close(m_queue->wakeFd);
        m_queue->wakeFd = -1;
        dropped.swap(m_queue->items);
    }
    if (m_timerFd >= 0) close(m_timerFd);
    if (m_epollFd >= 0) close(m_epollFd);
    CEventLoop* self = this;
    // Clears the main loop only if it is this one; another loop installed meanwhile stays.
    g_mainLoop.compare_exchange_strong(self, nullptr);
}

void CEventLoop::Push(Item&& item) {
    if (m_queue) PushTo(*m_queue, std::move(item));
}

void CEventLoop::Post(std::function<void()> fn) {
    Item item;
    item.kind = Item::Kind::kFunction;
    item.fn = std::move(fn);
    Push(std::move(item));
}

// The flag is set before the wake, so a loop asleep in epoll_wait finds it when it returns. A Stop
// made before Run stays set and ends that Run at once.
void CEventLoop::Stop() {
    m_stop.store(true);
    if (!m_queue) return;
    std::lock_guard lock(m_queue->mutex);
    m_queue->WakeLocked();
}

bool CEventLoop::HasPendingWork() const {
    if (!m_queue) return false;
    std::lock_guard lock(m_queue->mutex);
    return !m_queue->items.empty();
}

// --- Timers ---

TimerId CEventLoop::AddTimer(uint32_t ms, bool periodic, std::function<void()> fn) {
    assert(std::this_thread::get_id() == m_owner);
    // With an interval of 0, FireDueTimers would keep putting back a deadline equal to now and
    // never leave its loop.
    if (periodic && ms == 0) ms = 1;
    TimerId id = NewId();
    Timer& t = m_timers[id];
    t.deadlineNs = MonotonicNs() + uint64_t(ms) * 1000000u;
    t.intervalMs = ms;
    t.periodic = periodic;
    t.fn = std::move(fn);
    m_deadlines.emplace(t.deadlineNs, id);
    ArmTimerFd();
    return id;
}

TimerId CEventLoop::StartTimer(uint32_t intervalMs, std::function<void()> fn) {
    return AddTimer(intervalMs, true, std::move(fn));
}

TimerId CEventLoop::SetSingleShot(uint32_t delayMs, std::function<void()> fn) {
    return AddTimer(delayMs, false, std::move(fn));
}

bool CEventLoop::StopTimer(TimerId id) {
    auto it = m_timers.find(id);
    if (it == m_timers.end()) return false;
    // The set is ordered by deadline and id, so the stored deadline must match exactly. A
    // single-shot timer already waiting in the queue has no entry here, and the erase does
    // nothing.
    m_deadlines.erase({it->second.deadlineNs, id});
    m_timers.erase(it);
    ArmTimerFd();
    return true;
}

void CEventLoop::ArmTimerFd() {
    uint64_t next = m_deadlines.empty() ? 0 : m_deadlines.begin()->first;
    // Skips the system call when the earliest deadline is unchanged, as when a later timer is
    // added.
    if (next == m_armedNs) return;
    m_armedNs = next;
    itimerspec spec{};  // all zero disarms
    spec.it_value.tv_sec = time_t(next / 1000000000u);
    spec.it_value.tv_nsec = long(next % 1000000000u);
    timerfd_settime(m_timerFd, TFD_TIMER_ABSTIME, &spec, nullptr);
}

void CEventLoop::FireDueTimers() {
    uint64_t buf;
    // Reading clears the descriptor's readiness; otherwise epoll would report it again at once. It
    // is non-blocking, so a read with no expiry returns immediately.
    ssize_t r = read(m_timerFd, &buf, sizeof buf);
    (void)r;
    m_armedNs = 0;  // expired: must be set again
    uint64_t now = MonotonicNs();
    while (!m_deadlines.empty() && m_deadlines.begin()->first <= now) {
        TimerId id = m_deadlines.begin()->second;
        m_deadlines.erase(m_deadlines.begin());
        Timer& t = m_timers[id];
        // While an earlier expiry is still queued, this one adds no second item.
        if (!t.pending) {
            t.pending = true;
            Item item;
            item.kind = Item::Kind::kTimer;
            item.target = id;
            Push(std::move(item));
        }
        if (t.periodic) {
            uint64_t interval = uint64_t(t.intervalMs) * 1000000u;
            t.deadlineNs += interval;
            // With a 100 ms interval due at 1000, handling it at 1030 sets the next expiry to
            // 1100; handling it at 1250 sets 1350, so missed expiries are skipped.
            if (t.deadlineNs <= now) t.deadlineNs = now + interval;
            m_deadlines.emplace(t.deadlineNs, id);
        } else {
            t.deadlineNs = 0;  // waits in the queue; removed when dispatched
        }
    }
    ArmTimerFd();
}

// --- Watches ---

WatchId CEventLoop::WatchReadable(int fd, std::function<void()> fn) {
    assert(std::this_thread::get_id() == m_owner);
    WatchId id = NewId();
    epoll_event ev{};
    // One-shot mode silences the fd after one report until Dispatch re-arms it; otherwise unread
    // data would queue another item in each round that leaves the first one waiting.
    ev.events = EPOLLIN | EPOLLONESHOT;
    ev.data.u64 = id;
    // Registering first means a refusal, such as for an fd already in this epoll set, leaves no
    // watch to remove.
    if (epoll_ctl(m_epollFd, EPOLL_CTL_ADD, fd, &ev) != 0) return 0;
    m_watches[id] = Watch{fd, std::move(fn)};
    return id;
}

bool CEventLoop::Unwatch(WatchId id) {
    auto it = m_watches.find(id);
    if (it == m_watches.end()) return false;
    epoll_ctl(m_epollFd, EPOLL_CTL_DEL, it->second.fd, nullptr);
    m_watches.erase(it);
    return true;
}

// --- Running ---

void CEventLoop::Run() {
    RunUntil([] { return false; }, -1);
}

bool CEventLoop::StopRequested(const std::function<bool()>* done) const {
    return m_stop.load() || (done && (*done)());
}

bool CEventLoop::RunUntil(const std::function<bool()>& done, int timeoutMs) {
    assert(std::this_thread::get_id() == m_owner);
    uint64_t deadline = MonotonicNs() + uint64_t(timeoutMs < 0 ? 0 : timeoutMs) * 1000000u;
    ++m_runDepth;
    bool result = false;
    while (IsValid()) {
        if (done()) {
            result = true;
            break;
        }
        if (m_stop.load()) break;
        int wait = -1;
        if (timeoutMs >= 0) {
            uint64_t now = MonotonicNs();
            if (now >= deadline) break;
            // Rounds up to whole milliseconds: with 300000 ns left it waits 1 ms, where rounding
            // down would give 0 and spin until the deadline.
            wait = int((deadline - now + 999999) / 1000000);
        }
        Round(wait, &done);
    }
    // Only the outermost level clears the flag, so one Stop unwinds all the nested runs.
    if (--m_runDepth == 0) m_stop.store(false);
    // Asks once more after a stop or time-out, so a condition that has just come true still
    // counts.
    return result || done();
}

bool CEventLoop::ProcessEvents(int timeoutMs) {
    return Round(timeoutMs, nullptr);
}

bool CEventLoop::Round(int timeoutMs, const std::function<bool()>* done) {
    if (!IsValid()) return false;
    // Items can be left over from an earlier round after the eventfd was drained, so nothing would
    // wake a blocking wait for them.
    if (HasPendingWork()) timeoutMs = 0;
    epoll_event events[64];
    int n = epoll_wait(m_epollFd, events, 64, timeoutMs);
    // An interrupted wait returns -1 and handles no events; the queue is still served below.
    for (int i = 0; i < n; ++i) HandleEpoll(events[i].data.u64, events[i].events);

    // Only what is queued now: work queued by these handlers waits for the next round,
    // after the kernel has been asked again, so sockets are never starved by posts.
    size_t count;
    {
        std::lock_guard lock(m_queue->mutex);
        count = m_queue->items.size();
    }
    bool any = false;
    for (size_t i = 0; i < count; ++i) {
        Item item;
        {
            // The lock covers only the pop. The handler runs without it and can therefore call
            // Post.
            std::lock_guard lock(m_queue->mutex);
            // A handler that runs the loop itself may have taken items already included in count.
            if (m_queue->items.empty()) break;
            item = std::move(m_queue->items.front());
            m_queue->items.pop_front();
        }
        Dispatch(item);
        any = true;
        // Items not reached stay queued in order for the next round.
        if (StopRequested(done)) break;
    }
    return any;
}

void CEventLoop::HandleEpoll(uint64_t key, uint32_t events) {
    if (key == kWakeKey) {
        // Draining the eventfd and clearing signaled under one lock keeps them in step: a push
        // comes before both or after both, and in the second case it writes again.
        std::lock_guard lock(m_queue->mutex);
        uint64_t buf;
        ssize_t r = read(m_queue->wakeFd, &buf, sizeof buf);
        (void)r;
        m_queue->signaled = false;
        return;
    }
    if (key == kTimerKey) {
        FireDueTimers();
        return;
    }
    // Ids only count up and are not reused, so a late event for a removed registration cannot
    // reach a newer one.
    if (auto it = m_sockets.find(key); it != m_sockets.end()) {
        it->second->OnEpoll(events);
        return;
    }
    if (m_watches.count(key)) {
        Item item;
        item.kind = Item::Kind::kWatch;
        item.target = key;
        Push(std::move(item));
    }
    // Anything else was unregistered after epoll_wait reported it.
}

namespace {

// A handler's exception ends that handler only; the loop and the other sockets go on.
template <class F>
void Guarded(F&& f) {
    try {
        f();
    } catch (const std::exception&) {
    }
}

}  // namespace

void CEventLoop::Dispatch(Item& item) {
    switch (item.kind) {
        case Item::Kind::kFunction:
            if (item.fn) Guarded(item.fn);
            break;
        case Item::Kind::kNotice:
            if (m_sink) Guarded([&] { m_sink(item.notice); });
            break;
        case Item::Kind::kSocket:
        case Item::Kind::kLookup:
            if (auto it = m_sockets.find(item.target); it != m_sockets.end()) {
                ISocketRegistration* socket = it->second;
                Guarded([&] { socket->Dispatch(item); });
            }
            break;
        case Item::Kind::kTimer: {
            auto it = m_timers.find(item.target);
            if (it == m_timers.end()) break;
            // Cleared before the callback, so an expiry that falls due while the callback runs a
            // nested loop can be queued.
            it->second.pending = false;
            std::function<void()> fn;
            if (it->second.periodic) {
                fn = it->second.fn;  // the callback may kill its own timer
            } else {
                fn = std::move(it->second.fn);
                // The timer is gone before its callback runs, so StopTimer on its own id there
                // returns false.
                m_timers.erase(it);
            }
            if (fn) Guarded(fn);
            break;
        }
        case Item::Kind::kWatch: {
            auto it = m_watches.find(item.target);
            if (it == m_watches.end()) break;
            // A copy, because the callback may unwatch itself and destroy the stored function
            // while it runs.
            std::function<void()> fn = it->second.fn;
            Guarded(fn);
            // Looked up again, since the callback may have removed the watch or changed the table.
            // Re-arming reports data still unread, which leads to another call.
            if (it = m_watches.find(item.target); it != m_watches.end()) {
                epoll_event ev{};
                ev.events = EPOLLIN | EPOLLONESHOT;
                ev.data.u64 = item.target;
                epoll_ctl(m_epollFd, EPOLL_CTL_MOD, it->second.fd, &ev);
            }
            break;
        }
    }
}

CEventLoop* MainLoop() {
    return g_mainLoop.load();
}
// Takes no ownership; the loop's destructor resets the pointer if it still names that loop.
void SetMainLoop(CEventLoop* loop) {
    g_mainLoop.store(loop);
}

}  // namespace platform
