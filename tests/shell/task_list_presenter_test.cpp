/*
 * Runs the task list presenter against an in-memory task list and a recording window. A test edits
 * the fake tasks, refreshes so that rows are filled from snapshots, then selects rows and sends
 * commands, which arrive as calls on the fakes. Row numbers and task indexes are separate things:
 * sorting reorders the rows alone, while a move swaps the tasks themselves. A snapshot edited by
 * hand needs its dirty flag set for the row to be read again, unless the row still shows a rate or
 * a running state. The selection also reaches the tests through the global g_uiSelection.
 */
#include "shell/task_list_presenter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <tuple>

#include "core/language.h"
#include "core/string_utils.h"
#include "shell/shown_tasks.h"

namespace {

// A task manager's current list: each task a snapshot; stopping a running
// task lets the first queued one start, as the engine's start queue does.
class FakeOps : public ITaskListOps {
public:
    struct Task {
        TaskSnapshot s;
        // Starts true so that the first refresh reads a new task; CheckRow reports it once and
        // clears it.
        bool dirty = true;
        // Stays with the task when its index changes, so a row can be followed across swaps and
        // deletes.
        tasks::TaskId id;
    };
    std::vector<Task> tasks;
    // Logged commands in call order, as verb and task name; tests compare the whole list and clear
    // it between steps.
    std::vector<std::string> calls;
    int32_t category = 0;
    // False plays a missing core object. The other methods still answer from tasks then.
    bool exists = true;
    std::map<tasks::TaskId, TaskSnapshot> read;  // what the list last read
    // Only grows within one FakeOps, so a task added after a delete can't inherit the id, and with
    // it the last read, of the one that went.
    int nextId = 0;

    void Add(const std::string& name, int32_t status = 0) {
        Task t;
        t.id = "id" + std::to_string(nextId++);
        t.s.ShowName = name;
        t.s.DisplayStatus = status;
        tasks.push_back(t);
    }
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const Task& t : tasks) names.push_back(t.s.ShowName);
        return names;
    }
    bool Valid(int32_t i) const { return i >= 0 && i < int32_t(tasks.size()); }
    // Looks the name up by index, so callers check the index first and log before they erase the
    // task.
    void Log(const std::string& what, int32_t i) {
        calls.push_back(what + " " + tasks[size_t(i)].s.ShowName);
    }

    bool Exists() override { return exists; }
    int32_t GetCount() override { return int32_t(tasks.size()); }
    int32_t GetCurrentCategory() override { return category; }
    // Copies the snapshot but leaves the mark and the last read alone, unlike CheckRow and Read.
    bool GetInfo(int32_t i, TaskSnapshot& s) override {
        if (!Valid(i)) return false;
        s = tasks[size_t(i)].s;
        return true;
    }
    // Backs the reference that ShownIds returns; the next call rebuilds it in place.
    std::vector<tasks::TaskId> ids;
    const std::vector<tasks::TaskId>& ShownIds() override {
        ids.clear();
        for (const Task& t : tasks) ids.push_back(t.id);
        return ids;
    }
    // The pointer goes into the vector, so it is good only until a task is added or removed. An
    // unknown id gives null.
    Task* Find(const tasks::TaskId& id) {
        for (Task& t : tasks) {
            if (t.id == id) return &t;
        }
        return nullptr;
    }
    CShownTasks::RowCheck CheckRow(const tasks::TaskId& id) override {
        Task* t = Find(id);
        // Asking uses the mark up: the exchange yields true once, then kSame until something sets
        // dirty again. For an unknown id the null test comes first and the answer is kSame.
        return t && std::exchange(t->dirty, false) ? CShownTasks::RowCheck::kMarked
                                                   : CShownTasks::RowCheck::kSame;
    }
    bool Read(const tasks::TaskId& id, tasks::TaskUpdate& update) override {
        Task* t = Find(id);
        if (!t) return false;
        auto last = read.find(id);
        update.id = id;
        update.snapshot = t->s;
        // The first read of an id has nothing to compare with and reports everything as changed.
        // Later reads report what moved since the previous Read, whether or not the task was
        // marked.
        update.changed = last == read.end() ? uint32_t(tasks::kChangedAll)
                                            : tasks::ChangesBetween(last->second, t->s);
        // Must follow the comparison: last points into this map, so storing first would compare
        // the new snapshot with itself and find no change.
        read[id] = t->s;
        return true;
    }
    bool Start(int32_t i, bool now) override {
        if (!Valid(i)) return false;
        Log(now ? "start-now" : "start", i);
        TaskSnapshot& s = tasks[size_t(i)].s;
        // A queued task (6) stays queued on a plain start and runs (3) only with now; a task in
        // another state runs either way.
        if (s.DisplayStatus != 6 || now) s.DisplayStatus = 3;
        tasks[size_t(i)].dirty = true;
        return true;
    }
    bool Stop(int32_t i) override {
        if (!Valid(i)) return false;
        Log("stop", i);
        TaskSnapshot& s = tasks[size_t(i)].s;
        // Taken before the status is overwritten, since only a running task frees a slot.
        const bool wasRunning = s.DisplayStatus == 3;
        s.DisplayStatus = 0;
        if (wasRunning) {
            // The first queued task in list order takes the freed slot, and the break keeps it to
            // one. This makes the order of stops matter: stopping a running task before a selected
            // queued one would start the queued one in between.
            for (Task& t : tasks) {
                if (t.s.DisplayStatus == 6) {
                    t.s.DisplayStatus = 3;
                    break;
                }
            }
        }
        return true;
    }
    // These three refuse and log nothing, so sending them leaves no trace in calls.
    bool Pause(int32_t) override { return false; }
    bool Announce(int32_t) override { return false; }
    bool HashCheck(int32_t) override { return false; }
    bool Delete(int32_t i, bool withFiles) override {
        if (!Valid(i)) return false;
        Log(withFiles ? "delete-files" : "delete", i);
        // The tasks behind move down one index, so a caller deleting several by index has to go
        // from the highest to the lowest.
        tasks.erase(tasks.begin() + i);
        return true;
    }
    bool SetPriority(int32_t i, int32_t p) override {
        if (!Valid(i)) return false;
        // Not logged, so after a priority command calls holds just the write of the list.
        tasks[size_t(i)].s.Priority = p;
        return true;
    }
    bool SetCatalog(int32_t i, const std::string& c) override {
        if (!Valid(i)) return false;
        // Records the catalog in the log alone; the snapshot keeps its old one.
        Log("catalog " + c, i);
        return true;
    }
    bool Allows(Can what, int32_t i) override {
        if (!Valid(i)) return false;
        // Only a start depends on the state: a running task can't be started. Other actions are
        // allowed for a valid index.
        return what == Can::kStart ? tasks[size_t(i)].s.DisplayStatus != 3 : true;
    }
    bool SwapTasks(int32_t a, int32_t b) override {
        if (!Valid(a) || !Valid(b)) return false;
        // Whole entries are swapped, so id, snapshot and mark travel together and only the index
        // changes.
        std::swap(tasks[size_t(a)], tasks[size_t(b)]);
        // Marks the tasks that stayed in place too, not just the swapped pair.
        for (Task& t : tasks) t.dirty = true;
        return true;
    }
    void WriteDownloadList() override { calls.push_back("write-list"); }
    bool SaveTorrentAs(int32_t index, const std::string& path) override {
        calls.push_back("save-as " + std::to_string(index) + " " + path);
        return true;
    }
};

