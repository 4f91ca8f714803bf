#pragma once
// The record of verified pieces: pieces whose data was verified and synced
// to disk since the last status file, appended in batches to a file beside
// it so that a crash before the next status save does not lose them. Each
// batch also carries the files' modification times after its sync, which
// become the times the next status file stores.
//
// One checked line per batch (storage/checked_line.h), "<checksum>
// <pieces>;<files>\n": pieces as "piece@slot" and files as "index:time",
// comma-separated; the checksum is the first 16 hex digits of the SHA-1 of
// the text after the space. Reading stops at the first line that is not
// whole, so a torn tail is never trusted. Replayed pieces are verified again once the store is open.
//
// Engine thread only, but for SyncAndAppend: a batch's syncs and its append
// are made by the file worker (storage/storage_workers.h), one batch at a
// time, and its result comes back with the store's file jobs.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "storage/piece_state.h"
#include "storage/piece_store_part.h"

class CFileSet;
class CPiecePlacement;
struct RecordBatch;

// What the record needs of its piece store: the geometry, the files it
// syncs, the placement (where the status file is, which slot holds a
// piece), and for a replay the state bytes and block maps.
class IRecordStore {
public:
    virtual int32_t GetPieceCount() const = 0;
    virtual int32_t GetPieceLength(int32_t piece) const = 0;
    virtual int64_t GetSlotOffset(int32_t slot) const = 0;
    // Pieces are recorded only while the store is open.
    virtual bool IsOpen() const = 0;
    virtual std::vector<PieceState>& GetMutablePieceStates() = 0;
    virtual void DropBlockMap(int32_t piece) = 0;
    virtual CFileSet& GetFileSet() = 0;
    virtual CPiecePlacement& GetPlacement() = 0;
    // Waits for the store's jobs on the file worker and takes their results
    // (a batch's comes back through OnBatchDone).
    virtual void SettleFileJobs() = 0;

protected:
    ~IRecordStore() = default;
};

class CVerifiedRecord : private CPieceStorePart<IRecordStore> {
public:
    // A batch is written at most this often while pieces keep coming, and
    // not sooner than ten times its syncs took after the last one, so that
    // they keep to a tenth of a slow disk's time. Still no piece waits
    // longer than kLongestWaitMs for its batch: peers have heard HAVE for
    // it, and a crash must not cost it.
    static constexpr uint32_t kBatchIntervalMs = 1000;
    static constexpr uint32_t kSyncShareDivisor = 10;
    static constexpr uint32_t kLongestWaitMs = 1000;
    // After a try that failed, the next waits at least this long.
    static constexpr uint32_t kRetryMs = 250;

    explicit CVerifiedRecord(IRecordStore& store) : CPieceStorePart(store) {}

    // The status file path plus ".verified"; empty without a status file.
    std::string GetRecordPath() const;
    // A verified piece's data has been written: it joins the next batch,
    // which is written now when the last one is old enough.
    void OnPieceWritten(int32_t piece);
    // Syncs the files the waiting pieces touch and appends their batch, on
    // the file worker when it runs (else now). With `force` the interval is
    // not waited for. False when a sync or the append made now failed (the
    // pieces wait for the next try); true while a batch is under way.
    bool WriteBatch(bool force);
    // The worker's part: the syncs, the files' times, the append.
    static bool SyncAndAppend(const CFileSet& files, RecordBatch& batch);
    // A batch came back (or was written now); false when it failed.
    bool OnBatchDone(const RecordBatch& batch, bool ok);
    bool IsBatchUnderWay();
    // Takes the record of the last run into the store just read from the
    // status file: its pieces become have-unchecked at the slots it names
    // and are verified again at the open; the files' times are taken over.
    void Replay();
    // The bytes of the pieces the last Replay took (downloaded after the
    // status file was written, so not in its totals).
    int64_t GetReplayedBytes() const { return m_replayedBytes; }
    // The status document being built covers what waits and what was
    // appended so far; once it is down the record goes.
    void OnStatusSaved();
    void OnStatusFileWritten();
    size_t GetWaitingCount() const { return m_waiting.size(); }

    // Called with each file path before its data sync; returning false makes
    // the sync count as failed (a crash or an I/O error, for tests).
    using SyncHook = std::function<bool(const std::string& path)>;
    static void SetSyncHookForTest(SyncHook hook);

private:
    struct Entry {
        int32_t piece;
        int32_t slot;
        uint64_t number;  // counts up from 1 in the order they joined
        uint32_t since;   // when it joined
    };
    // Appends the line after the whole lines (`wholeLength`, kept up to
    // date) and syncs it.
    static bool Append(const std::string& path, const std::string& line, int64_t& wholeLength);
    void TakeEntry(int32_t piece, int32_t slot);
    void DropWaitingThrough(uint64_t number);

    std::vector<Entry> m_waiting;
    uint64_t m_lastEntry = 0;
    bool m_inFlight = false;
    // The last waiting entry and the appended batches that the status file
    // being saved covers.
    uint64_t m_coveredThrough = 0;
    uint64_t m_batches = 0;
    uint64_t m_batchesCovered = 0;
    bool m_saving = false;
    int64_t m_replayedBytes = 0;
    uint32_t m_lastBatch = 0;
    // When the oldest waiting piece joined.
    uint32_t m_waitingSince = 0;
    uint32_t m_interval = kBatchIntervalMs;
    bool m_batchWritten = false;
    // The length of the record's whole lines; a torn tail beyond it is cut
    // off before the next append.
    int64_t m_wholeLength = -1;
};
