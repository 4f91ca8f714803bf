#pragma once
// A task's start sequence: a start that needs no files (resume, already
// running, under a check), the start queue, an add paused, the metainfo
// passes, the check a start must wait for, the files opened, the run begun;
// and the hash check a user or a completion asks for. With it what the starts
// have learnt and still owe, as one value (CTaskStartState). The sequence
// sees its task only through ITaskStartSteps. Engine thread only.
#include <cstdint>
#include <string>

#include "engine/task_record.h"

class CTorrentSource;
class ITaskStorage;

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

// What a task's starts have learnt and still owe: whether its status file
// was looked for and read, whether the full metainfo pass ran, which hash
// check a start waits for, and what the current run remembers. It changes
// only through the transitions below, each named for the event that makes
// it; the start sequence and the task make them (and the download list's
// reader).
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

// What the start sequence needs of its task (states as TaskStates).
class ITaskStartSteps {
public:
    virtual ~ITaskStartSteps() = default;

    // --- the task ---
    virtual int32_t GetState() const = 0;
    virtual int32_t GetSubState() const = 0;
    // Set without a word to the manager; Update tells it.
    virtual void SetState(int32_t state) = 0;
    virtual void SetSubState(int32_t subState) = 0;
    virtual void Update() = 0;
    virtual const TaskRecord& GetRecord() const = 0;
    virtual void SetShowName(const std::string& name) = 0;
    // Added as a seed with data known verified (a made torrent).
    virtual bool IsAddedAsSeed() const = 0;
    virtual ITaskStorage& GetStorage() const = 0;
    virtual bool HasPeerManager() const = 0;
    // A paused task with its peers goes on.
    virtual bool Resume() = 0;

    // --- its manager ---
    virtual bool IsStartQueueFull() const = 0;
    // Another task's hash check runs (one at a time).
    virtual bool IsAnyTaskChecking() const = 0;
    virtual void MoveToCategory() = 0;

    // --- the steps a start takes ---
    virtual void LoadStatusOnce(CTorrentSource& torrent) = 0;
    virtual bool SaveStatus() = 0;
    virtual bool LoadMetainfo(CTorrentSource& torrent, bool storageOnly) = 0;
    // Files at paths another listed task owns; true when a check must run
    // first (see CTask).
    virtual bool SettlePathClashes(bool checkComing) = 0;
    virtual bool ShouldAutoStop() const = 0;
    // Announces the start, makes the peer manager, takes its saved peers and
    // starts the run's clock; the state becomes running, unannounced to the
    // manager. True when the task is complete.
    virtual bool BeginRun() = 0;
};

class CTaskStartSequence {
public:
    explicit CTaskStartSequence(ITaskStartSteps& task) : m_task(task) {}
    CTaskStartSequence(const CTaskStartSequence&) = delete;
    CTaskStartSequence& operator=(const CTaskStartSequence&) = delete;

    const CTaskStartState& GetState() const { return m_state; }
    CTaskStartState& State() { return m_state; }

    // A start: one that needs no files, else the queue when it is full,
    // else StartNow. The torrent is the one source all steps read.
    bool Start(CTorrentSource& torrent, bool addPaused);
    // A start past the queue.
    bool StartNow(CTorrentSource& torrent, bool addPaused);
    // A check queued behind another, or begun with the files open.
    bool StartHashCheck(CTorrentSource& torrent);

private:
    // The starts that need no files; true when one applied (result its
    // outcome).
    bool StartWithoutFiles(bool& result);
    // A check the start waits for; the task runs once it ends.
    bool CheckFirst(CTorrentSource& torrent);

    ITaskStartSteps& m_task;
    CTaskStartState m_state;
};
