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

int32_t CTask::GetCompletePermille() const {
    const int64_t total = GetTotalSize();
    if (m_record.ChatChannel || total <= 0) return 0;
    return int32_t((total - GetLeftSize()) * 1000 / total);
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

FileFault CTask::GetStorageError() const {
    return m_storage->GetFileFault();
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

int32_t CTask::GetAverageUploadRate() const {
    const int32_t seconds = GetElapsedTime();
    if (seconds <= 0) return 0;
    return ClampToInt((m_record.UploadBytes + GetSessionUploaded()) / seconds);
}

int32_t CTask::GetAverageDownloadRate() const {
    const bool downloading = m_state != kStopped && m_state != kQueued && GetProgress() < 1000;
    const int32_t seconds = downloading ? GetElapsedTime() : m_record.ElapsedTimeDl;
    if (seconds <= 0) return 0;
    return ClampToInt((m_record.DownloadBytes + GetSessionDownloaded()) / seconds);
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

int32_t CTask::GetTimeLeft() const {
    if (GetDisplayStatus() != kShowDownloading || !m_peers) return 0;
    const int32_t rate = m_peers->GetLongDownloadRate();
    // Nothing arriving: no estimate (shown like a very long time).
    if (rate <= 0) return -1;
    return ClampToInt(GetLeftSize() / rate);
}

int32_t CTask::GetKnownPeerCount() const {
    return m_peers ? m_peers->GetKnownAddressCount() : 0;
}

int32_t CTask::GetSeedCount() const {
    return m_peers ? m_peers->GetSeedCount() : 0;
}

std::string CTask::GetTrackerListText() const {
    return m_trackers ? m_trackers->GetTrackersText() : "!ERROR, NO TRACKER!";
}

std::string CTask::GetTrackerStatusText() const {
    return m_trackers ? m_trackers->status : std::string();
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
