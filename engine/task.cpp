#include "engine/task.h"

#include <algorithm>
#include <atomic>
#include <climits>

#include "core/paths.h"
#include "core/settings.h"
#include "engine/task_host.h"
#include "engine/ui_services.h"
#include "peer/chat_room.h"
#include "platform/clock.h"
#include "storage/disk_file.h"
#include "storage/torrent_storage.h"

namespace {

ITaskBackend* g_taskBackend = nullptr;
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
    StorageFault GetFileErrorCode() override { return StorageFault::kNone; }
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
    bool SaveResumeData(CXmlDocument&, XmlNode) override { return true; }
    bool WriteStatusFile(const CXmlDocument& document, const std::string& path) override {
        return document.SaveFormatted(path, true);
    }

private:
    int64_t m_left = 0;
    int64_t m_total = 0;
    int64_t m_selected = 0;
};

int32_t ClampToInt(int64_t value) {
    return int32_t(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

}  // namespace

ITaskBackend* GetTaskBackend() {
    return g_taskBackend;
}

void SetTaskBackend(ITaskBackend* backend) {
    g_taskBackend = backend;
}

CTask::CTask() {
    if (g_taskBackend) m_storage = g_taskBackend->CreateStorage(*this);
    if (!m_storage) m_storage = std::make_unique<CNoTaskStorage>();
    m_trackers = std::make_unique<CTrackerManager>(*this);
    ++g_liveTasks;
}

CTask::~CTask() {
    if (m_state != kStopped || m_subState != kNoCheck) Stop();
    m_trackers.reset();
    m_peers.reset();
    m_storage.reset();
    --g_liveTasks;
}

int32_t CTask::GetLiveCount() {
    return g_liveTasks.load();
}

void CTask::ShowStorageMessage(const std::string& text) {
    ShowMessageBox(text, IUiServices::MessageKind::kError);
}

void CTask::Update() {
    if (g_taskHost) g_taskHost->UpdateTask(this);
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
    return std::max(0, m_storage->GetProgress());
}

int64_t CTask::GetTotalSize() const {
    return m_storage->GetTotalLength();
}

int64_t CTask::GetLeftSize() const {
    return m_storage->GetLeftBytes();
}

int64_t CTask::GetSelectedSize() const {
    return std::min(m_storage->GetSelectedBytes(), GetTotalSize());
}

int64_t CTask::GetCompletedSize() const {
    return GetSelectedSize() - GetLeftSize();
}

bool CTask::IsChatEnabled() const {
    return m_record.ChatEnabled && SettingInt<Setting::EnableChat>() != 0;
}

bool CTask::SendChatMessage(const std::string& text) {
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
    if (m_peers && m_peers->GetConnectedCount() == 0) {
        return m_trackers && m_trackers->lastPeersReply == 0 ? kShowConnecting : kShowNoPeers;
    }
    if (IsComplete() || m_record.SeedOnly) return kShowSeeding;
    return kShowDownloading;
}

StorageFault CTask::GetStorageError() const {
    return m_storage->GetFileErrorCode();
}

std::string CTask::GetDownloadFolder() const {
    if (m_record.ChatChannel || !m_storage->IsSingleFile()) return m_record.SaveLocation;
    return GetDirectoryPart(m_record.SaveLocation);
}

std::string CTask::CanonicalLocation(const std::string& path) {
    std::string out;
    if (!CanonicalizeExistingPrefix(path, out)) out = GetFullPath(path);
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

std::vector<std::string> CTask::GetCanonicalFilePaths() const {
    const std::vector<TaskFileInfo> files = m_storage->GetFiles();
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
    return m_record.TorrentRelativePath ? JoinPath(GetProgramDirectory(), m_record.TorrentFile)
                                        : m_record.TorrentFile;
}

std::string CTask::GetTorrentName() const {
    return m_storage->GetBaseName();
}

int32_t CTask::GetShareRatio() const {
    if (m_record.ChatChannel) return 0;
    int64_t denominator = GetDataDownload();
    if (denominator == 0) denominator = GetTotalSize();
    if (denominator <= 0) return 0;
    return ClampToInt(GetDataUpload() * 100 / denominator);
}

int64_t CTask::GetReportedDownload() const {
    return std::min(m_sessionDataDownload, GetTotalSize());
}

int32_t CTask::GetAvailability() const {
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
    if (m_startStamp == 0) return;
    const int64_t now = platform::MonotonicSeconds();
    m_record.ElapsedTime += ClampToInt(now - m_startStamp);
    m_startStamp = now;
}

int32_t CTask::GetUploadRateKept() const {
    const int32_t seedRate = SettingInt<Setting::MinUploadRatePerSeedTask>();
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
    if (!StartState().NeedsStatusRead()) return;
    const bool loaded = ReadStatus(torrent);
    StartState().OnStatusRead(loaded, GetProgress() == 1000);
    // Read lazily (a view asked first): the task's row still shows what the
    // download list said until it is drawn again.
    if (loaded && g_taskHost) g_taskHost->MarkChanged(this);
}

bool CTask::LoadSavedPeers() {
    CXmlDocument document;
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
    if (m_storage->IsGrouped()) RefreshTorrentCopy();
    m_utf8Names = true;
    return true;
}

bool CTask::SaveStatus() {
    StartState().OnStatusWritten();
    if (m_peers) return WriteStatus(nullptr);
    // Stopped: the saved peers of the old file carry over into the new one.
    const std::vector<std::string> urls = m_statusFile.ReadSavedPeerUrls();
    return WriteStatus(&urls);
}

void CTask::DeleteStatusFiles() const {
    m_statusFile.DeleteAll();
}

bool CTask::RefreshTorrentCopy() {
    // Only our own copy in the profile folder, never the user's file; every
    // key of the copy is kept and the full piece hashes are added.
    const std::string copy = GetTorrentFilePath();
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
        if (tier->addedByRules) continue;
        std::vector<std::string>& urls = tiers.emplace_back();
        for (const auto& entry : tier->urls) urls.push_back(entry.url);
    }
    return tiers;
}

void CTask::SavePeerList(CXmlDocument& document, XmlNode node) {
    if (m_peers) m_peers->SavePeerList(document, node);
}
