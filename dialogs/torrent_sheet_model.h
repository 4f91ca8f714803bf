#pragma once
// The General page of the task property sheet without its window: where the
// data goes (the save-location candidates and the path rules), which files
// are wanted (check marks, the selected size and its rate-limited label),
// the task and start modes, and the OK that hands it all to the task. The
// task is reached through ISheetTask, the file system and clock through
// ISheetSystem, so tests drive the page with fakes. No GUI header.
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "shell/sheet_engine.h"

// The file system, the warning box and the clock as the page needs them.
class ISheetSystem {
public:
    virtual ~ISheetSystem() = default;
    virtual bool FileExists(const std::string& path) = 0;
    // Free bytes on the volume of the path's nearest existing folder.
    virtual int64_t FreeSpace(const std::string& path) = 0;
    // False where a file over 4 GiB cannot be written (FAT and the like).
    virtual bool AllowsFilesOver4GB(const std::string& path) = 0;
    // A message box with an OK button.
    virtual void ShowWarning(const std::string& text) = 0;
    // Seconds on the monotonic clock: the size label's rate limit must not
    // stall when the wall clock steps back.
    virtual time_t Now() = 0;
};

// The real file system, clock and message box.
class CSheetSystem : public ISheetSystem {
public:
    bool FileExists(const std::string& path) override;
    int64_t FreeSpace(const std::string& path) override;
    bool AllowsFilesOver4GB(const std::string& path) override;
    void ShowWarning(const std::string& text) override;
    time_t Now() override;
};

// A run of files whose wanted state changes: SetFilePriority(first, last,
// priority).
struct PriorityRun {
    int32_t first = 0;
    int32_t last = 0;
    int32_t priority = 0;
    bool operator==(const PriorityRun&) const = default;
};

// The file-selection runs of the OK: files with priority -1 now checked are
// enabled (priority 0), files with another priority now unchecked disabled
// (-1), consecutive ones in one run. Nothing for no change.
std::vector<PriorityRun> FileSelectionRuns(const std::vector<int32_t>& priorities,
                                           const std::vector<bool>& checked);

// The save location as OK stores it: a single file loses the unfinished
// suffix ".vn!" and gets the torrent's name (as one safe component) when
// the text names only a folder; several files lose a trailing "/".
std::string NormaliseSaveLocation(const std::string& text, bool singleFile,
                                  const std::string& torrentName);

// The save-location combo's items, first the one shown, without duplicates.
// name is joined as one safe component, so no candidate leaves its folder.
struct CandidateInputs {
    bool chatRoom = false;
    std::string showName;
    std::string torrentName;  // empty: the last component of saveLocation
    std::string current;      // the combo's text
    std::string saveLocation;
    std::string lastSaveLocation;
    std::string suggestedFolder;
};
std::vector<std::string> SaveLocationCandidates(const CandidateInputs& in);

// Keeps the size label from redrawing more than four times a second while
// the user types: a refresh beyond that is deferred to the next tick of a
// later second.
class CSizeLabelLimiter {
public:
    // True when the label may refresh now (then recorded); false defers it.
    bool Allow(time_t now);
    bool IsPending() const { return m_pending; }
    void Clear() { *this = CSizeLabelLimiter(); }

private:
    time_t m_last = 0;
    int m_count = 0;
    bool m_pending = false;
};

class CTorrentSheetModel {
public:
    enum TaskMode : int { kDownload = 0, kResume = 1, kSeed = 2, kChat = 3 };
    struct Row {
        std::string name, size, progress;
        bool checked = false;
        bool selected = false;
    };

    // startMode: -1 not given, 0 start now, 1 start later.
    CTorrentSheetModel(ISheetTask& task, ISheetSystem& system, std::string suggestedFolder,
                       int32_t startMode);

    // The page is shown: texts, modes, candidates, rows and their marks.
    void Open();
    bool WasShown() const { return m_shown; }
    // The part refilled after a code-page change too; rows keep their marks.
    void Fill();

