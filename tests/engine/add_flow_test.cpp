/*
 * Follows a torrent file on its way into the task list: it is read and checked, the property sheet
 * may ask about it, and then it is listed, shown and started. Recording windows replace the real
 * ones, and each fixture installs them before a test and removes them afterwards. The first group
 * of tests looks at what an add leaves behind, such as the copied file, the saved list, the
 * settings, the messages and the log. The second group looks at the order of the steps, at the
 * different ways in, and at what happens when the same torrent turns up twice.
 */
#include "engine/add_flow.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "core/bencode_map.h"
#include "core/paths.h"
#include "engine/command_line.h"
#include "engine/headless_flow_windows.h"
#include "engine/headless_ui_services.h"
#include "engine/maker_flow.h"
#include "engine/task.h"
#include "engine/task_manager.h"
#include "engine/web_job.h"
#include "tests/engine/task_fakes.h"

namespace fs = std::filesystem;

namespace {

using enginetest::CTaskEnvironment;
using enginetest::InfoDict;
using enginetest::TorrentBytes;

// Plays both roles the flow needs, the general services and the flow's own windows, which is why
// the fixture passes the same object twice. Unless told otherwise it confirms the sheet.
class CRecordingUi : public CHeadlessUiServices, public CHeadlessFlowWindows {
public:
    void ShowMessage(const std::string& text, MessageKind) override { messages.push_back(text); }
    // `addPaused` goes in and out: it is overwritten only if a test asks for it, so otherwise the
    // flow's own choice stands. Returning false is the user's cancel.
    bool RunTaskPropertySheet(const std::string&, const std::string& folder,
                              int32_t& addPaused) override {
        ++sheets;
        sheetFolder = folder;
        if (sheetAddsPaused) addPaused = 1;
        return !cancel;
    }
    // Notes source and target as one text and reports success without making a torrent.
    bool RunTorrentMakerSheet(const std::string& source, const std::string& target) override {
        makes.push_back(source + ">" + target);
        return true;
    }
    // The lookup is not checked for null, so a task has to be in the list before it is shown. The
    // name is taken at that moment, which would reveal a task shown before it has one.
    void ShowAddedTask(const std::string& taskId) override {
        ++added;
        shownNames.push_back(g_taskManager->FindTask(taskId)->GetShowName());
    }
    std::vector<std::string> messages;
    std::vector<std::string> shownNames;  // as each added task was shown
    std::vector<std::string> makes;
    int sheets = 0, added = 0;
    std::string sheetFolder;
    bool cancel = false, sheetAddsPaused = false;
};

// The windows are installed once the members exist and removed in the destructor body, before
// `m_ui` and then `m_env` are destroyed, so the flow is not left with a pointer to a dead object.
class AddTorrentTest : public ::testing::Test {
protected:
    AddTorrentTest() { InstallFlowWindows(&m_ui, &m_ui); }
    ~AddTorrentTest() override { InstallFlowWindows(nullptr, nullptr); }

    // Creates the parent folders too, so names such as "in/x.torrent" work. The path is returned
    // for passing on to Add.
    std::string Write(const std::string& name, const std::string& bytes) {
        const std::string path = m_env / name;
        fs::create_directories(fs::path(path).parent_path());
        EXPECT_TRUE(WriteStringToFile(path, bytes));
        return path;
    }
    // `name` is the file on disk and `torrentName` the name inside the torrent; the tests keep
    // them different to show which one is used. `top` holds entries outside the info dictionary,
    // so it does not affect the info hash.
    std::string Torrent(const std::string& name, const std::string& torrentName,
                        std::map<std::string, std::string> top = {}) {
        return Write(name, TorrentBytes(InfoDict(torrentName, 1000), std::move(top)));
    }
    // Through the flow, as every way in goes.
    bool Add(const std::string& file, AddTorrentParams params) {
        params.file = file;
        return CAddFlow().Add(params);
    }
    AddTorrentParams Silent() {
        AddTorrentParams o;
        o.silent = true;
        return o;
    }
    // Records a failure if there is not exactly one task, but still returns the first one. On an
    // empty list it returns null.
    CTask* Only() {
        const auto& all = m_env.manager->GetList(CTaskManager::kAll);
        EXPECT_EQ(all.size(), 1u);
        return all.empty() ? nullptr : all[0];
    }

