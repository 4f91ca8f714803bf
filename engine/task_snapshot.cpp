/*
 * Builds the display record of a task from the task itself, its stored record, storage, peer
 * manager and trackers, and derives averages, completion and time left. The order of the
 * assignments matters: DisplayStatus decides the download rate and the time left, Progress picks
 * the download clock, and the session byte counts feed the overall totals. Without a peer manager
 * or a known storage geometry, the fields those would supply keep their defaults.
 */
#include "engine/task_snapshot.h"

#include <algorithm>
#include <climits>

#include "core/settings.h"
#include "engine/task.h"

// The figures only the views show, computed here from what the task tells.
namespace {

// Values out of range stick at the nearest limit, where a plain cast would change them beyond
// recognition.
int32_t ClampToInt(int64_t value) {
    return int32_t(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

int32_t CompletePermille(const CTask& task) {
    const int64_t total = task.GetTotalSize();
    // Besides chat rooms, this keeps a total of 0 away from the division.
    if (task.IsChatRoom() || total <= 0) return 0;
    // Multiplying first keeps the fraction: with 750 of 3,000 bytes left, 2,250 * 1000 / 3,000
    // gives 750. The division rounds down, so a single missing byte keeps the result below 1000.
    return int32_t((total - task.GetLeftSize()) * 1000 / total);
}

// Still downloading: a task that runs, or waits paused, short of its data.
bool IsDownloading(const CTask& task, int32_t progress) {
    const int32_t state = task.GetState();
    return state != CTask::kStopped && state != CTask::kQueued && progress != 1000;
}

int32_t AverageUploadRate(const CTask& task) {
    const int32_t seconds = task.GetElapsedTime();
    // No full second has passed yet: report 0 rather than divide by zero.
    if (seconds <= 0) return 0;
    return ClampToInt(task.GetUploadedTotal() / seconds);
}

int32_t AverageDownloadRate(const CTask& task, int32_t progress) {
    // Once the task is complete, stopped or queued, the stored download time is the divisor, so
    // hours of seeding do not dilute the average. For example, 6,000,000 bytes over a stored 600 s
    // stay 10,000 bytes/s however long the task runs on.
    const int32_t seconds =
        IsDownloading(task, progress) ? task.GetElapsedTime() : task.GetRecord().ElapsedTimeDl;
    if (seconds <= 0) return 0;
    return ClampToInt(task.GetDownloadedTotal() / seconds);
}

// Left bytes over the long-term download rate while downloading, else 0.
int32_t TimeLeft(const CTask& task, int32_t displayStatus, ITaskPeers* peers) {
    if (displayStatus != CTask::kShowDownloading || !peers) return 0;
    const int32_t rate = peers->GetLongDownloadRate();
    // Nothing arriving: no estimate (shown like a very long time).
    if (rate <= 0) return -1;
    // Whole seconds, rounded down: 1,000,000 bytes left at 3,000 bytes/s give 333.
    return ClampToInt(task.GetLeftSize() / rate);
}

}  // namespace

void FillTaskSnapshot(const CTask& task, TaskSnapshot& s) {
    ITaskStorage& storage = task.GetStorage();
    ITaskPeers* peers = task.GetPeerManager();
    const bool chat = task.IsChatRoom();
    const TaskRecord& record = task.GetRecord();
    // The caller may pass a record filled before; without this reset, fields set only under a
    // condition below would keep their old values.
    s = TaskSnapshot();
    s.DisplayStatus = task.GetDisplayStatus();
    s.StorageError = task.GetStorageError();
    s.ShowName = task.GetShowName();
    s.Publisher = record.Publisher;
    s.PublisherUrl = record.PublisherUrl;
    s.TotalSize = chat ? 0 : task.GetTotalSize();
    s.SelectedSize = chat ? 0 : task.GetSelectedSize();
    s.Progress = task.GetProgress();
    s.CompletePermille = CompletePermille(task);
    // A paused task keeps its peer manager; only a running one transfers.
    const bool running = task.GetState() == CTask::kRunning;
    if (peers) {
        // A task shown as seeding, or one not running, leaves the download rate at 0.
        if (running && s.DisplayStatus != CTask::kShowSeeding) {
            s.DownloadRate = peers->GetDownloadRate();
        }
        if (running) s.UploadRate = peers->GetUploadRate();
        if (!chat) {
            s.MaxConnectedSeeds = peers->GetSeedCount();
            s.ConnectedSeeds = peers->GetConnectedSeedCount();
        }
        // For a chat room this is the member count, and the seed figures above stay 0.
        s.MaxConnectedPeers = chat ? peers->GetChatMemberCount() : peers->GetKnownAddressCount();
        s.ConnectingPeers = peers->GetConnectingCount();
        s.ConnectedPeers = peers->GetConnectedCount();
        s.DownloadSlots = peers->GetDownloadSlots();
        s.UploadSlots = peers->GetUploadSlots();
        s.Downloaded = peers->GetDownloadedTotal();
        s.Uploaded = peers->GetUploadedTotal();
    }
    s.UploadRateKept = task.GetUploadRateKept();
    // The task's own limit counts only when it has its own configuration; otherwise the global
    // per-task setting applies.
    s.UploadRateMax =
        record.TaskSpecConfig ? record.UploadRateMax : SettingInt<Setting::MaxUploadRatePerTask>();
    s.TimeLeft = TimeLeft(task, s.DisplayStatus, peers);
    s.ShareRatio = task.GetShareRatio();
    s.Availability = task.GetAvailability();
    s.Priority = task.GetPriority();
    s.HasPeerManager = peers != nullptr;
    s.IsChatRoom = chat;
    s.HasOwnConfig = record.TaskSpecConfig;
    s.DownloadFolder = task.GetDownloadFolder();
    s.Catalog = task.GetCatalog();
    if (storage.IsGeometryKnown()) {
        s.PieceSize = storage.GetPieceLength();
        s.TotalPieces = storage.GetPieceCount();
        s.LeftPieces = storage.GetMissingPieceCount();
    }
    s.LeftBytes = task.GetLeftSize();
    s.InfoHash = task.GetInfoHash();
    s.SaveLocation = task.GetSaveLocation();
    s.TorrentFile = task.GetTorrentFile();
    const CTrackerManager* trackers = task.GetTrackerManager();
    s.TrackerDump = trackers ? trackers->GetTrackersText() : "!ERROR, NO TRACKER!";
    s.TrackerStatus = trackers ? trackers->status : std::string();
    s.Comment = record.Comment;
    s.TimeElapsed = task.GetElapsedTime();
    // The same choice of clock as in AverageDownloadRate, so the time shown matches the average
    // shown.
    s.TimeDlElapsed =
        IsDownloading(task, s.Progress) ? task.GetElapsedTime() : record.ElapsedTimeDl;
    // Stored bytes plus this session's: 1,000 in the record and 200 from the peer manager give
    // 1,200. Without a manager the session part is 0, so the peer block above must run first.
    s.AllDownloaded = s.Downloaded + record.DownloadBytes;
    s.AllUploaded = s.Uploaded + record.UploadBytes;
    s.Rubbish = task.GetSessionErrorBytes();
    s.AllRubbish = task.GetDownloadErrorBytes();
    s.AverageUploadRate = AverageUploadRate(task);
    s.AverageDownloadRate = AverageDownloadRate(task, s.Progress);
}
