/*
 * Exercises adding a torrent from end to end: a test writes torrent bytes into a scratch
 * environment, calls AddTorrentTask or runs a parsed command line, then looks at the results.
 * Those results are the task manager's list, the files on disk, the settings, the engine log and
 * what the UI was asked to show. The UI is replaced by a recorder whose answers are set through
 * flags, so a sheet can be accepted, cancelled or made to add paused. List, settings and recorder
 * last for one test, so later steps in a test build on the tasks and flags left by earlier ones.
 */
#include "engine/add_torrent.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/bencode_map.h"
#include "core/paths.h"
#include "engine/command_line.h"
#include "engine/task.h"
#include "engine/task_manager.h"
#include "engine/headless_ui_services.h"
#include "tests/engine/task_fakes.h"

namespace fs = std::filesystem;

namespace {

using enginetest::CTaskEnvironment;
using enginetest::InfoDict;
using enginetest::TorrentBytes;

class CRecordingUi : public CHeadlessUiServices {
public:
    void ShowMessage(const std::string& text, MessageKind) override { messages.push_back(text); }
    // Writes addPaused only when the flag asks for it, so otherwise the caller's own value stands.
    // Returning false plays the user cancelling the sheet.
    bool RunTaskPropertySheet(CTask&, const std::string& folder, int32_t& addPaused) override {
        ++sheets;
        sheetFolder = folder;
        if (sheetAddsPaused) addPaused = 1;
        return !cancel;
    }
    // Joins both paths with ">" so that one string comparison checks source and target together.
    bool RunTorrentMakerSheet(const std::string& source, const std::string& target) override {
        makes.push_back(source + ">" + target);
        return true;
    }
    void ShowAddedTask(CTask& task) override {
        ++added;
        // The name is copied at the moment of the call, so the test sees what the task was called
        // when shown, not what it may be called later.
        shownNames.push_back(task.GetShowName());
    }
    std::vector<std::string> messages;
    std::vector<std::string> shownNames;  // as each added task was shown
    std::vector<std::string> makes;
    int sheets = 0, added = 0;
    std::string sheetFolder;
    bool cancel = false, sheetAddsPaused = false;
};

class AddTorrentTest : public ::testing::Test {
protected:
    // The UI is installed by pointer, not handed over. The destructor body runs before members are
    // destroyed, so the pointer is cleared while m_ui still exists; m_env, declared first, is
    // destroyed last.
    AddTorrentTest() { SetUiServices(&m_ui); }
    ~AddTorrentTest() override { SetUiServices(nullptr); }

    // The name may hold subfolders, which are created first. A failed write is recorded as a test
    // failure, but the path is still returned.
    std::string Write(const std::string& name, const std::string& bytes) {
        const std::string path = m_env / name;
        fs::create_directories(fs::path(path).parent_path());
        EXPECT_TRUE(WriteStringToFile(path, bytes));
        return path;
    }
    // The first name is the file on disk, the second the name inside the torrent. The second
    // InfoDict argument is fixed at 1000, so tests that need another value build the bytes
    // themselves.
    std::string Torrent(const std::string& name, const std::string& torrentName,
                        std::map<std::string, std::string> top = {}) {
        return Write(name, TorrentBytes(InfoDict(torrentName, 1000), std::move(top)));
    }
    AddTorrentOptions Silent() {
        AddTorrentOptions o;
        o.silent = true;
        return o;
    }
    // Uses EXPECT because ASSERT macros cannot be used in a function that returns a value. A wrong
    // count therefore fails the test without stopping it: an empty list gives nullptr, a longer
    // one its first task.
    CTask* Only() {
        const auto& all = m_env.manager->GetList(CTaskManager::kAll);
        EXPECT_EQ(all.size(), 1u);
        return all.empty() ? nullptr : all[0];
    }