    CTaskEnvironment m_env{enginetest::TasksById::kPublished};
    CRecordingUi m_ui;
};

TEST_F(AddTorrentTest, AddCopiesStartsAndSavesTheList) {
    const std::string file = Torrent("in/x.torrent", "movie.mkv");
    ASSERT_TRUE(Add(file, Silent()));
    CTask* task = Only();
    ASSERT_NE(task, nullptr);
    EXPECT_TRUE(task->GetRecord().TorrentRelativePath);
    // The copy is named after the torrent's content, movie.mkv, not after the file x.torrent it
    // came from, and its path is stored relative.
    EXPECT_EQ(task->GetTorrentFile(), "Torrents/movie.mkv.torrent");
    EXPECT_TRUE(fs::exists(m_env / "Torrents/movie.mkv.torrent"));
    EXPECT_EQ(task->GetSaveLocation(),
              JoinPath(m_env.Settings().GetString(Setting::DefaultDownloadPath), "movie.mkv"));
    EXPECT_TRUE(task->IsRunning());
    EXPECT_EQ(m_ui.sheets, 0);
    EXPECT_TRUE(m_ui.messages.empty());
    EXPECT_TRUE(fs::exists(m_env.Settings().GetString(Setting::VarnowenDownloadsFile)));
    // What is remembered is the folder, without the torrent's own name, so that it can serve for
    // the next torrent.
    EXPECT_EQ(m_env.Settings().GetString(Setting::LastSaveLocation),
              m_env.Settings().GetString(Setting::DefaultDownloadPath));
}

// Both files share one info dictionary and therefore one info hash; they differ only in the
// announce address outside it. The add reports success although no task is created.
TEST_F(AddTorrentTest, DuplicateMergesTrackersAndAddsNothing) {
    const std::string info = InfoDict("same", 1000);
    const std::string first = Write("one.torrent", TorrentBytes(info));
    std::map<std::string, std::string> top;
    top["announce"] = BencodeString("http://second/announce");
    const std::string second = Write("two.torrent", TorrentBytes(info, top));
    ASSERT_TRUE(Add(first, Silent()));
    AddTorrentParams loud;
    ASSERT_TRUE(Add(second, loud));
    CTask* task = Only();
    EXPECT_EQ(m_ui.messages, std::vector<std::string>{"This torrent is already in the task list!"});
    EXPECT_TRUE(task->GetTrackerManager()->ContainsUrl("http://second/announce"));
    EXPECT_TRUE(task->GetTrackerManager()->ContainsUrl("http://127.0.0.1:1/announce"));
    // A second copy would have been given this name, because "same.torrent" is already taken.
    EXPECT_FALSE(fs::exists(m_env / "Torrents/same[0].torrent"));

    // A lost copy is restored from the duplicate.
    fs::remove(task->GetTorrentFilePath());
    // The silent add of the known torrent does one useful thing here: it puts the missing file
    // back at the path the existing task refers to.
    ASSERT_TRUE(Add(second, Silent()));
    EXPECT_TRUE(fs::exists(task->GetTorrentFilePath()));
}

TEST_F(AddTorrentTest, CopyNamesAvoidTakenAndHostileNames) {
    ASSERT_TRUE(Add(Torrent("a.torrent", "X"), Silent()));
    // The same name with 2000 in place of 1000 changes the info dictionary, so this is a different
    // torrent that competes for the same copy name. It gets "X[0]".
    ASSERT_TRUE(Add(Write("b.torrent", TorrentBytes(InfoDict("X", 2000))), Silent()));
    // Used again as all[2] after a further add, so this has to be a reference to the manager's own
    // list and not a snapshot.
    const auto& all = m_env.manager->GetList(CTaskManager::kAll);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0]->GetTorrentFile(), "Torrents/X.torrent");
    EXPECT_EQ(all[1]->GetTorrentFile(), "Torrents/X[0].torrent");
    for (const char* hostile : {"..", "a/b", "."}) {
        // Names that are not a plain file name are given up altogether, and the copy is called "0"
        // instead.
        EXPECT_EQ(ChooseTorrentCopyName(hostile), "Torrents/0.torrent") << hostile;
    }
    // A hostile name in the torrent never leaves the download folder.
    ASSERT_TRUE(Add(Write("c.torrent", TorrentBytes(InfoDict("../../etc", 3000))), Silent()));
    const std::string downloads = m_env.Settings().GetString(Setting::DefaultDownloadPath);
    EXPECT_TRUE(IsPathBelow(all[2]->GetSaveLocation(), downloads)) << all[2]->GetSaveLocation();
    EXPECT_TRUE(IsPathBelow(all[2]->GetTorrentFilePath(), m_env / "Torrents"));
}

