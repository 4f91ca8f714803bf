#pragma once
// One torrent job: its .torrent copy, its save location, its transfer state
// and counters, and the objects that do the work: its storage and tracker
// manager for its whole life, its peer manager while it runs.
//
// The task keeps the state and dispatches; its parts are classes of their
// own: its status file (engine/task_status_file.h), its start sequence with
// what the starts have learnt (engine/task_start_sequence.h), what it may
// delete of its data (engine/task_files.h). What it keeps on disk is one
// record (engine/task_record.h); its .torrent is read by
// engine/torrent_source.h. Engine thread only.
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "engine/task_files.h"
#include "engine/task_host.h"
#include "engine/task_peers.h"
#include "engine/task_record.h"
#include "engine/task_start_sequence.h"
#include "engine/task_states.h"
#include "engine/task_status_file.h"
#include "engine/torrent_source.h"
#include "engine/tracker_host.h"
#include "engine/tracker_manager.h"
#include "storage/metainfo_error.h"
#include "storage/task_storage.h"

class CBencodeMap;
class CTask;
class ITaskHost;

// How the objects a task works with are made. A task asks the backend of
// its host's services: the engine's makes the real ones, a test's manager
// may hold fakes.
class ITaskBackend {
public:
    virtual ~ITaskBackend() = default;
    virtual std::unique_ptr<ITaskStorage> CreateStorage(CTask& task) = 0;
    virtual std::unique_ptr<ITaskPeers> CreatePeerManager(CTask& task) = 0;
};