    CTaskEnvironment m_env;
    CRecordingUi m_ui;
};

TEST_F(AddTorrentTest, AddCopiesStartsAndSavesTheList) {
    // File name and inner name differ on purpose: the copy expected below is movie.mkv.torrent,
    // not x.torrent, so it must be named after the torrent's contents.
    const std::string file = Torrent("in/x.torrent", "movie.mkv");
    ASSERT_TRUE(AddTorrentTask(file, Silent()));
    CTask* task = Only();
    ASSERT_NE(task, nullptr);
    EXPECT_TRUE(task->TorrentRelativePath);
    EXPECT_EQ(task->GetTorrentFile(), "Torrents/movie.mkv.torrent");
    EXPECT_TRUE(fs::exists(m_env / "Torrents/movie.mkv.torrent"));
    EXPECT_EQ(task->GetSaveLocation(),
              JoinPath(m_env.Settings().GetString(Setting::DefaultDownloadPath), "movie.mkv"));
    EXPECT_TRUE(task->IsRunning());
    EXPECT_EQ(m_ui.sheets, 0);
    EXPECT_TRUE(m_ui.messages.empty());
    EXPECT_TRUE(fs::exists(m_env.Settings().GetString(Setting::VarnowenDownloadsFile)));
    // What is remembered is the parent folder, without the torrent's own name that GetSaveLocation
    // appends.
    EXPECT_EQ(m_env.Settings().GetString(Setting::LastSaveLocation),
              m_env.Settings().GetString(Setting::DefaultDownloadPath));
}

TEST_F(AddTorrentTest, DuplicateMergesTrackersAndAddsNothing) {
    // Both files share this info dictionary, and the infohash is computed from it alone. The
    // announce key lies outside it, so the second file is the same torrent with another tracker.
    const std::string info = InfoDict("same", 1000);
    const std::string first = Write("one.torrent", TorrentBytes(info));
    std::map<std::string, std::string> top;
    top["announce"] = BencodeString("http://second/announce");
    const std::string second = Write("two.torrent", TorrentBytes(info, top));
    ASSERT_TRUE(AddTorrentTask(first, Silent()));
    // Default options are not silent, so the duplicate notice reaches the UI. The call still
    // returns true although no task is added.
    AddTorrentOptions loud;
    ASSERT_TRUE(AddTorrentTask(second, loud));
    CTask* task = Only();
    EXPECT_EQ(m_ui.messages, std::vector<std::string>{"This torrent is already in the task list!"});
    EXPECT_TRUE(task->GetTrackerManager()->ContainsUrl("http://second/announce"));
    EXPECT_TRUE(task->GetTrackerManager()->ContainsUrl("http://127.0.0.1:1/announce"));
    // This is the name a second copy would have received, as the next test shows for two different
    // torrents called X.
    EXPECT_FALSE(fs::exists(m_env / "Torrents/same[0].torrent"));

    // A lost copy is restored from the duplicate.
    fs::remove(task->GetTorrentFilePath());
    ASSERT_TRUE(AddTorrentTask(second, Silent()));
    EXPECT_TRUE(fs::exists(task->GetTorrentFilePath()));
}

TEST_F(AddTorrentTest, CopyNamesAvoidTakenAndHostileNames) {
    ASSERT_TRUE(AddTorrentTask(Torrent("a.torrent", "X"), Silent()));
    // 2000 instead of 1000 changes the info dictionary and so the infohash. The torrent counts as
    // new despite its equal name, which forces the copy name to step aside to X[0].
    ASSERT_TRUE(AddTorrentTask(Write("b.torrent", TorrentBytes(InfoDict("X", 2000))), Silent()));
    // This must refer to the manager's live list: all[2] is read further down, after a third add
    // made through the same reference.
    const auto& all = m_env.manager->GetList(CTaskManager::kAll);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0]->GetTorrentFile(), "Torrents/X.torrent");
    EXPECT_EQ(all[1]->GetTorrentFile(), "Torrents/X[0].torrent");
    // Names that are a dot entry or contain a slash are replaced by 0. All three calls give the
    // same result because choosing a name does not create the file.
    for (const char* hostile : {"..", "a/b", "."}) {
        EXPECT_EQ(ChooseTorrentCopyName(hostile), "Torrents/0.torrent") << hostile;
    }
    // A hostile name in the torrent never leaves the download folder.
    ASSERT_TRUE(
        AddTorrentTask(Write("c.torrent", TorrentBytes(InfoDict("../../etc", 3000))), Silent()));
    const std::string downloads = m_env.Settings().GetString(Setting::DefaultDownloadPath);
    EXPECT_TRUE(IsPathBelow(all[2]->GetSaveLocation(), downloads)) << all[2]->GetSaveLocation();
    EXPECT_TRUE(IsPathBelow(all[2]->GetTorrentFilePath(), m_env / "Torrents"));
}

