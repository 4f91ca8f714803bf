#pragma once
// The task list's logic without its window: one row per task of the current
// category list (keyed by the task's index in it and holding its id; a
// refresh reads the shown ids' snapshots and writes only the rows whose
// figures moved or that were marked), the eleven cells and the
// state icon of each row, the three-state sort, moving, deleting, the task
// commands with their enablers, the keys and the save-as proposal. The window
// draws the rows in the order given here and forwards clicks and keys.
#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/task_api.h"
#include "engine/task_snapshot.h"
#include "shell/xml_menu.h"
#include "shell/shown_tasks.h"

// The task-list operations the list needs: the refresh reads by id, the
// commands go by row. The engine's version reads through its own task reader
// and runs the TaskList* operations; tests use a fake.
class ITaskListOps {
public:
    enum class Can { kStart, kStop, kPause, kResume, kHashCheck, kAnnounce, kProperties };

    virtual ~ITaskListOps() = default;
    // The core object exists (the error word does).
    virtual bool Exists() = 0;
    virtual int32_t GetCount() = 0;
    virtual int32_t GetCurrentCategory() = 0;
    virtual bool GetInfo(int32_t index, TaskSnapshot& snapshot) = 0;
    // The shown list's ids, in row order (valid until the next call).
    virtual const std::vector<tasks::TaskId>& ShownIds() = 0;
    // Whether the task's row was marked or its figures may have moved (the
    // mark is taken).
    virtual CShownTasks::RowCheck CheckRow(const tasks::TaskId& id) = 0;
    // The task's snapshot and which parts changed since this list's previous
    // read of it; false for a task the engine does not know.
    virtual bool Read(const tasks::TaskId& id, tasks::TaskUpdate& update) = 0;
    virtual bool Start(int32_t index, bool startNow) = 0;
    virtual bool Stop(int32_t index) = 0;
    virtual bool Pause(int32_t index) = 0;
    virtual bool Announce(int32_t index) = 0;
    virtual bool HashCheck(int32_t index) = 0;
    virtual bool Delete(int32_t index, bool withFiles) = 0;
    virtual bool SetPriority(int32_t index, int32_t priority) = 0;
    virtual bool SetCatalog(int32_t index, const std::string& catalog) = 0;
    virtual bool Allows(Can what, int32_t index) = 0;
    virtual bool SwapTasks(int32_t row1, int32_t row2) = 0;
    // To the path of the downloads-file setting.
    virtual void WriteDownloadList() = 0;
    // A copy of the task's .torrent at the path.
    virtual bool SaveTorrentAs(int32_t index, const std::string& path) = 0;
};

// The engine's task-list operations.
class CEngineTaskListOps : public ITaskListOps {
public:
    bool Exists() override;
    int32_t GetCount() override;
    int32_t GetCurrentCategory() override;
    bool GetInfo(int32_t index, TaskSnapshot& snapshot) override;
    const std::vector<tasks::TaskId>& ShownIds() override;
    CShownTasks::RowCheck CheckRow(const tasks::TaskId& id) override;
    bool Read(const tasks::TaskId& id, tasks::TaskUpdate& update) override;
    bool Start(int32_t index, bool startNow) override;
    bool Stop(int32_t index) override;
    bool Pause(int32_t index) override;
    bool Announce(int32_t index) override;
    bool HashCheck(int32_t index) override;
    bool Delete(int32_t index, bool withFiles) override;
    bool SetPriority(int32_t index, int32_t priority) override;
    bool SetCatalog(int32_t index, const std::string& catalog) override;
    bool Allows(Can what, int32_t index) override;
    bool SwapTasks(int32_t row1, int32_t row2) override;
    void WriteDownloadList() override;
    bool SaveTorrentAs(int32_t index, const std::string& path) override;

private:
    // The row operations' error word: 6 once a row held no task.
    int32_t m_error = 0;
    // What the list has seen of each shown task, and the ids it keeps.
    tasks::CTaskReader m_reader;
    std::vector<tasks::TaskId> m_readerIds;
};

