#pragma once
// Fetching a .torrent over HTTP: by info hash from the search service's
// download path, or from a URL. Each fetch is a CHttpRequest on the engine
// thread; a complete 200 reply is written to a temporary file. A fetch by
// info hash (the user's click on a search result) adds it at once, asking as
// any add does; a fetch by URL posts the path, once the file is wholly
// written, to the main window as an OpenTorrentFile notice, whose handler
// adds the torrent as NewTaskNoPrompt says and deletes the file.
// Nothing about a fetch is shown to the user but an https address, which the
// engine's HTTP client cannot fetch: the log says so. Replies are capped at the size
// of the largest .torrent the engine accepts, and a fetch that has not ended
// after kFetchTimeoutMs is given up. Engine thread only.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "net/http_request.h"
#include "platform/event_loop.h"

// Adds the torrent of an OpenTorrentFile notice (while the engine's task
// manager exists) and deletes its file.
void HandleOpenTorrentFile(const std::string& path);

// Exactly 40 hexadecimal digits.
bool IsInfoHashText(const std::string& text);

class CFetchJobList;

// One fetch; the list that made it owns it.
class CTorrentFetchJob : public CHttpRequest {
public:
    explicit CTorrentFetchJob(CFetchJobList& list);
    ~CTorrentFetchJob() override;

    void OnResponse(const std::string& body) override;
    void OnConnectionClosed(CHttpHeaderSocket* socket) override;
    // An https address (asked for, or a redirect's) is told in the log.
    void OnUrlError(const std::string& url) override;
    // A 200 reply's body.
    virtual void OnDownloaded(const std::string& body);

    bool IsFinished() const { return m_finished; }
    void MarkStarted(uint32_t tick) { m_startTick = tick; }
    // Gives up a fetch that has not ended within the time-out.
    void ExpireIfDue(uint32_t now);
    // Lets go of the fetch's connections (no callback follows) and ends it.
    void Abandon();

private:
    void Finish();

    CFetchJobList& m_list;
    uint32_t m_startTick = 0;
    bool m_finished = false;
};

class CHashDownloadJob : public CTorrentFetchJob {
public:
    using CTorrentFetchJob::CTorrentFetchJob;
    // Added here, not silent, and the file deleted once the add returned.
    void OnDownloaded(const std::string& body) override;
};

class CUrlFetchJob : public CTorrentFetchJob {
public:
    using CTorrentFetchJob::CTorrentFetchJob;
};

// The jobs of one kind. Finished jobs are deleted soon after (from the loop,
// never from inside their own socket callbacks); the rest when the list goes.
class CFetchJobList {
public:
    static constexpr uint32_t kFetchTimeoutMs = 120000;
    static constexpr uint32_t kCheckIntervalMs = 1000;

    CFetchJobList();
    virtual ~CFetchJobList();
    CFetchJobList(const CFetchJobList&) = delete;
    CFetchJobList& operator=(const CFetchJobList&) = delete;

    const std::vector<std::unique_ptr<CTorrentFetchJob>>& GetJobs() const { return m_jobs; }
    // Gives up overdue fetches and deletes finished ones. The list's own
    // timer calls it every kCheckIntervalMs.
    void CheckJobs();
    // A job ended: its deletion is queued on the loop.
    void OnJobFinished();

protected:
    void StartJob(std::unique_ptr<CTorrentFetchJob> job, const std::string& url);

private:
    void DeleteFinished();

    std::vector<std::unique_ptr<CTorrentFetchJob>> m_jobs;
    platform::TimerId m_timer = 0;
    // Lets a queued clean-up know whether the list still exists.
    std::shared_ptr<CFetchJobList*> m_self;
    bool m_cleanupQueued = false;
};

class CHashDownloadList : public CFetchJobList {
public:
    // Fetches the torrent of the info hash (40 hex digits) from the search
    // service (setting SearchDownloadUrl); false, and nothing started, for
    // any other text.
    bool Download(const std::string& infoHash);
    // The address that Download requests.
    static std::string BuildUrl(const std::string& infoHash);
};

class CUrlFetchList : public CFetchJobList {
public:
    void Fetch(const std::string& url);
};

// The engine's lists while the core exists; null otherwise.
extern CHashDownloadList* g_hashDownloadList;
extern CUrlFetchList* g_urlFetchList;
