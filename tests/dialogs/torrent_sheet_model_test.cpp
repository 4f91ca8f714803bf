/*
 * Checks the model behind the torrent property sheet without opening a window. Table-driven tests
 * cover the free functions that turn ticks into priority runs and clean or list save locations.
 * The remaining tests open a model over a fake task and a fake system, change it through its
 * setters as a user would, and read back its state. RunSheetOk then passes the values on, and the
 * fake task logs what it receives in `calls`, so order can be checked as well as content.
 * Cancelling is simply destroying the model without that step.
 */
#include "dialogs/torrent_sheet_model.h"

#include <gtest/gtest.h>

#include "core/language.h"
#include "core/settings.h"
#include "core/string_utils.h"
#include "tests/dialogs/sheet_fakes.h"
#include "tests/support/test_settings.h"

namespace {

using dialogstest::CFakeSheetSystem;
using dialogstest::CFakeSheetTask;
using dialogstest::RunSheetOk;

// The cast comes before the shift so that products are computed in 64 bits: 5 * kGiB is
// 5368709120, more than a 32-bit int can hold.
constexpr int64_t kGiB = int64_t(1) << 30;

// The model is built on `task` and `system`, so both are declared before `m_model` and outlive it
// when the fixture is torn down.
class TorrentSheetTest : public ::testing::Test {
protected:
    // Builds a new model on each call and drops the one before, so a reference from an earlier
    // call must not be used afterwards. A start mode of -1 leaves the choice to the model, which
    // then goes by the task's state.
    CTorrentSheetModel& Open(int32_t startMode = -1, const std::string& suggested = "") {
        m_model = std::make_unique<CTorrentSheetModel>(task, system, suggested, startMode);
        m_model->Open();
        return *m_model;
    }
    testsupport::CTestSettings settings;
    CFakeSheetTask task;
    CFakeSheetSystem system;
    std::unique_ptr<CTorrentSheetModel> m_model;
};

// A negative priority means not wanted. A file enters a run when its tick disagrees with that; the
// run holds first index, last index and the priority to set, 0 for newly ticked and -1 for newly
// unticked files.
TEST(FileSelectionRunsTest, CoalescesChangedNeighboursIntoRuns) {
    struct Case {
        std::vector<int32_t> priorities;
        std::vector<bool> checked;
        std::vector<PriorityRun> runs;
    };
    // In the first case files 2 to 4 change from 0 to -1 and form one run. Files 5 and 6 are
    // unchanged and split it from file 7, and file 9 goes from -1 to 0. In the second, the ticked
    // file with priority 1 yields no run, so its priority is not flattened to 0.
    const Case cases[] = {
        // Ten files, all wanted but 9; 2-4 and 7 unchecked, 9 checked.
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, -1},
         {true, true, false, false, false, true, true, false, true, true},
         {{2, 4, -1}, {7, 7, -1}, {9, 9, 0}}},
        // No change, no call.
        {{0, 1, -1}, {true, true, false}, {}},
        // A disable run straight into an enable run ends it first.
        {{0, 0, -1, -1}, {false, false, true, true}, {{0, 1, -1}, {2, 3, 0}}},
        {{-1, 2}, {true, false}, {{0, 0, 0}, {1, 1, -1}}},
        {{}, {}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(FileSelectionRuns(c.priorities, c.checked), c.runs);
}

// For a single file a trailing slash means "this folder" and the torrent's name is appended; for a
// folder torrent the slash is just dropped. Slashes inside the name become underscores, and an
// empty name or ".." becomes "_".
TEST(NormaliseSaveLocationTest, SuffixFolderAndHostileNames) {
    struct Case {
        std::string text;
        bool singleFile;
        std::string name, expected;
    };
    const Case cases[] = {
        {"/data/movie.avi.vn!", true, "movie.avi", "/data/movie.avi"},
        {"/data/", true, "movie.avi", "/data/movie.avi"},
        {".vn!", true, "x", ".vn!"},  // no longer than the suffix: kept
        {"/data/Album/", false, "Album", "/data/Album"},
        {"/data/Album", false, "Album", "/data/Album"},
        // A name from the torrent stays one component inside the folder.
        {"/data/", true, "../../etc/passwd", "/data/.._.._etc_passwd"},
        {"/data/", true, "..", "/data/_"},
        {"/data/", true, "", "/data/_"},
    };
    for (const Case& c : cases) {
        // The input text is streamed so that a failure tells which row of the table broke.
        EXPECT_EQ(NormaliseSaveLocation(c.text, c.singleFile, c.name), c.expected) << c.text;
    }
}

TEST(SaveLocationCandidatesTest, OrderWithoutDuplicatesAndSafeNames) {
    CandidateInputs in;
    in.torrentName = "Album";
    in.saveLocation = "/data/Album";
    // Nothing suggested, nothing remembered: exactly the save location.
    EXPECT_EQ(SaveLocationCandidates(in), std::vector<std::string>{"/data/Album"});

    in.current = "/data/Old";
    // "/data" joined with the torrent name gives "/data/Album", which is the save location again,
    // so it is not listed twice. The suggested folder adds the one new entry.
    in.lastSaveLocation = "/data";
    in.suggestedFolder = "/torrents";
    EXPECT_EQ(SaveLocationCandidates(in),
              (std::vector<std::string>{"/data/Album", "/torrents/Album"}));

    in.torrentName = "../x/y";
    in.current.clear();
    // The save location is passed through as it stands, hence the skip. Entries built from the
    // torrent's name must have "../x/y" flattened to ".._x_y", directly below one of the two
    // folders.
    for (const std::string& c : SaveLocationCandidates(in)) {
        if (c == in.saveLocation) continue;
        EXPECT_TRUE(c == "/data/.._x_y" || c == "/torrents/.._x_y") << c;
    }
    // Without a torrent name, the save location's last component.
    in.torrentName.clear();
    in.saveLocation = "/data/Kept/";
    // The save location keeps its trailing slash, so it differs as text from "/data" joined with
    // the leaf "Kept", and both stay in the list.
    EXPECT_EQ(SaveLocationCandidates(in),
              (std::vector<std::string>{"/data/Kept/", "/data/Kept", "/torrents/Kept"}));

    // For a chat room the combo holds a name instead of a path: the folder inputs are still set
    // here and contribute nothing.
    in.chatRoom = true;
    in.showName = "Room";
    EXPECT_EQ(SaveLocationCandidates(in), std::vector<std::string>{"Room"});
}

TEST_F(TorrentSheetTest, OpeningMarksWantedFilesAndSumsThem) {
    task.AddFiles(4, 100);
    task.files[2].priority = -1;
    task.files[1].doneBytes = 50;
    task.files[3].size = 0;  // an empty file counts as done when it is on disk
    system.existing.insert(task.files[3].path);
    CTorrentSheetModel& m = Open();
    ASSERT_EQ(m.Rows().size(), 4u);
    EXPECT_TRUE(m.Rows()[0].checked);
    EXPECT_FALSE(m.Rows()[2].checked);
    // Files 0 and 1 count 100 bytes each, file 2 is not wanted and file 3 is empty, which makes
    // 200.
    EXPECT_EQ(m.SelectedSize(), 200);
    // 50 of 100 bytes done is 500 permille. File 3 has no such ratio, so its presence on disk
    // decides between 0 and 1000.
    EXPECT_EQ(m.Rows()[1].progress, FormatPermille(500));
    EXPECT_EQ(m.Rows()[3].progress, FormatPermille(1000));
    EXPECT_EQ(m.Rows()[0].progress, FormatPermille(0));
    EXPECT_EQ(m.Rows()[0].size, FormatByteSize(100));
    EXPECT_NE(m.SizeLabel().find(FormatByteSize(200)), std::string::npos);
    EXPECT_EQ(m.Candidates(), std::vector<std::string>{"/data/Album"});
    EXPECT_EQ(m.LocationText(), "/data/Album");
    EXPECT_EQ(m.StartModeSelection(), 1);  // a stopped task starts later
    EXPECT_TRUE(m.CombosEnabled());
}

TEST_F(TorrentSheetTest, SelectedRowsFollowOneCheckAndTheSizeStaysTheSum) {
    task.AddFiles(5, 10);
    CTorrentSheetModel& m = Open();
    m.SetRowSelected(1, true);
    m.SetRowSelected(2, true);
    m.SetRowSelected(4, true);
    // Unchecking one selected row unchecks every selected row, once.
    m.SetRowChecked(2, false);
    EXPECT_FALSE(m.Rows()[1].checked);
    EXPECT_FALSE(m.Rows()[4].checked);
    EXPECT_TRUE(m.Rows()[0].checked);
    // Rows 1, 2 and 4 went off together, leaving rows 0 and 3 at 10 bytes each. A row subtracted
    // twice would show up here as a smaller sum.
    EXPECT_EQ(m.SelectedSize(), 20);
    // An unselected row goes alone.
    m.SetRowChecked(0, false);
    EXPECT_EQ(m.SelectedSize(), 10);
    // Ticks the highlighted rows 1, 2 and 4 again. Row 3 was still ticked and row 0 is not
    // highlighted, so the sum is 40.
    m.Select();
    EXPECT_EQ(m.SelectedSize(), 40);
    m.UnSelectAll();
    EXPECT_EQ(m.SelectedSize(), 0);
    m.SelectEveryRow();
    m.SetRowChecked(3, true);
    EXPECT_EQ(m.SelectedSize(), 50);
    // Taking row 0 out of the highlight shields it from UnSelect, which clears rows 1 to 4 and
    // leaves 10 bytes.
    m.SetRowSelected(0, false);
    m.UnSelect();
    EXPECT_EQ(m.SelectedSize(), 10);
    EXPECT_TRUE(m.Rows()[0].checked);
}

TEST_F(TorrentSheetTest, SizeLabelRefreshesFourTimesASecondThenOnTheNextSecondsTick) {
    task.AddFiles(1, 10);
    CTorrentSheetModel& m = Open();
    // Moves on to a fresh second, so that label writes made while opening do not use up the quota
    // of four being measured.
    system.now += 5;
    const int before = m.SizeLabelWrites();
    for (int i = 0; i < 7; ++i) {
        system.freeSpace = 1000 * (i + 1);  // each edit would show a new text
        m.SetLocationText("/data/A" + std::to_string(i));
    }
    EXPECT_EQ(m.SizeLabelWrites() - before, 4);
    m.OnFastTick();  // same second: still deferred
    EXPECT_EQ(m.SizeLabelWrites() - before, 4);
    // The three edits that were held back are settled by one write in the new second, and it shows
    // the latest free space, 7000, not the values in between.
    system.now += 1;
    m.OnFastTick();
    EXPECT_EQ(m.SizeLabelWrites() - before, 5);
    EXPECT_NE(m.SizeLabel().find(FormatByteSize(7000)), std::string::npos);
    m.OnFastTick();  // nothing pending
    EXPECT_EQ(m.SizeLabelWrites() - before, 5);
}

// The mode is worked out when the page opens, so each step opens a new model. File 0 is not
// wanted, which makes f1 the file looked for; a seed-only task is shown as seeding even though
// that file would otherwise mean resume.
TEST_F(TorrentSheetTest, TaskModeComesFromWhatIsOnDisk) {
    task.AddFiles(3, 10);
    task.files[0].priority = -1;
    EXPECT_EQ(Open().TaskModeSelection(), CTorrentSheetModel::kDownload);
    system.existing.insert("/data/Album/f1");  // the first wanted file
    EXPECT_EQ(Open().TaskModeSelection(), CTorrentSheetModel::kResume);
    task.seedOnly = true;
    EXPECT_EQ(Open().TaskModeSelection(), CTorrentSheetModel::kSeed);

    CFakeSheetTask single;
    single.singleFile = true;
    single.saveLocation = "/data/movie.avi";
    single.AddFiles(1, 10);
    CTorrentSheetModel s(single, system, "", -1);
    s.Open();
    EXPECT_EQ(s.TaskModeSelection(), CTorrentSheetModel::kDownload);
    EXPECT_EQ(s.GetBrowseKind(), CTorrentSheetModel::BrowseKind::kSaveFile);
}

TEST_F(TorrentSheetTest, OkHandsTheTaskItsValuesInOrder) {
    task.AddFiles(10, 10);
    task.files[9].priority = -1;
    task.peerManager = true;
    CTorrentSheetModel& m = Open(0);
    m.SetLocationText("/other/Album/");
    m.SetComment("note");
    // No row is highlighted, so each tick changes one row. Together with row 9 this gives the same
    // three runs as the first case of the FileSelectionRuns table.
    for (size_t row : {2, 3, 4, 7}) m.SetRowChecked(row, false);
    m.SetRowChecked(9, true);
    RunSheetOk(task, &m);
    // The edits go first, with the trailing slash of the location removed. The priorities follow,
    // then the requests are brought in line with them, and UpdateTask closes the sequence.
    EXPECT_EQ(task.calls,
              (std::vector<std::string>{"ApplyEdits location=/other/Album comment=note",
                                        "SetFilePriority 2 4 -1", "SetFilePriority 7 7 -1",
                                        "SetFilePriority 9 9 0", "CancelUnwantedRequests",
                                        "ResumeRequests", "UpdateTask"}));
    EXPECT_EQ(task.showName, "Album");
    EXPECT_FALSE(task.seedOnly);
    EXPECT_EQ(m.StartMode(), 0);
}

TEST_F(TorrentSheetTest, RunningTaskKeepsItsPlaceAndNoChangeSetsNoPriority) {
    task.AddFiles(3, 10);
    task.state = 1;
    CTorrentSheetModel& m = Open();
    EXPECT_EQ(m.StartModeSelection(), 0);
    EXPECT_FALSE(m.CombosEnabled());
    EXPECT_EQ(m.GetBrowseKind(), CTorrentSheetModel::BrowseKind::kNone);
    RunSheetOk(task, &m);
    // Nothing was changed, so ApplyEdits carries neither location nor comment and no priority call
    // is made, yet UpdateTask still follows.
    EXPECT_EQ(task.calls, (std::vector<std::string>{"ApplyEdits", "UpdateTask"}));
}

TEST_F(TorrentSheetTest, LargeFileWarningComesOnceAndTheValuesStillApply) {
    task.AddFiles(3, 5 * kGiB);
    system.allowsLarge = false;
    CTorrentSheetModel& m = Open();
    // Two files of 5 GiB stay ticked, so a warning per file would give two. The unticked row
    // proves that the values are applied despite the warning.
    m.SetRowChecked(1, false);
    RunSheetOk(task, &m);
    ASSERT_EQ(system.warnings.size(), 1u);
    EXPECT_EQ(system.warnings[0], LanguageText(TextKey::Message_FileLargerThan4GB));
    EXPECT_EQ(task.Count("SetFilePriority 1 1 -1"), 1);
    EXPECT_EQ(task.Count("UpdateTask"), 1);

    // A volume that takes large files, or files under 4 GiB: no warning.
    system.allowsLarge = true;
    RunSheetOk(task, &Open());
    CFakeSheetTask small;
    small.AddFiles(3, 2 * kGiB);
    system.allowsLarge = false;
    CTorrentSheetModel s(small, system, "", -1);
    s.Open();
    RunSheetOk(small, &s);
    // All three runs share `system`, so the count still being 1 means the second and third added
    // nothing.
    EXPECT_EQ(system.warnings.size(), 1u);
}

TEST_F(TorrentSheetTest, CancelLeavesTheTaskButSetAsDefaultIsWrittenAtOnce) {
    task.AddFiles(2, 10);
    CTorrentSheetModel& m = Open();
    m.SetLocationText("/fresh/place/Album");
    m.SetStartModeSelection(0);
    m.SetRowChecked(0, false);
    // Set to the opposite value first, so the 0 read back can only come from SetAsDefault. The
    // stored path is the folder without the torrent's own leaf.
    settings.Set(Setting::DefaultTaskAddPaused, 1);
    m.SetAsDefault();
    EXPECT_EQ(g_settings->GetString(Setting::DefaultDownloadPath), "/fresh/place");
    EXPECT_EQ(settings.GetInt(Setting::DefaultTaskAddPaused), 0);
    // Cancel: the page's OK never runs.
    m_model.reset();
    EXPECT_TRUE(task.calls.empty());
    EXPECT_EQ(task.files[0].priority, 0);

    // A page never shown applies nothing, even on OK.
    CTorrentSheetModel hidden(task, system, "", -1);
    // Ok fills in the edits it is given; starting from the task's own values, an equal result
    // shows that a model which was not opened left them alone.
    SheetTaskEdits edits = task.GetEdits();
    hidden.Ok(edits);
    hidden.Apply();
    EXPECT_EQ(edits, task.GetEdits());
    EXPECT_TRUE(task.calls.empty());
}

TEST_F(TorrentSheetTest, ChatRoomIsRenamedFromTheCombo) {
    task.chatRoom = true;
    task.showName = "Room";
    CTorrentSheetModel& m = Open();
    EXPECT_FALSE(m.ShowsFileControls());
    EXPECT_EQ(m.TaskModeItems(),
              std::vector<std::string>{LanguageText(TextKey::TorrentPropertyDlg_Chat)});
    EXPECT_EQ(m.Candidates(), std::vector<std::string>{"Room"});
    EXPECT_EQ(m.LocationGroupText(), LanguageText(TextKey::TorrentMakerDlg_ChatRoomName));
    EXPECT_TRUE(m.Rows().empty());
    const std::string before = g_settings->GetString(Setting::DefaultDownloadPath);
    // The combo holds the room's name, which would make no sense as a download folder.
    m.SetAsDefault();  // not for a room
    EXPECT_EQ(g_settings->GetString(Setting::DefaultDownloadPath), before);
    m.SetLocationText("New Room");
    RunSheetOk(task, &m);
    EXPECT_EQ(task.calls, (std::vector<std::string>{"ApplyEdits name=New Room", "UpdateTask"}));
}

TEST_F(TorrentSheetTest, BrowseKeepsTheLeafForDownloadAndChecksTheFirstWantedFile) {
    task.AddFiles(2, 10);
    CTorrentSheetModel& m = Open();
    m.SetLocationText("/data/Album/");
    EXPECT_EQ(m.GetBrowseKind(), CTorrentSheetModel::BrowseKind::kFolderForDownload);
    EXPECT_EQ(m.BrowseStartFolder(), "/data");
    // For a new download the picked folder is a parent: the leaf "Album" and its trailing slash
    // are carried over. When continuing, as below, the picked folder is itself the location.
    m.AcceptBrowse("/mnt/disk");
    EXPECT_EQ(m.LocationText(), "/mnt/disk/Album/");

    m.SetTaskMode(CTorrentSheetModel::kResume);
    m.SetRowChecked(0, false);
    EXPECT_EQ(m.GetBrowseKind(), CTorrentSheetModel::BrowseKind::kFolderToContinue);
    // The name comes from the ticks on the page, not from the task's priorities, which are still 0
    // for both files at this point.
    EXPECT_EQ(m.BrowseCheckName(), "f1");
    m.AcceptBrowse("/mnt/old/Album");
    EXPECT_EQ(m.LocationText(), "/mnt/old/Album");
}

// Other schemes give an empty target, so a torrent cannot make the link open a local file. Open
// replaces `m_model`, so the last check reads the model with the https address.
TEST_F(TorrentSheetTest, PublisherLinkOnlyForWebAddresses) {
    task.publisher = "Pub";
    task.publisherUrl = "file:///etc/passwd";
    EXPECT_EQ(Open().PublisherTarget(), "");
    task.publisherUrl = "https://example.org/p";
    EXPECT_EQ(Open().PublisherTarget(), "https://example.org/p");
    EXPECT_EQ(m_model->PublisherText(), "Pub");
}

}  // namespace
