/*
 * Drives each submission as a small state machine. Submit queues a job and sets an event; the
 * worker's RunPass then starts the form post, and SubmitStatusCallback moves the state on and
 * wakes the worker for the next step. Reading a reply leads to OnComplete, which either records
 * how the job ended or sends the upload, so the same job runs through the sent, complete and ended
 * states a second time. A finished job leaves its outcome in the results map, and
 * ApplySubmitOutcome carries that to the task on the engine thread.
 */
#include "engine/web_job_submitter.h"

#include <algorithm>

#include "core/crypto_helpers.h"
#include "core/encoding.h"
#include "core/engine_log.h"
#include "core/language.h"
#include "core/settings.h"
#include "core/string_utils.h"
#include "core/xml_document.h"
#include "engine/task.h"
#include "engine/task_manager.h"
#include "platform/clock.h"
#include "platform/event_loop.h"

CTorrentSubmitter* g_torrentSubmitter = nullptr;

// Owned jointly by the submitter and the worker through a shared_ptr, so a worker that outlives
// the submitter still has valid state. Jobs hold only a plain reference to it, which means a job
// must be destroyed before this is.
struct SubmitShared {
    mutable std::mutex lock;  // the submission lock
    std::vector<std::unique_ptr<CTorrentSubmitJob>> jobs;
    // Keyed by raw info hash. Entries are not erased here; a new submission of the same task
    // overwrites the old one.
    std::map<std::string, SubmitResult> results;
    platform::CEvent stop{false};
    platform::CEvent submit{false};
    platform::CEvent progress{false};
    platform::CEvent exited{true};
    uint32_t jobTimeoutMs = CTorrentSubmitter::kJobTimeoutMs;

    // Takes the lock itself, and std::mutex is not recursive, so neither this nor GetState may be
    // called with the lock held.
    void SetState(CTorrentSubmitJob& job, int32_t state) {
        std::lock_guard g(lock);
        job.state = state;
    }
    int32_t GetState(const CTorrentSubmitJob& job) const {
        std::lock_guard g(lock);
        return job.state;
    }
};

