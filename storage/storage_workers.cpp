/*
 * Holds the process's four job queues and the function each runs on its jobs. A work function
 * leaves its outcome in the job; the shared finished hook then wakes the engine thread, once until
 * that is acknowledged. The queue pointers have no lock, so starting and stopping must not overlap
 * with use of the getters.
 */
#include "storage/storage_workers.h"

#include <atomic>
#include <memory>
#include <mutex>

#include "core/crypto_helpers.h"
#include "storage/file_set.h"
#include "storage/io_buffer_pool.h"
#include "storage/journal_sync.h"

namespace {

std::unique_ptr<CHashWorker> g_hashWorker;
std::unique_ptr<CWriteWorker> g_writeWorker;
std::unique_ptr<CReadWorker> g_readWorker;
std::unique_ptr<CFileWorker> g_fileWorker;
std::mutex g_wakeLock;
std::function<void()> g_wake;
std::atomic<bool> g_wakePending{false};

// A burst of finished jobs makes one wake-up, not one per job.
void OnJobFinished() {
    // Of three jobs finishing before an acknowledgement, the first sees false and wakes; the other
    // two see true and leave.
    if (g_wakePending.exchange(true)) return;
    // Held during the call, so the callback must not call SetStorageWakeup: the mutex is not
    // recursive.
    std::lock_guard<std::mutex> guard(g_wakeLock);
    if (g_wake) {
        g_wake();
    } else {
        // Nobody was woken, so nobody would acknowledge: the flag must not stay set.
        g_wakePending = false;
    }
}

void HashPiece(HashJob& job) {
    // Every piece is hashed: the zero shortcut would hide nothing here.
    job.digest = Sha1Digest(job.buffer.GetData(), static_cast<size_t>(job.length), false);
}

std::atomic<int64_t> g_queuedWriteBytes{0};

void WriteData(WriteJob& job) {
    // The order matters: if the journal's sync fails, the write is not attempted and the job
    // fails.
    job.result = (!job.journal || job.journal->SyncThrough(job.journalMark)) &&
                 job.owner->WriteRange(job.data, job.offset, job.length, job.verify);
    // Subtracted after a failed write too, or the count would never fall back to zero.
    if (job.counted) g_queuedWriteBytes.fetch_sub(job.length, std::memory_order_relaxed);
}

void ReadPiece(ReadJob& job) {
    job.result = job.target && job.owner->ReadRange(job.target.GetData(), job.offset, job.length);
}

void WriteRecordBatch(FileJob& job) {
    job.result = job.write != nullptr && job.write(*job.owner, job.batch);
}

}  // namespace

bool WritesConflict(const WriteJob& earlier, const WriteJob& later) {
    if (earlier.owner != later.owner) return false;
    // Files 2 to 4 and 4 to 6 conflict through file 4, even if their bytes do not overlap.
    if (earlier.firstFile >= 0 && later.firstFile >= 0) {
        return earlier.firstFile <= later.lastFile && later.firstFile <= earlier.lastFile;
    }
    // Ends are exclusive: 100 bytes at offset 0 do not conflict with a write at offset 100.
    return earlier.offset < later.offset + later.length &&
           later.offset < earlier.offset + earlier.length;
}

int64_t GetQueuedWriteBytes() {
    return g_queuedWriteBytes.load(std::memory_order_relaxed);
}

void CountQueuedWrite(int64_t bytes) {
    g_queuedWriteBytes.fetch_add(bytes, std::memory_order_relaxed);
}

CHashWorker* GetHashWorker() {
    return g_hashWorker.get();
}

CWriteWorker* GetWriteWorker() {
    return g_writeWorker.get();
}

CReadWorker* GetReadWorker() {
    return g_readWorker.get();
}

CFileWorker* GetFileWorker() {
    return g_fileWorker.get();
}

bool StartStorageWorkers() {
    StopStorageWorkers();
    g_hashWorker = std::make_unique<CHashWorker>("sha1 worker", HashPiece);
    g_writeWorker = std::make_unique<CWriteWorker>("write worker", WriteData, kWriteThreads);
    // The test and the hooks are set before any Start, so no job runs without them.
    g_writeWorker->SetConflictTest(WritesConflict);
    // One arena block is out at a time per arena: each thread has its own.
    g_writeWorker->SetThreadStartHook(UseOwnIoBufferPool);
    g_readWorker = std::make_unique<CReadWorker>("read worker", ReadPiece);
    g_fileWorker = std::make_unique<CFileWorker>("file worker", WriteRecordBatch);
    g_hashWorker->SetFinishedHook(OnJobFinished);
    g_writeWorker->SetFinishedHook(OnJobFinished);
    g_readWorker->SetFinishedHook(OnJobFinished);
    g_fileWorker->SetFinishedHook(OnJobFinished);
    // Each result is stored first: chaining the calls with && would skip the workers after a
    // failed one.
    const bool hashStarted = g_hashWorker->Start();
    const bool writeStarted = g_writeWorker->Start();
    const bool readStarted = g_readWorker->Start();
    const bool fileStarted = g_fileWorker->Start();
    return hashStarted && writeStarted && readStarted && fileStarted;
}

void StopStorageWorkers() {
    if (g_readWorker) g_readWorker->Stop();
    if (g_writeWorker) g_writeWorker->Stop();
    if (g_fileWorker) g_fileWorker->Stop();
    if (g_hashWorker) g_hashWorker->Stop();
    g_readWorker.reset();
    g_writeWorker.reset();
    g_fileWorker.reset();
    g_hashWorker.reset();
}

void SetStorageWakeup(std::function<void()> wake) {
    std::lock_guard<std::mutex> guard(g_wakeLock);
    g_wake = std::move(wake);
    // A wake-up still pending for the old callback must not hold back the new one.
    g_wakePending = false;
}

void AcknowledgeStorageWakeup() {
    // Cleared before collecting, a job that finishes meanwhile wakes again; cleared afterwards,
    // its wake-up could be lost.
    g_wakePending = false;
}