// Plays the window: counts the requests to update the views, records what was opened and gives the
// answers a test has set.
class FakeHost : public ITaskListHost {
public:
    int posts = 0;
    // The reply to the confirmation question; false is Cancel.
    bool answer = true;
    std::vector<std::string> opened;
    std::string acceptedCatalog;
    bool navigator = true;

    void PostUpdateAllViews() override { ++posts; }
    void OpenAddress(const std::string& url) override { opened.push_back(url); }
    // The prefix tells folders from addresses, as both go into one list.
    void OpenFolder(const std::string& folder) override { opened.push_back("folder " + folder); }
    bool AskOkCancel(const std::string&) override { return answer; }
    bool HasNavigator() override { return navigator; }
    bool AcceptsCatalog(const std::string& c) override { return c == acceptedCatalog; }
};

class TaskListPresenterTest : public ::testing::Test {
protected:
    // The language tables and the selection pointer are global. The tables are reset so that texts
    // changed elsewhere don't leak in, and the pointer is set before a test makes its first call
    // on the list.
    void SetUp() override {
        ResetLanguageTablesForTest();
        g_uiSelection = &selection;
    }
    // The selection dies with the fixture, so the global must not keep pointing at it.
    void TearDown() override { g_uiSelection = nullptr; }

    // Column 0 is the task's name. The order is that of the rows, which differs from ops.Names()
    // once the list is sorted or filtered.
    std::vector<std::string> RowNames() const {
        std::vector<std::string> names;
        for (const TaskListRow& r : list.GetRows()) names.push_back(r.cells[0]);
        return names;
    }

    UiSelection selection;
    FakeOps ops;
    FakeHost host;
    // Built from ops and host, so it has to be declared after them; it is then also destroyed
    // before them.
    CTaskListPresenter list{ops, host};
};

// A downloading task as the base for the cell cases. Equal sizes give a single size text, and
// without the peer manager the peers cell would stay empty.
TaskSnapshot Running() {
    TaskSnapshot s;
    s.DisplayStatus = 3;
    s.HasPeerManager = true;
    s.TotalSize = 1000;
    s.SelectedSize = 1000;
    return s;
}

}  // namespace