namespace {

// One pass over the jobs: each is moved on by its state. The states are read
// under the lock, the network calls made without it. A closing pass (at
// shutdown) aborts whatever is still under way.
void RunPass(SubmitShared& s, bool closing) {
    // A snapshot taken under the lock. The job pointers stay valid for the whole pass because,
    // while the worker runs, nothing but RunPass removes jobs; Submit may grow the vector
    // meanwhile, which moves the unique_ptrs but not the jobs.
    struct Step {
        CTorrentSubmitJob* job;
        int32_t state;
        bool endAsked;
        uint32_t startTick;
    };
    std::vector<Step> steps;
    uint32_t timeoutMs;
    {
        std::lock_guard g(s.lock);
        timeoutMs = s.jobTimeoutMs;
        for (auto& job : s.jobs) {
            steps.push_back({job.get(), job->state, job->endAsked, job->startTick});
        }
    }
    // Read after the snapshot, so no startTick in it is later than now. A later one would make the
    // unsigned difference below huge and time the job out at once.
    const uint32_t now = platform::GetTickCount();
    std::vector<CTorrentSubmitJob*> done;
    for (const Step& step : steps) {
        CTorrentSubmitJob& job = *step.job;
        // The time-out runs from queueing and covers both requests together: with the default
        // 300000 ms, a form phase that took 200 s leaves the upload 100 s. Failed jobs are left to
        // the switch, which closes them in the same way.
        if (closing ||
            (step.state != CTorrentSubmitJob::kFailed && now - step.startTick >= timeoutMs)) {
            job.Close();
            done.push_back(&job);
            continue;
        }
        switch (step.state) {
            case CTorrentSubmitJob::kNew:
                // The result can be ignored: if the open failed, the job is still kNew and the
                // next pass tries again, until the time-out.
                job.StartFormPhase();
                break;
            case CTorrentSubmitJob::kComplete:
                if (!step.endAsked) {
                    {
                        // Marked before the call because the state stays kComplete until the
                        // client reports. Another job's event or the one-second wake can run a
                        // pass in between, which must not end the same body twice. Send clears the
                        // mark for the second request.
                        std::lock_guard g(s.lock);
                        job.endAsked = true;
                    }
                    // No event is set for this failure; the one-second wake brings the pass that
                    // closes the job.
                    if (!job.EndMultipart()) s.SetState(job, CTorrentSubmitJob::kFailed);
                }
                break;
            case CTorrentSubmitJob::kEnded:
                // OnComplete may send the upload from inside this call, so the state in the
                // snapshot is out of date afterwards and has to be read again.
                job.ReadResponse();
                // Still ended: nothing further was sent (an upload reply, a
                // refusal, or an upload that could not be opened).
                if (s.GetState(job) == CTorrentSubmitJob::kEnded) done.push_back(&job);
                break;
            case CTorrentSubmitJob::kFailed:
                job.Close();
                done.push_back(&job);
                break;
            default:
                break;
        }
    }
    if (done.empty()) return;
    std::vector<std::unique_ptr<CTorrentSubmitJob>> finished;
    std::vector<std::pair<std::string, SubmitOutcome>> outcomes;
    {
        std::lock_guard g(s.lock);
        for (CTorrentSubmitJob* job : done) {
            SubmitResult& r = s.results[job->infoHash];
            r.receiveText = job->receiveText;
            // Both flags are set only by OnComplete, so a job that was timed out, aborted or
            // failed before its reply was read has neither and counts as failed.
            r.outcome = job->uploaded  ? SubmitOutcome::kAccepted
                        : job->refused ? SubmitOutcome::kRefused
                                       : SubmitOutcome::kFailed;
            outcomes.emplace_back(job->infoHash, r.outcome);
            // Searched by pointer, since Submit may have added jobs since the snapshot. The search
            // succeeds: a pass puts a job in done at most once.
            auto it = std::find_if(s.jobs.begin(), s.jobs.end(),
                                   [job](const auto& p) { return p.get() == job; });
            finished.push_back(std::move(*it));
            s.jobs.erase(it);
        }
    }
    // Deleted outside the lock: a job's destructor waits for its client's
    // thread, whose report may be waiting for the lock.
    finished.clear();
    // Tasks belong to the engine thread: the outcome goes there by info hash.
    if (platform::CEventLoop* loop = platform::MainLoop()) {
        for (const auto& entry : outcomes) {
            // The entry is captured by value, because outcomes is gone by the time the engine loop
            // runs this.
            loop->Post([entry] { ApplySubmitOutcome(entry.first, entry.second); });
        }
    }
}

bool HasJobs(const SubmitShared& s) {
    std::lock_guard g(s.lock);
    return !s.jobs.empty();
}

void WorkerLoop(const std::shared_ptr<SubmitShared>& shared) {
    SubmitShared& s = *shared;
    while (true) {
        // While jobs exist the worker also wakes once a second, for the
        // time-outs and for a form phase whose open failed.
        const uint32_t wait = HasJobs(s) ? 1000 : platform::kInfinite;
        // Index 0 is the stop event. Any other return, the one-second time-out included, runs an
        // ordinary pass.
        if (platform::WaitForAnyEvent({&s.stop, &s.submit, &s.progress}, wait) == 0) break;
        RunPass(s, false);
    }
    RunPass(s, true);
    // Set after the closing pass, so once the destructor sees it, joining the thread takes next to
    // no time.
    s.exited.Set();
}

std::string NodeAttribute(XmlNode node, const char* name) {
    std::string value;
    XmlGetAttributeString(node, name, value);
    return value;
}

}  // namespace

// Each request completes twice: once after SendRequest and once after EndMultipart. The state
// therefore goes from 1 (sent) to 2 (complete) on the first report and from 2 to 3 (ended) on the
// second. An error gives kFailed from whatever state. The cast holds because only
// CTorrentSubmitJob::Send passes this callback, for its own object.
void SubmitStatusCallback(CCurlAsyncHttpClient* client, uint32_t status, uint32_t error) {
    if (status != INTERNET_STATUS_REQUEST_COMPLETE) return;
    auto* job = static_cast<CTorrentSubmitJob*>(client);
    SubmitShared& s = job->GetShared();
    {
        std::lock_guard g(s.lock);
        if (error != 0)
            job->state = CTorrentSubmitJob::kFailed;
        else if (job->state == CTorrentSubmitJob::kSent)
            job->state = CTorrentSubmitJob::kComplete;
        else if (job->state == CTorrentSubmitJob::kComplete)
            job->state = CTorrentSubmitJob::kEnded;
    }
    // Set after the new state is stored, so the pass it triggers finds that state.
    s.progress.Set();
}

