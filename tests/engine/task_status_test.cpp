/*
 * Runs whole tasks against fake storage and peers and checks what a save leaves on disk and what a
 * later run takes back. Many tests edit a record, call SaveStatus, build a second task for the
 * same torrent with Reload and compare after ReadStatus or LoadStatusOnce. The two tasks share
 * only the files in the environment's folder, so a value that crosses over went through the disk.
 * Other tests plant files by hand to cover older names, damage and files of another task. Reload
 * keeps one task at a time, so a pointer from an earlier call dies with the next one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "core/bencode_map.h"
#include "core/encoding.h"
#include "core/engine_log.h"
#include "core/paths.h"
#include "engine/task.h"
#include "engine/task_manager.h"
#include "engine/web_job_submitter.h"
#include "platform/atomic_file.h"
#include "shell/shown_tasks.h"
#include "tests/engine/task_fakes.h"

namespace fs = std::filesystem;

namespace {

using enginetest::CTaskEnvironment;

class TaskStatusTest : public ::testing::Test {
protected:
    // A fresh task of the same torrent, as the next run would have it.
    CTask* Reload(CTask* task) {
        // Only the hash and the torrent's name are carried over, so whatever else the new task
        // knows after a read came from its status file. It is not added to the manager.
        auto next = std::make_unique<CTask>(m_env.manager.get());
        next->SetInfoHash(task->GetInfoHash());
        next->SetTorrentFile(task->GetTorrentFile(), task->GetRecord().TorrentRelativePath);
        // Destroys the task of the previous Reload. The new one is complete by then, so the
        // argument may even be the task being replaced.
        m_next = std::move(next);
        return m_next.get();
    }
    // The TorrentInfo tag is still open where body begins, so body has to close it. It may add
    // attributes first, as in " UploadBytes=\"5\"/>", or start with "/>" and go on with further
    // elements.
    std::string Status(const std::string& hex, const std::string& body) {
        return "<?xml version='1.0' ?>\n<Varnowen><TorrentInfo InfoHashHex=\"" + hex + "\"" + body +
               "</Varnowen>";
    }
    CTaskEnvironment m_env{enginetest::TasksById::kPublished};
    // Declared after m_env so that it is destroyed first: the task was built with a pointer to the
    // manager that m_env holds.
    std::unique_ptr<CTask> m_next;
};

TEST_F(TaskStatusTest, PathsAreNamedByInfoHash) {
    CTask* task = m_env.AddTask('a');
    // The doubled ending shows that each ".torrent" is replaced, not just the last:
    // x.torrent.torrent gives x.xml.xml for the status and x_chat.xml_chat.xml for the chat log.
    task->SetTorrentFile("Torrents/x.torrent.torrent", true);
    const std::string hex = HexEncode(task->GetInfoHash());
    EXPECT_EQ(task->GetStatusPath(), m_env / ("Torrents/" + hex + ".xml"));
    EXPECT_EQ(task->GetCopyStatusPath(), m_env / "Torrents/x.xml.xml");
    EXPECT_EQ(task->GetLegacyStatusPath(), m_env / ("Status/" + hex + ".xml"));
    EXPECT_EQ(task->GetChatLogPath(), m_env / "Torrents/x_chat.xml_chat.xml");
    // A copy without ".torrent" never gets a status or chat name equal to it.
    task->SetTorrentFile("Torrents/plain.xml", true);
    // With no ".torrent" to replace, the derived status name would be the torrent file itself, so
    // the path is empty. The chat log instead gets its ending appended to the whole name.
    EXPECT_EQ(task->GetCopyStatusPath(), "");
    EXPECT_EQ(task->GetChatLogPath(), m_env / "Torrents/plain.xml_chat.xml");
}

TEST_F(TaskStatusTest, WriteAndReadBack) {
    CTask* task = m_env.AddTask('a');
    enginetest::EditRecord(*task, [&](TaskRecord& r) {
        // An XML parser turns a bare carriage return and line feed into a line feed alone, so the
        // text comes back whole only if the break is stored in a form the parser leaves as it is.
        r.Comment = "line one\r\nline two";
        r.Publisher = "pub";
        r.Info_Catalog = "cat";
        r.TaskSpecConfig = true;
        r.UploadRateKept = 3000;
        r.UploadRateMax = 9000;
        r.ChatEnabled = false;
    });
    task->StartState().SetHashPending(true);
    // The upload total is set in the record, the download through the session counter, so the save
    // has to gather figures from both places.
    enginetest::EditRecord(*task, [&](TaskRecord& r) { r.UploadBytes = 111; });
    task->AddSessionDownload(222);
    task->GetTrackerManager()->AddUrl("http://t1/a", "", false, false);
    task->GetTrackerManager()->AddUrl("http://t2/a", "http://t1/a", false, false);
    // The third argument marks a URL that comes from the rules. It is in the tracker manager while
    // saving but must not reach the file.
    task->GetTrackerManager()->AddUrl("http://rules/a", "", true, false);
    // Held by the storage and not by the record, so it can come back only through the resume data.
    m_env.Storage(task).left = 123;
    ASSERT_TRUE(task->SaveStatus());
    ASSERT_TRUE(fs::exists(task->GetStatusPath()));

    CTask* next = Reload(task);
    ASSERT_TRUE(next->ReadStatus());
    EXPECT_EQ(next->GetRecord().Comment, "line one\r\nline two");
    EXPECT_EQ(next->GetRecord().Publisher, "pub");
    EXPECT_EQ(next->GetRecord().PublisherUrl, "");
    EXPECT_EQ(next->GetRecord().Info_Catalog, "cat");
    EXPECT_TRUE(next->GetRecord().TaskSpecConfig);
    EXPECT_EQ(next->GetRecord().UploadRateKept, 3000);
    EXPECT_EQ(next->GetRecord().UploadRateMax, 9000);
    EXPECT_FALSE(next->GetRecord().ChatEnabled);
    // Never edited, so it keeps its default of true while ChatEnabled beside it comes back false:
    // the two flags are stored apart.
    EXPECT_TRUE(next->GetRecord().PeerInfoExchangeEnabled);
    EXPECT_TRUE(next->GetStartState().Has(StartFlag::kHashPending));
    EXPECT_EQ(next->GetRecord().UploadBytes, 111);
    EXPECT_EQ(next->GetDataDownload(), 222);
    EXPECT_EQ(next->GetLeftSize(), 123);  // the resume data reached the storage
    // The rules' tier is left out; the two URLs stay one tier.
    EXPECT_EQ(next->GetTrackerManager()->GetAnnounceListText(";"), "http://t1/a;|http://t2/a");
    EXPECT_EQ(next->GetPriority(), CTask::kNormalPriority);
}

TEST_F(TaskStatusTest, SubmittedFlagFollowsTheServiceAndSurvivesASave) {
    CTask* task = m_env.AddTask('a');
    const std::string hash = task->GetInfoHash();
    ASSERT_TRUE(task->SaveStatus());
    // A file without the element (as older ones are) reads as not submitted.
    enginetest::EditRecord(*task, [&](TaskRecord& r) { r.Submitted = true; });
    ASSERT_TRUE(Reload(task)->ReadStatus());
    EXPECT_FALSE(m_next->GetRecord().Submitted);

    // Pending changes nothing; acceptance sets the flag and saves it.
    ApplySubmitOutcome(hash, SubmitOutcome::kPending);
    // Cleared by hand so that the acceptance has a flag to set.
    enginetest::EditRecord(*task, [&](TaskRecord& r) { r.Submitted = false; });
    ApplySubmitOutcome(hash, SubmitOutcome::kAccepted);
    EXPECT_TRUE(task->GetRecord().Submitted);
    // No SaveStatus was called since the acceptance, so the reloaded flag shows that
    // ApplySubmitOutcome saved the task itself. The failure below is checked the same way.
    ASSERT_TRUE(Reload(task)->ReadStatus());
    EXPECT_TRUE(m_next->GetRecord().Submitted);

    // A later refusal or failure clears it, on disk too.
    ApplySubmitOutcome(hash, SubmitOutcome::kFailed);
    EXPECT_FALSE(task->GetRecord().Submitted);
    ASSERT_TRUE(Reload(task)->ReadStatus());
    EXPECT_FALSE(m_next->GetRecord().Submitted);
    // An unknown task or no engine: nothing happens.
    ApplySubmitOutcome(std::string(20, 'z'), SubmitOutcome::kAccepted);
    CTaskManager* manager = g_taskManager;
    // The global is emptied for one call only and then put back for the rest of the fixture. The
    // flag was false before, so an acceptance that got through would show.
    g_taskManager = nullptr;
    ApplySubmitOutcome(hash, SubmitOutcome::kAccepted);
    g_taskManager = manager;
    EXPECT_FALSE(task->GetRecord().Submitted);
}

TEST_F(TaskStatusTest, OwnLimitsAreWrittenOnlyWhenSet) {
    CTask* task = m_env.AddTask('a');
    ASSERT_TRUE(task->SaveStatus());
    CTask* next = Reload(task);
    // Set before the read: the saved task had no limits of its own, so its file must leave this 42
    // alone and not overwrite it with a zero.
    enginetest::EditRecord(*next, [&](TaskRecord& r) { r.UploadRateKept = 42; });
    ASSERT_TRUE(next->ReadStatus());
    EXPECT_FALSE(next->GetRecord().TaskSpecConfig);
    EXPECT_EQ(next->GetRecord().UploadRateKept, 42);
}

TEST_F(TaskStatusTest, OlderFilesAreReadAndGoAfterTheNextSave) {
    CTask* task = m_env.AddTask('a');
    const std::string hex = HexEncode(task->GetInfoHash());
    fs::create_directories(m_env / "Status");
    fs::create_directories(m_env / "Torrents");
    // Gives the task the copy name Torrents/movie.xml, so the three places a status file can be in
    // are all distinct.
    task->SetTorrentFile("Torrents/movie.torrent", true);
    fs::copy_file(m_env / "name-a.torrent", m_env / "Torrents/movie.torrent");
    ASSERT_TRUE(
        WriteStringToFile(task->GetLegacyStatusPath(), Status(hex, "/><Comment>legacy</Comment>")));
    ASSERT_TRUE(task->ReadStatus());
    EXPECT_EQ(task->GetRecord().Comment, "legacy");
    // Beside the copy wins over the legacy file.
    ASSERT_TRUE(WriteStringToFile(task->GetCopyStatusPath(),
                                  Status(hex, "/><Publisher url=\"http://\">p</Publisher>")));
    // The legacy file is still there, so this read has two candidates and shows their order: the
    // file by hash comes first, then the one beside the copy, then the legacy one.
    ASSERT_TRUE(task->ReadStatus());
    EXPECT_EQ(task->GetRecord().Publisher, "p");
    EXPECT_EQ(task->GetRecord().PublisherUrl, "");
    // A broken file by hash falls back to the older ones.
    ASSERT_TRUE(WriteStringToFile(task->GetStatusPath(), "<Varnowen><Comment>cut"));
    // The earlier read left "p" in the record. Clearing it means the value can only come from the
    // read that follows.
    enginetest::EditRecord(*task, [&](TaskRecord& r) { r.Publisher.clear(); });
    ASSERT_TRUE(task->ReadStatus());
    EXPECT_EQ(task->GetRecord().Publisher, "p");

    ASSERT_TRUE(task->SaveStatus());
    EXPECT_FALSE(fs::exists(task->GetLegacyStatusPath()));
    EXPECT_FALSE(fs::exists(m_env / "Torrents/movie.xml"));
    EXPECT_TRUE(fs::exists(m_env / "Torrents/movie.torrent"));
    // The damaged file it replaced is kept as the backup.
    EXPECT_TRUE(fs::exists(platform::BackupPathFor(task->GetStatusPath())));
}

TEST_F(TaskStatusTest, DamagedFileFallsBackToItsBackupAndNeverReplacesIt) {
    CTask* task = m_env.AddTask('a');
    enginetest::EditRecord(*task, [&](TaskRecord& r) { r.UploadBytes = 10; });
    task->AddSessionDownload(600);
    m_env.Storage(task).left = 400;
    enginetest::EditRecord(*task, [&](TaskRecord& r) { r.Comment = "first"; });
    ASSERT_TRUE(task->SaveStatus());
    enginetest::EditRecord(*task, [&](TaskRecord& r) { r.Comment = "second"; });
    // The second save turns the first file into the backup, so the main file says "second" and the
    // backup "first", with the same totals and resume data in both.
    ASSERT_TRUE(task->SaveStatus());
    const std::string path = task->GetStatusPath();
    const std::string backup = platform::BackupPathFor(path);
    std::string good, kept;
    ASSERT_TRUE(ReadFileToString(path, good));
    ASSERT_TRUE(ReadFileToString(backup, kept));
    // Makes sure the backup is the older save. Otherwise the loop could not tell it from the main
    // file.
    ASSERT_NE(kept.find("first"), std::string::npos);

    // Three kinds of damage: a file cut in half, one of the right kind of name but filled with
    // zero bytes, and an empty one. None of them may be taken for a status file with nothing in
    // it.
    for (const std::string& damaged :
         {good.substr(0, good.size() / 2), std::string(64, '\0'), std::string()}) {
        SCOPED_TRACE(testing::PrintToString(damaged.substr(0, 16)));
        ASSERT_TRUE(WriteStringToFile(path, damaged));
        EngineLog().Take();
        CTask* next = Reload(task);
        ASSERT_TRUE(next->ReadStatus());
        // Totals and resume data come from the backup.
        EXPECT_EQ(next->GetRecord().Comment, "first");
        EXPECT_EQ(next->GetRecord().UploadBytes, 10);
        EXPECT_EQ(next->GetDataDownload(), 600);
        EXPECT_EQ(next->GetLeftSize(), 400);
        EXPECT_TRUE(next->LoadSavedPeers());
        const auto log = EngineLog().Take();
        // Taken after both ReadStatus and LoadSavedPeers, so the fallback is reported once for the
        // two together.
        EXPECT_EQ(std::count_if(log.begin(), log.end(),
                                [](const std::string& line) {
                                    return line.find("loaded its backup") != std::string::npos;
                                }),
                  1);

        // The save replaces the damaged file and leaves the good backup.
        enginetest::EditRecord(*next, [&](TaskRecord& r) { r.Comment = "third"; });
        ASSERT_TRUE(next->SaveStatus());
        std::string bak;
        ASSERT_TRUE(ReadFileToString(backup, bak));
        // Compared byte for byte: moving the damaged file over the backup would have destroyed the
        // last good copy before the new file had proved itself.
        EXPECT_EQ(bak, kept);
        CTask* again = Reload(task);
        ASSERT_TRUE(again->ReadStatus());
        EXPECT_EQ(again->GetRecord().Comment, "third");
        // Each round starts from the same backup, whatever the round before did to it.
        ASSERT_TRUE(WriteStringToFile(backup, kept));
    }
}

TEST_F(TaskStatusTest, AnotherTasksFileIsNotOurs) {
    CTask* a = m_env.AddTask('a');
    CTask* b = m_env.AddTask('b');
    // Two copies once shared a name: b's file beside the copy is not a's.
    a->SetTorrentFile("Torrents/same.torrent", true);
    fs::create_directories(m_env / "Torrents");
    // This is the name a's torrent leads to, but the hash inside is b's. The hash decides, so a
    // neither reads the file nor removes it on saving.
    ASSERT_TRUE(WriteStringToFile(m_env / "Torrents/same.xml",
                                  Status(HexEncode(b->GetInfoHash()), "/><Comment>b</Comment>")));
    EXPECT_FALSE(a->ReadStatus());
    EXPECT_EQ(a->GetRecord().Comment, "");
    ASSERT_TRUE(a->SaveStatus());
    EXPECT_TRUE(fs::exists(m_env / "Torrents/same.xml"));  // b's file stays
    EXPECT_NE(a->GetStatusPath(), b->GetStatusPath());
}

TEST_F(TaskStatusTest, RefusedResumeDataAppliesNothing) {
    CTask* task = m_env.AddTask('a');
    fs::create_directories(m_env / "Torrents");
    // The hash is right and the file is well formed, so the storage's refusal is the only ground
    // for rejecting it.
    ASSERT_TRUE(WriteStringToFile(
        task->GetStatusPath(),
        Status(HexEncode(task->GetInfoHash()), " UploadBytes=\"5\"/><FileList/>")));
    m_env.Storage(task).refuseResume = true;
    EXPECT_FALSE(task->ReadStatus());
    // Still 0 and not the 5 in the file: the resume data has to be accepted before the record
    // takes any figures. Otherwise totals would stand beside pieces the storage does not have.
    EXPECT_EQ(task->GetRecord().UploadBytes, 0);
}

TEST_F(TaskStatusTest, StoppedTaskKeepsItsSavedPeers) {
    CTask* task = m_env.AddTask('a');
    ASSERT_TRUE(task->Start(false));
    // Set after Start and before Stop, as the task has a peer manager only while it runs.
    m_env.Peers(task)->urls = {"btp://127.0.0.2:1/", "btp://127.0.0.3:2/"};
    ASSERT_TRUE(task->Stop());
    ASSERT_TRUE(task->SaveStatus());
    // With no peer manager left, this save can only carry over peers already saved or kept. A list
    // used up by the first save would come out empty here.
    ASSERT_TRUE(task->SaveStatus());
    // Reads the XML directly, so the count is that of the file and not of anything the task still
    // holds in memory.
    CXmlDocument doc;
    ASSERT_TRUE(doc.Load(task->GetStatusPath()));
    XmlNodeList peers;
    ASSERT_TRUE(doc.SelectNodes("//Varnowen[0]/PeerList[0]/Peer", peers));
    EXPECT_EQ(peers.size(), 2u);
}

TEST_F(TaskStatusTest, LoadStatusOnceReadsOnlyTheFirstTime) {
    CTask* task = m_env.AddTask('a');
    enginetest::EditRecord(*task, [&](TaskRecord& r) { r.Comment = "saved"; });
    ASSERT_TRUE(task->SaveStatus());
    CTask* next = Reload(task);
    // Marks the task as read from the download list, with its status file still to be read.
    next->StartState().OnListEntryRead();
    next->LoadStatusOnce();
    EXPECT_TRUE(next->GetStartState().Has(StartFlag::kStatusLoaded));
    EXPECT_TRUE(next->GetStartState().Has(StartFlag::kStatusReadTried));
    EXPECT_EQ(next->GetRecord().Comment, "saved");
    // A second read would bring "saved" back from the file, so this value staying shows that the
    // file was left alone.
    enginetest::EditRecord(*next, [&](TaskRecord& r) { r.Comment = "changed"; });
    next->LoadStatusOnce();
    EXPECT_EQ(next->GetRecord().Comment, "changed");
}

TEST_F(TaskStatusTest, TotalDownloadedKeepsTheLastSaveAndCountsTheVerifiedRecord) {
    CTask* task = m_env.AddTask('a');
    enginetest::EditRecord(*task, [&](TaskRecord& r) { r.DownloadBytes = 5000000; });
    ASSERT_TRUE(task->SaveStatus());
    // Killed after more pieces were verified and recorded, before the next
    // save: the next run takes them from the record.
    CTask* next = Reload(task);
    // Three pieces of 262144 bytes make 786432, so the restored total is 5786432.
    // GetDownloadedTotal has to give the same figure, which shows that the replayed bytes are
    // counted once.
    m_env.Storage(next).replayedBytes = 3 * 262144;
    ASSERT_TRUE(next->ReadStatus());
    EXPECT_EQ(next->GetRecord().DownloadBytes, 5000000 + 3 * 262144);
    EXPECT_EQ(next->GetDownloadedTotal(), 5000000 + 3 * 262144);
}

TEST_F(TaskStatusTest, ALazyStatusReadRedrawsTheTasksRow) {
    // The next run: the task comes from the download list, its status file
    // unread until a view (the Summary, through the selection) asks.
    CTask* task = m_env.AddTask('a');
    enginetest::EditRecord(*task, [&](TaskRecord& r) { r.Comment = "saved"; });
    ASSERT_TRUE(task->SaveStatus());
    CTask* next = Reload(task);
    // A new manager starts with no tasks, so the reloaded task can be added under the hash that
    // the saved one had.
    m_env.manager = std::make_unique<CTaskManager>(m_env.Services());
    g_taskManager = m_env.manager.get();
    // AddTask takes the pointer from a variable of its own, and next stays usable because the task
    // itself does not move.
    std::unique_ptr<CTask> owned = std::move(m_next);
    ASSERT_TRUE(m_env.manager->AddTask(owned));
    next->StartState().OnListEntryRead();
    CShownTasks shown;
    // Asks until the row is settled. Marks left by adding the task would otherwise make the check
    // after LoadStatusOnce pass without any read.
    while (shown.NeedsRefresh(next->GetInfoHash())) {
    }
    next->LoadStatusOnce();
    EXPECT_EQ(next->GetRecord().Comment, "saved");
    EXPECT_TRUE(shown.NeedsRefresh(next->GetInfoHash())) << "the row keeps the list's figures";
    // Read once: a second ask marks nothing.
    next->LoadStatusOnce();
    // The question above used up the mark, so a true here could only come from the second
    // LoadStatusOnce.
    EXPECT_FALSE(shown.NeedsRefresh(next->GetInfoHash()));
}

TEST_F(TaskStatusTest, GroupedHashesRefreshOnlyOurCopyAndKeepItsKeys) {
    CTask* task = m_env.AddTask('a');
    // The same info dictionary as in the torrent file the environment made for this task, so both
    // files have the same info hash.
    const std::string info = enginetest::InfoDict("name-a", 1000);
    // These keys lie outside the info dictionary. A rewrite that kept only the keys it knows would
    // drop them without changing the info hash.
    std::map<std::string, std::string> top;
    top["publisher"] = BencodeString("someone");
    top["encoding"] = BencodeString("UTF8");
    top["url-list"] = BencodeList({BencodeString("http://mirror/")});
    const std::string original = enginetest::TorrentBytes(info, top);
    fs::create_directories(m_env / "Torrents");
    ASSERT_TRUE(WriteStringToFile(m_env / "Torrents/a.torrent", original));
    auto& storage = m_env.Storage(task);
    storage.grouped = true;
    storage.pieceCount = 4;
    // Four pieces with a SHA-1 hash of 20 bytes each make 80 bytes.
    storage.hashes = std::string(80, 'H');

    // The user's own file is never rewritten.
    ASSERT_TRUE(task->Start(false));
    ASSERT_TRUE(task->SaveStatus());
    std::string bytes;
    ASSERT_TRUE(ReadFileToString(task->GetTorrentFilePath(), bytes));
    EXPECT_EQ(bytes, enginetest::TorrentBytes(info));

    // From here on the torrent is the copy in the Torrents folder, which a save may rewrite. The
    // storage and its hashes are unchanged, so the name alone makes the difference.
    task->SetTorrentFile("Torrents/a.torrent", true);
    ASSERT_TRUE(task->SaveStatus());
    ASSERT_TRUE(ReadFileToString(m_env / "Torrents/a.torrent", bytes));
    CBencodeMap rewritten;
    ASSERT_TRUE(rewritten.Parse(bytes, BencodeMode::kStrict));
    std::string value;
    EXPECT_TRUE(rewritten.GetString("publisher", value));
    EXPECT_TRUE(rewritten.GetString("encoding", value));
    // The parser flattens lists, so the first entry of url-list is found under this numbered key.
    EXPECT_TRUE(rewritten.GetString("url-list-0", value));
    ASSERT_TRUE(rewritten.GetString("pieces_cache", value));
    EXPECT_EQ(value, std::string(80, 'H'));
    // The hash of the parsed info dictionary. It has to be unchanged, since a rewrite that altered
    // that dictionary would turn the copy into a different torrent.
    ASSERT_TRUE(rewritten.GetString(CBencodeMap::kInfoHashKey, value));
    EXPECT_EQ(value, task->GetInfoHash());
}

// A status file that cannot be written is told once, and once again when it
// is written after all; the saves in between say nothing.
TEST_F(TaskStatusTest, AnUnwritableStatusFileIsToldWhenItStartsAndWhenItEnds) {
    CTask* task = m_env.AddTask('a');
    const std::string path = task->GetStatusPath();
    // A folder in its place: not even root can rename a file over it.
    fs::create_directories(path);
    EngineLog().Take();
    EXPECT_FALSE(task->SaveStatus());
    EXPECT_FALSE(task->SaveStatus());
    std::vector<std::string> log = EngineLog().Take();
    ASSERT_EQ(log.size(), 1u);
    // The text in brackets is the reason for the failure, which can differ between systems, so
    // only the parts before and after it are compared.
    EXPECT_EQ(log[0].rfind("Task task a: cannot write its status file " + path + " (", 0), 0u)
        << log[0];
    EXPECT_NE(log[0].find("); its progress is not saved."), std::string::npos) << log[0];
    // With the folder gone the next save succeeds and reports the recovery. The one after it finds
    // nothing to report, so the log holds a single line.
    fs::remove_all(path);
    EXPECT_TRUE(task->SaveStatus());
    EXPECT_TRUE(task->SaveStatus());
    EXPECT_EQ(EngineLog().Take(), std::vector<std::string>{"Task task a: its status file " + path +
                                                           " is written again."});
}

}  // namespace
