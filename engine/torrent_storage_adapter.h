#pragma once
// A task's storage: the torrent storage with its piece store and file set,
// seen through the task's narrow storage interface, and the task seen
// through the storage's owner interface.
#include "engine/task_storage.h"
#include "storage/storage_owner.h"
#include "storage/torrent_storage.h"

class CTask;

class CTorrentStorageAdapter : public ITaskStorage, public IStorageOwner {
public:
    explicit CTorrentStorageAdapter(CTask& task);

    CTorrentStorage& GetTorrentStorage() { return m_storage; }

    // --- ITaskStorage ---
    bool InitFromMetainfo(const CBencodeMap& metainfo, bool rebuild) override;
    void ReloadNames(const CBencodeMap& metainfo, uint32_t codePage) override;
    std::string GetBaseName() override;
    bool IsSingleFile() override;
    bool IsGeometryKnown() override;
    void SetCachedSizes(int64_t left, int64_t total, int64_t selected) override;
    int64_t GetTotalLength() override;
    int64_t GetLeftBytes() override;
    int64_t GetSelectedBytes() override;
    int32_t GetPieceLength() override;
    int32_t GetPieceCount() override;
    int32_t GetMissingPieceCount() override;
    int32_t GetProgress() override;
    int32_t GetAvailability() override;
    StorageFault GetFileErrorCode() override;
    bool IsGrouped() override;
    std::string GetPieceHashes() override;
    void SetSaveLocation(const std::string& path) override;
    bool Open() override;
    void Close() override;
    bool IsOpen() override;
    void FlushFiles() override;
    bool AnyFileExists() override;
    bool AnyFileMissing() override;
    bool AnyFileChanged() override;
    void SetFilePriority(int32_t firstFile, int32_t lastFile, int32_t priority) override;
    std::vector<TaskFileInfo> GetFiles() override;
    void MarkAllPiecesHave(bool verified) override;
    void MarkHavePiecesUnchecked() override;
    void Tick() override;
    void WriteDueRecords() override;
    bool StartHashCheck() override;
    bool IsChecking() override;
    void StopHashCheck() override;
    bool LoadResumeData(const CXmlDocument& document, const std::string& saveLocation,
                        CTorrentSource& torrent) override;
    int64_t GetReplayedBytes() override { return m_storage.GetReplayedBytes(); }
    void SaveResumeData(CXmlDocument& document, XmlNode root) override;
    bool WriteStatusFile(const CXmlDocument& document, const std::string& path) override;

    // --- IStorageOwner ---
    void SetTaskError(MetainfoError code) override;
    void ShowStorageMessage(const std::string& text) override;
    std::string GetInfoHash() const override;
    void OnPieceHashFailed(int32_t piece) override;
    void OnPieceComplete(int32_t piece, bool announce) override;
    void OnPieceReadable(int32_t piece) override;

private:
    // While a check runs on its thread the store may not be read; the
    // figures are those taken when it started.
    struct Figures {
        std::string baseName;
        bool singleFile = true;
        bool geometryKnown = false;
        int64_t total = 0;
        int64_t left = 0;
        int64_t selected = 0;
        int32_t pieceLength = 0;
        int32_t pieceCount = 0;
        int32_t missing = 0;
        StorageFault fileError = StorageFault::kNone;
        bool grouped = false;
    };
    Figures ReadFigures();
    bool Checking() { return m_storage.IsChecking(); }
    // The journal of piece moves lies beside the status file.
    void UseStatusPath();

    CTask& m_task;
    CTorrentStorage m_storage;
    Figures m_atCheck;
};
