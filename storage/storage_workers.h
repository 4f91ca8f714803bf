#pragma once
// The process's storage workers, shared by all torrents: the SHA-1 worker
// hashes completed pieces, the disk-write worker writes piece data, and the
// disk-read worker reads pieces to upload into buffers the disk cache then
// takes, so that a link is not left to drain while the engine thread waits
// for the disk. The file worker syncs the files and appends the batches of
// the record of verified pieces, which wait long for the device and must
// hold up neither the engine thread nor the writes. A job names its torrent
// by the owning file set.
//
// Engine start-up calls StartStorageWorkers; shutdown calls
// StopStorageWorkers after every task has stopped (the read worker stops
// first, then the write worker, the file worker and the SHA-1 worker; each
// finishes its queued jobs).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "storage/page_buffer.h"
#include "storage/worker_queue.h"

class CFileSet;
class CJournalSync;

struct HashJob {
    CPageBufferRef buffer;  // the piece's bytes
    int32_t length = 0;     // bytes to hash from the buffer's data
    const CFileSet* owner = nullptr;
    int32_t piece = -1;
    std::string digest;  // 20 bytes, filled in by the worker
};

struct WriteJob {
    const CFileSet* owner = nullptr;
    int64_t offset = 0;  // in the torrent: slot x piece length + offset in the piece
    int32_t length = 0;
    bool verify = false;  // read back and compare
    const uint8_t* data = nullptr;
    CPageBufferRef buffer;  // holds the data alive
    int32_t piece = -1;
    bool final = false;  // the last write that stores a verified piece
    // The blocks of the piece the write stores (offset in the piece), whose
    // state follows its result; -1 for a second copy that stands for none.
    int32_t pieceOffset = -1;
    // The placement journal's append that must be synced before this write
    // reaches the disk (it overwrites a slot the journal took back).
    std::shared_ptr<CJournalSync> journal;
    uint64_t journalMark = 0;
    // Counted in the queued write bytes until written (GetQueuedWriteBytes).
    bool counted = false;
    // The files the range lies in (CFileSet::GetFileSpan); -1 when not known.
    int32_t firstFile = -1;
    int32_t lastFile = -1;
    bool result = false;  // set by the worker
};

struct ReadJob {
    const CFileSet* owner = nullptr;
    int64_t offset = 0;  // in the torrent: slot x piece length
    int32_t length = 0;  // the whole piece
    int32_t piece = -1;
    int32_t slot = -1;      // where the piece lay when the read was queued
    int32_t priority = 0;   // of the request that asked for it, for the cache entry
    CPageBufferRef target;  // receives the piece; it comes back with the job
    // Empty: the queue gives back a job's `buffer` once the work is done, but
    // a read's bytes are wanted after it.
    CPageBufferRef buffer;
    bool result = false;  // set by the worker
};

// A batch of the record of verified pieces (storage/verified_record.h): the
// files its pieces touch are synced, then its line is appended.
struct RecordBatch {
    std::vector<int32_t> files;  // indices in the file set
    std::string path;            // the record's
    std::string pieces;          // "piece@slot,..."
    int64_t wholeLength = -1;    // the record's whole lines; kept up to date
    uint64_t through = 0;        // the last waiting entry the batch holds
    std::vector<int64_t> times;  // per file, its modification time after the sync
    uint32_t tookMs = 0;
};

struct FileJob {
    const CFileSet* owner = nullptr;
    int32_t piece = -1;     // none: a batch is of the whole torrent
    CPageBufferRef buffer;  // none
    RecordBatch batch;
    // The record's own syncs and append (CVerifiedRecord::SyncAndAppend).
    bool (*write)(const CFileSet& files, RecordBatch& batch) = nullptr;
    bool result = false;  // set by the worker
};

// Threads of the disk-write worker. Writes of different files go side by
// side: a torrent of many small files costs a device write and a read-back
// per file a piece touches, each waiting for the device.
constexpr int kWriteThreads = 3;

// A later write waits for an earlier one of the same torrent that shares a
// file with it (a file takes one write at a time anyway, under its lock),
// or, where the files are not known, whose range it overlaps.
bool WritesConflict(const WriteJob& earlier, const WriteJob& later);

// Bytes of the write jobs counted when queued and not yet written, on
// every thread: a piece whose final write waits stays in the cache, so the
// page buffers beyond the cache do not tell how far the writer is behind.
int64_t GetQueuedWriteBytes();
void CountQueuedWrite(int64_t bytes);

using CHashWorker = CWorkerQueue<HashJob>;
using CWriteWorker = CWorkerQueue<WriteJob>;
using CReadWorker = CWorkerQueue<ReadJob>;
using CFileWorker = CWorkerQueue<FileJob>;

// Null until StartStorageWorkers.
CHashWorker* GetHashWorker();
CWriteWorker* GetWriteWorker();
CReadWorker* GetReadWorker();
CFileWorker* GetFileWorker();

// Makes the queues (stopping existing ones first) and starts their threads,
// the SHA-1 worker first. False when a thread could not be started.
bool StartStorageWorkers();
// Stops the read worker, the write worker, the file worker, then the SHA-1
// worker, each after its queued jobs, and frees the queues.
void StopStorageWorkers();

// `wake` is called (on a worker thread) when a job of any worker has
// finished and no earlier wake-up waits to be taken; AcknowledgeStorageWakeup,
// called by the engine thread before it collects, lets the next one through.
// Kept across StartStorageWorkers; null for none.
void SetStorageWakeup(std::function<void()> wake);
void AcknowledgeStorageWakeup();