// --- the job ---------------------------------------------------------------------------

CTorrentSubmitJob::CTorrentSubmitJob(SubmitShared& shared) : m_shared(shared) {}

// Copies everything the two requests need, so the worker never touches the task, which belongs to
// the engine thread.
void CTorrentSubmitJob::FillFromTask(const CTask& task, const std::string& languageCode) {
    form.name = task.GetShowName();
    const TaskRecord& record = task.GetRecord();
    form.publisher = record.Publisher;
    form.puburl = record.PublisherUrl;
    form.despurl = record.Info_Related_Url;
    form.catalog = record.Info_Catalog;
    form.comment = record.Comment;
    form.rating = record.Info_Rating;
    // The form carries the hash as hex, 40 characters for the 20 bytes; infoHash below keeps the
    // raw bytes as the key for results and task lookup.
    form.hash = HexEncode(task.GetInfoHash());
    form.size = Int64ToString(task.GetTotalSize());
    // Only a running task that is not checking knows its swarm.
    form.health = IntToString(task.GetAvailability());
    form.ver = "1.1";
    form.lang = languageCode;
    form.torrentPath = task.GetTorrentFilePath();
    infoHash = task.GetInfoHash();
}

bool CTorrentSubmitJob::Send(const std::vector<FormField>& fields) {
    if (!OpenUrl(url, SubmitStatusCallback, "", "", kUserAgent)) return false;
    for (const FormField& f : fields) AddFormField(f.name, f.value, f.isFile);
    // State and endAsked are set before SendRequest because the client's thread may report before
    // that call returns, and the callback advances only a job that is already kSent.
    m_shared.SetState(*this, kSent);
    {
        std::lock_guard g(m_shared.lock);
        endAsked = false;
    }
    // A request that cannot even start would never report.
    if (!SendRequest(kPostMultipart, GetPath(), "")) m_shared.SetState(*this, kFailed);
    return true;
}

bool CTorrentSubmitJob::StartFormPhase() {
    return Send({{"name", form.name},
                 {"publisher", form.publisher},
                 {"puburl", form.puburl},
                 {"despurl", form.despurl},
                 {"catalog", form.catalog},
                 {"comment", form.comment},
                 {"rating", form.rating},
                 {"hash", form.hash},
                 {"size", form.size},
                 {"health", form.health},
                 {"ver", form.ver},
                 {"lang", form.lang},
                 {"postfile", "0"}});
}

// The phase changes before sending because OnComplete uses it to tell the two replies apart. If
// the open fails, the state is still kEnded, so RunPass finishes the job, as failed since neither
// flag is set.
bool CTorrentSubmitJob::StartUploadPhase(const std::string& sessionId) {
    {
        std::lock_guard g(m_shared.lock);
        phase = kUploadPhase;
    }
    return Send({{"session_id", sessionId}, {"postfile", "1"}, {"file1", form.torrentPath, true}});
}

void CTorrentSubmitJob::OnComplete(const std::string& body) {
    const bool ok = GetStatusCode() == 200;
    int32_t currentPhase;
    {
        std::lock_guard g(m_shared.lock);
        currentPhase = phase;
        // Status 200 alone decides acceptance. A body that cannot be parsed only leaves
        // receiveText empty.
        if (currentPhase == kUploadPhase) uploaded = ok;
    }
    CXmlDocument doc;
    const bool parsed = ok && doc.LoadUtf8Xml(body);
    XmlNode node;
    if (currentPhase == kUploadPhase) {
        if (parsed && doc.SelectSingleNode("//Varnowen[0]/TorrentSubmit[0]/Receive", node)) {
            std::string text;
            XmlGetTextString(node, text);
            std::lock_guard g(m_shared.lock);
            receiveText = text;
        }
        return;
    }
    std::string text, sessionId;
    bool accepted = false;
    if (parsed && doc.SelectSingleNode("//Varnowen[0]/TorrentSubmit[0]/Upload", node)) {
        XmlGetTextString(node, text);
        sessionId = NodeAttribute(node, "session_id");
        // All three conditions must hold: serverver equal to 0.1, element text exactly 1, and a
        // session id to send back with the file.
        accepted = NodeAttribute(node, "serverver") == "0.1" && text == "1" && !sessionId.empty();
    }
    // Also reached when the status was not 200 or the XML did not parse, so an HTTP error on the
    // first request counts as refused, not failed.
    if (!accepted) {
        std::lock_guard g(m_shared.lock);
        refused = true;
        return;
    }
    // Called with the lock released, since both StartUploadPhase and Send take it.
    StartUploadPhase(sessionId);
}