TEST_F(AddTorrentTest, TemporaryFilesAreCopiedWhateverTheSetting) {
    // With copying switched off, the task refers to the user's own file where it lies. A temporary
    // file may be gone after the add, so it is copied into Torrents regardless.
    m_env.Settings().SetInt(Setting::CopyTorrent, 0);
    const std::string kept = Torrent("kept.torrent", "kept");
    ASSERT_TRUE(Add(kept, Silent()));
    EXPECT_EQ(m_env.manager->GetTask(CTaskManager::kAll, 0)->GetTorrentFile(), kept);
    AddTorrentParams temp = Silent();
    temp.temporary = true;
    ASSERT_TRUE(Add(Torrent("fetched.tmp", "fetched"), temp));
    CTask* fetched = m_env.manager->GetTask(CTaskManager::kAll, 1);
    EXPECT_EQ(fetched->GetTorrentFile(), "Torrents/fetched.torrent");
    EXPECT_TRUE(fetched->GetRecord().TorrentRelativePath);
    // Shown by name when added, copied or not.
    EXPECT_EQ(m_ui.shownNames, (std::vector<std::string>{"kept", "fetched"}));
}

// One set of parameters goes through a paused add, a cancelled one, several refusals and a failed
// start. The task count after the steps shows which of them added something.
TEST_F(AddTorrentTest, TargetPausedSheetAndFailures) {
    AddTorrentParams o;
    o.target = m_env / "target";
    o.torrentFolder = "/from";
    // The parameters do not ask for a pause; the sheet sets it, and the task's state below shows
    // that the sheet's answer is what counts.
    m_ui.sheetAddsPaused = true;
    ASSERT_TRUE(Add(Torrent("t.torrent", "single.bin"), o));
    CTask* task = Only();
    EXPECT_EQ(task->GetSaveLocation(), m_env / "target/single.bin");
    EXPECT_EQ(task->GetShowName(), "single.bin");
    EXPECT_EQ(task->GetState(), CTask::kPaused);
    EXPECT_EQ(m_ui.sheetFolder, "/from");
    EXPECT_TRUE(fs::exists(task->GetStatusPath()));  // added paused: saved at once

    m_ui.cancel = true;
    EXPECT_FALSE(Add(Torrent("u.torrent", "other"), o));
    EXPECT_EQ(m_env.manager->GetList(CTaskManager::kAll).size(), 1u);

    // `cancel` is still set, but these files are refused when they are read, so each refusal
    // brings its own message.
    m_ui.messages.clear();
    // A dictionary that breaks off after its first key cannot be parsed. The next file is well
    // formed and lacks the info dictionary, so it gets a different message.
    EXPECT_FALSE(Add(Write("bad.torrent", "d4:info"), o));
    EXPECT_EQ(m_ui.messages, std::vector<std::string>{
                                 "Unable to read the torrent file! Please download it again."});
    EXPECT_FALSE(Add(Write("nohash.torrent", "d8:announce1:xe"), o));
    EXPECT_EQ(m_ui.messages.back(), "Can not find infohash in torrent file.");
    EXPECT_FALSE(Add(m_env / "missing.torrent", o));
    EXPECT_EQ(m_ui.messages.back(), "Can't open torrent file: " + m_env / "missing.torrent");
    // Exactly the maximum size is already too large. The content is not bencode either, so the
    // message also shows that the size is checked before parsing.
    const std::string big(size_t(CTask::kMaxTorrentFileSize), 'x');
    EXPECT_FALSE(Add(Write("big.torrent", big), o));
    EXPECT_EQ(m_ui.messages.back(), "Torrent file too large.");
    EXPECT_EQ(m_env.manager->GetList(CTaskManager::kAll).size(), 1u);

    // A start that fails without a text of its own (the storage told the
    // user already) adds no empty message.
    m_ui.messages.clear();
    // Both are cleared so that the add gets as far as starting the task, where the storage is set
    // to fail.
    m_ui.cancel = m_ui.sheetAddsPaused = false;
    m_env.backend.nextFailOpen = true;
    // The add still counts as a success: the task is in the list, it just could not be started.
    EXPECT_TRUE(Add(Torrent("closed.torrent", "closed.bin"), o));
    EXPECT_EQ(m_env.manager->GetList(CTaskManager::kAll).size(), 2u);
    EXPECT_TRUE(m_ui.messages.empty());
}

