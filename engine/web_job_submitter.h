#pragma once
// Publishing a task's .torrent to the portal's catalog: a multipart form POST
// of the torrent's description, then, when the service's XML reply asks for
// it, a second POST carrying the .torrent file. The exchange runs on a worker
// thread of its own with the asynchronous web client, so a slow service never
// blocks the engine thread.
//
// Three threads meet here: the engine thread queues jobs and shuts down, the
// worker makes every network step, and each client's own thread reports a
// finished request through SubmitStatusCallback. The job list and the job
// states are guarded by the submission lock, which is never held across a
// network call (the client's calls wait for its thread, and that thread's
// report takes the same lock). Jobs that stop moving end by time-out, and the
// shutdown waits a bounded time. What became of each submission is kept by
// info hash, so the submission dialog can tell the truth later.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/curl_http_client.h"
#include "platform/sync.h"

class CTask;

enum class SubmitOutcome : int32_t {
    kNone = 0,  // no submission of that task
    kPending,   // queued or under way
    kAccepted,  // the service took the description and the .torrent file
    kRefused,   // the service's first reply did not ask for the file
    kFailed,    // a request failed or timed out
};

struct SubmitResult {
    SubmitOutcome outcome = SubmitOutcome::kNone;
    std::string receiveText;  // the service's last word on an upload
};

// The list, events and results the three threads share (web_job_submitter.cpp).
struct SubmitShared;

// The report of a finished request, on the client's own thread: moves the
// job on (or to kFailed on an error) and wakes the worker.
void SubmitStatusCallback(CCurlAsyncHttpClient* client, uint32_t status, uint32_t error);

class CTorrentSubmitJob : public CCurlAsyncHttpClient {
public:
    enum State : int32_t {
        kNew = 0,       // the form phase has not started
        kSent = 1,      // request sent, waiting for its completion
        kComplete = 2,  // request complete; its body must be ended
        kEnded = 3,     // request ended; reply to be read
        kFailed = 4,
    };
    enum Phase : int32_t { kFormPhase = 0, kUploadPhase = 1 };

    // The description sent in the form phase, in the order it is sent.
    struct Form {
        std::string name, publisher, puburl, despurl, catalog, comment, rating, hash, size, health,
            ver, lang;
        std::string torrentPath;
    };

    static constexpr const char* kUserAgent = "Mozilla/4.0 (compatible; )";

    explicit CTorrentSubmitJob(SubmitShared& shared);

    // Engine thread, before the job is queued.
    void FillFromTask(const CTask& task, const std::string& languageCode);

    // Worker thread, outside the submission lock.
    bool StartFormPhase();
    void OnComplete(const std::string& body) override;
    bool StartUploadPhase(const std::string& sessionId);

    std::string url;
    Form form;
    std::string infoHash;  // 20 raw bytes
    // Guarded by the submission lock.
    int32_t state = kNew;
    int32_t phase = kFormPhase;
    uint32_t startTick = 0;  // when the job was queued
    bool endAsked = false;   // the request's body was ended
    bool refused = false;    // the first reply did not ask for the file
    bool uploaded = false;   // the upload's reply came with status 200
    std::string receiveText;

    SubmitShared& GetShared() const { return m_shared; }

private:
    // Opens the URL, adds the fields and sends them; false when the open
    // failed (the state is then unchanged).
    bool Send(const std::vector<FormField>& fields);

    SubmitShared& m_shared;
};

class CTorrentSubmitter {
public:
    static constexpr uint32_t kJobTimeoutMs = 300000;
    static constexpr uint32_t kShutdownWaitMs = 10000;

    CTorrentSubmitter();
    // Stops the worker (waiting at most kShutdownWaitMs) and deletes the jobs.
    ~CTorrentSubmitter();
    CTorrentSubmitter(const CTorrentSubmitter&) = delete;
    CTorrentSubmitter& operator=(const CTorrentSubmitter&) = delete;

    // Queues a submission of the task and wakes the worker. False when the
    // service's address cannot be had. Engine thread.
    bool Submit(const CTask& task);
    // What became of the last submission of that task (any thread).
    SubmitResult GetResult(const std::string& infoHash) const;
    size_t GetJobCount() const;

    // The service address the submission URL is built on: SubmitServiceUrl,
    // an http or https address; "" while it is not set.
    static std::string GetServiceBase();
    // Tests shorten the time-out.
    void SetJobTimeout(uint32_t ms);

private:
    std::shared_ptr<SubmitShared> m_shared;
    std::thread m_worker;
};

// On the engine thread: what became of a submission reaches the task with
// that info hash, which keeps whether the service accepted it and saves its
// status file when that changed. A pending outcome or an unknown task (or no
// engine) changes nothing. The worker posts each final outcome here.
void ApplySubmitOutcome(const std::string& infoHash, SubmitOutcome outcome);

// The engine's submitter while the core exists; null otherwise.
extern CTorrentSubmitter* g_torrentSubmitter;