// --- the submitter -----------------------------------------------------------------------

CTorrentSubmitter::CTorrentSubmitter() : m_shared(std::make_shared<SubmitShared>()) {
    // The thread captures this copy and not the submitter itself, which may be destroyed first
    // when the shutdown wait runs out.
    std::shared_ptr<SubmitShared> shared = m_shared;
    m_worker = platform::StartThread("submitter", platform::ThreadPriority::Normal,
                                     [shared] { WorkerLoop(shared); });
}

CTorrentSubmitter::~CTorrentSubmitter() {
    m_shared->stop.Set();
    if (!m_worker.joinable()) return;
    if (m_shared->exited.Wait(kShutdownWaitMs)) {
        m_worker.join();
    } else {
        // The worker holds the shared state and lets it go when it ends.
        m_worker.detach();
        // The jobs are left alone here, because the worker may still be inside a call on one of
        // them.
        return;
    }
    // Declared outside the locked block so that the jobs are destroyed after the lock is released;
    // their client threads may need it to report.
    std::vector<std::unique_ptr<CTorrentSubmitJob>> jobs;
    {
        std::lock_guard g(m_shared->lock);
        jobs.swap(m_shared->jobs);
    }
}

std::string CTorrentSubmitter::GetServiceBase() {
    if (!g_settings) return {};
    // No service is built in.
    const std::string base = SettingString<Setting::SubmitServiceUrl>();
    // Eight characters are enough for the longer prefix. Only this copy is lowercased, so a scheme
    // in capitals passes and the setting is returned as written.
    const std::string lower = ToLowerAscii(base.substr(0, 8));
    if (lower.rfind("http://", 0) != 0 && lower.rfind("https://", 0) != 0) return {};
    return base;
}

bool CTorrentSubmitter::Submit(const CTask& task) {
    const std::string base = GetServiceBase();
    if (base.empty()) {
        AppendEngineLog("Torrent not submitted: no submission service is set (SubmitServiceUrl)");
        return false;
    }
    const std::string lang = g_language ? g_language->GetCode() : std::string("en_us");
    auto job = std::make_unique<CTorrentSubmitJob>(*m_shared);
    job->FillFromTask(task, lang);
    // Joined without a separator, so the setting must end where the value can follow directly: a
    // base ending in ?v= gives ?v=1.1&intl=en_us.
    job->url = base + "1.1&intl=" + lang;
    job->startTick = platform::GetTickCount();
    {
        std::lock_guard g(m_shared->lock);
        // The pending entry and the job appear under one lock, so the worker cannot store a final
        // outcome that this would then overwrite.
        m_shared->results[job->infoHash] = {SubmitOutcome::kPending, {}};
        m_shared->jobs.push_back(std::move(job));
    }
    m_shared->submit.Set();
    return true;
}

SubmitResult CTorrentSubmitter::GetResult(const std::string& infoHash) const {
    std::lock_guard g(m_shared->lock);
    auto it = m_shared->results.find(infoHash);
    return it == m_shared->results.end() ? SubmitResult{} : it->second;
}

size_t CTorrentSubmitter::GetJobCount() const {
    std::lock_guard g(m_shared->lock);
    return m_shared->jobs.size();
}

// RunPass reads the value once per pass, so a change also applies to jobs already queued.
void CTorrentSubmitter::SetJobTimeout(uint32_t ms) {
    std::lock_guard g(m_shared->lock);
    m_shared->jobTimeoutMs = ms;
}

void ApplySubmitOutcome(const std::string& infoHash, SubmitOutcome outcome) {
    if (outcome == SubmitOutcome::kNone || outcome == SubmitOutcome::kPending) return;
    CTask* task = g_taskManager ? g_taskManager->FindTask(infoHash) : nullptr;
    if (!task) return;
    const bool accepted = outcome == SubmitOutcome::kAccepted;
    // Avoids a needless save when nothing changes. A refused or failed resubmission does clear the
    // flag left by an earlier accepted one.
    if (task->GetRecord().Submitted == accepted) return;
    TaskRecord record = task->GetRecord();
    record.Submitted = accepted;
    task->ApplyRecord(record);
    task->SaveStatus();
}