TEST_F(AddTorrentTest, TheListSavedAtTheAddMarksTheStartedTaskToRun) {
    // A task still waiting for the start-up's auto-run keeps its mark.
    CTask* waiting = m_env.AddTask('w');
    // Stands for a task loaded at start-up that has not had its turn yet. Saving the list must
    // write its mark as it is, not derive it from the stopped state.
    enginetest::EditRecord(*waiting, [](TaskRecord& r) { r.AutoRun = true; });
    struct Case {
        const char* name;
        bool paused;
        const char* autoRun;
    };
    const Case cases[] = {{"started.bin", false, "true"}, {"paused.bin", true, "false"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AddTorrentParams o = Silent();
        o.paused = c.paused;
        ASSERT_TRUE(Add(Torrent(std::string(c.name) + ".torrent", c.name), o));
        // Reads the file that the add wrote, because the marks matter to the next start of the
        // program and not just to the records in memory.
        CXmlDocument list;
        ASSERT_TRUE(list.Load(m_env.Settings().GetString(Setting::VarnowenDownloadsFile)));
        XmlNodeList entries;
        ASSERT_TRUE(list.SelectNodes("//Varnowen[0]/Torrents[0]/*", entries));
        std::map<std::string, std::string> autoRun;  // by shown name
        for (XmlNode e : entries)
            autoRun[e.attribute("ShowName").value()] = e.attribute("AutoRun").value();
        // A missing entry would read as an empty text, which equals neither "true" nor "false", so
        // this also proves that the task was written.
        EXPECT_EQ(autoRun[c.name], c.autoRun);
        EXPECT_EQ(autoRun["task w"], "true");
        EXPECT_TRUE(waiting->GetRecord().AutoRun);
        EXPECT_EQ(waiting->GetState(), CTask::kStopped);
    }
}

// With no window to tell the user, the log is the one place where the reason for a silent refusal
// appears, so text and path are both compared in full.
TEST_F(AddTorrentTest, SilentRefusalsAreWrittenToTheEngineLog) {
    struct Case {
        std::string name;
        std::string bytes;  // empty: no file at all
        MetainfoError storageError;
        std::string line;  // what the log must hold, the file's path appended
    };
    // The message for a missing file already ends in its path, and the expected line holds it
    // once. The last case parses well and is refused later, by the storage.
    const Case cases[] = {
        {"bad.torrent", "d4:info", MetainfoError::kNone,
         "Unable to read the torrent file! Please download it again. "},
        {"nohash.torrent", "d8:announce1:xe", MetainfoError::kNone,
         "Can not find infohash in torrent file. "},
        {"missing.torrent", "", MetainfoError::kNone, "Can't open torrent file: "},
        // The piece store refuses the geometry (a piece length of 0 and the like).
        {"geometry.torrent", TorrentBytes(InfoDict("zero", 1000)), MetainfoError::kBadContents,
         "Error occur when reading torrent file:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = c.bytes.empty() ? m_env / c.name : Write(c.name, c.bytes);
        // Set on each round, to kNone for the files that fail before the storage is reached.
        m_env.backend.nextFailInit = c.storageError;
        // Take empties the log, so the comparison after the add sees the lines of this case alone
        // and would notice a second one.
        EngineLog().Take();
        EXPECT_FALSE(Add(file, Silent()));
        EXPECT_EQ(EngineLog().Take(), std::vector<std::string>{c.line + file});
    }
    EXPECT_TRUE(m_ui.messages.empty());
    EXPECT_TRUE(m_env.manager->IsEmpty());
}

TEST_F(AddTorrentTest, MetainfoTextsAndEncoding) {
    std::map<std::string, std::string> top;
    top["comment"] = BencodeString("a\nb");
    top["publisher"] = BencodeString("plain");
    top["publisher-url"] = BencodeString("http://");
    top["encoding"] = BencodeString("UTF8");
    ASSERT_TRUE(Add(Torrent("t.torrent", "n", top), Silent()));
    CTask* task = Only();
    EXPECT_EQ(task->GetRecord().Comment, "a\r\nb");
    EXPECT_EQ(task->GetRecord().Publisher, "plain");
    EXPECT_EQ(task->GetRecord().PublisherUrl, "");
    EXPECT_TRUE(task->HasUtf8Names());  // re-read as UTF-8
    EXPECT_TRUE(task->GetStartState().Has(StartFlag::kMetainfoApplied));
}

TEST_F(AddTorrentTest, CommandLineExecute) {
    const std::string file = Torrent("cl.torrent", "cl");
    // Options without a file give the command nothing to do, and the list stays empty.
    CommandLineRequest none = ParseCommandLine("prog -s");
    ExecuteCommandLine(none);
    EXPECT_TRUE(m_env.manager->IsEmpty());
    // With -m the file is the source for the maker sheet and -o its target, so no task is added.
    // Without -m, as below, -o is the folder the download goes into.
    ExecuteCommandLine(ParseCommandLine("prog -m -o /out " + file));
    EXPECT_EQ(m_ui.makes, std::vector<std::string>{file + ">/out"});
    EXPECT_TRUE(m_env.manager->IsEmpty());
    // -s keeps the flow quiet and -p adds the task paused. The save location is the -o folder with
    // the torrent's name appended.
    ExecuteCommandLine(ParseCommandLine("prog -s -p -o " + (m_env / "dest") + " " + file));
    CTask* task = Only();
    EXPECT_EQ(task->GetState(), CTask::kPaused);
    EXPECT_EQ(task->GetSaveLocation(), m_env / "dest/cl");
    EXPECT_TRUE(m_ui.messages.empty());
}

}  // namespace

// --- the ways in and the order of the steps ----------------------------------------

namespace {

// Every question and notice of the flow, in order, with what the engine held
// at that moment.
class CEventUi : public CHeadlessUiServices, public CHeadlessFlowWindows {
public:
    void ShowMessage(const std::string& text, MessageKind) override {
        events.push_back("message " + text);
    }
    // Looks the task up with FindSheetTask because a new one is not in the manager's list yet.
    // `addPaused` is recorded as the flow passed it in and is left unchanged.
    bool RunTaskPropertySheet(const std::string& taskId, const std::string& folder,
                              int32_t& addPaused) override {
        CTask& task = *FindSheetTask(taskId);
        events.push_back("sheet " + task.GetShowName() + " listed=" + Listed(task) +
                         " copied=" + (task.GetRecord().TorrentRelativePath ? "yes" : "no") +
                         " paused=" + std::to_string(addPaused) + " from=" + folder);
        // Runs after the sheet's own event is recorded, so whatever the callback triggers appears
        // later in `events`.
        if (during) during();
        return !cancel;
    }
    // Here the manager's own lookup is enough, since a task has to be listed by the time it is
    // shown. Whether it runs already tells if the start came before or after.
    void ShowAddedTask(const std::string& taskId) override {
        CTask& task = *g_taskManager->FindTask(taskId);
        events.push_back("shown " + task.GetShowName() + " listed=" + Listed(task) +
                         " running=" + (task.IsRunning() ? "yes" : "no"));
    }
    // Compares the object, not just the hash: if a different task with the same info hash is in
    // the list, this one still counts as not listed.
    static std::string Listed(CTask& task) {
        return g_taskManager->FindTask(task.GetInfoHash()) == &task ? "yes" : "no";
    }
    std::vector<std::string> events;
    bool cancel = false;
    std::function<void()> during;  // run while the sheet is open
};

// Works like the fixture above, with the UI that records events in order. The members are
// destroyed after the destructor body has taken the windows out.
class AddFlowTest : public ::testing::Test {
protected:
    AddFlowTest() { InstallFlowWindows(&m_ui, &m_ui); }
    ~AddFlowTest() override { InstallFlowWindows(nullptr, nullptr); }

    // Uses one name for the file and the torrent. A second call with the same name overwrites the
    // file; with other `top` entries it still has the same info hash.
    std::string Torrent(const std::string& name, std::map<std::string, std::string> top = {}) {
        const std::string path = m_env / ("in/" + name + ".torrent");
        fs::create_directories(fs::path(path).parent_path());
        EXPECT_TRUE(WriteStringToFile(path, TorrentBytes(InfoDict(name, 1000), std::move(top))));
        return path;
    }
    size_t Count() { return m_env.manager->GetList(CTaskManager::kAll).size(); }

    CTaskEnvironment m_env{enginetest::TasksById::kPublished};
    CEventUi m_ui;
};

// Each way in, with NewTaskNoPrompt off and on: whether the sheet asks, and
// how the task starts. Open, the open-torrent message and the command line
// run their own code; the others the parameters their code builds (drops and
// hand-overs run whole in client_app_test.cpp, the fetch in web_job_test.cpp).
TEST_F(AddFlowTest, EachWayInChoosesItsSilentFlag) {
    // `add` performs the way in. The two asks fields are what is expected with NewTaskNoPrompt at
    // 0 and at 1, and the last two describe the state of the resulting task.
    struct Way {
        const char* name;
        std::function<void(const std::string& file)> add;
        bool asksWithoutNoPrompt, asksWithNoPrompt;
        bool paused, seedOnly;
    };
    const std::string out = m_env / "out";
    // The setting matters for two ways, the drop and the open-torrent message. Open, fetch, the
    // plain command line and the plain hand-over ask in spite of it, while -s and a made torrent
    // do not ask in either case. A made torrent is also added paused and as a seed.
    const Way ways[] = {
        {"open", [](const std::string& f) { OpenTorrentFiles({f}); }, true, true, false, false},
        {"drop", [](const std::string& f) { CAddFlow().Add(AddTorrentParams::Dropped(f)); }, true,
         false, false, false},
        {"open-torrent message",
         [](const std::string& f) {
             HandleOpenTorrentFile(f);
         },
         true, false, false, false},
        {"fetch by hash",
         [](const std::string& f) { CAddFlow().Add(AddTorrentParams::Fetched(f)); }, true, true,
         false, false},
        {"command line",
         [](const std::string& f) { ExecuteCommandLine(ParseCommandLine("prog " + f)); }, true,
         true, false, false},
        {"command line -s -p",
         [](const std::string& f) { ExecuteCommandLine(ParseCommandLine("prog -s -p " + f)); },
         false, false, true, false},
        {"hand-over -s",
         [](const std::string& f) {
             CAddFlow().Add(AddTorrentParams::HandedOver(f, "/else/x.torrent", "", true, false));
         },
         false, false, false, false},
        {"hand-over",
         [](const std::string& f) {
             CAddFlow().Add(AddTorrentParams::HandedOver(f, "/else/x.torrent", "", false, false));
         },
         true, true, false, false},
        {"made torrent",
         [&](const std::string& f) { CAddFlow().Add(AddTorrentParams::Made(f, out)); }, false,
         false, true, true},
    };
    int n = 0;
    for (const Way& way : ways) {
        for (int noPrompt : {0, 1}) {
            SCOPED_TRACE(std::string(way.name) + " NewTaskNoPrompt=" + std::to_string(noPrompt));
            m_env.Settings().SetInt(Setting::NewTaskNoPrompt, noPrompt);
            m_ui.events.clear();
            // A new name in each round, way0 to way17 for nine ways and two settings, gives a new
            // info hash, so no round can be taken for a repeat of an earlier one.
            const std::string file = Torrent("way" + std::to_string(n++));
            way.add(file);
            const bool asks = noPrompt ? way.asksWithNoPrompt : way.asksWithoutNoPrompt;
            // The sheet has to be the first event. A way that does not ask starts with the "shown"
            // event instead.
            const bool asked = !m_ui.events.empty() && m_ui.events[0].rfind("sheet ", 0) == 0;
            EXPECT_EQ(asked, asks);
            ASSERT_EQ(Count(), 1u);
            CTask* task = m_env.manager->GetList(CTaskManager::kAll).at(0);
            EXPECT_EQ(task->GetShowName(), "way" + std::to_string(n - 1));
            EXPECT_EQ(task->GetState() == CTask::kPaused, way.paused);
            EXPECT_EQ(task->GetRecord().SeedOnly && task->IsAddedAsSeed(), way.seedOnly);
            // Out of the way of the start queue.
            m_env.manager->DeleteTask(task, false);
            EXPECT_EQ(Count(), 0u);
        }
    }
    // Open remembers the folder the torrent came from, for the next Open.
    EXPECT_EQ(LastTorrentFolder(), m_env / "in");
}

// The sheet asks between the two steps: the task is neither listed nor
// copied while it is open; it is listed and shown before it starts.
TEST_F(AddFlowTest, TheSheetAsksBetweenPrepareAndCommit) {
    ASSERT_TRUE(CAddFlow().Add(AddTorrentParams::Opened(Torrent("first"))));
    // The two spaces after "sheet" are an empty name: the task has no shown name yet while the
    // sheet is open. "running=no" in the second event, with the task running below, places the
    // start after the showing.
    EXPECT_EQ(m_ui.events,
              (std::vector<std::string>{"sheet  listed=no copied=no paused=0 from=" + m_env / "in",
                                        "shown first listed=yes running=no"}));
    CTask* task = m_env.manager->GetList(CTaskManager::kAll).at(0);
    EXPECT_TRUE(task->IsRunning());
    EXPECT_EQ(task->GetTorrentFile(), "Torrents/first.torrent");
}

TEST_F(AddFlowTest, ACancelledSheetAddsNothing) {
    m_ui.cancel = true;
    EXPECT_FALSE(CAddFlow().Add(AddTorrentParams::Opened(Torrent("kept-out"))));
    // The sheet is the single event, so the task was not shown. No copy and no saved list on disk
    // means that cancelling leaves nothing to clean up.
    EXPECT_EQ(m_ui.events.size(), 1u);
    EXPECT_EQ(Count(), 0u);
    EXPECT_FALSE(fs::exists(m_env / "Torrents/kept-out.torrent"));
    EXPECT_FALSE(fs::exists(m_env.Settings().GetString(Setting::VarnowenDownloadsFile)));
}

// A known info hash: told first, the trackers merged into the existing task,
// which the sheet then shows (its add-paused choice unset); nothing new is
// listed, whatever the sheet answers.
TEST_F(AddFlowTest, AKnownTorrentIsMergedToldAndAskedAbout) {
    ASSERT_TRUE(CAddFlow().Add(AddTorrentParams::Dropped(Torrent("same"))));
    CTask* existing = m_env.manager->GetList(CTaskManager::kAll).at(0);
    std::map<std::string, std::string> top;
    top["announce"] = BencodeString("http://second/announce");
    // Overwrites the first file with one that differs only in its tracker, so the info hash is the
    // same and the torrent counts as known.
    const std::string again = Torrent("same", top);
    // Cancels first, on a task that has not been merged yet, and then confirms.
    for (bool cancel : {true, false}) {
        SCOPED_TRACE(cancel ? "cancelled" : "confirmed");
        m_ui.events.clear();
        m_ui.cancel = cancel;
        // Checked while the sheet is open, so the merge has to come before the question and does
        // not depend on the answer.
        m_ui.during = [&] {
            EXPECT_TRUE(existing->GetTrackerManager()->ContainsUrl("http://second/announce"));
        };
        // For a known torrent the return value just passes on the answer of the sheet, as the
        // unchanged count shows.
        EXPECT_EQ(CAddFlow().Add(AddTorrentParams::Opened(again)), !cancel);
        // Unlike a new task, the existing one already has its name, its copy and its place in the
        // list. The -1 marks the pause choice as unset, since the task is there already and this
        // is no decision about starting it.
        std::vector<std::string> expected = {
            "message This torrent is already in the task list!",
            "sheet same listed=yes copied=yes paused=-1 from=" + m_env / "in"};
        if (!cancel) expected.push_back("shown same listed=yes running=yes");
        EXPECT_EQ(m_ui.events, expected);
        EXPECT_EQ(Count(), 1u);
    }
}

// The engine's two steps ask nothing of the user interface: a refused
// torrent and a known one come back as text for the flow to tell.
TEST_F(AddFlowTest, TheEngineStepsAskNothing) {
    CPreparedAdd bad = PrepareTorrentAdd(AddTorrentParams::Opened(m_env / "missing.torrent"));
    EXPECT_FALSE(bad.IsReady());
    EXPECT_EQ(bad.Refusal(), "Can't open torrent file: " + m_env / "missing.torrent");

    const std::string file = Torrent("steps");
    CPreparedAdd one = PrepareTorrentAdd(AddTorrentParams::Opened(file));
    // Preparing lists nothing, so a second preparation of the same file finds no task to merge
    // with and also counts as new.
    CPreparedAdd two = PrepareTorrentAdd(AddTorrentParams::Opened(file));
    ASSERT_TRUE(one.IsReady() && two.IsReady());
    EXPECT_TRUE(one.IsNew() && two.IsNew());
    EXPECT_EQ(Count(), 0u);
    std::vector<std::string> listed;
    // The callback receives the task during the commit, which is where the flow can show it. The
    // name is already set by then.
    EXPECT_TRUE(CommitTorrentAdd(one, [&](CTask& t) { listed.push_back(t.GetShowName()); }).added);
    // The same info hash listed between the steps: refused.
    const AddCommitResult refused = CommitTorrentAdd(two);
    EXPECT_FALSE(refused.added);
    EXPECT_EQ(refused.refusal,
              "Same infohash, You must delete the same entry before adding a new one");
    EXPECT_EQ(listed, std::vector<std::string>{"steps"});
    EXPECT_TRUE(m_ui.events.empty());
    EXPECT_EQ(Count(), 1u);

    // Now that the torrent is listed, the same call reports a merge in place of a new task.
    CPreparedAdd known = PrepareTorrentAdd(AddTorrentParams::Opened(file));
    EXPECT_TRUE(known.MergedIntoExisting());
    EXPECT_EQ(known.AddPaused(), -1);
    EXPECT_TRUE(m_ui.events.empty());
}

// The sheet runs the loop: the same torrent may arrive silently meanwhile.
// The first add then refuses, out loud even though the second was silent.
TEST_F(AddFlowTest, TheSameTorrentAddedWhileTheSheetAsksIsRefusedOnce) {
    const std::string file = Torrent("race");
    m_ui.during = [&] {
        m_ui.during = nullptr;
        // The silent copy of the parameters opens no sheet of its own and goes right through to
        // the list while the outer add is still waiting for its answer.
        AddTorrentParams silent = AddTorrentParams::Opened(file);
        silent.silent = true;
        EXPECT_TRUE(CAddFlow().Add(silent));
    };
    // This add was prepared as new before the sheet opened. By the time it commits, the silent add
    // has listed the same hash, so it is refused although the sheet was confirmed.
    EXPECT_FALSE(CAddFlow().Add(AddTorrentParams::Opened(file)));
    ASSERT_EQ(m_ui.events.size(), 3u);
    // Event 0 is the sheet of the outer add. This one belongs to the silent add made inside it,
    // and the refusal of the outer add comes last.
    EXPECT_EQ(m_ui.events[1], "shown race listed=yes running=no");
    EXPECT_EQ(m_ui.events[2],
              "message Same infohash, You must delete the same entry before adding a new one");
    // The refused add leaves the list alone: the one task is that of the silent add.
    EXPECT_EQ(Count(), 1u);
}

}  // namespace