TEST_F(TaskListPresenterTest, CellsFollowTheSnapshot) {
    ResetLanguageTablesForTest();
    struct Case {
        const char* what;
        // A plain function pointer, so the lambdas can't capture: an edit has no access to locals
        // such as stop.
        void (*edit)(TaskSnapshot&);
        // Cell index: 1 size, 2 progress, 3 download rate, 4 upload rate, 5 time left, 6 peers, 7
        // ratio, 8 availability, 9 status, 10 priority.
        int column;
        std::string expected;
    };
    // Looked up rather than spelled out, so the cases don't depend on the wording of the language
    // table.
    const std::string stop = LanguageText(TextKey::TorrentStatus_Stop);
    const std::string download = LanguageText(TextKey::TorrentStatus_Download);
    const Case cases[] = {
        {"seeds/peers[all]",
         [](TaskSnapshot& s) {
             // Connected seeds and peers come first, the maxima in brackets: 2 and 10, then 5 and
             // 50. A chat room leaves the seeds out, as its 3[9] below shows.
             s.ConnectedSeeds = 2;
             s.ConnectedPeers = 10;
             s.MaxConnectedSeeds = 5;
             s.MaxConnectedPeers = 50;
         },
         6, "2/10[5/50]"},
        {"ratio 153", [](TaskSnapshot& s) { s.ShareRatio = 153; }, 7, "1.5"},
        {"ratio 7", [](TaskSnapshot& s) { s.ShareRatio = 7; }, 7, "0.0"},
        {"one size", [](TaskSnapshot&) {}, 1, FormatByteSize(1000)},
        {"selected and total", [](TaskSnapshot& s) { s.SelectedSize = 400; }, 1,
         FormatByteSize(400) + "(" + FormatByteSize(1000) + ")"},
        {"storage error", [](TaskSnapshot& s) { s.StorageError.code = StorageFault::kDiskFull; }, 9,
         download + "[" + LanguageText(TextKey::FileInfo_DiskFull) + "]"},
        {"room size", [](TaskSnapshot& s) { s.IsChatRoom = true; }, 1, ""},
        {"room progress", [](TaskSnapshot& s) { s.IsChatRoom = true; }, 2, ""},
        {"room ratio",
         [](TaskSnapshot& s) {
             s.IsChatRoom = true;
             // The ratio is in hundredths, cut to one decimal: 153 gives 1.5 and 7 gives 0.0. Here
             // 250 would give 2.5, so the empty cell comes from the room flag.
             s.ShareRatio = 250;
         },
         7, ""},
        {"room health",
         [](TaskSnapshot& s) {
             s.IsChatRoom = true;
             // Without the room flag this would read 80%.
             s.Availability = 80;
         },
         8, ""},
        {"room peers",
         [](TaskSnapshot& s) {
             s.IsChatRoom = true;
             s.ConnectedPeers = 3;
             s.MaxConnectedPeers = 9;
         },
         6, "3[9]"},
        {"no peer manager",
         [](TaskSnapshot& s) {
             s.HasPeerManager = false;
             // A count is set on purpose, to show that the missing peer manager alone empties the
             // cell.
             s.ConnectedPeers = 4;
         },
         6, ""},
        {"health", [](TaskSnapshot& s) { s.Availability = 87; }, 8, "87%"},
        {"rates", [](TaskSnapshot& s) { s.DownloadRate = 5000; }, 3, "4KB/s"},
        {"no rate", [](TaskSnapshot& s) { s.DownloadRate = 0; }, 3, ""},
        {"both limits",
         [](TaskSnapshot& s) {
             // Rates and limits are cut to whole KB: 2048 gives 2KB/s, 4096 and 10240 give [4-10],
             // and the 5000 above gives 4KB/s. With no rate, a lone limit shows as >4 or <8.
             s.UploadRate = 2048;
             s.UploadRateKept = 4096;
             s.UploadRateMax = 10240;
         },
         4, "2KB/s[4-10]"},
        {"kept only", [](TaskSnapshot& s) { s.UploadRateKept = 4096; }, 4, ">4"},
        {"max only", [](TaskSnapshot& s) { s.UploadRateMax = 8192; }, 4, "<8"},
        {"seed floor is no limit",
         [](TaskSnapshot& s) {
             // Progress is in per mille, so 1000 is complete. This finished task shows no lower
             // limit for its 3072, while the unfinished one above shows its 4096.
             s.Progress = 1000;
             s.UploadRateKept = 3072;
         },
         4, ""},
        {"no manager, no own config",
         [](TaskSnapshot& s) {
             // Without a peer manager the limit is shown only if the task has its own config; the
             // next case differs in that flag alone.
             s.HasPeerManager = false;
             s.UploadRateMax = 8192;
         },
         4, ""},
        {"no manager, own config",
         [](TaskSnapshot& s) {
             s.HasPeerManager = false;
             s.HasOwnConfig = true;
             s.UploadRateMax = 8192;
         },
         4, "<8"},
        {"stopped", [](TaskSnapshot& s) { s.DisplayStatus = 0; }, 9, stop},
        {"unknown status", [](TaskSnapshot& s) { s.DisplayStatus = 12; }, 9, ""},
        {"priority 9", [](TaskSnapshot& s) { s.Priority = 9; }, 10,
         LanguageText(TextKey::TaskPriority_Lowest)},
        {"priority 12", [](TaskSnapshot& s) { s.Priority = 12; }, 10, ""},
        {"time left", [](TaskSnapshot& s) { s.TimeLeft = 3661; }, 5, "01:01:01"},
    };
    for (const Case& c : cases) {
        // A fresh snapshot for each case, so one edit can't leak into the next.
        TaskSnapshot s = Running();
        c.edit(s);
        TaskListRow row;
        FillTaskListRow(s, row);
        EXPECT_EQ(row.cells[size_t(c.column)], c.expected) << c.what;
    }
}

