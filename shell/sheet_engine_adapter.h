#pragma once
// The sheets and their launchers over the real engine: a task, the maker
// task and the task manager seen through the launchers' interfaces. The
// windows come later; only the message boxes of the maker sheet are left to
// them (as callbacks). Engine objects are touched on the user-interface
// thread, which is the engine's. No GUI header.
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "shell/sheet_engine.h"

class CMakerTask;
class CTask;

class CTaskSheetAdapter : public ILaunchTask {
public:
    explicit CTaskSheetAdapter(CTask& task) : m_task(task) {}

    bool IsChatRoom() const override;
    int32_t GetState() const override;
    int32_t GetSubState() const override;
    bool IsSingleFile() const override;
    bool HasUtf8Names() const override;
    std::string GetTorrentName() const override;
    std::string GetSaveLocation() const override;
    std::string GetShowName() const override;
    bool IsSeedOnly() const override;
    std::string GetComment() const override;
    std::string GetPublisher() const override;
    std::string GetPublisherUrl() const override;
    int64_t GetTotalSize() const override;
    std::vector<SheetFile> GetFiles() const override;
    SheetTaskEdits GetEdits() const override;
    void ApplyEdits(const SheetTaskEdits& edits) override;
    void SetFilePriority(int32_t firstFile, int32_t lastFile, int32_t priority) override;
    bool HasPeerManager() const override;
    void CancelUnwantedRequests() override;
    void ResumeRequests() override;
    void UpdateTask() override;
    std::string GetTrackerText() const override;
    void SetTrackerText(const std::string& text) override;
    bool ReloadCommentAndPublisher(uint32_t codePage) override;
    void LoadStatusOnce() override;
    void SaveStatus() override;
    SubmitTaskTexts GetSubmitTexts() const override;
    void SetSubmitTexts(const SubmitTaskTexts& texts) override;

private:
    CTask& m_task;
};

class CMakerTaskAdapter : public IMakerTarget {
public:
    explicit CMakerTaskAdapter(CMakerTask& maker) : m_maker(maker) {}

    bool AddFile(const std::string& path) override;
    bool AddFolder(const std::string& path) override;
    void SetChatRoom(const std::string& name) override;
    void SetPieceSize(int32_t bytes) override;
    void SetTorrentFile(const std::string& path) override;
    void SetTrackerText(const std::string& text) override;
    std::string GetTrackerText() const override;
    void SetOverwrite(bool overwrite) override;
    std::string GetLastError() const override;
    std::string GetComment() const override;
    void SetComment(const std::string& text) override;
    std::string GetPublisher() const override;
    void SetPublisher(const std::string& name) override;
    std::string GetPublisherUrl() const override;
    void SetPublisherUrl(const std::string& url) override;

private:
    CMakerTask& m_maker;
};

// The real file system; the question and the refusal go to the window's
// message boxes (refusals to the engine's message box until one is given).
class CMakerSheetSystem : public IMakerSheetSystem {
public:
    bool IsFolder(const std::string& path) override;
    bool Exists(const std::string& path) override;
    bool AskReplace(const std::string& question) override;
    void ShowRefusal(const std::string& text) override;

    std::function<bool(const std::string&)> askReplace;
    std::function<void(const std::string&)> showRefusal;
};

// The task manager, the submitter and the user-interface services as the
// launchers reach them; alive while the task manager exists.
class CEngineSheetAdapter : public ISheetEngine {
public:
    bool IsAlive() const override;
    int32_t CurrentListSize() const override;
    std::string TaskIdAt(int32_t row) const override;
    ILaunchTask* TaskById(const std::string& taskId) override;
    void WriteDownloadList() override;
    void SaveDownloadList() override;
    void PostUpdateAllViews() override;
    void Submit(ILaunchTask& task) override;
    IMakerTarget& NewMakerTask() override;
    void StartMaker(bool chatRoom) override;
    void DropMakerTask() override;

    // The adapter of a task (kept for the adapter's life; a task is only
    // reached through it while the engine is alive).
    CTaskSheetAdapter& For(CTask& task);

private:
    std::map<CTask*, std::unique_ptr<CTaskSheetAdapter>> m_tasks;
    CMakerTask* m_maker = nullptr;
    std::unique_ptr<CMakerTaskAdapter> m_makerAdapter;
};

// The program's message box with the warning icon: the sheets' warnings.
void ShowSheetWarning(const std::string& text);
