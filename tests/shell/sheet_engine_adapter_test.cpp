/*
 * Runs the shell's sheets against real engine tasks, with scripts in place of the windows. A
 * launcher builds the models, asks for a window and runs it; the script then edits the models as a
 * user would, and its result stands for OK or Cancel. The adapter carries accepted edits back into
 * the task, and the tests look at the task's record and files afterwards. The last fixture comes
 * from the other side: the flow for adding a torrent asks for its windows, and these look the task
 * up by id.
 */
#include "shell/sheet_engine_adapter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "core/encoding.h"
#include "core/paths.h"
#include "dialogs/sheet_launchers_model.h"
#include "engine/add_flow.h"
#include "engine/headless_flow_windows.h"
#include "engine/headless_ui_services.h"
#include "engine/maker_task.h"
#include "shell/tray_texts.h"
#include "tests/engine/task_fakes.h"

namespace fs = std::filesystem;

namespace {

using enginetest::CTaskEnvironment;

// RunModal calls the script and hands its result on, so a test does in the script whatever should
// happen while the sheet is open. Hiding, showing and closing have no effect.
class CScriptWindow : public ISheetWindow {
public:
    explicit CScriptWindow(std::function<bool()> script) : m_script(std::move(script)) {}
    bool RunModal() override { return m_script(); }
    void CloseAsCancel() override {}
    void Hide() override {}
    void Show() override {}

private:
    std::function<bool()> m_script;
};

class CScriptWindows : public ISheetWindows {
public:
    // Must be set before a launcher opens the sheet: calling an empty std::function throws.
    std::function<bool(CTorrentSheetModel&, CTorrentServerModel&)> onTask;
    std::function<bool(CSubmitDialogModel&)> onSubmit;
    std::unique_ptr<ISheetWindow> MakeTaskSheet(CTorrentSheetModel& g,
                                                CTorrentServerModel& a) override {
        // The models are captured by reference, so the script edits the launcher's own objects and
        // they must outlive the window. The handler is looked up when the window runs, not when it
        // is made.
        return std::make_unique<CScriptWindow>([&, this] { return onTask(g, a); });
    }
    std::unique_ptr<ISheetWindow> MakeMakerSheet(CMakerSheetModel&) override {
        return std::make_unique<CScriptWindow>([] { return false; });
    }
    std::unique_ptr<ISheetWindow> MakeSubmitDialog(CSubmitDialogModel& d) override {
        return std::make_unique<CScriptWindow>([&, this] { return onSubmit(d); });
    }
};

// One task with three files of 100 bytes, f0 to f2. The environment is declared first and so
// destroyed last, after the adapter and the launchers that work on its task.
class SheetEngineTest : public ::testing::Test {
protected:
    SheetEngineTest() {
        task = env.AddTask('a');
        auto& files = env.Storage(task).files;
        for (int i = 0; i < 3; ++i) {
            TaskFileInfo f;
            f.relativeName = f.currentName = "f" + std::to_string(i);
            f.path = task->GetSaveLocation() + "/" + f.relativeName;
            f.size = 100;
            files.push_back(f);
        }
    }
    CTaskEnvironment env{enginetest::TasksById::kPublished};
    CTask* task = nullptr;
    CSheetSystem system;
    CMakerSheetSystem makerSystem;
    CEngineSheetAdapter engine;
    CScriptWindows windows;
    COpenDialogSet dialogs;
    CSheetLaunchers launchers{engine, windows, system, makerSystem, dialogs};
};

TEST_F(SheetEngineTest, UncheckedFileIsUnwantedInTheTaskAndItsStatusSaved) {
    windows.onTask = [](CTorrentSheetModel& g, CTorrentServerModel& a) {
        g.Open();
        a.Open();
        // Row 1 is the second file, f1; its priority turns to -1 while its neighbours stay at 0.
        g.SetRowChecked(1, false);
        a.taskSpecific = true;
        a.keptKBs = 1;
        return true;
    };
    // The index is checked against the list: with one task, 1 is already past the end and is
    // refused.
    EXPECT_FALSE(launchers.ShowTaskPropertiesAt(1));  // one task in the list
    ASSERT_TRUE(launchers.ShowTaskPropertiesAt(0));
    const auto& files = env.Storage(task).files;
    EXPECT_EQ(files[0].priority, 0);
    EXPECT_EQ(files[1].priority, -1);
    EXPECT_EQ(files[2].priority, 0);
    EXPECT_TRUE(task->GetRecord().TaskSpecConfig);
    // The 1 entered comes back as 3072, which is 3 * 1024 and not 1024, so a rate this small is
    // raised and not stored as typed.
    EXPECT_EQ(task->GetRecord().UploadRateKept, 3072);
    EXPECT_TRUE(FileExists(task->GetStatusPath()));
}

TEST_F(SheetEngineTest, SheetEditsGoBackWithWhatTheEngineChangedMeanwhile) {
    windows.onTask = [this](CTorrentSheetModel& g, CTorrentServerModel& a) {
        g.Open();
        a.Open();
        g.SetComment("from the sheet");
        a.taskSpecific = true;
        // The engine runs on in the modal loop: a submission is answered, a
        // stop adds up the bytes and the tracker rules ban peer exchange.
        enginetest::EditRecord(*task, [](TaskRecord& r) {
            r.Submitted = true;
            r.UploadBytes = 77;
        });
        // Changes the task behind the sheet's back, as the edit before it does, after the models
        // were opened with the older values.
        task->BanPeerExchange();
        return true;
    };
    ASSERT_TRUE(launchers.ShowTaskPropertiesAt(0));
    // Edits from both sides must survive. Writing back the whole record as it was when the sheet
    // opened would undo Submitted, the 77 bytes and the ban on peer exchange.
    const TaskRecord& record = task->GetRecord();
    EXPECT_EQ(record.Comment, "from the sheet");
    EXPECT_TRUE(record.TaskSpecConfig);
    EXPECT_TRUE(record.Submitted);
    EXPECT_EQ(record.UploadBytes, 77);
    EXPECT_FALSE(record.PeerInfoExchangeEnabled);
}

TEST_F(SheetEngineTest, ExitDuringTheSheetTouchesNothingAfterwards) {
    windows.onTask = [this](CTorrentSheetModel& g, CTorrentServerModel& a) {
        g.Open();
        a.Open();
        g.SetRowChecked(1, false);
        // The exit deletes the engine, its tasks with it, while the loop runs.
        env.manager.reset();
        // The global pointer has to be cleared along with the manager, as code that runs after the
        // modal loop would otherwise follow it to a deleted object.
        g_taskManager = nullptr;
        return true;
    };
    // The script said OK, yet the launcher reports false: the task has to be looked up again after
    // the loop, and here it is gone.
    EXPECT_FALSE(launchers.ShowTaskPropertiesAt(0));
    // The sheet must leave the set of open dialogs on this path too. Later launches find no
    // manager and are refused.
    EXPECT_TRUE(dialogs.IsEmpty());
    EXPECT_FALSE(launchers.ShowTaskPropertiesAt(0));
    EXPECT_FALSE(launchers.RunTorrentMakerSheet("/src", ""));
}

TEST_F(SheetEngineTest, SubmissionDialogShowsWhatTheServiceSaid) {
    CTaskSheetAdapter& adapter = engine.For(*task);
    SubmitTaskTexts texts = adapter.GetSubmitTexts();
    EXPECT_EQ(texts.infoHashHex, HexEncode(task->GetInfoHash()));
    EXPECT_EQ(texts.infoHashHex.size(), 40u);
    EXPECT_FALSE(texts.submitted);
    TaskRecord record = task->GetRecord();
    record.Info_Rating = "4";
    task->ApplyRecord(record);
    // A rating alone does not make a task submitted; only the Submitted flag does, as the next
    // step shows.
    EXPECT_FALSE(adapter.GetSubmitTexts().submitted);
    record.Submitted = true;
    task->ApplyRecord(record);
    EXPECT_TRUE(adapter.GetSubmitTexts().submitted);

    texts.catalog = "Game";
    texts.publisherUrl = "http://p/";
    // The same struct goes back changed, and catalog and publisher address land in the task's
    // record.
    adapter.SetSubmitTexts(texts);
    EXPECT_EQ(task->GetRecord().Info_Catalog, "Game");
    EXPECT_EQ(task->GetRecord().PublisherUrl, "http://p/");
}

TEST_F(SheetEngineTest, MakerSheetRefusesWithTheMakersWordsAndFillsTheMaker) {
    const std::string src = env / "src.bin";
    ASSERT_TRUE(WriteStringToFile(src, "data"));
    const std::string out = env / "src.bin.torrent";
    ASSERT_TRUE(WriteStringToFile(out, "old"));

    CMakerTask maker(env.manager.get());
    CMakerTaskAdapter target(maker);
    std::vector<std::string> refusals, questions;
    bool yes = false;
    makerSystem.showRefusal = [&](const std::string& t) { refusals.push_back(t); };
    // Captures yes by reference, so changing the variable later changes the answer of the same
    // handler.
    makerSystem.askReplace = [&](const std::string& q) {
        questions.push_back(q);
        return yes;
    };
    CMakerSheetModel m(target, makerSystem, env / "missing", "");
    m.Open();
    EXPECT_FALSE(m.Ok());
    ASSERT_EQ(refusals.size(), 1u);
    // The sheet shows the maker's own last error, word for word, and that text names the missing
    // path.
    EXPECT_EQ(refusals[0], maker.GetLastError());
    EXPECT_NE(refusals[0].find("missing"), std::string::npos);

    m.SetSourceText(src);
    m.trackerText = "http://t1/announce\r\n|http://t2/announce";
    m.pieceIndex = 1;
    m.comment = "c";
    EXPECT_FALSE(m.Ok());  // the output exists: asked, and No
    EXPECT_EQ(questions.size(), 1u);
    // After No the maker must be untouched; the output file is set only by the second try,
    // answered with Yes.
    EXPECT_EQ(maker.GetTorrentFile(), "");
    yes = true;
    ASSERT_TRUE(m.Ok());
    // No output path was entered: it follows from the source, src.bin becoming src.bin.torrent
    // beside it.
    EXPECT_EQ(maker.GetTorrentFile(), out);
    EXPECT_FALSE(maker.GetRecord().TorrentRelativePath);
    // Index 1 of the piece sizes stands for 32768 bytes.
    EXPECT_EQ(maker.GetPieceSize(), 32768);
    EXPECT_EQ(maker.GetRecord().Comment, "c");
    EXPECT_EQ(maker.GetSourceFiles().size(), 1u);
    EXPECT_EQ(maker.GetTrackerManager()->GetAnnounceListText("\r\n"), m.trackerText);
}

// The windows as the flows ask them: every sheet by id, with what the
// shell's lookups find for it at that moment.
class CFlowRecorder : public CHeadlessUiServices, public CHeadlessFlowWindows {
public:
    // Looks the task up twice, through the shell's lookup and in the manager's list. listed=no
    // therefore means that the sheet can reach a task the list does not hold yet. The base class
    // then gives the answer.
    bool RunTaskPropertySheet(const std::string& taskId, const std::string& folder,
                              int32_t& addPaused) override {
        CTask* task = FindSheetTask(taskId);
        ILaunchTask* adapter = sheets.TaskById(taskId);
        calls.push_back("sheet " + (adapter ? adapter->GetTorrentName() : "none") +
                        " listed=" + (g_taskManager->FindTask(taskId) == task ? "yes" : "no"));
        return CHeadlessFlowWindows::RunTaskPropertySheet(taskId, folder, addPaused);
    }
    void ShowMessage(const std::string& text, MessageKind) override { calls.push_back(text); }
    std::vector<std::string> calls;
    CEngineSheetAdapter sheets;
};

class WindowsByIdTest : public ::testing::Test {
protected:
    // One object plays both roles. The destructor takes it out again before the members are
    // destroyed, so the flows keep no pointer to a dead recorder.
    WindowsByIdTest() { InstallFlowWindows(&m_windows, &m_windows); }
    ~WindowsByIdTest() override { InstallFlowWindows(nullptr, nullptr); }