// The bar behind the % cell shows the very progress the text shows.
TEST(TaskListProgressBar, EveryProgressTextGivesItsPerMille) {
    // ProgressCellPermille parses the text back, so a format that lost a digit would fail here.
    // The assert stops at the first mismatch instead of reporting up to 1001 of them.
    for (int32_t permille = 0; permille <= 1000; ++permille)
        ASSERT_EQ(ProgressCellPermille(FormatPermille(permille)), permille) << permille;
    // -1 means the text is no progress. "12" lacks the percent sign, "5.%" has no digit after the
    // point, "5.55%" has one too many, and 101% and -5% are out of range.
    for (const char* none : {"", "%", "abc", "12", "1.2.3%", "101%", "-5%", "5.%", "5.55%"})
        EXPECT_EQ(ProgressCellPermille(none), -1) << none;
}

// The icon isn't a plain function of the status. A finished stopped task has its own icon unless
// it is a room, a storage error wins over a running state, and an unknown status such as 42 counts
// as an error.
TEST_F(TaskListPresenterTest, StateIcons) {
    struct Case {
        int status;
        bool room;
        int progress;
        StorageFault storageError;
        int icon;
    } cases[] = {
        {0, false, 1000, StorageFault::kNone, kIconStoppedComplete},
        {0, true, 1000, StorageFault::kNone, kIconStopped},
        {0, false, 500, StorageFault::kNone, kIconStopped},
        {3, true, 0, StorageFault::kNone, kIconRoomActive},
        {4, false, 0, StorageFault::kNone, kIconSeed},
        {6, false, 0, StorageFault::kNone, kIconQueued},
        {3, false, 0, StorageFault::kHardIo, kIconError},
        {42, false, 0, StorageFault::kNone, kIconError},
    };
    for (const Case& c : cases) {
        TaskSnapshot s;
        s.DisplayStatus = c.status;
        s.IsChatRoom = c.room;
        s.Progress = c.progress;
        s.StorageError.code = c.storageError;
        // Filled through the out parameter; the text that is returned isn't checked here.
        int32_t icon = -1;
        TaskStatusText(s, icon);
        EXPECT_EQ(icon, c.icon) << c.status << " " << c.room;
    }
}

TEST_F(TaskListPresenterTest, RefreshWritesMarkedRowsAndDropsGoneTasks) {
    ops.Add("a");
    ops.Add("b");
    ops.Add("c");
    EXPECT_EQ(list.Refresh(), (std::vector<int32_t>{0, 1, 2}));
    EXPECT_TRUE(list.Refresh().empty());  // nothing marked, nothing written
    // The last task goes and nothing is marked: its row must still be dropped.
    ops.tasks.pop_back();
    list.Refresh();
    EXPECT_EQ(RowNames(), (std::vector<std::string>{"a", "b"}));

    ops.exists = false;  // no core object: rows stay
    // Emptied while exists is false, so the two rows that remain show that Refresh did not take
    // the empty list at its word.
    ops.tasks.clear();
    list.Refresh();
    EXPECT_EQ(list.GetRows().size(), 2u);
}

TEST_F(TaskListPresenterTest, SeedListShowsOnlyTheNavigatorsCatalog) {
    // In this category a task gets a row only if the host accepts its catalog.
    ops.category = 2;
    ops.Add("movie");
    ops.tasks.back().s.Catalog = "Movie";
    ops.Add("game");
    ops.tasks.back().s.Catalog = "Game";
    host.acceptedCatalog = "Movie";
    list.Refresh();
    EXPECT_EQ(RowNames(), (std::vector<std::string>{"movie"}));
    host.acceptedCatalog = "Game";
    // The host's choice changed, not the tasks, so nothing has marked them; the test does it
    // before the refresh.
    for (auto& t : ops.tasks) t.dirty = true;
    list.Refresh();
    EXPECT_EQ(RowNames(), (std::vector<std::string>{"game"}));
}

