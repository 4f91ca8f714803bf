// One torrent job: the record and its figures, the state changes (start and
// hash check through the start sequence, pause, resume, stop, the 4-second
// tick, completion and the share-ratio stop; every change ends in the task
// manager's UpdateTask, through Update), applying the .torrent, the task's
// side of its status file and its entry in the download list.
#include "engine/task.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <unordered_map>

#include "core/bencode_map.h"
#include "core/engine_log.h"
#include "core/engine_notice.h"
#include "core/path_sanitizer.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/string_utils.h"
#include "core/xml_document.h"
#include "engine/task_host.h"
#include "engine/torrent_source.h"
#include "engine/ui_services.h"
#include "peer/chat_room.h"
#include "platform/clock.h"
#include "storage/disk_file.h"
#include "storage/torrent_storage.h"

namespace {

// Raised at the end of the constructor and lowered at the end of the destructor. It is atomic, so
// GetLiveCount can read it without a lock while tasks come and go on another thread.
std::atomic<int32_t> g_liveTasks{0};

// A task whose storage could not be made: it knows nothing and opens nothing,
// so every operation that needs files fails instead of crashing.
class CNoTaskStorage : public ITaskStorage {
public:
    bool InitFromMetainfo(const CBencodeMap&, bool) override { return false; }
    void ReloadNames(const CBencodeMap&, uint32_t) override {}
    std::string GetBaseName() const override { return {}; }
    bool IsSingleFile() override { return true; }
    bool IsGeometryKnown() override { return false; }
    // The download list's sizes are still shown.
    void SetCachedSizes(int64_t left, int64_t total, int64_t selected) override {
        // These three figures are the only state this class keeps. GetProgress works from the
        // selected and left sizes, so a task without real storage still shows the progress the
        // download list recorded.
        m_left = left;
        m_total = total;
        m_selected = selected;
    }
    int64_t GetTotalLength() override { return m_total; }
    int64_t GetLeftBytes() override { return m_left; }
    int64_t GetSelectedBytes() override { return m_selected; }
    int32_t GetPieceLength() override { return 0; }
    int32_t GetPieceCount() const override { return 0; }
    int32_t GetMissingPieceCount() override { return 0; }
    int32_t GetProgress() const override { return ProgressOfSizes(m_selected, m_left); }
    int32_t GetAvailability() override { return 0; }
    FileFault GetFileFault() override { return {}; }
    bool IsGrouped() override { return false; }
    std::string GetPieceHashes() const override { return {}; }
    void SetSaveLocation(const std::string&) override {}
    bool Open() override { return false; }
    void Close() override {}
    bool IsOpen() override { return false; }
    void FlushFiles() override {}
    bool AnyFileExists() override { return false; }
    bool AnyFileMissing() override { return false; }
    bool AnyFileChanged() override { return false; }
    void SetFilePriority(int32_t, int32_t, int32_t) override {}
    std::vector<TaskFileInfo> GetFiles() override { return {}; }
    void MarkAllPiecesHave(bool) override {}
    bool MarkHavePiecesUnchecked() override { return false; }
    void Tick() override {}
    bool StartHashCheck() override { return false; }
    bool IsChecking() const override { return false; }
    void StopHashCheck() override {}
    bool LoadResumeData(const CXmlDocument&, const std::string&, const CBencodeMap*) override {
        return false;
    }
    // Having no resume data to add is not a failure. WriteStatusFile below still saves the
    // document it is given, so the status of such a task can be written too.
    bool SaveResumeData(CXmlDocument&, XmlNode) override { return true; }
    bool WriteStatusFile(const CXmlDocument& document, const std::string& path) override {
        return document.SaveFormatted(path, true);
    }

private:
    int64_t m_left = 0;
    int64_t m_total = 0;
    int64_t m_selected = 0;
};

constexpr uint32_t kUtf8CodePage = 65001;

std::string DefaultDownloadPath() {
    return SettingString<Setting::DefaultDownloadPath>();
}

// Saturates where a plain cast would wrap: 3000000000 becomes 2147483647, not a negative number.
// The ratio and the running times go through it.
int32_t ClampToInt(int64_t value) {
    return int32_t(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

}  // namespace

// m_storage is never null once this has run: without a host, a backend or a storage from the
// backend, CNoTaskStorage takes its place. The other methods rely on that and call m_storage
// without a test. m_peers is different: BeginRun makes it and Stop drops it, so its users must
// test it.
CTask::CTask(ITaskHost* host) : m_host(host) {
    if (ITaskBackend* backend = GetServices().backend) m_storage = backend->CreateStorage(*this);
    if (!m_storage) m_storage = std::make_unique<CNoTaskStorage>();
    m_trackers = std::make_unique<CTrackerManager>(*this);
    ++g_liveTasks;
}

CTask::~CTask() {
    // Stop needs the trackers, the peer manager and the storage, so it comes before they are
    // released. It also calls the host through Update, so the host has to outlive its tasks. The
    // three objects were created with a reference to this task and are released explicitly while
    // its other members still exist.
    if (m_state != kStopped || m_subState != kNoCheck) Stop();
    m_trackers.reset();
    m_peers.reset();
    m_storage.reset();
    --g_liveTasks;
}

TaskServices CTask::GetServices() const {
    // Without a host the result is an empty set of services, so callers test the backend pointer
    // before they use it.
    return m_host ? m_host->GetServices() : TaskServices{};
}

TrackerServices CTask::GetTrackerServices() const {
    return GetServices().trackers;
}

int32_t CTask::GetLiveCount() {
    return g_liveTasks.load();
}

void CTask::ShowStorageMessage(const std::string& text) {
    ShowMessageBox(text, IUiServices::MessageKind::kError);
}

void CTask::Update() {
    if (m_host) m_host->UpdateTask(this);
}

std::string CTask::GetErrorText() const {
    switch (m_errorCode) {
        case MetainfoError::kDecodeFailed:
            return "Torrent file decode failed.";
        case MetainfoError::kTooLarge:
            return "Torrent file too large.";
        case MetainfoError::kUnreadable:
            return "Can't open torrent file: " + GetTorrentFilePath();
        case MetainfoError::kBadContents:
            return "Error occur when reading torrent file:" + GetTorrentFilePath();
        case MetainfoError::kNoInfoHash:
            return "Can not find infohash in torrent file.";
        case MetainfoError::kNoPieceHashes:
            return "Can not find piece hash in torrent file.";
        case MetainfoError::kBadPieceHashes:
            return "incorrect length of piece in the torrent file ";
        case MetainfoError::kBadCompactHashes:
            return "incorrect length of compact piece in the torrent file ";
        case MetainfoError::kNone:
            break;
    }
    return {};
}

// --- figures ---------------------------------------------------------------

// Until the metainfo is loaded the storage answers from the sizes the
// download list keeps.
int32_t CTask::GetProgress() const {
    // Progress is in thousandths: 1000 means complete, and the comparisons with 1000 in this file
    // depend on that scale. A negative figure from the storage is shown as 0.
    return std::max(0, m_storage->GetProgress());
}

int64_t CTask::GetTotalSize() const {
    return m_storage->GetTotalLength();
}

int64_t CTask::GetLeftSize() const {
    return m_storage->GetLeftBytes();
}

int64_t CTask::GetSelectedSize() const {
    // The selection is cut to the total size, so a cached figure that is too large cannot claim
    // more than the torrent holds.
    return std::min(m_storage->GetSelectedBytes(), GetTotalSize());
}

int64_t CTask::GetCompletedSize() const {
    // What is left counts against the selected files, not the whole torrent. With a total of 1000,
    // 600 selected and 200 left, 400 are complete.
    return GetSelectedSize() - GetLeftSize();
}

bool CTask::IsChatEnabled() const {
    return m_record.ChatEnabled && SettingInt<Setting::EnableChat>() != 0;
}

bool CTask::SendChatMessage(const std::string& text) {
    // The limit is in bytes, not characters, since text is a std::string. Without a peer manager
    // there is no room to send to. The null target below addresses the whole room, while
    // SendPrivateChatMessage passes one peer's id.
    if (!m_peers || text.size() > kMaxChatText) return false;
    CChatRoom* room = m_peers->GetChatRoom();
    return room && room->SendText(text, nullptr);
}

bool CTask::SendPrivateChatMessage(const std::string& text, const PeerId& target) {
    if (!m_peers || text.size() > kMaxChatText) return false;
    CChatRoom* room = m_peers->GetChatRoom();
    return room && room->SendText(text, &target);
}

int32_t CTask::GetDisplayStatus() const {
    // The check's sub-state is looked at before m_state, because both can be set at once:
    // OnDownloadComplete leaves m_state at kRunning while its hash check goes on, and the task
    // must then show as checking, not as seeding.
    switch (m_subState) {
        case kChecking:
            return kShowChecking;
        case kCheckPaused:
            return kShowPaused;
        case kCheckQueued:
            return kShowQueued;
        default:
            break;
    }
    switch (m_state) {
        case kStopped:
            return kShowStopped;
        case kPaused:
            return kShowPaused;
        case kQueued:
            return kShowQueued;
        default:
            break;
    }
    // Without a connection even a complete task does not show as seeding. It shows as connecting
    // while lastPeersReply is 0 and as having no peers afterwards.
    if (m_peers && m_peers->GetConnectedCount() == 0) {
        return m_trackers && m_trackers->lastPeersReply == 0 ? kShowConnecting : kShowNoPeers;
    }
    if (IsComplete() || m_record.SeedOnly) return kShowSeeding;
    return kShowDownloading;
}

FileFault CTask::GetStorageError() const {
    return m_storage->GetFileFault();
}

std::string CTask::GetDownloadFolder() const {
    // For a single-file torrent SaveLocation is the path of the file itself, so its folder is the
    // parent. For several files, or a chat channel, SaveLocation already is the folder.
    if (m_record.ChatChannel || !m_storage->IsSingleFile()) return m_record.SaveLocation;
    return GetDirectoryPart(m_record.SaveLocation);
}

std::string CTask::CanonicalLocation(const std::string& path) {
    // The paths of two tasks are compared as strings, so each place needs one spelling. A path
    // that does not exist yet is still resolved as far as it does exist, with the plain full path
    // as the fallback. Trailing slashes go, so "/data/a/" and "/data/a" match, but a lone "/"
    // stays.
    std::string out;
    if (!CanonicalizeExistingPrefix(path, out)) out = GetFullPath(path);
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

std::vector<std::string> CTask::GetCanonicalFilePaths() const {
    const std::vector<TaskFileInfo> files = m_storage->GetFiles();
    // The result runs parallel to GetFiles: entry i belongs to file i, and an empty string means
    // the file takes no part in path comparisons. This holds for files of size 0 and, for the
    // whole list, for chat rooms and tasks without a save location. Callers index both lists
    // together, so no entry may be dropped.
    std::vector<std::string> paths(files.size());
    if (files.empty() || IsChatRoom() || m_record.SaveLocation.empty()) return paths;
    const bool single = m_storage->IsSingleFile();
    const std::string folder =
        CanonicalLocation(single ? m_record.SaveLocation : GetDownloadFolder());
    for (size_t i = 0; i < files.size(); ++i) {
        if (files[i].size <= 0) continue;
        paths[i] = single ? folder : JoinPath(folder, files[i].relativeName);
    }
    return paths;
}

std::string CTask::GetTorrentFilePath() const {
    // A relative record is resolved against the program directory. Any other is used as it stands.
    return m_record.TorrentRelativePath ? JoinPath(GetProgramDirectory(), m_record.TorrentFile)
                                        : m_record.TorrentFile;
}

std::string CTask::GetTorrentName() const {
    return m_storage->GetBaseName();
}

// The ratio is in whole percent: 300 MB sent and 200 MB received give 150. A task that received
// nothing, such as one started on data already there, is measured against its total size: 50 MB
// sent of a 200 MB torrent give 25. If the size is unknown as well, the ratio is 0, which also
// avoids the division by zero.
int32_t CTask::GetShareRatio() const {
    if (m_record.ChatChannel) return 0;
    int64_t denominator = GetDataDownload();
    if (denominator == 0) denominator = GetTotalSize();
    if (denominator <= 0) return 0;
    return ClampToInt(GetDataUpload() * 100 / denominator);
}

int64_t CTask::GetReportedDownload() const {
    // Pieces fetched again after a failed hash can push the session's count past the torrent's
    // size, so the reported figure is capped there.
    return std::min(m_sessionDataDownload, GetTotalSize());
}

int32_t CTask::GetAvailability() const {
    // There is no figure during a hash check or without peers. The scale is hundredths, so 200
    // stands for two full copies, as ShouldAutoStop reads it.
    if (m_record.ChatChannel || !m_peers || m_subState != kNoCheck) return 0;
    return m_storage->GetAvailability();
}

int64_t CTask::GetSecondsSinceStart() const {
    if (!IsRunning()) return 0;
    return platform::MonotonicSeconds() - m_startStamp;
}

int32_t CTask::GetElapsedTime() const {
    return ClampToInt(m_record.ElapsedTime + GetSecondsSinceStart());
}

int CTask::GetSnubbedPeerCount() const {
    return m_peers ? m_peers->GetSnubbedCount() : 0;
}

int CTask::GetIncomingConnectedCount() const {
    return m_peers ? m_peers->GetIncomingCount() : 0;
}

void CTask::AddAddresses(const std::vector<PeerAddress>& addresses) {
    if (m_peers) m_peers->AddAddresses(addresses, true);
}

void CTask::BanPeerExchange() {
    m_record.PeerInfoExchangeEnabled = false;
    m_peerExchangeBanned = true;
}

void CTask::AccumulateElapsedTime() {
    // A zero stamp means no run has begun. Without this test the whole value of the monotonic
    // clock would be added as running time.
    if (m_startStamp == 0) return;
    const int64_t now = platform::MonotonicSeconds();
    m_record.ElapsedTime += ClampToInt(now - m_startStamp);
    // Moving the stamp to now keeps the same seconds from being counted twice. With a stamp of 100
    // and a clock of 160, 60 seconds go into the record and the next count starts at 160.
    m_startStamp = now;
}

int32_t CTask::GetUploadRateKept() const {
    const int32_t seedRate = SettingInt<Setting::MinUploadRatePerSeedTask>();
    // A complete task without settings of its own gets the seed rate, at least 1024, as long as it
    // is needed: while no other seed is connected or it has given back less than 100 percent. A
    // setting of 500 therefore yields 1024. With another seed present and a ratio of 100 or more,
    // it falls back to the ordinary rate per task.
    if (!m_record.TaskSpecConfig && GetProgress() == 1000 && seedRate != 0) {
        if (!m_peers || m_peers->GetSeedCount() < 1 || GetShareRatio() < 100) {
            return std::max(seedRate, 1024);
        }
    }
    return m_record.TaskSpecConfig ? m_record.UploadRateKept
                                   : SettingInt<Setting::MinUploadRatePerTask>();
}

int32_t CTask::GetKnownPeerCount() const {
    return m_peers ? m_peers->GetKnownAddressCount() : 0;
}

int32_t CTask::GetSeedCount() const {
    return m_peers ? m_peers->GetSeedCount() : 0;
}

int64_t CTask::GetSessionUploaded() const {
    return m_peers ? m_peers->GetUploadedTotal() : 0;
}

int64_t CTask::GetSessionDownloaded() const {
    return m_peers ? m_peers->GetDownloadedTotal() : 0;
}

void CTask::OnPieceHashFailed(int32_t piece) {
    // The last piece may be shorter than the others. With a total of 1000 and pieces of 300, piece
    // 3 counts min(300, 1000 - 900) = 100 bytes. An index out of range or an unknown geometry
    // counts 0 bytes, but the peer manager is still told about the piece.
    int64_t length = 0;
    if (m_storage->IsGeometryKnown() && piece >= 0 && piece < m_storage->GetPieceCount()) {
        const int64_t pieceLength = m_storage->GetPieceLength();
        length = std::min(pieceLength, GetTotalSize() - int64_t(piece) * pieceLength);
        length = std::max<int64_t>(length, 0);
    }
    m_sessionErrorBytes += length;
    if (m_peers) m_peers->OnPieceHashFailed(piece);
}

// --- status file -------------------------------------------------------------

std::string CTask::GetStatusPath() const {
    return m_statusFile.GetPath();
}

std::string CTask::GetCopyStatusPath() const {
    return m_statusFile.GetCopyPath();
}

std::string CTask::GetLegacyStatusPath() const {
    return m_statusFile.GetLegacyPath();
}

std::string CTask::GetChatLogPath() const {
    return ChatLogPathFor(m_record.TorrentFile);
}

bool CTask::ReadStatus() {
    CTorrentSource torrent(GetTorrentSourcePath());
    return ReadStatus(torrent);
}

bool CTask::ReadStatus(CTorrentSource& torrent) {
    // The flag goes in with its present value and is stored only after a successful read, so a
    // failed read leaves the start state as it was. The priority is worked out last because the
    // read may have changed the record it depends on.
    bool hashPending = StartState().Has(StartFlag::kHashPending);
    if (!m_statusFile.Read(torrent.GetMetainfo(), m_record, hashPending)) return false;
    StartState().SetHashPending(hashPending);
    m_priority = RulePriority(GetProgress() == 1000);
    return true;
}

void CTask::LoadStatusOnce() {
    CTorrentSource torrent(GetTorrentSourcePath());
    LoadStatusOnce(torrent);
}

void CTask::LoadStatusOnce(CTorrentSource& torrent) {
    // The start state decides whether a read is still due, and it is told of a failed read as well
    // as a good one. Views can therefore ask repeatedly without each call reading the file.
    if (!StartState().NeedsStatusRead()) return;
    const bool loaded = ReadStatus(torrent);
    StartState().OnStatusRead(loaded, GetProgress() == 1000);
    // Read lazily (a view asked first): the task's row still shows what the
    // download list said until it is drawn again.
    if (loaded && m_host) m_host->MarkChanged(this);
}

bool CTask::LoadSavedPeers() {
    CXmlDocument document;
    // The result only says whether the status document could be loaded. It is true even when there
    // is no peer manager to take the addresses, so BeginRun creates the manager before it calls
    // this.
    if (!m_statusFile.LoadDocument(document)) return false;
    if (m_peers) m_peers->LoadPeerList(document);
    return true;
}

bool CTask::WriteStatus(const std::vector<std::string>* peerUrls) {
    // The totals so far: the stored ones and this session's.
    TaskRecord saved = m_record;
    if (!saved.ChatChannel) {
        saved.UploadBytes = GetUploadedTotal();
        saved.DownloadBytes = GetDownloadedTotal();
        saved.DownloadErrorBytes = GetDownloadErrorBytes();
        saved.DataUpload = GetDataUpload();
        saved.DataDownload = GetDataDownload();
    }
    if (!m_statusFile.Write(saved, StartState().Has(StartFlag::kHashPending), peerUrls)) return false;
    // The status file is already written at this point, so a torrent copy that cannot be refreshed
    // does not make the save fail.
    if (m_storage->IsGrouped()) RefreshTorrentCopy();
    m_utf8Names = true;
    return true;
}

bool CTask::SaveStatus() {
    StartState().OnStatusWritten();
    if (m_peers) return WriteStatus(nullptr);
    // Stopped: the saved peers of the old file carry over into the new one.
    const std::vector<std::string> urls = m_statusFile.ReadSavedPeerUrls();
    // The addresses have to be read before WriteStatus replaces the file that holds them. With a
    // live peer manager this is not needed, and a null list is passed instead.
    return WriteStatus(&urls);
}

void CTask::DeleteStatusFiles() const {
    m_statusFile.DeleteAll();
}

bool CTask::RefreshTorrentCopy() {
    // Only our own copy in the profile folder, never the user's file; every
    // key of the copy is kept and the full piece hashes are added.
    const std::string copy = GetTorrentFilePath();
    // The flag alone is not enough: a relative name containing ".." could lead out of the program
    // directory, so the resulting path is tested as well. SaveTorrentAs can read and write the
    // same path because it builds the whole content in memory before it writes.
    if (!m_record.TorrentRelativePath || !IsPathBelow(copy, GetProgramDirectory())) return false;
    return SaveTorrentAs(copy, true);
}

bool CTask::LoadResumeData(const CXmlDocument& document, const CBencodeMap* metainfo) {
    return m_storage->LoadResumeData(document, m_record.SaveLocation, metainfo);
}

void CTask::SaveResumeData(CXmlDocument& document, XmlNode root) {
    m_storage->SaveResumeData(document, root);
}

int64_t CTask::GetReplayedBytes() {
    return m_storage->GetReplayedBytes();
}

bool CTask::WriteStatusFile(const CXmlDocument& document, const std::string& path) {
    return m_storage->WriteStatusFile(document, path);
}

void CTask::AddTrackerUrl(const std::string& url, const std::string& backupOf) {
    m_trackers->AddUrl(url, backupOf, false, false);
}

std::vector<std::vector<std::string>> CTask::GetTrackerTiers() const {
    std::vector<std::vector<std::string>> tiers;
    if (!m_trackers) return tiers;
    for (const auto& tier : m_trackers->GetTiers()) {
        // Tiers that rules added are left out, so the caller sees only the others. The lists are
        // copies and stay valid when the tiers change.
        if (tier->addedByRules) continue;
        std::vector<std::string>& urls = tiers.emplace_back();
        for (const auto& entry : tier->urls) urls.push_back(entry.url);
    }
    return tiers;
}

void CTask::SavePeerList(CXmlDocument& document, XmlNode node) {
    if (m_peers) m_peers->SavePeerList(document, node);
}

// --- the download list entry -------------------------------------------------

void CTask::ReadListEntry(XmlNode entry) {
    // The "::" in the call below is needed: inside this method the plain name would find the
    // member function and not the free one. The sizes do not belong to the record, so they come
    // back separately and go to the storage.
    TaskListSizes sizes;
    ::ReadListEntry(entry, m_record, sizes);
    // A negative priority in the record leaves the task's current one in force.
    if (m_record.Priority >= 0) m_priority = m_record.Priority;
    m_storage->SetCachedSizes(sizes.left, sizes.total, sizes.selected);
}

void CTask::WriteListEntry(CXmlDocument&, XmlNode entry) const {
    // The totals so far: the stored ones and this run's.
    TaskRecord saved = m_record;
    if (!saved.ChatChannel) {
        saved.ElapsedTime = GetElapsedTime();
        // The download time follows the total time only while the task is incomplete.
        // OnDownloadComplete fixes it, and from then on the total grows alone with seeding.
        const bool downloading =
            (m_state == kRunning || m_state == kPaused) && GetProgress() < 1000;
        if (downloading) saved.ElapsedTimeDl = GetElapsedTime();
        saved.DataUpload = GetDataUpload();
        saved.DataDownload = GetDataDownload();
    }
    const TaskListSizes sizes{GetTotalSize(), GetSelectedSize(), GetLeftSize()};
    ::WriteListEntry(entry, saved, sizes);
}

// --- state changes -------------------------------------------------------------

bool CTask::Start(bool addPaused) {
    // One CTorrentSource serves the whole start sequence. The overloads of LoadMetainfo and
    // LoadStatusOnce that take a reference let its steps share that source and not each open their
    // own. It lives on this stack frame, so nothing may keep a pointer into it after the call.
    CTorrentSource torrent(GetTorrentSourcePath());
    return m_starter.Start(torrent, addPaused);
}

bool CTask::StartNow(bool addPaused) {
    CTorrentSource torrent(GetTorrentSourcePath());
    return m_starter.StartNow(torrent, addPaused);
}

bool CTask::StartHashCheck() {
    CTorrentSource torrent(GetTorrentSourcePath());
    return m_starter.StartHashCheck(torrent);
}

bool CTask::IsStartQueueFull() const {
    return m_host && m_host->IsStartQueueFull(this);
}

bool CTask::IsAnyTaskChecking() const {
    if (!m_host) return false;
    const std::vector<CTask*>& active = m_host->GetActiveList();
    return std::any_of(active.begin(), active.end(),
                       [](const CTask* t) { return t->GetSubState() == kChecking; });
}

void CTask::MoveToCategory() {
    if (m_host) m_host->MoveToCategory(this);
}

// Sets a run going and returns whether the task was already complete. The old peer manager is
// destroyed before a new one is made, and the saved addresses are loaded only once the new one
// exists. Without a backend the task still counts as running but has no peer manager, a case Stop
// handles separately.
bool CTask::BeginRun() {
    m_trackers->ResetTiers();
    m_trackers->Announce(kEventStarted);
    m_state = kRunning;
    m_peers.reset();
    if (ITaskBackend* backend = GetServices().backend) m_peers = backend->CreatePeerManager(*this);
    LoadSavedPeers();
    const bool complete = IsComplete();
    m_priority = RulePriority(complete);
    m_startStamp = platform::MonotonicSeconds();
    return complete;
}

bool CTask::SettlePathClashes(bool checkComing) {
    // An open storage rules this out, because files may be renamed below. The method has to run
    // before the storage is opened.
    if (!m_host || m_record.ChatChannel || m_storage->IsOpen()) return false;
    const std::vector<std::string> paths = GetCanonicalFilePaths();
    const std::unordered_map<std::string, const CTask*> others =
        m_host->FindPathsAround(*this, paths);
    if (others.empty()) return false;
    // This is a copy taken before any renaming, so the doneBytes read after RenameFileAside still
    // tell what was proven in the old place.
    const std::vector<TaskFileInfo> files = m_storage->GetFiles();
    const bool checked = StartState().Has(StartFlag::kCheckBeforeStart);
    // Looks for the other task under both names its file can have: the final one and the one with
    // the suffix for unfinished files. Testing the final name alone would miss a task that is
    // still downloading.
    auto ownerOf = [&](const std::string& path) -> const CTask* {
        for (const std::string& name : {path, CDiskFile::WithUnfinishedSuffix(path)}) {
            auto it = others.find(name);
            if (it != others.end()) return it->second;
        }
        return nullptr;
    };
    // A numbered name lies beside the file, where the same tasks are placed.
    auto taken = [&](const std::string& path) {
        return others.count(CanonicalLocation(path)) != 0;
    };
    bool check = false;
    bool moved = false;
    for (size_t i = 0; i < paths.size() && i < files.size(); ++i) {
        if (paths[i].empty()) continue;
        // Each clash ends in one of three ways. A file of the right size that is fully verified is
        // shared. One of the right size without that proof asks for a hash check and keeps its
        // name for now. Anything else, such as a 700 MB file where this task expects 650 MB, is
        // renamed aside. After a check the middle case no longer arises: the file is either shared
        // or renamed.
        const CTask* owner = ownerOf(paths[i]);
        if (!owner) continue;
        const TaskFileInfo& file = files[i];
        const std::string& path = paths[i];
        const bool sameSize =
            FileExists(path) && static_cast<int64_t>(GetFileSize64(path)) == file.size;
        // Every piece in it verified here, and the file untouched since: the
        // same bytes, which both tasks share and neither writes.
        if (sameSize && file.doneBytes == file.size &&
            (checked || GetFileModifiedTime(path) == file.lastWriteTime)) {
            if (checked) {
                AppendEngineLog(m_record.ShowName + ": the file " + path +
                                " holds the same bytes for the task " + owner->GetShowName() +
                                "; both share it");
            }
            continue;
        }
        // Only a check tells whether the bytes there are this task's too.
        if (sameSize && !checked) {
            check = true;
            continue;
        }
        const std::string name = m_storage->RenameFileAside(static_cast<int32_t>(i), taken);
        if (name.empty()) continue;
        if (m_storage->IsSingleFile()) {
            // For a single file SaveLocation ends in the file name, so it must follow the rename.
            // With several files it names the folder and stays unchanged.
            m_record.SaveLocation = JoinPath(GetDirectoryPart(m_record.SaveLocation), name);
        }
        AppendEngineLog(m_record.ShowName + ": the file " + path + " belongs to the task " +
                        owner->GetShowName() + "; this task stores its own as " + name);
        // What was proven there was proven in the other task's file.
        moved = moved || file.doneBytes > 0;
        if (m_host) m_host->MarkChanged(this);
    }
    // True asks the caller for a hash check before the start. If the caller already has one
    // coming, a second request would be pointless, so the answer is false.
    return !checkComing && (check || moved);
}

bool CTask::Pause() {
    // The check is tested first because m_state can be kRunning underneath it, when a run is to
    // follow the check. Pausing then must hold the check and leave that mark alone.
    if (m_subState == kChecking) {
        m_subState = kCheckPaused;
    } else if (m_state == kRunning) {
        m_state = kPaused;
        SaveStatus();
        // The peer manager is kept and only its transfers are suspended. Resume depends on this: a
        // missing manager tells it that the task never got past the queue and needs a full start.
        if (m_peers) m_peers->SetTransferSuspended(true);
        AccumulateElapsedTime();
    } else if (m_state == kQueued) {
        m_state = kPaused;
    }
    Update();
    return true;
}

bool CTask::Resume() {
    if (m_subState == kCheckPaused) {
        m_subState = kChecking;
    } else if (m_state == kPaused) {
        // A task paused while queued has neither files nor peers: it starts.
        if (!m_peers) return Start(false);
        m_state = kRunning;
        // The paused time is no running time.
        m_startStamp = platform::MonotonicSeconds();
        m_peers->ResumeRequests();
    }
    Update();
    return true;
}

void CTask::Enqueue() {
    m_state = kQueued;
    Update();
}

// Takes the task down from whatever stage it is in. The result is false when there was no run or
// check to end: the task was already stopped or only waiting to start. The sub-state is handled
// first, and each branch also sets m_state to kStopped, so a run that was to follow a check is
// cancelled with it.
bool CTask::Stop() {
    if (m_subState == kCheckQueued) {
        m_subState = kNoCheck;
        m_state = kStopped;
        Update();
        return true;
    }
    if (m_subState == kChecking || m_subState == kCheckPaused) {
        m_storage->StopHashCheck();
        m_storage->Close();
        m_subState = kNoCheck;
        m_state = kStopped;
        Update();
        // The next check is started only after this task's sub-state is cleared. Before that,
        // IsAnyTaskChecking could still find this one among the active tasks.
        if (m_host) m_host->RunNextHashCheck();
        return true;
    }
    if (m_state == kStopped) return false;
    if (m_state == kQueued) {
        m_state = kStopped;
        Update();
        return false;
    }
    if (!m_peers) {
        m_state = kStopped;
        Update();
        return true;
    }
    m_peers->AnnounceChatLogout();
    // If Announce returns false, the session counters stay as they are and the next run's reports
    // continue from them. Moving them into the record only shifts the amounts and loses nothing.
    if (m_trackers->Announce(kEventStopped)) {
        // Every tracker took the "stopped": the next run reports from 0.
        m_record.DataUpload += m_sessionDataUpload;
        m_sessionDataUpload = 0;
        m_record.DataDownload += m_sessionDataDownload;
        m_sessionDataDownload = 0;
    }
    // The totals and addresses live in the peer manager, so they are taken over before the reset
    // below. Once it is gone, GetSessionUploaded returns 0, and WriteStatus does not add this
    // session a second time.
    m_record.UploadBytes += m_peers->GetUploadedTotal();
    m_record.DownloadBytes += m_peers->GetDownloadedTotal();
    std::vector<std::string> peerUrls;
    m_peers->CollectPeerUrls(peerUrls);
    // The room goes with the peer manager: it is written first.
    m_peers->SaveChatLog();
    m_peers.reset();
    if (!m_record.ChatChannel) m_storage->Close();
    StartState().OnStatusWritten();
    WriteStatus(&peerUrls);
    AccumulateElapsedTime();
    // The state changes only after WriteStatus. For a grouped torrent that call leads to
    // SaveTorrentAs, which takes the storage's piece hashes only while m_state is kRunning.
    m_state = kStopped;
    Update();
    return true;
}

bool CTask::Announce() {
    if (!IsRunning()) return false;
    m_trackers->ResetTiers();
    m_trackers->Announce(kEventNone);
    return true;
}

void CTask::Tick() {
    // The storage goes first, so pieces it finishes now already count in the completion test
    // below.
    if (IsRunning() && m_storage->IsOpen()) m_storage->Tick();
    if (m_subState != kChecking && m_state == kRunning &&
        !StartState().Has(StartFlag::kCompleteAtStart) && IsComplete()) {
        // The start state is told before OnDownloadComplete runs, because that method may stop the
        // task, begin a check or start it again, and it changes the same state on the way. A task
        // that was complete when it started never gets here.
        StartState().OnCompleted();
        OnDownloadComplete();
    }
    if (IsRunning() && platform::MonotonicSeconds() - GetLastStatusSave() > kStatusSaveInterval)
        SaveStatus();
    // The end of a check is noticed by polling: the storage no longer checks while the sub-state
    // still says so. If m_state is kRunning at that point, OnDownloadComplete left it as a mark
    // that the run goes on after the check, and Start takes it up.
    if (m_subState == kChecking && !m_storage->IsChecking()) {
        OnHashCheckFinished();
        m_subState = kNoCheck;
        Update();
        if (m_state == kRunning) Start(false);
    }
    if (IsRunning() && !StartState().Has(StartFlag::kAutoStopSuppressed) && ShouldAutoStop()) {
        Stop();
        // The host hears of this only for a stop by share ratio, not for one the user asked for.
        if (m_host) m_host->SetAutoStopped();
    }
}

void CTask::CollectStorageResults() {
    if (!IsRunning() || !m_storage->IsOpen()) return;
    // Only the storage's part of the tick happens here. Completion, status saves and the
    // share-ratio stop wait for the next Tick.
    m_storage->Tick();
    // Finished writes may have brought the backlog down: a peer that stopped
    // requesting for it need not wait for the next second's refill.
    if (m_peers) m_peers->ResumeStalledRequests();
}

void CTask::WriteDueRecords() {
    if (IsRunning() && m_storage->IsOpen()) m_storage->WriteDueRecords();
}

void CTask::OnHashCheckFinished() {
    // The files opened for the check are closed before anything follows. SettlePathClashes does
    // nothing while the storage is open, and Tick may start the task right after this.
    m_storage->Close();
    // A check that went through every piece is no longer owed.
    if (!m_storage->WasHashCheckAborted()) StartState().SetHashPending(false);
    SaveStatus();
    MoveToCategory();
}

void CTask::OnDownloadComplete() {
    // With a file fault the data cannot be vouched for, so there is no "completed" announce, no
    // move to a category and no notice.
    if (m_storage->GetFileFault().IsFault()) return;
    m_storage->FlushFiles();
    SaveStatus();
    m_priority = RulePriority(true);
    m_trackers->Announce(kEventCompleted);
    MoveToCategory();
    AccumulateElapsedTime();
    // The time of this run was added to ElapsedTime just above, so the copy covers the whole
    // download up to this moment.
    m_record.ElapsedTimeDl = m_record.ElapsedTime;
    PostEngineNotice(DownloadComplete{m_record.InfoHash});
    if (SettingInt<Setting::HashCheckOnFinished>() != 0 || StartState().Has(StartFlag::kHashPending)) {
        // This has to be worked out before Stop, because the seed count and the availability both
        // read as 0 once the peer manager is gone. It is false when the share ratio already calls
        // for a stop; the task is then checked but not started again.
        const bool keepRunning =
            !(IsRunning() && !StartState().Has(StartFlag::kAutoStopSuppressed) && ShouldAutoStop());
        Stop();
        if (StartHashCheck()) {
            // Stop has set m_state to kStopped. Putting kRunning back under the check makes Tick
            // start the task when the check ends. If no check could be started, the branch below
            // restarts it at once.
            if (keepRunning) m_state = kRunning;
            StartState().OnCheckBeforeStart();
        } else if (keepRunning) {
            Start(false);
        }
        if (keepRunning) StartState().OnRestartAfterCheck();
    }
    Update();
}

bool CTask::ShouldAutoStop() const {
    if (GetProgress() < 1000) return false;
    const int32_t ratio = SettingInt<Setting::AutoStopWhenShareRatio>();
    if (ratio == 0) return false;
    // The threshold is never below 50 percent, and the ratio must exceed it: a setting of 30 stops
    // the task at 51, a setting of 150 at 151. A setting of 0 turns the stop off.
    const int32_t threshold = std::max(ratio, 50);
    if (GetShareRatio() <= threshold) return false;
    if (IsRunning()) {
        const int32_t fewSeeds = SettingInt<Setting::NoAutoStopWhenFewSeed>();
        // A running task stays while the torrent still needs it, which takes both few seeds and
        // low availability. With the setting at 0, no seeds and an availability of 150 keep it
        // running, since 150 is below 200; a single seed is enough to let it stop. A task that is
        // not running has no peers to judge by, so the ratio alone decides.
        if (GetSeedCount() < std::max(fewSeeds, 1) &&
            GetAvailability() < std::max(fewSeeds, 2) * 100) {
            return false;
        }
    }
    return true;
}

// --- files of the task -------------------------------------------------------

TaskDataPlace CTask::GetDataPlace() const {
    return {m_record.SaveLocation, m_storage->IsSingleFile(), m_storage->GetBaseName()};
}

void CTask::BanPeerIp(uint32_t seconds, const PeerAddress& address) {
    if (m_peers) m_peers->BlockAddress(address, seconds);
}

void CTask::SetFilePriority(int32_t firstFile, int32_t lastFile, int32_t priority) {
    // The selection is frozen during a check, even a queued or paused one.
    if (m_subState != kNoCheck) return;
    m_storage->SetFilePriority(firstFile, lastFile, priority);
    const std::vector<TaskFileInfo> files = m_storage->GetFiles();
    // Both ends of the range are included, and indexes outside the file list are skipped. The
    // files are read again after the change, so what counts is the priority the storage holds now,
    // not the one asked for.
    for (int32_t i = std::max(firstFile, 0); i <= lastFile && size_t(i) < files.size(); ++i) {
        if (files[size_t(i)].priority == -1) DeleteTaskFile(GetDataPlace(), files[size_t(i)], true);
    }
}

void CTask::RemoveEmptyFiles() {
    // The storage is given the record's location before its files are listed, so the list and the
    // place built from the record agree. The folders come last, since they can only be empty once
    // the files are gone.
    m_storage->SetSaveLocation(m_record.SaveLocation);
    const std::vector<TaskFileInfo> files = FilesNotShared();
    const TaskDataPlace place = GetDataPlace();
    for (const TaskFileInfo& file : files) DeleteTaskFile(place, file, true);
    RemoveEmptyTaskFolders(place, files);
}

// Follows the same steps as RemoveEmptyFiles but passes false to DeleteTaskFile, so files that
// hold data go too. Files shared with another task are not in the list and are left alone.
void CTask::DeleteDownloadedFiles() {
    m_storage->SetSaveLocation(m_record.SaveLocation);
    const std::vector<TaskFileInfo> files = FilesNotShared();
    const TaskDataPlace place = GetDataPlace();
    for (const TaskFileInfo& file : files) DeleteTaskFile(place, file, false);
    RemoveEmptyTaskFolders(place, files);
}

// A file another listed task shares stays there for it.
std::vector<TaskFileInfo> CTask::FilesNotShared() {
    std::vector<TaskFileInfo> files = m_storage->GetFiles();
    // Without a host no other task can be found, so every file counts as this task's own.
    if (!m_host) return files;
    const std::vector<std::string> paths = GetCanonicalFilePaths();
    const std::unordered_map<std::string, const CTask*> others =
        m_host->FindPathsAround(*this, paths);
    if (others.empty()) return files;
    std::vector<TaskFileInfo> own;
    for (size_t i = 0; i < files.size() && i < paths.size(); ++i) {
        // The other task may hold the file under its final name or under the unfinished one, and
        // either keeps it from being deleted. Files with an empty path cannot be matched and stay
        // in the list.
        if (!paths[i].empty() && (others.count(paths[i]) ||
                                  others.count(CDiskFile::WithUnfinishedSuffix(paths[i])))) {
            continue;
        }
        own.push_back(files[i]);
    }
    return own;
}

// --- metainfo ------------------------------------------------------------------

std::string CTask::GetTorrentSourcePath() const {
    // An empty name must stay empty. For a relative record GetTorrentFilePath would join it to the
    // program directory and give a path that is no torrent.
    return m_record.TorrentFile.empty() ? std::string() : GetTorrentFilePath();
}

bool CTask::LoadMetainfo(bool storageOnly) {
    CTorrentSource torrent(GetTorrentSourcePath());
    return LoadMetainfo(torrent, storageOnly);
}

bool CTask::LoadMetainfo(CTorrentSource& torrent, bool storageOnly) {
    const CBencodeMap* metainfo = torrent.GetMetainfo();
    if (!metainfo) {
        m_errorCode = torrent.GetError();
        return false;
    }
    return ApplyMetainfo(*metainfo, storageOnly);
}

bool CTask::ReadTextsFromMetainfo(const CBencodeMap& metainfo, uint32_t codePage) {
    std::string text;
    if (metainfo.GetText("comment", text, codePage)) m_record.Comment = LfToCrLf(text);
    text.clear();
    if (metainfo.GetText("info-publisher", text, codePage) ||
        metainfo.GetText("publisher", text, codePage)) {
        m_record.Publisher = text;
    }
    text.clear();
    if (metainfo.GetText("info-publisher-url", text, codePage) ||
        metainfo.GetText("publisher-url", text, codePage)) {
        m_record.PublisherUrl = text == "http://" ? std::string() : text;
    }
    return true;
}

bool CTask::ApplyMetainfo(const CBencodeMap& metainfo, bool storageOnly) {
    std::string hash;
    if (!metainfo.GetString(CBencodeMap::kInfoHashKey, hash)) {
        m_errorCode = MetainfoError::kNoInfoHash;
        return false;
    }
    // The task is known by its hash: a copy replaced by another torrent must
    // not turn it into a different task.
    if (!m_record.InfoHash.empty() && hash != m_record.InfoHash) {
        m_errorCode = MetainfoError::kBadContents;
        return false;
    }
    m_record.InfoHash = hash;
    // This short way sets up the storage and leaves trackers, texts, names and save location
    // untouched. The hash test above still applies.
    if (storageOnly) return m_storage->InitFromMetainfo(metainfo, false);

    m_trackers->LoadAnnounceList(metainfo, true);
    ReadTextsFromMetainfo(metainfo, 0);
    std::string ignored;
    if (!metainfo.GetString("info-name.utf-8", ignored)) m_utf8Names = false;
    // The key's presence is enough; its value is not looked at. The flag has to be set before the
    // branch below, which sets up no storage for a chat channel.
    if (metainfo.GetString("room only", ignored)) m_record.ChatChannel = true;

    std::string name;
    if (!m_record.ChatChannel) {
        if (!m_storage->InitFromMetainfo(metainfo, true)) return false;
        name = GetTorrentName();
    } else {
        metainfo.GetText("info-name", name, 0);
    }
    // The name from the metainfo is one component, never a path.
    name = SanitizePathComponent(name);
    if (m_record.SaveLocation.empty() && !m_record.ChatChannel) {
        m_record.SaveLocation = JoinPath(DefaultDownloadPath(), name);
    }
    if (m_record.ShowName.empty() && m_record.ChatChannel) m_record.ShowName = name;

    std::string encoding;
    // The second reading comes after the save location is filled in. ReloadCommentAndPublisher can
    // then recognise the default location made from the first reading of the name and move it on
    // to the new one.
    if (!m_utf8Names && metainfo.GetString("encoding", encoding) && encoding == "UTF8") {
        ReloadCommentAndPublisher(metainfo, kUtf8CodePage);
        m_utf8Names = true;
    }
    StartState().OnMetainfoApplied();
    return true;
}

bool CTask::ReloadCommentAndPublisher(uint32_t codePage) {
    CTorrentSource torrent(GetTorrentFilePath());
    const CBencodeMap* metainfo = torrent.GetMetainfo();
    if (!metainfo) {
        m_errorCode = torrent.GetError();
        return false;
    }
    ReloadCommentAndPublisher(*metainfo, codePage);
    return true;
}

void CTask::ReloadCommentAndPublisher(const CBencodeMap& metainfo, uint32_t codePage) {
    ReadTextsFromMetainfo(metainfo, codePage);
    // The old default has to be built before ReloadNames, which may change what GetTorrentName
    // returns. If the name changes from x to y, the default path followed by x becomes the default
    // path followed by y, while x in any other folder stays.
    const std::string oldDefault =
        JoinPath(DefaultDownloadPath(), SanitizePathComponent(GetTorrentName()));
    m_storage->ReloadNames(metainfo, codePage);
    // The location follows the new name only while it is the default one; a
    // location the user chose keeps the data where it is.
    if (m_record.SaveLocation.empty() || m_record.SaveLocation == oldDefault) {
        m_record.SaveLocation =
            JoinPath(DefaultDownloadPath(), SanitizePathComponent(GetTorrentName()));
    }
}

bool CTask::MergeDuplicate(CTask& other) {
    m_trackers->MergeFrom(*other.m_trackers);
    const std::string copy = GetTorrentFilePath();
    // This task's own torrent file is kept if it exists. The other's is copied only to fill a gap,
    // and the copy does not replace a file that is there.
    if (!copy.empty() && !FileExists(copy)) CopyFileNoReplace(other.GetTorrentFilePath(), copy);
    return true;
}

bool CTask::SaveTorrentAs(const std::string& path, bool keepOuterKeys) {
    CTorrentSource torrent(GetTorrentFilePath());
    const CBencodeMap* parsed = torrent.GetMetainfo();
    if (!parsed || !parsed->HasInfoHash()) {
        m_errorCode = parsed ? MetainfoError::kDecodeFailed : torrent.GetError();
        return false;
    }
    const CBencodeMap& metainfo = *parsed;
    const std::string& bytes = torrent.GetBytes();
    // A std::map keeps its keys sorted, which bencoded dictionaries require. The values are
    // already bencoded text, so BencodeDict only has to join them.
    std::map<std::string, std::string> dict;
    if (keepOuterKeys) {
        for (const auto& [key, span] : metainfo.TopLevelSpans()) {
            dict[key] = bytes.substr(span.first, span.second);
        }
    } else {
        m_trackers->WriteAnnounceList(dict);
        if (!m_record.Comment.empty()) {
            dict["comment"] = BencodeString(m_record.Comment);
            dict["comment.utf-8"] = BencodeString(m_record.Comment);
        }
        dict["creation date"] = BencodeInt(platform::Time());
        if (m_record.ChatChannel) dict["room only"] = BencodeString("by Halvern 1.1");
    }
    // The info part is copied byte for byte and not encoded anew. The info hash is taken over
    // exactly these bytes, so any difference would turn the file into another torrent.
    dict["info"] = bytes.substr(metainfo.GetInfoStart(), metainfo.GetInfoLength());
    if (m_storage->IsGrouped()) {
        const std::string hashes = m_storage->GetPieceHashes();
        std::string cached;
        // The storage's hashes are used only when the set is complete, at 20 bytes a piece: 3
        // pieces need exactly 60 bytes. Otherwise the hashes already in the file are carried over,
        // so a save while stopped does not lose them.
        if (m_state == kRunning && hashes.size() == size_t(m_storage->GetPieceCount()) * 20 &&
            !hashes.empty()) {
            dict["pieces_cache"] = BencodeString(hashes);
        } else if (metainfo.GetString("pieces_cache", cached)) {
            dict["pieces_cache"] = BencodeString(cached);
        }
    }
    return WriteStringToFile(path, BencodeDict(dict));
}
