#pragma once
// What a task keeps on disk: its entry in the download list and the record
// part of its status file, named as stored. The task holds one record and
// hands out copies; a change comes back whole through CTask::ApplyRecord.
// The readers leave a member the file does not name as it was, except where
// the list entry gives a default of its own.
#include <cstdint>
#include <string>

#include "core/xml_document.h"

struct TaskRecord {
    // --- the download list entry ---
    std::string InfoHash;  // 20 raw bytes; stored as "InfoHashHex"
    std::string TorrentFile;
    // TorrentFile is relative to the profile folder (the task's own copy).
    bool TorrentRelativePath = false;
    std::string SaveLocation;
    std::string ShowName;
    std::string Catalog;
    bool ChatChannel = false;
    bool SeedOnly = false;
    bool AutoRun = false;
    // Seconds run before the current run; ElapsedTimeDl those spent
    // downloading, fixed at completion.
    int32_t ElapsedTime = 0;
    int32_t ElapsedTimeDl = 0;
    // Payload bytes of the runs before this session (both files).
    int64_t DataUpload = 0;
    int64_t DataDownload = 0;
    std::string Publisher;
    std::string PublisherUrl;
    // The priority the user chose (0-9), kept over restarts; -1 when none was
    // chosen and the task takes 5, or 9 once complete.
    int32_t Priority = -1;

    // --- the status file ---
    // Bytes of the runs before the current one, protocol included.
    int64_t UploadBytes = 0;
    int64_t DownloadBytes = 0;
    int64_t DownloadErrorBytes = 0;
    bool TaskSpecConfig = false;
    int32_t UploadRateKept = 0;
    int32_t UploadRateMax = 0;
    bool ChatEnabled = true;
    bool PeerInfoExchangeEnabled = true;
    std::string Comment;
    std::string Info_Related_Url;
    std::string Info_Catalog;
    std::string Info_Rating;
    // The catalog service accepted the last submission.
    bool Submitted = false;

    bool operator==(const TaskRecord&) const = default;
};

// The sizes the download list keeps, so a task shows them before its
// torrent is read.
struct TaskListSizes {
    int64_t total = 0;
    int64_t selected = 0;
    int64_t left = 0;
    bool operator==(const TaskListSizes&) const = default;
};

// One "Torrent" element of the download list. A chat room's entry holds only
// the names. Hex digits that do not decode to 20 bytes leave InfoHash empty.
void ReadListEntry(XmlNode entry, TaskRecord& record, TaskListSizes& sizes);
void WriteListEntry(XmlNode entry, const TaskRecord& record, const TaskListSizes& sizes);

// The counters and switches of the status file's "TorrentInfo" element (a
// chat room's file has none) and the texts that follow the tracker list.
void ReadStatusInfo(XmlNode info, TaskRecord& record);
void WriteStatusInfo(XmlNode info, const TaskRecord& record);
void ReadStatusTexts(const CXmlDocument& document, TaskRecord& record);
void WriteStatusTexts(CXmlDocument& document, XmlNode root, const TaskRecord& record);
