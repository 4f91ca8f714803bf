/*
 * Runs CSheetLaunchers against fake tasks, windows and an engine, and checks what reaches them on
 * OK, on Cancel, for a refused row and when the engine goes while a sheet is open. A test puts a
 * lambda into CFakeWindows; the launcher asks for a window, and its RunModal passes the model to
 * that lambda, whose result plays OK (true) or Cancel (false). The lambda may edit the model or
 * clear engine.alive. Afterwards the test compares the call logs of engine and tasks. One
 * COpenDialogSet is shared, to see that windows are registered during their loop.
 */
#include "dialogs/sheet_launchers_model.h"

#include <gtest/gtest.h>

#include <functional>

#include "tests/dialogs/sheet_fakes.h"
#include "tests/support/test_settings.h"

namespace {

using dialogstest::CFakeSheetSystem;
using dialogstest::CFakeSheetTask;

// Knows two folders and reports that no file exists, so an output path never collides with an
// earlier file.
class CNullMakerSystem : public IMakerSheetSystem {
public:
    bool IsFolder(const std::string& path) override { return path == "/src" || path == "/out"; }
    bool Exists(const std::string&) override { return false; }
    bool AskReplace(const std::string&) override { return false; }
    void ShowRefusal(const std::string& text) override { refusals.push_back(text); }
    std::vector<std::string> refusals;
};

// Takes exactly one source, the file "/src/a.iso", and no folder. The setters drop their values
// and the getters return empty text, so the tests see the maker's outcome through the engine's log
// instead.
class CFakeMakerTarget : public IMakerTarget {
public:
    bool AddFile(const std::string& path) override { return path == "/src/a.iso"; }
    bool AddFolder(const std::string&) override { return false; }
    void SetChatRoom(const std::string&) override {}
    void SetPieceSize(int32_t) override {}
    void SetTorrentFile(const std::string&) override {}
    void SetTrackerText(const std::string&) override {}
    std::string GetTrackerText() const override { return {}; }
    void SetOverwrite(bool) override {}
    std::string GetLastError() const override { return "refused"; }
    std::string GetComment() const override { return {}; }
    void SetComment(const std::string&) override {}
    std::string GetPublisher() const override { return {}; }
    void SetPublisher(const std::string&) override {}
    std::string GetPublisherUrl() const override { return {}; }
    void SetPublisherUrl(const std::string&) override {}
};

// The engine: a list of tasks, and what was asked of it.
class CFakeEngine : public ISheetEngine {
public:
    // Cleared from inside a window script to play the program exiting. The fake tasks live on in
    // the fixture, so a launcher that still touched one would show up in its log rather than
    // crash.
    bool alive = true;
    // Not owned; the fixture holds the tasks.
    std::vector<CFakeSheetTask*> list;
    std::vector<std::string> calls;
    CFakeMakerTarget maker;