// What the list asks of the frame and the main navigator.
class ITaskListHost {
public:
    virtual ~ITaskListHost() = default;
    virtual void PostUpdateAllViews() = 0;
    // The frame's OpenAddress (a browser tab or the user's browser).
    virtual void OpenAddress(const std::string& url) = 0;
    // A task's download folder in the desktop's file manager.
    virtual void OpenFolder(const std::string& folder) = 0;
    // OK/Cancel question with Cancel as the default; true for OK.
    virtual bool AskOkCancel(const std::string& text) = 0;
    // Whether the main navigator exists and admits a catalog in the Seed list.
    virtual bool HasNavigator() = 0;
    virtual bool AcceptsCatalog(const std::string& catalog) = 0;
};

struct TaskListRow {
    static constexpr int kColumns = 11;
    int32_t taskIndex = -1;
    tasks::TaskId taskId;
    std::array<std::string, kColumns> cells;
    int32_t icon = 9;           // 0-10 of the state strip
    std::string publisherText;  // "[publisher]", empty without one
    std::string publisherUrl;
    // It shows a rate, or a state that moves on by itself: it is read at
    // every refresh until it shows a resting task, whatever the engine marked.
    bool live = false;
};

// A row the window draws again after a refresh: bit c of `cells` for column
// c, the name column's bit also for the state icon and the publisher link.
struct TaskListRedraw {
    static constexpr uint32_t kAllCells = (1u << TaskListRow::kColumns) - 1;
    int32_t taskIndex = -1;
    uint32_t cells = 0;
    bool operator==(const TaskListRedraw&) const = default;
};

// The cells whose texts differ between two fillings of a row.
uint32_t ChangedCells(const TaskListRow& before, const TaskListRow& after);

// The state icons of the row strip.
enum TaskListIcon : int32_t {
    kIconConnectTracker = 0,
    kIconConnectPeer = 1,
    kIconDownload = 2,
    kIconSeed = 3,
    kIconPause = 4,
    kIconStoppedComplete = 5,
    kIconStopped = 6,
    kIconHashCheck = 7,
    kIconQueued = 8,
    kIconError = 9,
    kIconRoomActive = 10,
};

// The per-mille progress a % cell shows (FormatPermille's text), for the bar
// drawn behind it; -1 for a cell that shows none (a chat room).
int32_t ProgressCellPermille(const std::string& cell);

// The cells of a row from its snapshot (a pure function, for the table tests).
void FillTaskListRow(const TaskSnapshot& snapshot, TaskListRow& row);
std::string TaskStatusText(const TaskSnapshot& snapshot, int32_t& icon);
std::string TaskPriorityText(int32_t priority);
std::string UploadLimitMark(const TaskSnapshot& snapshot);
// The file name proposed by Save As: the show name with "/" and control
// characters dropped (they cannot stand in a file name), plus ".torrent",
// in `folder` when that is not empty and exists.
std::string ProposeTorrentFileName(const std::string& showName, const std::string& folder);

class CTaskListPresenter {
public:
    // Command ids.
    enum Command : int32_t {
        kStart = 32775,
        kStop = 32776,
        kPause = 32777,
        kResume = 32778,
        kHashCheck = 32779,
        kDelete = 32780,
        kProperty = 32781,
        kAnnounce = 32782,
        kOpenDir = 32783,
        kDeleteInclFiles = 32785,
        kMoveUp = 32787,
        kMoveDown = 32788,
        kSaveAs = 32798,
        kSubmit = 33317,
        kPriority0 = 32900,
        kPriority9 = 32909,
    };
    // Keys the list reacts to.
    enum class Key { kEnter, kEscape, kUp, kDown, kDelete, kA, kMenu, kOther };
    // What a key asks for besides commands.
    enum KeyAction : int32_t { kNoAction = 0, kEndDrag = -1, kSelectAll = -2, kContextMenu = -3 };
    static constexpr int kSortableColumns = 15;

    CTaskListPresenter(ITaskListOps& ops, ITaskListHost& host);