TEST_F(AddTorrentTest, TemporaryFilesAreCopiedWhateverTheSetting) {
    // With copying off the task points at the file it was given, path unchanged. The temporary
    // option below overrides the setting.
    m_env.Settings().SetInt(Setting::CopyTorrent, 0);
    const std::string kept = Torrent("kept.torrent", "kept");
    ASSERT_TRUE(AddTorrentTask(kept, Silent()));
    EXPECT_EQ(m_env.manager->GetTask(CTaskManager::kAll, 0)->GetTorrentFile(), kept);
    AddTorrentOptions temp = Silent();
    temp.temporary = true;
    ASSERT_TRUE(AddTorrentTask(Torrent("fetched.tmp", "fetched"), temp));
    CTask* fetched = m_env.manager->GetTask(CTaskManager::kAll, 1);
    EXPECT_EQ(fetched->GetTorrentFile(), "Torrents/fetched.torrent");
    EXPECT_TRUE(fetched->TorrentRelativePath);
    // Shown by name when added, copied or not.
    EXPECT_EQ(m_ui.shownNames, (std::vector<std::string>{"kept", "fetched"}));
}

TEST_F(AddTorrentTest, TargetPausedSheetAndFailures) {
    AddTorrentOptions o;
    o.target = m_env / "target";
    o.torrentFolder = "/from";
    // The pause comes from the sheet alone; o.paused is never set here, so this checks that the
    // sheet's answer is carried into the new task.
    m_ui.sheetAddsPaused = true;
    ASSERT_TRUE(AddTorrentTask(Torrent("t.torrent", "single.bin"), o));
    CTask* task = Only();
    EXPECT_EQ(task->GetSaveLocation(), m_env / "target/single.bin");
    EXPECT_EQ(task->GetShowName(), "single.bin");
    EXPECT_EQ(task->GetState(), CTask::kPaused);
    EXPECT_EQ(m_ui.sheetFolder, "/from");
    EXPECT_TRUE(fs::exists(task->GetStatusPath()));  // added paused: saved at once

    // Cancel stays set through the failures below, and a cancelled sheet also returns false. The
    // message texts are what tell those refusals apart from a cancellation.
    m_ui.cancel = true;
    EXPECT_FALSE(AddTorrentTask(Torrent("u.torrent", "other"), o));
    EXPECT_EQ(m_env.manager->GetList(CTaskManager::kAll).size(), 1u);

    m_ui.messages.clear();
    // The bytes open a dictionary and give the key "info", then stop with neither a value nor the
    // closing "e", so parsing fails.
    EXPECT_FALSE(AddTorrentTask(Write("bad.torrent", "d4:info"), o));
    EXPECT_EQ(m_ui.messages, std::vector<std::string>{
                                 "Unable to read the torrent file! Please download it again."});
    // This one is well-formed bencode, a dictionary with announce set to "x", but it has no info
    // key to hash.
    EXPECT_FALSE(AddTorrentTask(Write("nohash.torrent", "d8:announce1:xe"), o));
    EXPECT_EQ(m_ui.messages.back(), "Can not find infohash in torrent file.");
    EXPECT_FALSE(AddTorrentTask(m_env / "missing.torrent", o));
    EXPECT_EQ(m_ui.messages.back(), "Can't open torrent file: " + m_env / "missing.torrent");
    // The file is exactly kMaxTorrentFileSize bytes long and is already refused, so the limit
    // itself is outside the accepted range.
    const std::string big(size_t(CTask::kMaxTorrentFileSize), 'x');
    EXPECT_FALSE(AddTorrentTask(Write("big.torrent", big), o));
    EXPECT_EQ(m_ui.messages.back(), "Torrent file too large.");
    EXPECT_EQ(m_env.manager->GetList(CTaskManager::kAll).size(), 1u);

    // A start that fails without a text of its own (the storage told the
    // user already) adds no empty message.
    m_ui.messages.clear();
    // Both flags must be cleared: a cancel would add no task, and a paused add would not attempt
    // the start that is meant to fail. The add still succeeds, taking the list from one task to
    // two.
    m_ui.cancel = m_ui.sheetAddsPaused = false;
    m_env.backend.nextFailOpen = true;
    EXPECT_TRUE(AddTorrentTask(Torrent("closed.torrent", "closed.bin"), o));
    EXPECT_EQ(m_env.manager->GetList(CTaskManager::kAll).size(), 2u);
    EXPECT_TRUE(m_ui.messages.empty());
}