class CTask : public TaskStates,
              public ITrackerTaskHost,
              private ITaskStatusOwner,
              private ITaskStartSteps {
public:
    // Display status.
    enum Display : int32_t {
        kShowStopped = 0,
        kShowConnecting = 1,
        kShowNoPeers = 2,
        kShowDownloading = 3,
        kShowSeeding = 4,
        kShowPaused = 5,
        kShowQueued = 6,
        kShowChecking = 7,
    };
    static constexpr int32_t kNormalPriority = 5;
    static constexpr int32_t kCompletePriority = 9;
    // A .torrent this large or larger is refused.
    static constexpr int64_t kMaxTorrentFileSize = CTorrentSource::kMaxTorrentFileSize;
    static constexpr size_t kMaxChatText = 8192;
    static constexpr time_t kStatusSaveInterval = CTaskStatusFile::kSaveInterval;

    // The host is the manager that lists the task, or will list it: the
    // checks before an add already ask it about the other tasks, and its
    // services' backend makes the task's storage here (and its peer manager
    // at each run). None for a task on its own, which has no storage.
    explicit CTask(ITaskHost* host = nullptr);
    ~CTask() override;
    CTask(const CTask&) = delete;
    CTask& operator=(const CTask&) = delete;

    static int32_t GetLiveCount();

    ITaskHost* GetHost() const { return m_host; }
    // A manager that takes a task in becomes its host. The task keeps the
    // storage that its first host's backend made at construction.
    void SetHost(ITaskHost* host) { m_host = host; }
    // The engine's parts, as the manager that holds the task has them; none
    // without one.
    TaskServices GetServices() const;

    // What the storage reports to its owner: why the metainfo could not be
    // taken, and texts the user must see.
    void SetTaskError(MetainfoError code) { m_errorCode = code; }
    void ShowStorageMessage(const std::string& text);

    // --- the stored record and plain accessors ---
    const TaskRecord& GetRecord() const override { return m_record; }
    // A changed copy of the record, taken back whole (the sheets' edits, a
    // submission's answer). Take the copy, change it and hand it back with
    // no loop run in between, or what the engine changed meanwhile is undone.
    void ApplyRecord(const TaskRecord& record) { m_record = record; }
    std::string GetInfoHash() const override { return m_record.InfoHash; }
    const std::string& GetShowName() const { return m_record.ShowName; }
    const std::string& GetSaveLocation() const { return m_record.SaveLocation; }
    const std::string& GetCatalog() const { return m_record.Catalog; }
    const std::string& GetTorrentFile() const { return m_record.TorrentFile; }
    void SetInfoHash(const std::string& hash) { m_record.InfoHash = hash; }
    // relativePath: the file is the task's own copy, named from the profile
    // folder.
    void SetTorrentFile(const std::string& file, bool relativePath) {
        m_record.TorrentFile = file;
        m_record.TorrentRelativePath = relativePath;
    }
    void SetShowName(const std::string& name) override { m_record.ShowName = name; }
    void SetSaveLocation(const std::string& location) { m_record.SaveLocation = location; }
    void SetCatalog(const std::string& catalog) { m_record.Catalog = catalog; }
    // Added seed-only with data known complete and verified (a made
    // torrent): its first start takes every piece as had.
    void MarkAddedAsSeed() { m_record.SeedOnly = m_addedAsSeed = true; }
    bool IsAddedAsSeed() const override { return m_addedAsSeed; }
    // The next start-up starts the task again when it runs or waits now.
    void RememberAutoRun() { m_record.AutoRun = m_state == kRunning || m_state == kQueued; }
    // The torrent's names are UTF-8 (as given or as its "encoding" says).
    bool HasUtf8Names() const { return m_utf8Names; }
    // The old tracker rules banned peer exchange for this task.
    bool IsPeerExchangeBanned() const { return m_peerExchangeBanned; }

    int32_t GetState() const override { return m_state; }
    int32_t GetSubState() const override { return m_subState; }
    int32_t GetPriority() const { return m_priority; }
    // Monotonic seconds of the last status read or write.
    int64_t GetLastStatusSave() const { return m_statusFile.GetLastSave(); }
    void SetPriority(int32_t priority) { m_priority = priority; }
    // The user's choice: it stands over starts, completion and restarts.
    void ChoosePriority(int32_t priority) {
        m_record.Priority = priority >= 0 && priority <= 9 ? priority : -1;
        m_priority = priority;
    }
    // What a start, a status read and completion set: the chosen priority,
    // else 9 for a complete task and 5 for one that is not.
    int32_t RulePriority(bool complete) const {
        return m_record.Priority >= 0 ? m_record.Priority
                                      : (complete ? kCompletePriority : kNormalPriority);
    }
    MetainfoError GetErrorCode() const { return m_errorCode; }
    std::string GetErrorText() const;

    ITaskStorage& GetStorage() const override { return *m_storage; }
    CTrackerManager* GetTrackerManager() const { return m_trackers.get(); }
    ITaskPeers* GetPeerManager() const { return m_peers.get(); }

    // --- figures ---
    int32_t GetProgress() const;
    int64_t GetTotalSize() const override;
    int64_t GetLeftSize() const override;
    int64_t GetSelectedSize() const;
    int64_t GetCompletedSize() const;
    bool IsComplete() const { return GetProgress() == 1000; }
    bool IsRunning() const override { return m_state == kRunning && m_subState == kNoCheck; }
    bool IsChatRoom() const { return m_record.ChatChannel; }
    bool IsChatEnabled() const;
    // The user's chat text to the task's room, or privately to one member.
    // False without a peer manager, over kMaxChatText bytes, for a target
    // not in the room, or when no connected peer took it.
    bool SendChatMessage(const std::string& text);
    bool SendPrivateChatMessage(const std::string& text, const PeerId& target);
    int32_t GetDisplayStatus() const;
    // The fault that stopped a file of the task, with its operation and file;
    // no fault when none did.
    FileFault GetStorageError() const;
    std::string GetDownloadFolder() const;
    // The canonical full path of each file (by index), where its data lies
    // when finished; empty for files of size 0, which are never written.
    std::vector<std::string> GetCanonicalFilePaths() const;
    // A path absolute, its links resolved where it exists, no trailing "/".
    static std::string CanonicalLocation(const std::string& path);
    std::string GetTorrentFilePath() const override;
    std::string GetTorrentName() const;
    int32_t GetShareRatio() const;
    int32_t GetAvailability() const;
    int32_t GetElapsedTime() const;
    // time() of the current run's start; 0 before the first.
    // Monotonic seconds.
    int64_t GetStartTime() const { return m_startStamp; }
    int32_t GetUploadRateKept() const;

    // --- what the tracker code asks of the task ---
    bool HasPeerManager() const override { return m_peers != nullptr; }
    void AddAddresses(const std::vector<PeerAddress>& addresses) override;
    void BanPeerExchange() override;
    int32_t GetSeedCount() const;
    int64_t GetUploadedTotal() const { return m_record.UploadBytes + GetSessionUploaded(); }
    int64_t GetDownloadedTotal() const { return m_record.DownloadBytes + GetSessionDownloaded(); }
    int64_t GetDataUpload() const { return m_sessionDataUpload + m_record.DataUpload; }
    int64_t GetDataDownload() const { return m_sessionDataDownload + m_record.DataDownload; }
    int64_t GetSessionDataUpload() const { return m_sessionDataUpload; }
    int64_t GetDownloadErrorBytes() const {
        return m_sessionErrorBytes + m_record.DownloadErrorBytes;
    }
    int64_t GetSessionErrorBytes() const { return m_sessionErrorBytes; }

    // The peer code's counters.
    void AddSessionDownload(int64_t bytes) { m_sessionDataDownload += bytes; }
    void AddSessionUpload(int64_t bytes) { m_sessionDataUpload += bytes; }
    void OnPieceHashFailed(int32_t piece);

    // --- lifecycle ---
    // What the starts have learnt and still owe.
    const CTaskStartState& GetStartState() const { return m_starter.GetState(); }
    CTaskStartState& StartState() { return m_starter.State(); }
    bool Start(bool addPaused);
    bool StartNow(bool addPaused);
    bool Pause();
    bool Resume() override;
    bool Stop();
    // Back into the start queue (a paused task that PauseAll took out of it).
    void Enqueue();
    bool StartHashCheck();
    bool Announce();
    void Tick();
    // Takes the storage workers' finished hashes and writes (their pieces
    // become have and are announced); completion itself waits for Tick.
    void CollectStorageResults();
    // The record of verified pieces, when one has waited long enough.
    void WriteDueRecords();
    virtual void OnHashCheckFinished();
    bool ShouldAutoStop() const override;
    void SetFilePriority(int32_t firstFile, int32_t lastFile, int32_t priority);
    // Every peer of the task from that IPv4 is disconnected and not taken
    // back for `seconds`.
    void BanPeerIp(uint32_t seconds, const PeerAddress& address);
    void RemoveEmptyFiles();
    void DeleteDownloadedFiles();

    // --- metainfo ---
    // Reads the task's .torrent (LoadMetainfo(bool) a copy of its own; a start
    // hands in its source) and applies it. The task's error code on failure.
    bool LoadMetainfo(bool storageOnly);
    bool ReloadCommentAndPublisher(uint32_t codePage);
    bool MergeDuplicate(CTask& other);
    // Writes the task's metainfo. keepOuterKeys carries over every top-level
    // key of the copy besides those written here (the status writer's
    // refresh of the copy); the save-as command writes only the listed keys.
    bool SaveTorrentAs(const std::string& path, bool keepOuterKeys = false);

    // --- status file (engine/task_status_file.h) and download list entry ---
    std::string GetStatusPath() const;
    // The status file beside the torrent copy, where it used to be kept.
    std::string GetCopyStatusPath() const;
    std::string GetLegacyStatusPath() const;
    std::string GetChatLogPath() const;
    // The status file; the storage's part of it is checked against the
    // torrent (read from the given source, or now).
    bool ReadStatus();
    bool SaveStatus() override;
    void LoadStatusOnce();
    bool LoadSavedPeers();
    void ReadListEntry(XmlNode entry);
    void WriteListEntry(CXmlDocument& document, XmlNode entry) const;
    // Deletes the status file under every name it may have, with backups
    // (the task is being deleted). A file named after the torrent copy goes
    // only when it holds this task's status.
    void DeleteStatusFiles() const;

protected:
    void SetState(int32_t state) override { m_state = state; }
    void SetSubState(int32_t subState) override { m_subState = subState; }
    // Tells the task manager that state, sub-state or priority changed.
    void Update() override;

private:
    // What the tracker code asks of the task (through ITrackerTaskHost).
    int64_t GetReportedDownload() const override;
    int64_t GetSecondsSinceStart() const override;
    int64_t GetSessionUpload() const override { return m_sessionDataUpload; }
    int GetKnownAddressCount() const override { return GetKnownPeerCount(); }
    int GetSnubbedPeerCount() const override;
    int GetIncomingConnectedCount() const override;
    void OnTaskChanged() override { Update(); }
    // Those the manager that holds the task has; none without one.
    TrackerServices GetTrackerServices() const override;
    // The task's own steps.
    void AccumulateElapsedTime();
    int32_t GetKnownPeerCount() const;
    int64_t GetSessionUploaded() const;
    int64_t GetSessionDownloaded() const;
    void OnDownloadComplete();
    bool ApplyMetainfo(const CBencodeMap& metainfo, bool storageOnly);
    // The path a start reads the torrent from: empty without a torrent file.
    std::string GetTorrentSourcePath() const;
    bool WriteStatus(const std::vector<std::string>* peerUrls);
    // With the one source of the torrent a start or a check reads.
    bool LoadMetainfo(CTorrentSource& torrent, bool storageOnly) override;
    bool ReadStatus(CTorrentSource& torrent);
    void LoadStatusOnce(CTorrentSource& torrent) override;
    // What the start sequence asks of the task and its manager.
    bool IsStartQueueFull() const override;
    bool IsAnyTaskChecking() const override;
    void MoveToCategory() override;
    bool BeginRun() override;
    // Files at paths another listed task owns: shared where this task's
    // verified pieces prove the bytes there, else numbered aside. True when a
    // hash check must decide first (`checkComing`: one is about to run), or
    // must run again for pieces proven in a file that moved aside.
    bool SettlePathClashes(bool checkComing) override;
    TaskDataPlace GetDataPlace() const;
    std::vector<TaskFileInfo> FilesNotShared();
    bool RefreshTorrentCopy();
    // What the status file asks of the task.
    bool LoadResumeData(const CXmlDocument& document, const CBencodeMap* metainfo) override;
    void SaveResumeData(CXmlDocument& document, XmlNode root) override;
    int64_t GetReplayedBytes() override;
    bool WriteStatusFile(const CXmlDocument& document, const std::string& path) override;
    void AddTrackerUrl(const std::string& url, const std::string& backupOf) override;
    std::vector<std::vector<std::string>> GetTrackerTiers() const override;
    void SavePeerList(CXmlDocument& document, XmlNode node) override;
    bool ReadTextsFromMetainfo(const CBencodeMap& metainfo, uint32_t codePage);
    void ReloadCommentAndPublisher(const CBencodeMap& metainfo, uint32_t codePage);

    ITaskHost* m_host;
    TaskRecord m_record;
    bool m_addedAsSeed = false;
    bool m_utf8Names = true;
    bool m_peerExchangeBanned = false;
    int32_t m_state = kStopped;
    int32_t m_subState = kNoCheck;
    int32_t m_priority = kNormalPriority;
    MetainfoError m_errorCode = MetainfoError::kNone;
    int64_t m_startStamp = 0;  // monotonic seconds of the start; 0 = not running
    int64_t m_sessionDataUpload = 0;
    int64_t m_sessionDataDownload = 0;
    int64_t m_sessionErrorBytes = 0;

    std::unique_ptr<ITaskStorage> m_storage;
    std::unique_ptr<CTrackerManager> m_trackers;
    std::unique_ptr<ITaskPeers> m_peers;
    CTaskStatusFile m_statusFile{*this};
    CTaskStartSequence m_starter{*this};
};