// The first click sorts upwards ignoring case, so C comes after b; the second reverses that and
// the third returns to task order. Moves swap tasks, which a sorted list would not show as a step
// up or down, so they are off while a sort is active.
TEST_F(TaskListPresenterTest, ThreeHeaderClicksSortUpDownThenTaskOrder) {
    for (const char* name : {"b", "C", "a"}) ops.Add(name);
    list.Refresh();
    EXPECT_EQ(list.IsEnabled(CTaskListPresenter::kMoveUp), true);
    list.OnHeaderClick(0);
    EXPECT_EQ(RowNames(), (std::vector<std::string>{"a", "b", "C"}));
    EXPECT_EQ(list.IsEnabled(CTaskListPresenter::kMoveUp), false);
    EXPECT_EQ(list.IsEnabled(CTaskListPresenter::kMoveDown), false);
    list.OnHeaderClick(0);
    EXPECT_EQ(RowNames(), (std::vector<std::string>{"C", "b", "a"}));
    EXPECT_EQ(list.IsEnabled(CTaskListPresenter::kMoveUp), false);
    list.OnHeaderClick(0);
    EXPECT_EQ(RowNames(), (std::vector<std::string>{"b", "C", "a"}));
    EXPECT_EQ(list.IsEnabled(CTaskListPresenter::kMoveUp), true);

    list.SetSelectedRows({1});  // "C" stays selected while it moves
    // The fourth click begins the cycle again: C, still task 1, goes from row 1 to row 2.
    list.OnHeaderClick(0);
    EXPECT_EQ(list.GetSelectedTasks(), (std::vector<int32_t>{1}));
    EXPECT_EQ(list.GetSelectedRows(), (std::vector<int32_t>{2}));
    // A sorted list refuses the command itself, not just its menu item.
    EXPECT_FALSE(list.OnCommand(CTaskListPresenter::kMoveUp));
}

TEST_F(TaskListPresenterTest, MoveUpKeepsTheTopBlock) {
    for (const char* name : {"a", "b", "c", "d", "e"}) ops.Add(name);
    list.Refresh();
    // Rows 0 and 1 already fill the top and stay. Row 3, d, swaps with c, and the selection
    // follows the tasks to 0, 1, 2.
    list.SetSelectedRows({0, 1, 3});
    EXPECT_TRUE(list.OnCommand(CTaskListPresenter::kMoveUp));
    EXPECT_EQ(ops.Names(), (std::vector<std::string>{"a", "b", "d", "c", "e"}));
    EXPECT_EQ(RowNames(), ops.Names());
    EXPECT_EQ(list.GetSelectedRows(), (std::vector<int32_t>{0, 1, 2}));

    list.SetSelectedRows({3, 4});
    list.OnCommand(CTaskListPresenter::kMoveDown);  // the bottom block stays
    EXPECT_EQ(ops.Names(), (std::vector<std::string>{"a", "b", "d", "c", "e"}));
    // Task b goes down one place, past d, and stays selected at row 2.
    list.SetSelectedRows({1});
    list.OnCommand(CTaskListPresenter::kMoveDown);
    EXPECT_EQ(ops.Names(), (std::vector<std::string>{"a", "d", "b", "c", "e"}));
    EXPECT_EQ(list.GetSelectedRows(), (std::vector<int32_t>{2}));
}

// After a move every row that now shows another task is given to the window
// to draw whole, with that task's own figures, and the order is kept at once.
TEST_F(TaskListPresenterTest, AMoveRedrawsEveryRowThatShowsAnotherTaskAndKeepsTheOrder) {
    for (const char* name : {"a", "b", "c"}) ops.Add(name);
    for (size_t i = 0; i < ops.tasks.size(); ++i) {
        // Different figures for each task (100, 200 and 300 per mille), so a row left with its
        // neighbour's values can't pass.
        ops.tasks[i].s.Progress = int32_t(100 * (i + 1));
        ops.tasks[i].s.DownloadRate = int32_t(1000 * (i + 1));
    }
    // Fills the rows before the loop; redraws pending from here are then taken and thrown away, so
    // that the steps see their own.
    list.Refresh();
    (void)list.TakeCommandRedraws();
    // Each step starts from the order the last one left: c goes up (acb), a goes down (cab), then
    // c is at the top already and the order stays.
    for (const auto& [command, selected, order] :
         {std::tuple{CTaskListPresenter::kMoveUp, 2, "acb"},
          std::tuple{CTaskListPresenter::kMoveDown, 0, "cab"},
          std::tuple{CTaskListPresenter::kMoveUp, 0, "cab"}}) {
        SCOPED_TRACE(order);
        ops.calls.clear();
        list.SetSelectedRows({selected});
        const std::vector<std::string> before = RowNames();
        const std::string chosen = before[size_t(selected)];
        // True even for the last step, where the command has nothing to move.
        ASSERT_TRUE(list.OnCommand(command));
        // The panes below the list show the task that moved, at its new index.
        ASSERT_GE(selection.taskIndex, 0);
        EXPECT_EQ(ops.tasks[size_t(selection.taskIndex)].s.ShowName, chosen);
        std::string names;
        for (const std::string& n : RowNames()) names += n;
        EXPECT_EQ(names, order);
        // Tells the real moves from the last step, which must not write the list again.
        const bool moved = RowNames() != before;
        EXPECT_EQ(std::count(ops.calls.begin(), ops.calls.end(), "write-list"), moved ? 1 : 0);
        std::set<int32_t> redrawn;
        for (const TaskListRedraw& r : list.TakeCommandRedraws()) {
            // Partial redraws don't count: they could leave cells of the former task in the
            // window.
            if (r.cells == TaskListRedraw::kAllCells) redrawn.insert(r.taskIndex);
        }
        for (int32_t row = 0; row < int32_t(before.size()); ++row) {
            // Checks one direction only: a changed row must be redrawn, but redrawing an unchanged
            // one is allowed. Redraws name the task index, hence the lookup through the row.
            if (before[size_t(row)] != RowNames()[size_t(row)]) {
                EXPECT_TRUE(redrawn.count(list.GetRows()[size_t(row)].taskIndex)) << row;
            }
        }
        // Each row's figures are its own task's.
        for (const TaskListRow& r : list.GetRows()) {
            // The task is found through the row's own index, so an outdated taskIndex fails here
            // as well as outdated cells.
            const TaskSnapshot& s = ops.tasks[size_t(r.taskIndex)].s;
            EXPECT_EQ(r.cells[0], s.ShowName);
            EXPECT_EQ(r.cells[2], FormatPermille(s.Progress)) << s.ShowName;
        }
    }
}

