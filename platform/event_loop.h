#pragma once
// The engine's event loop. The thread that creates it (the user-interface thread) runs
// it and alone touches its sockets, timers and watches. Socket notices, timer expiries,
// posted functions and posted notices all come out of it as handler calls, one at a
// time, from a single FIFO queue. Post, PostNotice and Stop are the only calls other
// threads may make.
//
// Socket notices (see async_socket_core.h) keep these rules, which the socket layer
// above relies on:
// - read: after a read notice, none for that socket until the program calls Recv again,
//   whatever Recv returns; data left over then yields the next notice. A read notice
//   whose bytes an earlier Recv already took is dropped before it reaches the handler.
// - write: once after a connect completes, once when an accepted socket is selected or
//   a mask with write is selected while the socket is writable, and otherwise only
//   after a Send that failed with EWOULDBLOCK, when space has freed.
// - connect: exactly one notice per attempt, carrying its error; an attempt that
//   completes or fails at once still gets its notice through the queue.
// - close: once, after the buffered data has been read; a reset carries its error
//   (ECONNRESET); never after a local Close.
// - accept: one notice, re-enabled by Accept whatever it returns; when Accept fails for
//   lack of descriptors (EMFILE, ENFILE, ENOBUFS, ENOMEM) the listen socket rests about
//   a second instead of spinning.
// - no handler is ever called from inside a socket call or a Post: everything goes
//   through the queue. Each socket registration has a 64-bit id, checked when a notice
//   is dispatched, never the fd number (Linux hands a closed number out again at once):
//   a socket closed or destroyed before then gets none of its queued notices.
// Errors are errno values (EWOULDBLOCK for "in progress"); the layer above maps them.
//
// The loop owns an epoll fd (Fd()) that is readable whenever ProcessEvents has work, so a
// foreign main loop can drive it (glib_source.h); a headless program calls Run().
#include <any>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>

namespace platform {

class CAsyncSocketCore;

using TimerId = uint64_t;  // 0 is never a valid timer
using WatchId = uint64_t;  // 0 is never a valid watch

class CEventLoop {
public:
    CEventLoop();
    ~CEventLoop();  // sockets still registered are closed; queued work is dropped
    CEventLoop(const CEventLoop&) = delete;
    CEventLoop& operator=(const CEventLoop&) = delete;

    // False when the loop's epoll, eventfd or timerfd could not be had.
    bool IsValid() const { return m_epollFd >= 0 && m_timerFd >= 0 && m_queue; }
    // Readable whenever there is something for ProcessEvents to do (besides items
    // already queued: see HasPendingWork).
    int Fd() const { return m_epollFd; }

    // --- Any thread. ---
    void Post(std::function<void()> fn);
    // A notice to the main-window sink, of the program's one notice type (a small
    // struct or variant of ids and values, never pointers: it crosses threads and
    // may arrive after what it names is gone). It takes its place in the queue.
    template <typename Notice>
    void PostNotice(Notice notice) {
        Item item;
        item.kind = Item::Kind::kNotice;
        item.notice = std::move(notice);
        Push(std::move(item));
    }
    // Makes Run / RunUntil return (all nested levels) after the item being dispatched.
    void Stop();

    // --- The loop's thread only. ---
    // Receives every notice of type Notice posted from now on; without a sink (or for
    // a notice of another type) notices are dropped.
    template <typename Notice>
    void SetNoticeSink(std::function<void(const Notice&)> sink) {
        if (!sink) {
            m_sink = nullptr;
            return;
        }
        m_sink = [sink = std::move(sink)](const std::any& notice) {
            if (const Notice* typed = std::any_cast<Notice>(&notice)) sink(*typed);
        };
    }