    CTaskEnvironment m_env{enginetest::TasksById::kPublished};
    CFlowRecorder m_windows;
};

// The windows reach a task by id only: the sheet finds the task being added
// (not listed yet), a known one finds the listed task, an unknown id finds
// nothing; the completion balloon goes by id as well.
TEST_F(WindowsByIdTest, TheWindowsReachTasksByIdOnly) {
    const std::string info = enginetest::InfoDict("by-id", 1000);
    const std::string file = m_env / "in/by-id.torrent";
    fs::create_directories(fs::path(file).parent_path());
    ASSERT_TRUE(WriteStringToFile(file, enginetest::TorrentBytes(info)));
    ASSERT_TRUE(CAddFlow().Add(AddTorrentParams::Opened(file)));
    // Adding the same file again gives the message first and then the sheet, this time for the
    // task already in the list.
    ASSERT_TRUE(CAddFlow().Add(AddTorrentParams::Opened(file)));  // known: merged
    EXPECT_EQ(m_windows.calls,
              (std::vector<std::string>{"sheet by-id listed=no",
                                        "This torrent is already in the task list!",
                                        "sheet by-id listed=yes"}));
    // The list is keyed by the SHA-1 digest of the info dictionary, so the test can compute the id
    // without asking the flow.
    CTask* listed = m_env.manager->FindTask(Sha1Digest(info));
    ASSERT_NE(listed, nullptr);
    EXPECT_EQ(FindSheetTask(listed->GetInfoHash()), listed);

    // 20 bytes, the length of a SHA-1 digest, so the id has a valid form and fails only because no
    // task has it.
    const std::string unknown(20, 'u');
    EXPECT_EQ(FindSheetTask(unknown), nullptr);
    EXPECT_EQ(m_windows.sheets.TaskById(unknown), nullptr);
    TrayBalloon balloon;
    EXPECT_FALSE(MakeTaskCompletionBalloon(unknown, balloon));
}

}  // namespace