// A stop ends after it was told (its peers close, its last announce goes):
// a row that shows a rate or a running state is read until it rests, even
// when nothing marks it.
TEST_F(TaskListPresenterTest, ARowShowingARateOrARunningStateIsReadUntilItRests) {
    ops.Add("moving");
    ops.tasks[0].s = Running();
    // Running() replaced the whole snapshot, the name included.
    ops.tasks[0].s.ShowName = "moving";
    ops.tasks[0].s.DownloadRate = 200 * 1024;
    list.Refresh();
    ASSERT_EQ(list.GetRows()[0].cells[3], "200KB/s");
    for (const int32_t resting : {0, 5}) {  // stopped, paused
        SCOPED_TRACE(resting);
        ops.tasks[0].s.DisplayStatus = 3;  // downloading
        ops.tasks[0].s.DownloadRate = 200 * 1024;
        // The one mark in a round. The changes after this refresh go unmarked and are found only
        // because the row shows a rate or a running state.
        ops.tasks[0].dirty = true;
        list.Refresh();
        // Stopped, then the rate falls to 0 a moment later, both unmarked.
        ops.tasks[0].s.DisplayStatus = resting;
        // Reads the resting state while the rate is still 200KB/s. That rate keeps the row among
        // those read, so the next call finds the 0.
        list.Refresh();
        ops.tasks[0].s.DownloadRate = 0;
        const std::vector<TaskListRedraw> redraws = list.RefreshCells();
        EXPECT_EQ(list.GetRows()[0].cells[3], "");
        int32_t icon = 0;
        EXPECT_EQ(list.GetRows()[0].cells[9], TaskStatusText(ops.tasks[0].s, icon));
        EXPECT_FALSE(redraws.empty());
        // At rest it is read no more.
        EXPECT_TRUE(list.RefreshCells().empty());
    }
}

TEST_F(TaskListPresenterTest, DeleteInASortedListDeletesExactlyTheSelectedTasks) {
    for (const char* name : {"e", "a", "d", "b", "c", "f"}) ops.Add(name);
    list.Refresh();
    list.OnHeaderClick(0);            // a b c d e f
    list.SetSelectedRows({0, 2, 4});  // a, c, e
    host.answer = false;
    // Cancel still counts as handled: the command returns true and deletes nothing.
    EXPECT_TRUE(list.OnCommand(CTaskListPresenter::kDelete));
    EXPECT_EQ(ops.tasks.size(), 6u);

    host.answer = true;
    EXPECT_TRUE(list.OnCommand(CTaskListPresenter::kDelete));
    // Rows 0, 2 and 4 are tasks 1, 4 and 0. They go from the highest index down, c (4), a (1), e
    // (0), so that an erase doesn't shift one still to be deleted. The list is written once, at
    // the end.
    EXPECT_EQ(ops.calls,
              (std::vector<std::string>{"delete c", "delete a", "delete e", "write-list"}));
    EXPECT_EQ(ops.Names(), (std::vector<std::string>{"d", "b", "f"}));
    std::vector<std::string> shown = RowNames();
    // Sorted first because this checks which tasks remain, not how the rows are ordered.
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(shown, (std::vector<std::string>{"b", "d", "f"}));
    EXPECT_EQ(list.GetSelectedRows(), (std::vector<int32_t>{0}));
}