    // Periodic timer (at least 1 ms). A timer that is late does not catch up: it is
    // queued at most once, and the next expiry is one interval after the due one, or
    // one interval from now when that has already passed.
    TimerId StartTimer(uint32_t intervalMs, std::function<void()> fn);
    TimerId SetSingleShot(uint32_t delayMs, std::function<void()> fn);
    // True when the timer existed. A killed timer's queued expiry is dropped.
    bool StopTimer(TimerId id);

    // Calls fn (through the queue) when fd is readable; one call per readiness, re-armed
    // after fn returns. The fd stays the caller's; unwatch it before closing it.
    WatchId WatchReadable(int fd, std::function<void()> fn);
    bool Unwatch(WatchId id);

    // Runs until Stop.
    void Run();
    // Runs until done() is true (checked before waiting and after every dispatched item),
    // Stop, or timeoutMs has passed (negative: no limit). Returns done().
    bool RunUntil(const std::function<bool()>& done, int timeoutMs);
    // Waits up to timeoutMs (0: not at all, negative: no limit) for events, then
    // dispatches the items queued so far. True when anything was dispatched.
    bool ProcessEvents(int timeoutMs);
    // Items are queued that ProcessEvents would dispatch without waiting.
    bool HasPendingWork() const;

private:
    friend class CAsyncSocketCore;
    // One queued piece of work; which fields count depends on kind.
    struct Item {
        enum class Kind : uint8_t { kFunction, kNotice, kSocket, kLookup, kTimer, kWatch };
        Kind kind = Kind::kFunction;
        uint64_t target = 0;  // socket, timer or watch id
        uint64_t seq = 0;     // which lookup of the socket
        uint32_t event = 0;
        int error = 0;
        uint32_t tag = 0;
        bool posted = false;
        uint32_t address = 0;  // lookup result, network order
        uint16_t port = 0;     // network order
        std::any notice;
        std::function<void()> fn;
    };
    struct Queue;
    // What the loop asks of a socket registered with it: CAsyncSocketCore, which
    // reaches into the loop as its friend while the loop sees no more of it.
    class ISocketRegistration {
    public:
        virtual void OnEpoll(uint32_t events) = 0;
        virtual void Dispatch(const Item& item) = 0;
        virtual void Close() = 0;

    protected:
        ~ISocketRegistration() = default;
    };
    // For workers that hold the queue rather than the loop.
    static void PushTo(Queue& queue, Item&& item);
    struct Timer {
        uint64_t deadlineNs = 0;
        uint32_t intervalMs = 0;
        bool periodic = false;
        bool pending = false;  // an expiry is in the queue
        std::function<void()> fn;
    };
    struct Watch {
        int fd = -1;
        std::function<void()> fn;
    };

    uint64_t NewId() { return m_nextId++; }
    void Push(Item&& item);
    bool Round(int timeoutMs, const std::function<bool()>* done);
    void HandleEpoll(uint64_t key, uint32_t events);
    void Dispatch(Item& item);
    void FireDueTimers();
    void ArmTimerFd();
    TimerId AddTimer(uint32_t ms, bool periodic, std::function<void()> fn);
    bool StopRequested(const std::function<bool()>* done) const;

    int m_epollFd = -1;
    int m_timerFd = -1;
    std::shared_ptr<Queue> m_queue;  // shared with lookup workers that may outlive the loop
    std::atomic<bool> m_stop{false};
    int m_runDepth = 0;
    uint64_t m_nextId = 16;  // below are the loop's own epoll keys
    std::function<void(const std::any&)> m_sink;
    std::unordered_map<uint64_t, ISocketRegistration*> m_sockets;
    std::unordered_map<TimerId, Timer> m_timers;
    std::set<std::pair<uint64_t, TimerId>> m_deadlines;
    uint64_t m_armedNs = 0;
    std::unordered_map<WatchId, Watch> m_watches;
    std::thread::id m_owner;
};

// The process's main loop, installed by the program at start; nullptr until then.
CEventLoop* MainLoop();
void SetMainLoop(CEventLoop* loop);

}  // namespace platform
