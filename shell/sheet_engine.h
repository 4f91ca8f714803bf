#pragma once
// What the task property sheet, the torrent maker sheet, the submission
// dialog and their launchers read and change of the engine: a task, the
// maker task and the task manager, as interfaces. The dialogs' models work
// on these; shell/sheet_engine_adapter.h implements them over the engine and
// tests over fakes. No GUI header.
#include <cstdint>
#include <string>
#include <vector>

// One file of the task as the sheet shows it.
struct SheetFile {
    std::string relativeName;  // in the torrent, "/"-separated
    std::string currentName;   // with the unfinished suffix while it applies
    std::string path;          // full current path on disk
    int64_t size = 0;
    int64_t doneBytes = 0;
    int32_t priority = 0;  // -1 not wanted
};

// What the task's tracker, chat and rate switches hold (the Advanced page).
struct SheetTaskSwitches {
    bool taskSpecConfig = false;
    bool chatEnabled = true;
    bool peerExchangeEnabled = true;
    bool peerExchangeBanned = false;
    int32_t uploadRateKept = 0;  // bytes per second; 0 no limit
    int32_t uploadRateMax = 0;
    bool operator==(const SheetTaskSwitches&) const = default;
};

// The task's stored settings the two pages change. OK fills in a copy and
// hands it back whole (ISheetTask::ApplyEdits) before the file selection,
// the requests and the tracker text, which go by them.
struct SheetTaskEdits {
    std::string saveLocation;
    std::string showName;
    bool seedOnly = false;
    std::string comment;
    SheetTaskSwitches switches;  // peerExchangeBanned is only shown
    bool operator==(const SheetTaskEdits&) const = default;
};

// What the sheet reads and changes of one task. The launcher implements it
// over the engine's task; tests record the calls.
class ISheetTask {
public:
    virtual ~ISheetTask() = default;
    virtual bool IsChatRoom() const = 0;
    virtual int32_t GetState() const = 0;
    virtual int32_t GetSubState() const = 0;
    virtual bool IsSingleFile() const = 0;
    virtual bool HasUtf8Names() const = 0;
    virtual std::string GetTorrentName() const = 0;
    virtual std::string GetSaveLocation() const = 0;
    virtual std::string GetShowName() const = 0;
    virtual bool IsSeedOnly() const = 0;
    virtual std::string GetComment() const = 0;
    virtual std::string GetPublisher() const = 0;
    virtual std::string GetPublisherUrl() const = 0;
    // The piece store's total once the geometry is known, else the storage's.
    virtual int64_t GetTotalSize() const = 0;
    virtual std::vector<SheetFile> GetFiles() const = 0;

    // A copy of what the pages change, as the task holds it now; the edited
    // copy goes back in one call.
    virtual SheetTaskEdits GetEdits() const = 0;
    virtual void ApplyEdits(const SheetTaskEdits& edits) = 0;
    virtual void SetFilePriority(int32_t firstFile, int32_t lastFile, int32_t priority) = 0;
    // False when the task runs without a peer manager.
    virtual bool HasPeerManager() const = 0;
    virtual void CancelUnwantedRequests() = 0;
    virtual void ResumeRequests() = 0;
    // Tells the task manager the task changed.
    virtual void UpdateTask() = 0;

    // The Advanced page's part.
    // One URL per line, "\r\n" between lines, later URLs of a tier with "|".
    virtual std::string GetTrackerText() const = 0;
    // The text as announce list (";", CR and LF separate), then the old
    // tracker rules, which may ban peer exchange.
    virtual void SetTrackerText(const std::string& text) = 0;
    // Re-reads comment, publisher and file names from the .torrent.
    virtual bool ReloadCommentAndPublisher(uint32_t codePage) = 0;
};

// What the dialog reads of a task and OK writes back (the editable part).
struct SubmitTaskTexts {
    std::string comment, publisher, publisherUrl, relatedUrl, catalog, rating;
    // Shown only.
    std::string name;
    int64_t size = 0;
    std::string infoHashHex;  // 40 lower-case hex digits
    bool submitted = false;   // the service accepted the last submission
};

// What the sheet hands the maker task. The launcher implements it over the
// engine's maker task; tests record the calls.
class IMakerTarget {
public:
    virtual ~IMakerTarget() = default;
    // False (with LastError) when the source is not an existing file / folder.
    virtual bool AddFile(const std::string& path) = 0;
    virtual bool AddFolder(const std::string& path) = 0;
    virtual void SetChatRoom(const std::string& name) = 0;
    virtual void SetPieceSize(int32_t bytes) = 0;
    // Also clears the relative-path flag: the output is a full path.
    virtual void SetTorrentFile(const std::string& path) = 0;
    // The announce list from text (";", CR and LF separate, "|" a backup)
    // and back as one URL per line.
    virtual void SetTrackerText(const std::string& text) = 0;
    virtual std::string GetTrackerText() const = 0;
    virtual void SetOverwrite(bool overwrite) = 0;
    virtual std::string GetLastError() const = 0;
    virtual std::string GetComment() const = 0;
    virtual void SetComment(const std::string& text) = 0;
    virtual std::string GetPublisher() const = 0;
    virtual void SetPublisher(const std::string& name) = 0;
    virtual std::string GetPublisherUrl() const = 0;
    virtual void SetPublisherUrl(const std::string& url) = 0;
};

// The file system and the questions the sheet asks.
class IMakerSheetSystem {
public:
    virtual ~IMakerSheetSystem() = default;
    virtual bool IsFolder(const std::string& path) = 0;
    virtual bool Exists(const std::string& path) = 0;
    // "Replace it?" with Yes and No; true for Yes.
    virtual bool AskReplace(const std::string& question) = 0;
    // Why OK did not close the sheet (a message box with OK).
    virtual void ShowRefusal(const std::string& text) = 0;
};

// A task as the launchers use it besides the sheet's own needs.
class ILaunchTask : public ISheetTask {
public:
    virtual void LoadStatusOnce() = 0;
    virtual void SaveStatus() = 0;
    virtual SubmitTaskTexts GetSubmitTexts() const = 0;
    virtual void SetSubmitTexts(const SubmitTaskTexts& texts) = 0;
};

// The engine as the launchers reach it. After a modal loop the launchers ask
// IsAlive before anything else: an exit may have deleted the engine, and
// with it every task, while the loop ran.
class ISheetEngine {
public:
    virtual ~ISheetEngine() = default;
    virtual bool IsAlive() const = 0;
    // The task list's rows: the current category as shown, each row's task
    // id (its info hash).
    virtual int32_t CurrentListSize() const = 0;
    virtual std::string TaskIdAt(int32_t row) const = 0;
    // The task with the id: one being added while its sheet asks, else the
    // listed one; null when neither is there.
    virtual ILaunchTask* TaskById(const std::string& taskId) = 0;
    // The download list to its file (the setting VarnowenDownloadsFile).
    virtual void WriteDownloadList() = 0;
    virtual void SaveDownloadList() = 0;
    virtual void PostUpdateAllViews() = 0;
    // Hands the task to the catalog submitter.
    virtual void Submit(ILaunchTask& task) = 0;
    // A new maker task (automatic piece size), already the task manager's
    // maker task.
    virtual IMakerTarget& NewMakerTask() = 0;
    // The maker task writes its .torrent at once (a chat room) or starts
    // hashing.
    virtual void StartMaker(bool chatRoom) = 0;
    // The maker task is cleared from the task manager and deleted.
    virtual void DropMakerTask() = 0;
};
