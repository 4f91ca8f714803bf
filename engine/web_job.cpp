/*
 * Runs .torrent downloads as jobs owned by a list, and passes each finished file on to the add
 * flow through a temporary file. StartJob stores and starts a job; a 200 body reaches
 * OnDownloaded, and the closing of the last socket, a time-out or a failed start ends the job. An
 * ended job only marks itself and tells its list, which deletes it later from the event loop,
 * because the job may still be inside its own callback.
 */
#include "engine/web_job.h"

#include <algorithm>

#include "core/engine_log.h"
#include "core/engine_notice.h"
#include "core/language.h"
#include "core/paths.h"
#include "core/settings.h"
#include "engine/add_flow.h"
#include "engine/task.h"
#include "engine/task_manager.h"
#include "platform/clock.h"

CHashDownloadList* g_hashDownloadList = nullptr;
CUrlFetchList* g_urlFetchList = nullptr;

// Takes over the file: it is deleted even when no task manager exists to add it, and only after
// Add has returned, since Add is given just the path.
void HandleOpenTorrentFile(const std::string& path) {
    if (path.empty()) return;
    if (g_taskManager) CAddFlow().Add(AddTorrentParams::Posted(path));
    DeleteFileSafe(path);
}

bool IsInfoHashText(const std::string& text) {
    return text.size() == 40 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

// --- one fetch ---------------------------------------------------------------------

CTorrentFetchJob::CTorrentFetchJob(CFetchJobList& list) : m_list(list) {
    // Nothing larger can be a torrent the engine would take.
    SetBodyLimit(size_t(CTask::kMaxTorrentFileSize));
}

CTorrentFetchJob::~CTorrentFetchJob() = default;

void CTorrentFetchJob::OnResponse(const std::string& body) {
    // Other statuses are dropped here; the job still ends when its connection closes.
    if (GetStatus() == 200) OnDownloaded(body);
}

void CTorrentFetchJob::OnDownloaded(const std::string& body) {
    const std::string path = MakeTempFileName();
    if (path.empty()) return;
    // The path travels only once the whole file is on disk.
    if (!WriteStringToFile(path, body)) {
        DeleteFileSafe(path);
        return;
    }
    // A posted notice hands the file to its handler. If posting fails nobody else would delete it,
    // so that is done here.
    if (!PostEngineNotice(OpenTorrentFile{path})) DeleteFileSafe(path);
}

void CHashDownloadJob::OnDownloaded(const std::string& body) {
    const std::string path = MakeTempFileName();
    if (path.empty()) return;
    if (WriteStringToFile(path, body) && g_taskManager) {
        CAddFlow().Add(AddTorrentParams::Fetched(path));
    }
    // Reached after a failed write too, so a partial file does not stay behind.
    DeleteFileSafe(path);
}

void CTorrentFetchJob::OnUrlError(const std::string& url) {
    if (!IsHttpsUrl(url)) return;
    // The query may hold a key of the site's: it stays out of the log.
    AppendEngineLog(LanguageText(TextKey::Message_HttpsTorrentUrlNotSupported) + ": " +
                    url.substr(0, url.find('?')));
}

void CTorrentFetchJob::OnConnectionClosed(CHttpHeaderSocket* socket) {
    CHttpRequest::OnConnectionClosed(socket);
    // A redirect has already attached the socket of its next request.
    if (GetSockets().empty()) Finish();
}

void CTorrentFetchJob::ExpireIfDue(uint32_t now) {
    // Unsigned subtraction stays right when the tick counter wraps: a start at FFFFFF00 and now at
    // 00000100 give 512 ms.
    if (!m_finished && now - m_startTick >= CFetchJobList::kFetchTimeoutMs) Abandon();
}

void CTorrentFetchJob::Abandon() {
    CloseConnections();
    Finish();
}

void CTorrentFetchJob::Finish() {
    // A job can be ended twice, say by its last socket closing and then by Abandon; the list is
    // told once.
    if (m_finished) return;
    m_finished = true;
    m_list.OnJobFinished();
}

// --- the lists ---------------------------------------------------------------------

CFetchJobList::CFetchJobList() : m_self(std::make_shared<CFetchJobList*>(this)) {
    if (platform::CEventLoop* loop = platform::MainLoop()) {
        m_timer = loop->StartTimer(kCheckIntervalMs, [this] { CheckJobs(); });
    }
}

// The shared pointer is nulled first, so a clean-up still queued on the loop finds no list and
// does nothing.
CFetchJobList::~CFetchJobList() {
    *m_self = nullptr;
    if (m_timer) {
        if (platform::CEventLoop* loop = platform::MainLoop()) loop->StopTimer(m_timer);
    }
    // Deleting a job closes its connections without callbacks.
    m_jobs.clear();
}

// The start tick must be set before the job is in the list, or CheckJobs could measure its age
// from 0. The raw pointer stays valid after Start even if the job has ended, as deletion waits for
// the loop.
void CFetchJobList::StartJob(std::unique_ptr<CTorrentFetchJob> job, const std::string& url) {
    CTorrentFetchJob* raw = job.get();
    raw->MarkStarted(platform::GetTickCount());
    m_jobs.push_back(std::move(job));
    raw->Start(url, "", 0);
    // A URL that cannot be requested ends the job at once, without sockets.
    if (raw->GetSockets().empty()) raw->Abandon();
}

void CFetchJobList::CheckJobs() {
    const uint32_t now = platform::GetTickCount();
    // Expiring a job only marks it and queues a clean-up, so m_jobs does not change during this
    // loop; the call below then removes it in the same pass.
    for (auto& job : m_jobs) job->ExpireIfDue(now);
    DeleteFinished();
}

void CFetchJobList::OnJobFinished() {
    platform::CEventLoop* loop = platform::MainLoop();
    // One queued clean-up serves all jobs that end before it runs.
    if (!loop || m_cleanupQueued) return;
    m_cleanupQueued = true;
    std::weak_ptr<CFetchJobList*> self = m_self;
    loop->Post([self] {
        auto alive = self.lock();
        if (alive && *alive) {
            (*alive)->m_cleanupQueued = false;
            (*alive)->DeleteFinished();
        }
    });
}

void CFetchJobList::DeleteFinished() {
    std::erase_if(m_jobs, [](const auto& job) { return job->IsFinished(); });
}

std::string CHashDownloadList::BuildUrl(const std::string& infoHash) {
    const std::string base = SettingString<Setting::SearchDownloadUrl>();
    // Without a loaded language en_us is sent. The hash is appended unescaped, which suits the hex
    // digits that Download lets through.
    const std::string lang = g_language ? g_language->GetCode() : std::string("en_us");
    return base + "?1.1&lang=" + lang + "?hash=" + infoHash;
}

bool CHashDownloadList::Download(const std::string& infoHash) {
    if (!IsInfoHashText(infoHash)) return false;
    if (SettingString<Setting::SearchDownloadUrl>().empty()) {
        AppendEngineLog("Torrent of " + infoHash +
                        " not fetched: no search service is set (SearchDownloadUrl)");
        return false;
    }
    StartJob(std::make_unique<CHashDownloadJob>(*this), BuildUrl(infoHash));
    // True means that a job was begun, not that a torrent will arrive.
    return true;
}

void CUrlFetchList::Fetch(const std::string& url) {
    StartJob(std::make_unique<CUrlFetchJob>(*this), url);
}
