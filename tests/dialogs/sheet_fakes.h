/*
 * In-memory fakes for the interfaces the dialog models talk to. A test sets public fields, lets a
 * model or launcher run, then reads the fields back together with a log of strings. The wording of
 * those strings matters, because tests compare them whole or by prefix. Plain getters leave the
 * log alone, so it holds just changes and steps. RunSheetOk plays the OK sequence for the pages
 * directly, so a page test needs no engine or window.
 */
#pragma once
// What the task, maker and submission dialog tests share: a task that
// records every change the sheets make, in order, and a file system and
// clock the test sets.
#include <set>
#include <string>
#include <vector>

#include "dialogs/sheet_launchers_model.h"
#include "dialogs/torrent_server_model.h"
#include "dialogs/torrent_sheet_model.h"

namespace dialogstest {

class CFakeSheetTask : public ILaunchTask {
public:
    bool chatRoom = false;
    int32_t state = 0, subState = 0;
    bool singleFile = false;
    bool utf8Names = false;
    std::string torrentName = "Album";
    std::string saveLocation = "/data/Album";
    std::string showName = "Album";
    bool seedOnly = false;
    std::string comment, publisher, publisherUrl;
    int64_t totalSize = 0;
    std::vector<SheetFile> files;
    bool peerManager = false;
    std::string trackerText;
    SheetTaskSwitches switches;
    SubmitTaskTexts submitTexts;
    std::vector<std::string> calls;

    // n files "f0" ... of the given size, all wanted.
    void AddFiles(int n, int64_t size) {
        // Paths take saveLocation as it is now, so set it before adding files. Names start at f0
        // on each call while totalSize keeps growing: AddFiles(3, 10) on a fresh task gives f0,
        // f1, f2 and a total of 30.
        for (int i = 0; i < n; ++i) {
            SheetFile f;
            f.relativeName = f.currentName = "f" + std::to_string(i);
            f.path = saveLocation + "/" + f.relativeName;
            f.size = size;
            files.push_back(f);
            totalSize += size;
        }
    }

    bool IsChatRoom() const override { return chatRoom; }
    int32_t GetState() const override { return state; }
    int32_t GetSubState() const override { return subState; }
    bool IsSingleFile() const override { return singleFile; }
    bool HasUtf8Names() const override { return utf8Names; }
    std::string GetTorrentName() const override { return torrentName; }
    std::string GetSaveLocation() const override { return saveLocation; }
    std::string GetShowName() const override { return showName; }
    bool IsSeedOnly() const override { return seedOnly; }
    std::string GetComment() const override { return comment; }
    std::string GetPublisher() const override { return publisher; }
    std::string GetPublisherUrl() const override { return publisherUrl; }
    int64_t GetTotalSize() const override { return totalSize; }
    std::vector<SheetFile> GetFiles() const override { return files; }

    SheetTaskEdits GetEdits() const override {
        // The order must match the members of SheetTaskEdits: location and name are both strings,
        // so swapping them would still compile.
        return {saveLocation, showName, seedOnly, comment, switches};
    }
    // One call, naming the members it changes.
    void ApplyEdits(const SheetTaskEdits& e) override {
        // The comparisons must run before the assignments below, or there would be no difference
        // left to name. An OK that changes nothing logs the bare word "ApplyEdits".
        std::string call = "ApplyEdits";
        if (e.saveLocation != saveLocation) call += " location=" + e.saveLocation;
        if (e.showName != showName) call += " name=" + e.showName;
        if (e.seedOnly != seedOnly) call += std::string(" seedOnly=") + (e.seedOnly ? "1" : "0");
        if (e.comment != comment) call += " comment=" + e.comment;
        if (!(e.switches == switches)) call += " switches";
        calls.push_back(call);
        saveLocation = e.saveLocation;
        showName = e.showName;
        seedOnly = e.seedOnly;
        comment = e.comment;
        switches = e.switches;
    }
    void SetFilePriority(int32_t first, int32_t last, int32_t priority) override {
        calls.push_back("SetFilePriority " + std::to_string(first) + " " + std::to_string(last) +
                        " " + std::to_string(priority));
        // Both ends are included, so 1 1 touches the second file alone. The range must lie within
        // files, since the index is not checked here.
        for (int32_t i = first; i <= last; ++i) files[size_t(i)].priority = priority;
    }
    bool HasPeerManager() const override { return peerManager; }
    void CancelUnwantedRequests() override { calls.push_back("CancelUnwantedRequests"); }
    void ResumeRequests() override { calls.push_back("ResumeRequests"); }
    void UpdateTask() override { calls.push_back("UpdateTask"); }
    std::string GetTrackerText() const override { return trackerText; }
    void SetTrackerText(const std::string& text) override {
        calls.push_back("SetTrackerText " + text);
        trackerText = text;
    }
    bool ReloadCommentAndPublisher(uint32_t codePage) override {
        calls.push_back("Reload " + std::to_string(codePage));
        // The new name is built from relativeName, which stays as it was, so reloads don't pile
        // up: after 936 and then 0, the first file is "cp0-f0".
        for (SheetFile& f : files)
            f.currentName = "cp" + std::to_string(codePage) + "-" + f.relativeName;
        return true;
    }
    void LoadStatusOnce() override { calls.push_back("LoadStatusOnce"); }
    void SaveStatus() override { calls.push_back("SaveStatus"); }
    SubmitTaskTexts GetSubmitTexts() const override { return submitTexts; }
    void SetSubmitTexts(const SubmitTaskTexts& texts) override {
        calls.push_back("SetSubmitTexts");
        submitTexts = texts;
    }

    int Count(const std::string& prefix) const {
        int n = 0;
        // Searching backwards from position 0 can match only at the start, so each comparison adds
        // 1 for a call beginning with prefix. "Set" therefore counts SetFilePriority,
        // SetTrackerText and SetSubmitTexts together.
        for (const std::string& c : calls) n += c.rfind(prefix, 0) == 0;
        return n;
    }
};

// OK over the pages given, as the launcher runs it: one copy of the task's
// settings, handed back once between the pages' two steps.
inline void RunSheetOk(ISheetTask& task, CTorrentSheetModel* general,
                       CTorrentServerModel* advanced = nullptr) {
    // Both pages write into this one copy, so the task sees a single ApplyEdits. Either page may
    // be null and is then left out.
    SheetTaskEdits edits = task.GetEdits();
    if (general) general->Ok(edits);
    if (advanced) advanced->Ok(edits);
    task.ApplyEdits(edits);
    // Apply comes after the edits have landed, so what a page sends to the task itself, such as
    // the tracker text, is logged behind ApplyEdits.
    if (general) general->Apply();
    if (advanced) advanced->Apply();
}

class CFakeSheetSystem : public ISheetSystem {
public:
    // Paths match by exact spelling; the other answers of this class ignore the path.
    std::set<std::string> existing;
    int64_t freeSpace = 0;
    bool allowsLarge = true;
    // Time stands still until a test assigns a new value.
    time_t now = 1000;
    std::vector<std::string> warnings;

    bool FileExists(const std::string& path) override { return existing.count(path) != 0; }
    int64_t FreeSpace(const std::string&) override { return freeSpace; }
    bool AllowsFilesOver4GB(const std::string&) override { return allowsLarge; }
    void ShowWarning(const std::string& text) override { warnings.push_back(text); }
    time_t Now() override { return now; }
};

}  // namespace dialogstest
