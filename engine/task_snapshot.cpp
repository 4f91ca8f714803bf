#include "engine/task_snapshot.h"

#include "core/settings.h"
#include "engine/task.h"

void FillTaskSnapshot(const CTask& task, TaskSnapshot& s) {
    ITaskStorage& storage = task.GetStorage();
    ITaskPeers* peers = task.GetPeerManager();
    const bool chat = task.IsChatRoom();
    const TaskRecord& record = task.GetRecord();
    s = TaskSnapshot();
    s.DisplayStatus = task.GetDisplayStatus();
    s.StorageError = task.GetStorageError();
    s.ShowName = task.GetShowName();
    s.Publisher = record.Publisher;
    s.PublisherUrl = record.PublisherUrl;
    s.TotalSize = chat ? 0 : task.GetTotalSize();
    s.SelectedSize = chat ? 0 : task.GetSelectedSize();
    s.Progress = task.GetProgress();
    s.CompletePermille = task.GetCompletePermille();
    // A paused task keeps its peer manager; only a running one transfers.
    const bool running = task.GetState() == CTask::kRunning;
    if (peers) {
        if (running && s.DisplayStatus != CTask::kShowSeeding) {
            s.DownloadRate = peers->GetDownloadRate();
        }
        if (running) s.UploadRate = peers->GetUploadRate();
        if (!chat) {
            s.MaxConnectedSeeds = peers->GetSeedCount();
            s.ConnectedSeeds = peers->GetConnectedSeedCount();
        }
        s.MaxConnectedPeers = chat ? peers->GetChatMemberCount() : peers->GetKnownAddressCount();
        s.ConnectingPeers = peers->GetConnectingCount();
        s.ConnectedPeers = peers->GetConnectedCount();
        s.DownloadSlots = peers->GetDownloadSlots();
        s.UploadSlots = peers->GetUploadSlots();
        s.Downloaded = peers->GetDownloadedTotal();
        s.Uploaded = peers->GetUploadedTotal();
    }
    s.UploadRateKept = task.GetUploadRateKept();
    s.UploadRateMax =
        record.TaskSpecConfig ? record.UploadRateMax : SettingInt<Setting::MaxUploadRatePerTask>();
    s.TimeLeft = task.GetTimeLeft();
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
    s.TrackerDump = task.GetTrackerListText();
    s.TrackerStatus = task.GetTrackerStatusText();
    s.Comment = record.Comment;
    s.TimeElapsed = task.GetElapsedTime();
    const int32_t state = task.GetState();
    s.TimeDlElapsed = state != CTask::kStopped && state != CTask::kQueued && s.Progress != 1000
                          ? task.GetElapsedTime()
                          : record.ElapsedTimeDl;
    s.AllDownloaded = s.Downloaded + record.DownloadBytes;
    s.AllUploaded = s.Uploaded + record.UploadBytes;
    s.Rubbish = task.GetSessionErrorBytes();
    s.AllRubbish = task.GetDownloadErrorBytes();
    s.AverageUploadRate = task.GetAverageUploadRate();
    s.AverageDownloadRate = task.GetAverageDownloadRate();
}