    // --- what the window shows ---
    const std::vector<std::string>& Candidates() const { return m_candidates; }
    const std::string& LocationText() const { return m_location; }
    const std::string& NameLabel() const { return m_nameLabel; }
    const std::string& CommentText() const { return m_comment; }
    const std::string& PublisherText() const { return m_publisher; }
    // The publisher link's address; empty unless http or https.
    const std::string& PublisherTarget() const { return m_publisherUrl; }
    // A click on the link: the browser, for a web address only; the
    // launcher's result.
    int OpenPublisher() const;
    const std::string& LocationGroupText() const { return m_locationGroup; }
    // The task-mode combo's items and the selected one (a TaskMode).
    std::vector<std::string> TaskModeItems() const;
    int TaskModeSelection() const { return m_taskMode; }
    std::vector<std::string> StartModeItems() const;
    int StartModeSelection() const { return m_startSelection; }
    // Browse, Select Files and the size label are for data tasks only.
    bool ShowsFileControls() const { return !m_chat; }
    // Location, task-mode and start-mode combos: only while stopped.
    bool CombosEnabled() const;
    const std::vector<Row>& Rows() const { return m_rows; }
    int64_t SelectedSize() const { return m_selectedSize; }
    const std::string& SizeLabel() const { return m_sizeLabel; }
    // How often the label's text was written.
    int SizeLabelWrites() const { return m_labelWrites; }
    int32_t StartMode() const { return m_startMode; }
    bool IsChatRoom() const { return m_chat; }

    // --- what the user does ---
    // The combo's edit field changed (typed or chosen).
    void SetLocationText(const std::string& text);
    void SetTaskMode(int mode) { m_taskMode = mode; }
    void SetStartModeSelection(int selection) { m_startSelection = selection; }
    void SetComment(const std::string& text) { m_comment = text; }
    // A row's check box, as the list reports a change; selected rows follow.
    void SetRowChecked(size_t row, bool checked);
    void SetRowSelected(size_t row, bool selected);
    void Select();
    void UnSelect();
    void SelectAll();
    void UnSelectAll();
    // Ctrl+A in the list.
    void SelectEveryRow();
    // Timers of 500 ms and 2000 ms.
    void OnFastTick();
    void OnSlowTick();
    // Set as default: the default folder and the add-paused choice, written
    // at once whatever the sheet's result.
    void SetAsDefault();

    // Browse's starting point and result, by task mode and torrent shape.
    enum class BrowseKind { kNone, kOpenFile, kSaveFile, kFolderForDownload, kFolderToContinue };
    BrowseKind GetBrowseKind() const;
    // The folder chooser's check name (Resume or Seed of several files).
    std::string BrowseCheckName() const;
    // The folder the chooser starts at and the leaf kept for Download.
    std::string BrowseStartFolder() const;
    // The path the user chose; the combo's text follows the rules of the kind.
    void AcceptBrowse(const std::string& chosen);

    // OK in two steps around the one call that hands the sheet's copy back:
    // Ok writes the page's location, name, seed mode and comment into the
    // copy, in that order; Apply, once the copy went back, sets the file
    // selection, lets the requests follow it and tells the task manager.
    // Nothing when never shown.
    void Ok(SheetTaskEdits& edits);
    void Apply();

private:
    void RefreshSize(int64_t delta);
    void OnCheckChanged(size_t row, bool checked);
    void ChooseTaskMode();
    bool IsRunning() const;

    ISheetTask& m_task;
    ISheetSystem& m_system;
    std::string m_suggested;
    int32_t m_startMode;
    bool m_shown = false;
    bool m_chat = false;
    bool m_inSelect = false;
    std::vector<std::string> m_candidates;
    std::string m_location;
    std::string m_nameLabel, m_comment, m_publisher, m_publisherUrl, m_locationGroup;
    int m_taskMode = kDownload;
    int m_startSelection = 1;
    std::vector<Row> m_rows;
    std::vector<SheetFile> m_files;
    int64_t m_selectedSize = 0;
    CSizeLabelLimiter m_limiter;
    std::string m_sizeLabel;
    int m_labelWrites = 0;
};
