#pragma once
// Worker threads with an input and an output queue of job records held by
// value, under a lock of their own. The engine thread pushes jobs; a worker
// does them in order, moves each finished job to the output queue and sets
// the done event; the engine thread collects the finished jobs of one owner
// when it next runs. Nothing is posted back.
//
// With more than one thread, a job is taken as soon as no job queued before
// it conflicts with it (SetConflictTest; without one every job waits for
// those before it), so jobs that conflict keep their order and others are
// done side by side. Finished jobs may then come out of order.
//
// A job in work stays in the input queue until it is finished, so
// HasJobsFor sees it. Stopping lets the threads finish every job already
// queued first: a queued write is never dropped. Jobs pushed after the stop
// began are refused.
//
// A job type has `owner` (compared by identity), `piece` and `buffer` (a
// CPageBufferRef given back as soon as the work is done) members.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/sync.h"

template <typename Job>
class CWorkerQueue {
public:
    using Work = void (*)(Job& job);
    // True when `later` may not be done before `earlier` is finished.
    using ConflictTest = bool (*)(const Job& earlier, const Job& later);

    CWorkerQueue(std::string threadName, Work work, int threads = 1)
        : m_threadName(std::move(threadName)),
          m_doWork(work),
          m_threadCount(threads < 1 ? 1 : threads) {}
    ~CWorkerQueue() { Stop(); }
    CWorkerQueue(const CWorkerQueue&) = delete;
    CWorkerQueue& operator=(const CWorkerQueue&) = delete;

    // Set before Start.
    void SetConflictTest(ConflictTest test) { m_conflicts = test; }
    // Called first on each of the threads (before Start; null for none).
    void SetThreadStartHook(std::function<void()> hook) { m_threadStart = std::move(hook); }

    // Starts the threads; false when they run already or one cannot be
    // started (those started run on, and Stop ends them).
    bool Start(platform::ThreadPriority priority = platform::ThreadPriority::Normal) {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_accepting || !m_threads.empty()) return false;
        m_quit.Reset();
        for (int i = 0; i < m_threadCount; ++i) {
            std::thread thread =
                platform::StartThread(m_threadName, priority, [this] { ThreadProc(); });
            if (!thread.joinable()) break;
            m_threads.push_back(std::move(thread));
        }
        m_accepting = static_cast<int>(m_threads.size()) == m_threadCount;
        return m_accepting;
    }

    // Refuses new jobs, lets the threads finish the queued ones, and waits
    // for them without a time limit.
    void Stop() {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_accepting = false;
        }
        if (m_threads.empty()) return;
        m_quit.Set();
        for (std::thread& thread : m_threads) thread.join();
        m_threads.clear();
    }

    // Called on the worker thread after each finished job; it must be
    // thread-safe and quick. Null for none.
    void SetFinishedHook(std::function<void()> hook) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_onFinished = std::move(hook);
    }

    bool IsRunning() const {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_accepting;
    }

    // Appends the job and wakes the worker. False (the job and its buffer
    // count dropped) when the worker does not run.
    bool Push(Job job) {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (!m_accepting) return false;
            m_input.push_back({std::move(job), ++m_lastId, false});
        }
        m_work.Set();
        return true;
    }

    // A job of the owner (and of that piece, unless -1) is queued or in
    // work; with `finishedToo` also one that waits to be collected.
    bool HasJobsFor(const void* owner, int32_t piece, bool finishedToo = false) const {
        std::lock_guard<std::mutex> guard(m_lock);
        auto matches = [&](const Job& job) {
            return job.owner == owner && (piece == -1 || job.piece == piece);
        };
        for (const Entry& entry : m_input) {
            if (matches(entry.job)) return true;
        }
        if (finishedToo) {
            for (const Job& job : m_output) {
                if (matches(job)) return true;
            }
        }
        return false;
    }

    // Takes the oldest finished job of the owner; jobs of others stay.
    bool TakeFinished(const void* owner, Job& out) {
        std::lock_guard<std::mutex> guard(m_lock);
        for (auto it = m_output.begin(); it != m_output.end(); ++it) {
            if (it->owner == owner) {
                out = std::move(*it);
                m_output.erase(it);
                return true;
            }
        }
        return false;
    }

    // Waits until no job of the owner (and piece) is queued or in work.
    void WaitForJobs(const void* owner, int32_t piece) {
        // The done event stays set until a wait takes it, so a job that ends
        // between the test and the wait ends the wait at once.
        while (HasJobsFor(owner, piece)) m_done.Wait();
    }

    size_t GetFinishedCount() const {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_output.size();
    }

private:
    struct Entry {
        Job job;
        uint64_t id;
        bool inWork;
    };

    void ThreadProc() {
        if (m_threadStart) m_threadStart();
        for (;;) {
            // Quit comes first, so it wins when both are set; the jobs queued
            // before it are still done (a job that waits for another thread's
            // is taken by that thread when it is done).
            const int which = platform::WaitForAnyEvent({&m_quit, &m_work});
            if (which == 0) {
                ProcessJobs();
                break;
            }
            if (which == 1) ProcessJobs();
        }
    }

    // The first job no other thread works on that no job before it holds
    // back; with one thread simply the first. Under the lock.
    typename std::deque<Entry>::iterator NextJob() {
        for (auto it = m_input.begin(); it != m_input.end(); ++it) {
            if (it->inWork) continue;
            bool free = true;
            for (auto before = m_input.begin(); before != it && free; ++before) {
                free = m_conflicts != nullptr && !m_conflicts(before->job, it->job);
            }
            if (free) return it;
            if (m_conflicts == nullptr) break;
        }
        return m_input.end();
    }

    void ProcessJobs() {
        std::unique_lock<std::mutex> lock(m_lock);
        for (auto next = NextJob(); next != m_input.end(); next = NextJob()) {
            next->inWork = true;
            const uint64_t id = next->id;
            Job job = next->job;
            // Another thread may take the next one meanwhile.
            if (m_threads.size() > 1 && NextJob() != m_input.end()) m_work.Set();
            lock.unlock();
            m_doWork(job);
            job.buffer.Reset();
            lock.lock();
            for (auto it = m_input.begin(); it != m_input.end(); ++it) {
                if (it->id == id) {
                    m_input.erase(it);
                    break;
                }
            }
            m_output.push_back(std::move(job));
            const std::function<void()> hook = m_onFinished;
            lock.unlock();
            m_done.Set();
            if (hook) hook();
            lock.lock();
        }
    }

    const std::string m_threadName;
    const Work m_doWork;
    const int m_threadCount;
    ConflictTest m_conflicts = nullptr;
    std::function<void()> m_threadStart;
    mutable std::mutex m_lock;
    std::deque<Entry> m_input;
    std::deque<Job> m_output;
    uint64_t m_lastId = 0;
    bool m_accepting = false;
    std::function<void()> m_onFinished;
    platform::CEvent m_work{false};
    platform::CEvent m_done{false};
    // Manual: every thread sees it.
    platform::CEvent m_quit{true, false};
    std::vector<std::thread> m_threads;
};