TEST_F(TaskListPresenterTest, StartAndStopRules) {
    ops.Add("queued", 6);
    ops.Add("other", 0);
    list.Refresh();
    list.SetSelectedRows({0});
    // One queued task selected alone jumps the queue: the plain start command becomes start-now.
    list.OnCommand(CTaskListPresenter::kStart);
    EXPECT_EQ(ops.calls, (std::vector<std::string>{"start-now queued"}));
    EXPECT_EQ(ops.tasks[0].s.DisplayStatus, 3);

    ops.calls.clear();
    ops.tasks[0].s.DisplayStatus = 6;
    list.SetSelectedRows({0, 1});
    list.OnCommand(CTaskListPresenter::kStart);
    EXPECT_EQ(ops.calls, (std::vector<std::string>{"start queued", "start other"}));
    EXPECT_EQ(ops.tasks[0].s.DisplayStatus, 6);  // a normal start keeps it queued

    // Running + queued: the queued one stops first, so the freed slot does
    // not start it.
    ops.calls.clear();
    ops.tasks[0].s.DisplayStatus = 3;
    ops.tasks[1].s.DisplayStatus = 6;
    const int postsBefore = host.posts;
    // Both rows are still selected from the start above.
    list.OnCommand(CTaskListPresenter::kStop);
    EXPECT_EQ(ops.calls.front(), "stop other");
    EXPECT_EQ(ops.tasks[0].s.DisplayStatus, 0);
    EXPECT_EQ(ops.tasks[1].s.DisplayStatus, 0);
    EXPECT_GT(host.posts, postsBefore);
}

TEST_F(TaskListPresenterTest, EnablersAndSelection) {
    ops.Add("a", 3);
    ops.Add("b", 0);
    list.Refresh();
    // Nothing is selected yet. False is a plain no, while nullopt is a third answer, given here
    // for kProperty without a selection and for the unknown id 12345. Save as and the priorities
    // are enabled even so.
    EXPECT_EQ(list.IsEnabled(CTaskListPresenter::kStart), false);
    EXPECT_EQ(list.IsEnabled(CTaskListPresenter::kDelete), false);
    EXPECT_EQ(list.IsEnabled(CTaskListPresenter::kProperty), std::nullopt);
    EXPECT_EQ(list.IsEnabled(CTaskListPresenter::kSaveAs), true);
    EXPECT_EQ(list.IsEnabled(CTaskListPresenter::kPriority0 + 5), true);
    EXPECT_EQ(list.IsEnabled(12345), std::nullopt);

    list.SetSelectedRows({1});
    EXPECT_EQ(selection.taskIndex, 1);
    EXPECT_EQ(host.posts, 1);
    // Given out of order: the lowest row counts as the first, so the shared selection changes and
    // a second update is posted.
    list.SetSelectedRows({1, 0});
    EXPECT_EQ(host.posts, 2);  // the first selected row is now task 0
    // Task a is running and can't be started, but b can, and one such task is enough.
    EXPECT_EQ(list.IsEnabled(CTaskListPresenter::kStart), true);
    EXPECT_EQ(list.IsEnabled(CTaskListPresenter::kProperty), true);

    EXPECT_EQ(CTaskListPresenter::KeyCommand(CTaskListPresenter::Key::kDelete, true, false),
              CTaskListPresenter::kDeleteInclFiles);
    EXPECT_EQ(CTaskListPresenter::KeyCommand(CTaskListPresenter::Key::kEnter, false, true),
              CTaskListPresenter::kProperty);
    // 0 means that this combination has no command.
    EXPECT_EQ(CTaskListPresenter::KeyCommand(CTaskListPresenter::Key::kUp, false, false), 0);
}

TEST_F(TaskListPresenterTest, PriorityItemsMarkThePrioritySharedByTheSelection) {
    struct Case {
        std::vector<int32_t> priorities;  // of the selected tasks
        int32_t marked;                   // the item marked, -1 for none
    };
    // A mixed selection such as 0 and 9 marks nothing, and neither does a shared 2, as the menu
    // built below has items for 0, 5 and 9 only.
    const Case cases[] = {
        {{0}, 0}, {{5}, 5}, {{9}, 9}, {{5, 5}, 5}, {{0, 9}, -1}, {{2}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.priorities));
        // Assigned in place because list was built on this very object.
        ops = FakeOps();
        std::vector<int32_t> rows;
        for (int32_t p : c.priorities) {
            ops.Add("t" + std::to_string(rows.size()));
            ops.tasks.back().s.Priority = p;
            // The size is taken before the push, so the rows come out as 0, 1 and so on.
            rows.push_back(int32_t(rows.size()));
        }
        ops.Add("unselected");
        // Differs from the first selected priority, so a mark worked out over all tasks instead of
        // the selected ones would fail.
        ops.tasks.back().s.Priority = c.priorities.front() == 9 ? 0 : 9;
        list.Refresh();
        list.SetSelectedRows(rows);
        XmlMenuItemMap items;
        for (int n : {0, 5, 9})
            items["Priority" + std::to_string(n)] = {"", 0, CTaskListPresenter::kPriority0 + n};
        items["Start"] = {"", 0, CTaskListPresenter::kStart};
        list.MarkCheckedItems(items);
        for (int n : {0, 5, 9}) {
            // The three items are all made checkable; the checked flag goes to the shared priority
            // alone.
            const uint32_t flags = items["Priority" + std::to_string(n)].flags;
            EXPECT_TRUE(flags & kMenuCheckItem) << n;
            EXPECT_EQ((flags & kMenuChecked) != 0, n == c.marked) << n;
        }
        // An item that is no priority keeps its flags.
        EXPECT_EQ(items["Start"].flags, 0u);
    }
}

