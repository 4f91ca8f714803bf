#pragma once
// A worker thread with an input and an output queue of job records held by
// value, under a lock of its own. The engine thread pushes jobs; the worker
// does them in order, moves each finished job to the output queue and sets
// the done event; the engine thread collects the finished jobs of one owner
// when it next runs. Nothing is posted back.
//
// The job in work stays at the front of the input queue until it is
// finished, so HasJobsFor sees it. Stopping lets the thread finish every job
// already queued first: a queued write is never dropped. Jobs pushed after
// the stop began are refused.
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

#include "platform/sync.h"

template <typename Job>
class CWorkerQueue {
public:
    using Work = void (*)(Job& job);

    CWorkerQueue(std::string threadName, Work work)
        : m_threadName(std::move(threadName)), m_doWork(work) {}
    ~CWorkerQueue() { Stop(); }
    CWorkerQueue(const CWorkerQueue&) = delete;
    CWorkerQueue& operator=(const CWorkerQueue&) = delete;

    // Starts the thread; false when it runs already or cannot be started.
    bool Start(platform::ThreadPriority priority = platform::ThreadPriority::Normal) {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_accepting) return false;
        m_thread = platform::StartThread(m_threadName, priority, [this] { ThreadProc(); });
        m_accepting = m_thread.joinable();
        return m_accepting;
    }

    // Refuses new jobs, lets the thread finish the queued ones, and waits
    // for it without a time limit.
    void Stop() {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_accepting = false;
        }
        if (!m_thread.joinable()) return;
        m_quit.Set();
        m_exited.Wait();
        m_thread.join();
        m_exited.Reset();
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
            m_input.push_back(std::move(job));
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
        for (const Job& job : m_input) {
            if (matches(job)) return true;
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
    void ThreadProc() {
        for (;;) {
            // Quit comes first, so it wins when both are set; the jobs queued
            // before it are still done.
            const int which = platform::WaitForAnyEvent({&m_quit, &m_work});
            if (which == 0) {
                ProcessJobs();
                break;
            }
            if (which == 1) ProcessJobs();
        }
        m_exited.Set();
    }

    void ProcessJobs() {
        std::unique_lock<std::mutex> lock(m_lock);
        while (!m_input.empty()) {
            Job job = m_input.front();
            lock.unlock();
            m_doWork(job);
            job.buffer.Reset();
            lock.lock();
            m_input.pop_front();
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
    mutable std::mutex m_lock;
    std::deque<Job> m_input;
    std::deque<Job> m_output;
    bool m_accepting = false;
    std::function<void()> m_onFinished;
    platform::CEvent m_work{false};
    platform::CEvent m_done{false};
    platform::CEvent m_quit{false};
    platform::CEvent m_exited{true};
    std::thread m_thread;
};
