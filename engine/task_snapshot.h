#pragma once
// The display record of one task, which the task list, the detail views, the
// tray and the headless status line read instead of the task itself.
#include <cstdint>
#include <string>

#include "storage/storage_fault.h"

class CTask;

struct TaskSnapshot {
    int32_t DisplayStatus = 0;
    FileFault StorageError;
    std::string ShowName;
    std::string Publisher;
    std::string PublisherUrl;
    int64_t SelectedSize = 0;
    int64_t TotalSize = 0;
    int32_t Progress = 0;  // per mille of the wanted data
    int32_t CompletePermille = 0;
    int32_t DownloadRate = 0;
    int32_t UploadRate = 0;
    int32_t UploadRateKept = 0;
    int32_t UploadRateMax = 0;
    int32_t TimeLeft = 0;  // seconds; -1 while nothing arrives
    int32_t MaxConnectedSeeds = 0;
    int32_t MaxConnectedPeers = 0;
    int32_t ConnectingPeers = 0;
    int32_t ConnectedPeers = 0;
    int32_t ConnectedSeeds = 0;
    int32_t ShareRatio = 0;
    int32_t Availability = 0;
    int32_t Priority = 0;
    bool HasPeerManager = false;
    bool IsChatRoom = false;
    bool HasOwnConfig = false;
    std::string DownloadFolder;
    std::string Catalog;
    int32_t PieceSize = 0;
    int64_t LeftBytes = 0;
    int32_t TotalPieces = 0;
    int32_t LeftPieces = 0;
    std::string InfoHash;  // 20 raw bytes
    std::string SaveLocation;
    std::string TorrentFile;
    std::string TrackerDump;
    std::string TrackerStatus;
    std::string Comment;
    int32_t TimeElapsed = 0;
    int32_t TimeDlElapsed = 0;
    int32_t DownloadSlots = 0;
    int32_t UploadSlots = 0;
    int64_t Downloaded = 0;
    int64_t AllDownloaded = 0;
    int64_t Uploaded = 0;
    int64_t AllUploaded = 0;
    int64_t Rubbish = 0;
    int64_t AllRubbish = 0;
    int32_t AverageUploadRate = 0;
    int32_t AverageDownloadRate = 0;
};

void FillTaskSnapshot(const CTask& task, TaskSnapshot& snapshot);
