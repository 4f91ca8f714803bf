#pragma once
// The process's two storage workers, shared by all torrents: the SHA-1
// worker hashes completed pieces, the disk-write worker writes piece data.
// A job names its torrent by the owning file set.
//
// Engine start-up calls StartStorageWorkers; shutdown calls
// StopStorageWorkers after every task has stopped (the write worker stops
// first, then the SHA-1 worker; each finishes its queued jobs).
#include <cstdint>
#include <functional>
#include <string>

#include "storage/page_buffer.h"
#include "storage/worker_queue.h"

class CFileSet;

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
    bool result = false;  // set by the worker
};

using CHashWorker = CWorkerQueue<HashJob>;
using CWriteWorker = CWorkerQueue<WriteJob>;

// Both are null until StartStorageWorkers.
CHashWorker* GetHashWorker();
CWriteWorker* GetWriteWorker();

// Makes both queues (stopping existing ones first) and starts their threads,
// the SHA-1 worker first. False when a thread could not be started.
bool StartStorageWorkers();
// Stops the write worker, then the SHA-1 worker, each after its queued jobs,
// and frees both queues.
void StopStorageWorkers();

// `wake` is called (on a worker thread) when a job of either worker has
// finished and no earlier wake-up waits to be taken; AcknowledgeStorageWakeup,
// called by the engine thread before it collects, lets the next one through.
// Kept across StartStorageWorkers; null for none.
void SetStorageWakeup(std::function<void()> wake);
void AcknowledgeStorageWakeup();