TEST_F(TaskListPresenterTest, DoubleClickPublisherLinkAndDrop) {
    ops.Add("a", 5);
    ops.tasks[0].s.Publisher = "pub";
    ops.tasks[0].s.PublisherUrl = "http://example.org/";
    ops.Add("b", 3);
    list.Refresh();
    EXPECT_EQ(list.GetRows()[0].publisherText, "[pub]");
    list.OnPublisherClick(0);
    list.OnPublisherClick(1);  // no publisher
    EXPECT_EQ(host.opened, (std::vector<std::string>{"http://example.org/"}));

    list.SetSelectedRows({0});
    list.OnDoubleClick();  // paused: starts
    list.SetSelectedRows({1});
    list.OnDoubleClick();  // running: stops
    EXPECT_EQ(ops.calls, (std::vector<std::string>{"start a", "stop b"}));

    ops.calls.clear();
    list.SetSelectedRows({0, 1});
    list.OnDropOnCatalog("Movie");
    // The selected tasks are handled from the last to the first, followed by a single write.
    EXPECT_EQ(ops.calls,
              (std::vector<std::string>{"catalog Movie b", "catalog Movie a", "write-list"}));

    // A chosen priority is written to the list at once, as a move is.
    ops.calls.clear();
    // The priority is the command's offset from kPriority0, here 2.
    EXPECT_TRUE(list.OnCommand(CTaskListPresenter::kPriority0 + 2));
    EXPECT_EQ(ops.tasks[0].s.Priority, 2);
    EXPECT_EQ(ops.tasks[1].s.Priority, 2);
    EXPECT_EQ(ops.calls, (std::vector<std::string>{"write-list"}));
}

TEST_F(TaskListPresenterTest, SaveAsProposalDropsSlashesAndControlCharacters) {
    // The slash, the control character and the tab are dropped, not replaced.
    EXPECT_EQ(ProposeTorrentFileName("a/b\x01\tc", ""), "abc.torrent");
    EXPECT_EQ(ProposeTorrentFileName("../x", ""), "..x.torrent");
    const std::string dir = ::testing::TempDir();
    // The temporary folder may or may not end in a slash; exactly one must stand before the name.
    EXPECT_EQ(ProposeTorrentFileName("n", dir),
              (dir.back() == '/' ? dir : dir + "/") + "n.torrent");
    // A folder that doesn't exist is left out and the bare name is proposed.
    EXPECT_EQ(ProposeTorrentFileName("n", "/no/such/folder"), "n.torrent");

    ops.Add("x/y");
    list.Refresh();
    EXPECT_EQ(list.ProposeSaveAsPath(""), "");  // nothing selected
    list.SetSelectedRows({0});
    EXPECT_EQ(list.ProposeSaveAsPath(""), "xy.torrent");
}

TEST_F(TaskListPresenterTest, OpenDirFolderOfTheFirstSelectedTask) {
    ops.Add("a");
    ops.tasks[0].s.DownloadFolder = "/data/a";
    list.Refresh();
    EXPECT_EQ(list.GetOpenDirFolder(), "");
    // The command is the list's: with nothing selected it opens nothing.
    EXPECT_EQ(list.IsEnabled(CTaskListPresenter::kOpenDir), std::optional<bool>(false));
    // Handled, though there is no folder to open.
    EXPECT_TRUE(list.OnCommand(CTaskListPresenter::kOpenDir));
    EXPECT_TRUE(host.opened.empty());
    list.SetSelectedRows({0});
    EXPECT_EQ(list.GetOpenDirFolder(), "/data/a");
    EXPECT_TRUE(list.OnCommand(CTaskListPresenter::kOpenDir));
    EXPECT_EQ(host.opened, std::vector<std::string>{"folder /data/a"});
}

TEST(DropHighlightHistory, KeepsFourAndUnhighlightsTheOthers) {
    CDropHighlightHistory h;
    EXPECT_TRUE(h.Highlight(1).empty());
    EXPECT_TRUE(h.Highlight(1).empty());  // the same target: no second entry
    // Returns the other targets still remembered, whose highlight has to be taken off.
    EXPECT_EQ(h.Highlight(2), (std::vector<uintptr_t>{1}));
    h.Highlight(3);
    h.Highlight(4);
    // The fifth target pushes 1 out of the history, yet 1 is still returned, so its highlight goes
    // too. Four remain, oldest first.
    EXPECT_EQ(h.Highlight(5), (std::vector<uintptr_t>{1, 2, 3, 4}));
    EXPECT_EQ(h.GetItems(), (std::deque<uintptr_t>{2, 3, 4, 5}));
    // Clear returns the current target as well, since none is to stay highlighted.
    EXPECT_EQ(h.Clear(), (std::vector<uintptr_t>{2, 3, 4, 5}));
    EXPECT_TRUE(h.GetItems().empty());
}