    bool IsAlive() const override { return alive; }
    int32_t CurrentListSize() const override { return int32_t(list.size()); }
    // A row's id is its index: the launchers go by id from the row on.
    std::string TaskIdAt(int32_t row) const override { return std::to_string(row); }
    ILaunchTask* TaskById(const std::string& taskId) override {
        // An id outside the list makes at() throw, "-1" included, as it turns into a huge index. A
        // launcher must therefore reject a bad row before it looks up the task.
        return list.at(size_t(std::stoi(taskId)));
    }
    void WriteDownloadList() override { calls.push_back("WriteDownloadList"); }
    void SaveDownloadList() override { calls.push_back("SaveDownloadList"); }
    void PostUpdateAllViews() override { calls.push_back("PostUpdateAllViews"); }
    void Submit(ILaunchTask&) override { calls.push_back("Submit"); }
    IMakerTarget& NewMakerTask() override {
        // Each call hands out the same object, so the reference stays valid even after
        // DropMakerTask.
        calls.push_back("NewMakerTask");
        return maker;
    }
    void StartMaker(bool chatRoom) override {
        calls.push_back(std::string("StartMaker ") + (chatRoom ? "room" : "files"));
    }
    void DropMakerTask() override { calls.push_back("DropMakerTask"); }
};

// A window whose modal loop runs a script of the test; it notes whether it
// was registered while the loop ran.
class CScriptedWindow : public ISheetWindow {
public:
    // The set and the flag are held by reference and must outlive the window; the flag belongs to
    // CFakeWindows, the set to the fixture.
    CScriptedWindow(COpenDialogSet& set, bool& allRegistered, std::function<bool()> script)
        : m_set(set), m_allRegistered(allRegistered), m_script(std::move(script)) {}
    bool RunModal() override {
        // Once false, the flag stays false, so one unregistered window is still seen after later
        // windows were registered properly.
        m_allRegistered = m_allRegistered && m_set.Contains(this);
        return m_script();
    }
    void CloseAsCancel() override {}
    void Hide() override {}
    void Show() override {}

private:
    COpenDialogSet& m_set;
    bool& m_allRegistered;
    std::function<bool()> m_script;
};

class CFakeWindows : public ISheetWindows {
public:
    explicit CFakeWindows(COpenDialogSet& set) : m_set(set) {}
    std::unique_ptr<ISheetWindow> MakeTaskSheet(CTorrentSheetModel& general,
                                                CTorrentServerModel& advanced) override {
        ++opened;
        // The models are captured by reference and must live until RunModal returns. The handler
        // is looked up when the loop runs, not when the window is made.
        return Make([&, this] { return onTaskSheet(general, advanced); });
    }
    std::unique_ptr<ISheetWindow> MakeMakerSheet(CMakerSheetModel& maker) override {
        ++opened;
        return Make([&, this] { return onMakerSheet(maker); });
    }
    std::unique_ptr<ISheetWindow> MakeSubmitDialog(CSubmitDialogModel& dialog) override {
        ++opened;
        return Make([&, this] { return onSubmit(dialog); });
    }

