#pragma once
// What a task's starts have learnt and still owe, as one value: whether its
// status file was looked for and read, whether the full metainfo pass ran,
// which hash check a start waits for, and what the current run remembers.
// It changes only through the transitions below, each named for the event
// that makes it; the task makes them (task_lifecycle.cpp, task_status.cpp,
// task_metainfo.cpp, download_list.cpp). Engine thread only.
#include <cstdint>

enum class StartFlag : uint8_t {
    // The status file was looked for; a task of the download list starts
    // without it and reads the file on its first need.
    kStatusReadTried,
    // The status file was read (or written) for this task.
    kStatusLoaded,
    // The full metainfo pass has run.
    kMetainfoApplied,
    // A start waits for the hash check it triggered.
    kCheckBeforeStart,
    // A hash check is due (kept in the status file).
    kHashPending,
    // The re-check of a completed task restarts it; the next start clears it.
    kRestartAfterCheck,
    // The share ratio was past the auto-stop threshold when this run began:
    // the run is not auto-stopped.
    kAutoStopSuppressed,
    // Complete when the run began or the status file was read: completion
    // runs only when this is clear.
    kCompleteAtStart,
};

class CTaskStartState {
public:
    bool Has(StartFlag flag) const { return (m_bits & Bit(flag)) != 0; }

    // Nothing has told the task about itself yet: the status file is read.
    bool NeedsStatusRead() const {
        return !Has(StartFlag::kMetainfoApplied) && !Has(StartFlag::kStatusLoaded) &&
               !Has(StartFlag::kStatusReadTried);
    }
    // Neither the status file nor a metainfo pass built the file list.
    bool NeedsMetainfoPass() const {
        return !Has(StartFlag::kMetainfoApplied) && !Has(StartFlag::kStatusLoaded);
    }

    // --- transitions ---
    // Made from a download list entry.
    void OnListEntryRead() { Set(StartFlag::kStatusReadTried, false); }
    void OnMetainfoApplied() { Set(StartFlag::kMetainfoApplied, true); }
    // The status file was looked for once; complete: the progress then.
    void OnStatusRead(bool loaded, bool complete) {
        Set(StartFlag::kStatusLoaded, loaded);
        Set(StartFlag::kStatusReadTried, true);
        Set(StartFlag::kCompleteAtStart, complete);
    }
    // A save or a stop wrote the status file.
    void OnStatusWritten() { Set(StartFlag::kStatusLoaded, true); }
    // What the status file says; files found changed since it make it due.
    void SetHashPending(bool pending) { Set(StartFlag::kHashPending, pending); }
    // A start (or a completion's re-check) began the check it waits for.
    void OnCheckBeforeStart() { Set(StartFlag::kCheckBeforeStart, true); }
    // A completion's re-check keeps the task running after it.
    void OnRestartAfterCheck() { Set(StartFlag::kRestartAfterCheck, true); }
    // A run begins. One that restarts after a re-check is never auto-stopped;
    // any other is not when it began past the threshold already.
    void OnRunBegins(bool pastAutoStop) {
        const bool restart = Has(StartFlag::kRestartAfterCheck);
        Set(StartFlag::kRestartAfterCheck, false);
        Set(StartFlag::kAutoStopSuppressed, !restart && pastAutoStop);
    }
    // The run is up: no check is awaited, and what it began with is known.
    void OnRunStarted(bool complete) {
        Set(StartFlag::kCheckBeforeStart, false);
        Set(StartFlag::kStatusLoaded, true);
        Set(StartFlag::kCompleteAtStart, complete);
    }
    // The running task completed; completion is not run again this run.
    void OnCompleted() { Set(StartFlag::kCompleteAtStart, true); }

private:
    static constexpr uint8_t Bit(StartFlag flag) { return uint8_t(1u << unsigned(flag)); }
    void Set(StartFlag flag, bool on) {
        m_bits = on ? uint8_t(m_bits | Bit(flag)) : uint8_t(m_bits & ~Bit(flag));
    }

    // A task made in this run has no status file to look for.
    uint8_t m_bits = Bit(StartFlag::kStatusReadTried);
};