    // The refresh: reads the shown tasks whose rows are marked or whose
    // figures may have moved, writes the rows whose snapshots changed in a
    // part the row shows (and the marked ones), and drops rows of tasks that
    // are gone or filtered out. Returns the rows and cells to draw again, a
    // new row or a row that now shows another task with every cell.
    std::vector<TaskListRedraw> RefreshCells();
    // The task indices of RefreshCells's rows.
    std::vector<int32_t> Refresh();
    // The rows a command rewrote (a move, a delete, a sort) and the window
    // has not drawn yet; taken once.
    std::vector<TaskListRedraw> TakeCommandRedraws() { return std::exchange(m_commandRedraws, {}); }

    const std::vector<TaskListRow>& GetRows() const { return m_rows; }
    // The row showing a task index; -1 when none.
    int32_t FindRow(int32_t taskIndex) const;

    // Selection, as row positions in display order.
    void SetSelectedRows(const std::vector<int32_t>& rows);
    const std::vector<int32_t>& GetSelectedRows() const { return m_selectedRows; }
    // The selected rows' task indices, in row order.
    std::vector<int32_t> GetSelectedTasks() const;

    // Header click on column c: 0 → ascending → descending → task order.
    void OnHeaderClick(int32_t column);

    // Whether a command is enabled; nullopt: leave the control as it is.
    std::optional<bool> IsEnabled(int32_t command);
    // The popup's priority items are check items; the priority that every
    // selected task has is marked.
    void MarkCheckedItems(XmlMenuItemMap& items);
    // Runs a task command on the selection; false when it is none of this
    // list's or found nothing to do. Delete asks its question first.
    bool OnCommand(int32_t command);
    void OnDoubleClick();
    // A click on a row's publisher link (hit-tested by the window).
    void OnPublisherClick(int32_t row);
    // The command id (or KeyAction) a key asks for; 0 for none.
    static int32_t KeyCommand(Key key, bool ctrl, bool alt);

    // Save As: the proposed path for the first selected task, empty without
    // one. `lastFolder` is the LastTorrentDirectory setting.
    std::string ProposeSaveAsPath(const std::string& lastFolder);
    bool SaveTorrentAs(int32_t task, const std::string& path) {
        return m_ops.SaveTorrentAs(task, path);
    }
    // The first selected task's index when it is valid, else -1.
    int32_t GetFirstSelectedTask();

    // Dropping the selected tasks on a catalog (empty for the Seed item).
    void OnDropOnCatalog(const std::string& catalog);
    // OpenDir: the first selected task's download folder; empty without one.
    std::string GetOpenDirFolder();

    static constexpr const char* kColumnsPath = "//Varnowen[0]/TorrentList[0]";
    static constexpr const char* kPopupPath = "//Varnowen[0]/TorrentListPopUp[0]/*";

private:
    std::vector<TaskListRedraw> Refill(bool all);
    void EraseRow(int32_t row);
    bool AnyAllows(ITaskListOps::Can what);
    template <typename Operation>
    void ForEachSelected(Operation operation, bool refreshAfterEach);
    void Delete(bool withFiles);
    void AfterMove(bool moved);
    void KeepCommandRedraws(std::vector<TaskListRedraw> redraws);
    void MoveUp();
    void MoveDown();
    void Sort();
    void SelectionChanged();
    void SelectRow(int32_t row, bool selected);

    ITaskListOps& m_ops;
    ITaskListHost& m_host;
    std::vector<TaskListRow> m_rows;
    std::vector<int32_t> m_selectedRows;
    std::vector<TaskListRedraw> m_commandRedraws;
    std::array<int32_t, kSortableColumns> m_sortState{};
    int32_t m_sortColumn = 0;
};

// The tree items highlighted while tasks are dragged over the navigator: at
// most four, the newest last, so a fast drag leaves no item highlighted.
class CDropHighlightHistory {
public:
    using Item = uintptr_t;
    static constexpr size_t kMaxItems = 4;

    // The target gets the highlight; returns the items that lose it.
    std::vector<Item> Highlight(Item target);
    // The end of the drag: every item loses the highlight.
    std::vector<Item> Clear();
    const std::deque<Item>& GetItems() const { return m_items; }

private:
    std::deque<Item> m_items;
};