    int opened = 0;
    // Also true when no window ran at all, so it proves something only next to a check that a
    // sheet opened.
    bool allRegistered = true;
    // The default handlers all return false: a test that sets none gets Cancel.
    std::function<bool(CTorrentSheetModel&, CTorrentServerModel&)> onTaskSheet =
        [](CTorrentSheetModel&, CTorrentServerModel&) { return false; };
    std::function<bool(CMakerSheetModel&)> onMakerSheet = [](CMakerSheetModel&) { return false; };
    std::function<bool(CSubmitDialogModel&)> onSubmit = [](CSubmitDialogModel&) { return false; };

private:
    std::unique_ptr<ISheetWindow> Make(std::function<bool()> script) {
        return std::make_unique<CScriptedWindow>(m_set, allRegistered, std::move(script));
    }
    COpenDialogSet& m_set;
};

class SheetLaunchersTest : public ::testing::Test {
protected:
    // The body runs after all members are built, so the tasks' addresses can be taken here. Row 0
    // is task0, row 1 is task1.
    SheetLaunchersTest() { engine.list = {&task0, &task1}; }
    testsupport::CTestSettings settings;
    // Members are built in the order declared, so this set must stay above windows and launchers,
    // which receive it; launchers likewise comes after everything passed to it.
    COpenDialogSet dialogs;
    CFakeEngine engine;
    CFakeWindows windows{dialogs};
    CFakeSheetSystem system;
    CNullMakerSystem makerSystem;
    CSheetLaunchers launchers{engine, windows, system, makerSystem, dialogs};
    CFakeSheetTask task0, task1;
};

TEST_F(SheetLaunchersTest, RowsOutsideTheListAndCheckingTasksOpenNothing) {
    // With two tasks listed, 2 is the first row past the end.
    for (int32_t row : {-1, 2, 100}) {
        EXPECT_FALSE(launchers.ShowTaskPropertiesAt(row)) << row;
        EXPECT_FALSE(launchers.SubmitTaskAt(row)) << row;
    }
    // The main state stays 0, so the sub-state alone has to block all three ways in.
    task1.subState = 1;  // hash check running
    EXPECT_FALSE(launchers.ShowTaskPropertiesAt(1));
    EXPECT_FALSE(launchers.SubmitTaskAt(1));
    int32_t startMode = -1;
    EXPECT_FALSE(launchers.RunTaskPropertySheet(task1, startMode, ""));
    EXPECT_EQ(windows.opened, 0);
    // Not even LoadStatusOnce may run: the refusal comes before the task is touched.
    EXPECT_TRUE(task1.calls.empty());
    EXPECT_TRUE(engine.calls.empty());
}

TEST_F(SheetLaunchersTest, PropertiesOkAppliesSavesAndRefreshes) {
    task0.AddFiles(2, 10);
    windows.onTaskSheet = [](CTorrentSheetModel& g, CTorrentServerModel& a) {
        g.Open();
        a.Open();
        // Unticking the second of two files should come out as priority -1 for the range 1 to 1.
        g.SetRowChecked(1, false);
        g.SetStartModeSelection(0);
        return true;
    };
    EXPECT_TRUE(launchers.ShowTaskPropertiesAt(0));
    EXPECT_TRUE(windows.allRegistered);
    EXPECT_TRUE(dialogs.IsEmpty());
    // The status is loaded before anything else and saved last, so that the save includes what OK
    // changed. The steps between are checked by count, not by order.
    EXPECT_EQ(task0.calls.front(), "LoadStatusOnce");
    EXPECT_EQ(task0.Count("SetFilePriority 1 1 -1"), 1);
    EXPECT_EQ(task0.Count("ApplyEdits"), 1);
    EXPECT_EQ(task0.calls.back(), "SaveStatus");
    EXPECT_EQ(engine.calls, (std::vector<std::string>{"WriteDownloadList", "PostUpdateAllViews"}));

    // An add's sheet hands the start mode back.
    int32_t startMode = 1;
    // The script above runs again, now on a task without files, so its untick finds no row. The
    // start mode goes from 1 to the 0 the script selects.
    EXPECT_TRUE(launchers.RunTaskPropertySheet(task1, startMode, "/torrents"));
    EXPECT_EQ(startMode, 0);
}

TEST_F(SheetLaunchersTest, CancelOrAGoneEngineAppliesNothing) {
    task0.AddFiles(2, 10);
    EXPECT_FALSE(launchers.ShowTaskPropertiesAt(0));  // Cancel
    // Loading happens before the sheet opens, so it is logged even when the user cancels.
    EXPECT_EQ(task0.calls, std::vector<std::string>{"LoadStatusOnce"});

    // The program exits while the sheet is open: the loop ends and the engine
    // (and its tasks) are gone; nothing may be touched afterwards.
    windows.onTaskSheet = [this](CTorrentSheetModel& g, CTorrentServerModel& a) {
        g.Open();
        a.Open();
        g.SetRowChecked(0, false);
        engine.alive = false;
        // The window reports OK on purpose: the launcher has to look at the engine again after the
        // loop and not rely on the result alone.
        return true;
    };
    task0.calls.clear();
    EXPECT_FALSE(launchers.ShowTaskPropertiesAt(0));
    EXPECT_EQ(task0.calls, std::vector<std::string>{"LoadStatusOnce"});
    EXPECT_TRUE(engine.calls.empty());

    // An add's sheet ends the add as a cancel: its start mode untouched.
    engine.alive = true;
    // The engine has to be alive again for the sheet to open; the script from above then takes it
    // away once more.
    int32_t startMode = 1;
    EXPECT_FALSE(launchers.RunTaskPropertySheet(task1, startMode, ""));
    EXPECT_EQ(startMode, 1);
    // The prefix covers SetFilePriority, SetTrackerText and SetSubmitTexts at once.
    EXPECT_EQ(task1.Count("Set"), 0);
    EXPECT_EQ(task1.Count("UpdateTask"), 0);
    EXPECT_TRUE(engine.calls.empty());
    EXPECT_TRUE(dialogs.IsEmpty());
}

TEST_F(SheetLaunchersTest, SubmitOkStoresSubmitsAndSaves) {
    // An empty rating opens as "3" in the dialog, and the script leaves it alone, so OK stores
    // "3".
    task1.submitTexts.rating = "";
    windows.onSubmit = [](CSubmitDialogModel& d) {
        d.catalog = "Game";
        return true;
    };
    EXPECT_TRUE(launchers.SubmitTaskAt(1));
    EXPECT_TRUE(windows.allRegistered);
    // The texts must be set before the status is saved, or the save would miss them. Task and
    // engine keep separate logs, so nothing here fixes the order between SaveStatus and Submit.
    EXPECT_EQ(task1.calls,
              (std::vector<std::string>{"LoadStatusOnce", "SetSubmitTexts", "SaveStatus"}));
    EXPECT_EQ(task1.submitTexts.rating, "3");
    EXPECT_EQ(task1.submitTexts.catalog, "Game");
    EXPECT_EQ(engine.calls,
              (std::vector<std::string>{"Submit", "SaveDownloadList", "PostUpdateAllViews"}));

    // Cancel and a gone engine change nothing.
    task1.calls.clear();
    engine.calls.clear();
    windows.onSubmit = [](CSubmitDialogModel& d) {
        d.catalog = "Music";
        return false;
    };
    EXPECT_FALSE(launchers.SubmitTaskAt(1));
    windows.onSubmit = [this](CSubmitDialogModel&) {
        engine.alive = false;
        return true;
    };
    EXPECT_FALSE(launchers.SubmitTaskAt(1));
    // Counted by prefix because LoadStatusOnce may still be logged. The catalog stays at "Game"
    // from the first OK, not "Music" from the cancelled dialog.
    EXPECT_EQ(task1.Count("SetSubmitTexts"), 0);
    EXPECT_EQ(task1.submitTexts.catalog, "Game");
    EXPECT_TRUE(engine.calls.empty());
}

TEST_F(SheetLaunchersTest, MakerStartsOnlyAfterOkWithTheOutputTicked) {
    // Cancel: the maker task goes again.
    EXPECT_FALSE(launchers.RunTorrentMakerSheet("/src/a.iso", ""));
    // The maker task is created before the sheet, which edits it, so each way out without a start
    // has to drop it.
    EXPECT_EQ(engine.calls, (std::vector<std::string>{"NewMakerTask", "DropMakerTask"}));

    // OK with the output unticked behaves like Cancel.
    engine.calls.clear();
    windows.onMakerSheet = [](CMakerSheetModel& m) {
        m.Open();
        m.SetOutputTicked(false);
        return m.Ok();
    };
    EXPECT_FALSE(launchers.RunTorrentMakerSheet("/src/a.iso", ""));
    EXPECT_EQ(engine.calls, (std::vector<std::string>{"NewMakerTask", "DropMakerTask"}));

    engine.calls.clear();
    windows.onMakerSheet = [](CMakerSheetModel& m) {
        m.Open();
        return m.Ok();
    };
    // "/src/a.iso" is the one file the fake target accepts and "/out" a folder the fake system
    // knows, so Ok passes. A started task must not be dropped, hence no DropMakerTask in the log.
    EXPECT_TRUE(launchers.RunTorrentMakerSheet("/src/a.iso", "/out/a.torrent"));
    EXPECT_EQ(engine.calls, (std::vector<std::string>{"NewMakerTask", "StartMaker files"}));
    EXPECT_TRUE(windows.allRegistered);

    // The engine gone during the sheet: its maker task went with it.
    engine.calls.clear();
    windows.onMakerSheet = [this](CMakerSheetModel& m) {
        m.Open();
        engine.alive = false;
        return m.Ok();
    };
    EXPECT_FALSE(launchers.RunTorrentMakerSheet("/src/a.iso", "/out/a.torrent"));
    // No DropMakerTask here: that would be a call into an engine that no longer exists.
    EXPECT_EQ(engine.calls, std::vector<std::string>{"NewMakerTask"});
    // The engine is still gone, so this call is refused before a window is made. The count stays
    // at 4, one for each of the four runs above.
    EXPECT_FALSE(launchers.RunTorrentMakerSheet("/src/a.iso", ""));
    EXPECT_EQ(windows.opened, 4);
}

}  // namespace