TEST_F(AddTorrentTest, TheListSavedAtTheAddMarksTheStartedTaskToRun) {
    // A task still waiting for the start-up's auto-run keeps its mark.
    CTask* waiting = m_env.AddTask('w');
    waiting->AutoRun = true;
    struct Case {
        const char* name;
        bool paused;
        const char* autoRun;
    };
    // A task added running must be saved with AutoRun "true", one added paused with "false". Both
    // runs share one manager, so the second list also holds the first run's task.
    const Case cases[] = {{"started.bin", false, "true"}, {"paused.bin", true, "false"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AddTorrentOptions o = Silent();
        o.paused = c.paused;
        ASSERT_TRUE(AddTorrentTask(Torrent(std::string(c.name) + ".torrent", c.name), o));
        CXmlDocument list;
        ASSERT_TRUE(list.Load(m_env.Settings().GetString(Setting::VarnowenDownloadsFile)));
        XmlNodeList entries;
        ASSERT_TRUE(list.SelectNodes("//Varnowen[0]/Torrents[0]/*", entries));
        std::map<std::string, std::string> autoRun;  // by shown name
        for (XmlNode e : entries)
            autoRun[e.attribute("ShowName").value()] = e.attribute("AutoRun").value();
        // Looking up a name that is not in the saved list yields an empty string, which matches
        // neither expected value, so a missing entry fails as well.
        EXPECT_EQ(autoRun[c.name], c.autoRun);
        EXPECT_EQ(autoRun["task w"], "true");
        EXPECT_TRUE(waiting->AutoRun);
        // Adding another torrent must neither start the waiting task nor use up its mark.
        EXPECT_EQ(waiting->GetState(), CTask::kStopped);
    }
}

TEST_F(AddTorrentTest, SilentRefusalsAreWrittenToTheEngineLog) {
    struct Case {
        std::string name;
        std::string bytes;  // empty: no file at all
        // Failure injected into the storage backend; kNone leaves it working, so the refusal has
        // to come from the file itself.
        MetainfoError storageError;
        std::string line;  // what the log must hold, the file's path appended
    };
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
        // Set on every pass, before the add, so each case runs with its own storage result.
        m_env.backend.nextFailInit = c.storageError;
        // Empties the log first, so the exact one-line comparison below covers this add alone.
        EngineLog().Take();
        EXPECT_FALSE(AddTorrentTask(file, Silent()));
        EXPECT_EQ(EngineLog().Take(), std::vector<std::string>{c.line + file});
    }
    EXPECT_TRUE(m_ui.messages.empty());
    EXPECT_TRUE(m_env.manager->IsEmpty());
}

TEST_F(AddTorrentTest, MetainfoTextsAndEncoding) {
    std::map<std::string, std::string> top;
    // Four rules in one torrent: a lone line feed becomes CR LF, ordinary text is kept, a URL that
    // is only a scheme ends up empty, and "UTF8" without a hyphen is accepted as an encoding name.
    top["comment"] = BencodeString("a\nb");
    top["publisher"] = BencodeString("plain");
    top["publisher-url"] = BencodeString("http://");
    top["encoding"] = BencodeString("UTF8");
    ASSERT_TRUE(AddTorrentTask(Torrent("t.torrent", "n", top), Silent()));
    CTask* task = Only();
    EXPECT_EQ(task->Comment, "a\r\nb");
    EXPECT_EQ(task->Publisher, "plain");
    EXPECT_EQ(task->PublisherUrl, "");
    EXPECT_TRUE(task->Utf8Names);  // re-read as UTF-8
    EXPECT_TRUE(task->GetStartState().Has(StartFlag::kMetainfoApplied));
}

TEST_F(AddTorrentTest, CommandLineExecute) {
    const std::string file = Torrent("cl.torrent", "cl");
    // Without a torrent path there is nothing to add, and Execute leaves the list empty.
    CommandLineRequest none = ParseCommandLine("prog -s");
    none.Execute();
    EXPECT_TRUE(m_env.manager->IsEmpty());
    // With -m the path goes to the torrent maker as its source and -o as its target, and no task
    // is created.
    ParseCommandLine("prog -m -o /out " + file).Execute();
    EXPECT_EQ(m_ui.makes, std::vector<std::string>{file + ">/out"});
    EXPECT_TRUE(m_env.manager->IsEmpty());
    // Here -o names the parent folder, so the save location becomes dest/cl, and -p leaves the
    // task paused.
    ParseCommandLine("prog -s -p -o " + (m_env / "dest") + " " + file).Execute();
    CTask* task = Only();
    EXPECT_EQ(task->GetState(), CTask::kPaused);
    EXPECT_EQ(task->GetSaveLocation(), m_env / "dest/cl");
    EXPECT_TRUE(m_ui.messages.empty());
}

}  // namespace
