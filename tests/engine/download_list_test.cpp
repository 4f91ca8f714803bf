/*
 * Saves, reads back and damages the task list, Downloads.xml, and checks which tasks a fresh
 * manager gets and what is left on disk. Most tests save from the environment's manager or write
 * the XML by hand, then load it into a new CTaskManager, so that only the files can supply the
 * tasks. The backup beside the list runs through most of them: a load falls back to it, and a save
 * must not replace it with damage or with an empty list. The last two tests make an allocation
 * fail during the load, first in this process and then in a headless child.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <filesystem>
#include <fstream>
#include <optional>

#include "core/encoding.h"
#include "core/engine_log.h"
#include "core/paths.h"
#include "engine/task.h"
#include "engine/task_manager.h"
#include "platform/atomic_file.h"
#include "tests/engine/task_fakes.h"
#include "tests/support/failing_allocator.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

using enginetest::CTaskEnvironment;

// The list holds a hash as 40 hex digits, two for each of its 20 bytes; 'a' is 0x61.
constexpr char kHexA[] = "6161616161616161616161616161616161616161";  // 20 x 'a'
constexpr char kHexB[] = "6262626262626262626262626262626262626262";

// GoogleTest builds a new fixture for each test, so every test starts with its own environment and
// manager.
class DownloadListTest : public ::testing::Test {
protected:
    CTaskManager& Manager() { return *m_env.manager; }
    std::string ListPath() { return m_env / "Downloads.xml"; }
    // Puts the entries between the root and Torrents elements as they are, without escaping, so
    // the caller must pass valid markup. An existing list is replaced, and the stream is closed at
    // the end of the statement, so the file is complete on return.
    void WriteList(const std::string& entries) {
        std::ofstream(ListPath(), std::ios::binary)
            << "<?xml version=\"1.0\" ?>\n<Varnowen Author=\"Pelladyn\" Version=\"0.1\">"
               "<Torrents>"
            << entries << "</Torrents></Varnowen>";
    }
    CTask* Only() {
        EXPECT_EQ(Manager().GetList(CTaskManager::kAll).size(), 1u);
        return Manager().GetTask(CTaskManager::kAll, 0);
    }
    CTaskEnvironment m_env;
};

// The fields get values that stand out, so one lost or swapped on the way out or back in shows up.
TEST_F(DownloadListTest, WriteAndReadBackEveryTask) {
    CTask* a = m_env.AddTask('a');
    a->SetCatalog("films");
    enginetest::EditRecord(*a, [&](TaskRecord& r) {
        r.Publisher = "pub";
        r.PublisherUrl = "http://pub.example/";
        r.AutoRun = true;
        r.SeedOnly = true;
        r.ElapsedTime = 77;
    });
    // Traffic of the session goes into the saved totals: 12 and 34 come back as data upload and
    // download.
    a->AddSessionUpload(12);
    a->AddSessionDownload(34);
    // Three different sizes, so that a mix-up of total, selected and left would be seen.
    m_env.Storage(a).total = 5000;
    m_env.Storage(a).selected = 4000;
    m_env.Storage(a).left = 1500;
    CTask* room = m_env.AddTask('b');
    enginetest::EditRecord(*room, [&](TaskRecord& r) { r.ChatChannel = true; });
    ASSERT_TRUE(Manager().WriteDownloadList(ListPath()));

    CTaskManager loaded(m_env.Services());
    ASSERT_TRUE(loaded.LoadDownloadList(ListPath()));
    ASSERT_EQ(loaded.GetList(CTaskManager::kAll).size(), 2u);
    CTask* r = loaded.GetTask(CTaskManager::kAll, 0);
    EXPECT_EQ(r->GetInfoHash(), a->GetInfoHash());
    EXPECT_EQ(r->GetShowName(), "task a");
    EXPECT_EQ(r->GetSaveLocation(), a->GetSaveLocation());
    EXPECT_EQ(r->GetTorrentFile(), a->GetTorrentFile());
    // The torrent's path was saved as it stands; marked relative, it would be joined to the
    // profile folder on loading.
    EXPECT_FALSE(r->GetRecord().TorrentRelativePath);
    EXPECT_EQ(r->GetCatalog(), "films");
    EXPECT_EQ(r->GetRecord().Publisher, "pub");
    EXPECT_EQ(r->GetRecord().PublisherUrl, "http://pub.example/");
    EXPECT_TRUE(r->GetRecord().AutoRun);
    EXPECT_TRUE(r->GetRecord().SeedOnly);
    EXPECT_EQ(r->GetRecord().ElapsedTime, 77);
    EXPECT_EQ(r->GetDataUpload(), 12);
    EXPECT_EQ(r->GetDataDownload(), 34);
    EXPECT_FALSE(r->GetStartState().Has(StartFlag::kStatusReadTried));  // the status file is read when needed
    // With the geometry unknown the storage cannot answer, so the three sizes below have to come
    // from the list entry.
    m_env.Storage(r).geometryKnown = false;
    EXPECT_EQ(r->GetTotalSize(), 5000);
    EXPECT_EQ(r->GetSelectedSize(), 4000);
    EXPECT_EQ(r->GetLeftSize(), 1500);
    CTask* rr = loaded.GetTask(CTaskManager::kAll, 1);
    EXPECT_TRUE(rr->GetRecord().ChatChannel);
    EXPECT_EQ(loaded.GetList(CTaskManager::kRooms), std::vector<CTask*>{rr});
}

TEST_F(DownloadListTest, EntriesAsTheyMayStandInOldFiles) {
    // Three entries but two hashes: the last one repeats kHexA and must not become a task or
    // rename the room.
    WriteList(std::string(
                  "<Torrent ChatChannel=\"true\" SaveLocation=\"/x\" Size=\"100\" InfoHashHex=\"") +
              kHexA + "\" ShowName=\"room\"/>" + "<Torrent InfoHashHex=\"" + kHexB +
              "\" SeedOnly=\"True\" DispName=\"old\" ShowName=\"new\" ElapsedTime=\"12abc\" "
              "TorrentFile=\"Torrents/x.torrent\"/>" +
              "<Other InfoHashHex=\"" + kHexA + "\" ShowName=\"duplicate\"/>");
    ASSERT_TRUE(Manager().LoadDownloadList(ListPath()));
    ASSERT_EQ(Manager().GetList(CTaskManager::kAll).size(), 2u);
    CTask* room = Manager().GetTask(CTaskManager::kAll, 0);
    EXPECT_TRUE(room->GetRecord().ChatChannel);
    EXPECT_EQ(room->GetSaveLocation(), "");  // not read for chat rooms
    // The entry's Size of 100 is passed over for a chat room, like its save location.
    EXPECT_EQ(room->GetTotalSize(), 0);
    EXPECT_EQ(room->GetShowName(), "room");  // the first of a hash wins
    CTask* b = Manager().GetTask(CTaskManager::kAll, 1);
    EXPECT_FALSE(b->GetRecord().SeedOnly);  // only "true" is true
    // Where an entry carries both DispName and ShowName, ShowName is the one used.
    EXPECT_EQ(b->GetShowName(), "new");
    // The digits before the first other character count: "12abc" gives 12 and does not spoil the
    // entry.
    EXPECT_EQ(b->GetRecord().ElapsedTime, 12);
    EXPECT_TRUE(b->GetRecord().TorrentRelativePath);  // absent: relative to the profile folder
    EXPECT_EQ(b->GetTorrentFilePath(), JoinPath(m_env.Home(), "Torrents/x.torrent"));
}

TEST_F(DownloadListTest, UnusableHashComesFromTheTorrent) {
    CTask* a = m_env.AddTask('a');
    // "zz" is not hex, so the hash is worked out from the torrent the entry names. The second
    // entry has neither a hash nor a torrent; it is dropped, and the load still succeeds with one
    // task.
    WriteList("<Torrent InfoHashHex=\"zz\" TorrentRelativePath=\"false\" TorrentFile=\"" +
              a->GetTorrentFile() + "\"/><Torrent InfoHashHex=\"\" ShowName=\"lost\"/>");
    CTaskManager loaded(m_env.Services());
    ASSERT_TRUE(loaded.LoadDownloadList(ListPath()));
    ASSERT_EQ(loaded.GetList(CTaskManager::kAll).size(), 1u);
    EXPECT_EQ(loaded.GetTask(CTaskManager::kAll, 0)->GetInfoHash(), a->GetInfoHash());
}

TEST_F(DownloadListTest, DamagedListLoadsItsBackupAndKeepsIt) {
    m_env.AddTask('a');
    m_env.AddTask('b');
    ASSERT_TRUE(Manager().WriteDownloadList(ListPath()));
    ASSERT_TRUE(Manager().WriteDownloadList(ListPath()));  // now a good .bak exists
    const std::string backup = platform::BackupPathFor(ListPath());
    ASSERT_TRUE(fs::exists(backup));
    // Both saves wrote the same tasks, so this text of the list also serves as the expected
    // content of the backup.
    std::string good;
    ASSERT_TRUE(ReadFileToString(ListPath(), good));

    // The damage is a list cut in half, three zero bytes, and elements never closed. The length 3
    // is needed because a string made from the bare literal would end at its first zero. The
    // backup is not renewed between rounds, so every save has to leave it intact for the next one.
    for (const std::string& damaged : {good.substr(0, good.size() / 2), std::string("\0\0\0", 3),
                                       std::string("<Varnowen><Torrents>")}) {
        ASSERT_TRUE(WriteStringToFile(ListPath(), damaged));
        CTaskManager loaded(m_env.Services());
        ASSERT_TRUE(loaded.LoadDownloadList(ListPath()));
        EXPECT_EQ(loaded.GetList(CTaskManager::kAll).size(), 2u);
        // The save writes the tasks and keeps the good backup, not the damage.
        ASSERT_TRUE(loaded.WriteDownloadList(ListPath()));
        std::string bak;
        ASSERT_TRUE(ReadFileToString(backup, bak));
        EXPECT_EQ(bak, good);
        CTaskManager again(m_env.Services());
        ASSERT_TRUE(again.LoadDownloadList(ListPath()));
        EXPECT_EQ(again.GetList(CTaskManager::kAll).size(), 2u);
    }
    const auto log = CopyEngineLog();
    // The fallback must also be reported in the log, not only carried out.
    EXPECT_NE(std::find_if(log.begin(), log.end(),
                           [](const std::string& l) {
                               return l.find("loaded its backup") != std::string::npos;
                           }),
              log.end());
}

TEST_F(DownloadListTest, MissingOrUnreadableListWithoutBackup) {
    CTaskManager loaded(m_env.Services());
    // False means that neither a list nor a backup gave anything to load. The manager stays empty
    // and can be asked again, as happens below.
    EXPECT_FALSE(loaded.LoadDownloadList(ListPath()));  // a first start
    ASSERT_TRUE(WriteStringToFile(ListPath(), "not xml"));
    EXPECT_FALSE(loaded.LoadDownloadList(ListPath()));
    EXPECT_TRUE(loaded.GetList(CTaskManager::kAll).empty());
    // A list without Torrents is a list without tasks.
    ASSERT_TRUE(WriteStringToFile(ListPath(), "<Varnowen/>"));
    // Well-formed XML without tasks is a success when there is no backup to prefer; only an absent
    // or unreadable list gives false.
    EXPECT_TRUE(loaded.LoadDownloadList(ListPath()));
    EXPECT_TRUE(loaded.GetList(CTaskManager::kAll).empty());
}

TEST_F(DownloadListTest, ListWithoutTasksNeverCostsTheBackupItsTasks) {
    m_env.AddTask('a');
    m_env.AddTask('b');
    ASSERT_TRUE(Manager().WriteDownloadList(ListPath()));
    std::string good;
    ASSERT_TRUE(ReadFileToString(ListPath(), good));
    const std::string backup = platform::BackupPathFor(ListPath());
    // The field says is the part of the log line that gives the reason for leaving the list aside.
    struct Case {
        const char* name;
        std::optional<std::string> list;  // none: no list file at all
        const char* says;
    };
    // Code that makes one call per level, in reading the tree or in freeing it, could run out of
    // stack at this depth. The text is 200,000 tags of 3 bytes and 200,000 of 4, or 1.4 million
    // bytes.
    const int kDepth = 200000;
    std::string nested;
    for (int i = 0; i < kDepth; ++i) nested += "<e>";
    for (int i = 0; i < kDepth; ++i) nested += "</e>";
    const Case cases[] = {
        {"missing", std::nullopt, " is missing"},
        {"bare root", "<Varnowen/>", " holds no task"},
        {"empty Torrents", "<Varnowen><Torrents></Torrents></Varnowen>", " holds no task"},
        // Entries that make no task: no hash, and no torrent to read one from.
        {"one entry without hash or torrent",
         "<Varnowen><Torrents><Torrent InfoHashHex=\"zz\" ShowName=\"lost\" "
         "TorrentFile=\"gone.torrent\"/></Torrents></Varnowen>",
         " holds no usable task"},
        {"one entry nested 200,000 deep",
         "<Varnowen><Torrents><Torrent>" + nested + "</Torrent></Torrents></Varnowen>",
         " holds no usable task"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The round before has saved over the list, so both files are set up anew. Without the
        // removal the "missing" case would find a list.
        ASSERT_TRUE(WriteStringToFile(backup, good));
        fs::remove(ListPath());
        if (c.list) {
            ASSERT_TRUE(WriteStringToFile(ListPath(), *c.list));
        }
        // Empties the log, so that the last line read below comes from this load.
        EngineLog().Take();
        CTaskManager loaded(m_env.Services());
        ASSERT_TRUE(loaded.LoadDownloadList(ListPath()));
        EXPECT_EQ(loaded.GetList(CTaskManager::kAll).size(), 2u);
        const std::vector<std::string> log = EngineLog().Take();
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back(), "Download list " + ListPath() + c.says + "; loaded its backup " +
                                  backup + " with 2 tasks.");
        // The list on disk is still the one without tasks; this save must replace it without first
        // making it the backup.
        ASSERT_TRUE(loaded.WriteDownloadList(ListPath()));
        std::string bak;
        ASSERT_TRUE(ReadFileToString(backup, bak));
        EXPECT_EQ(bak, good);

        // A run without tasks (one that never loaded the list, say) saves its
        // empty list over the list, never over the backup.
        fs::remove(ListPath());
        if (c.list) {
            ASSERT_TRUE(WriteStringToFile(ListPath(), *c.list));
        }
        // This manager never loads, so it has no tasks to save.
        CTaskManager none(m_env.Services());
        // Two saves, because the second finds the empty list written by the first and must not
        // turn that into the backup either.
        for (int save = 0; save < 2; ++save) ASSERT_TRUE(none.WriteDownloadList(ListPath()));
        ASSERT_TRUE(ReadFileToString(backup, bak));
        EXPECT_EQ(bak, good);
        CTaskManager next(m_env.Services());
        // The list on disk is empty now, so these two tasks can only come from the backup.
        ASSERT_TRUE(next.LoadDownloadList(ListPath()));
        EXPECT_EQ(next.GetList(CTaskManager::kAll).size(), 2u);
    }

    // An entry with a valid hash is a task, its torrent missing or not: the
    // list is used and the backup is not.
    ASSERT_TRUE(WriteStringToFile(backup, good));
    // The backup holds two tasks and this list one, so the count below tells which of the two
    // files was used.
    WriteList(std::string("<Torrent InfoHashHex=\"") + kHexB + "\" TorrentFile=\"gone.torrent\"/>");
    CTaskManager hashOnly(m_env.Services());
    ASSERT_TRUE(hashOnly.LoadDownloadList(ListPath()));
    EXPECT_EQ(hashOnly.GetList(CTaskManager::kAll).size(), 1u);

    // Tasks the user deleted stay deleted, backup and all.
    ASSERT_TRUE(Manager().WriteDownloadList(ListPath()));
    // Each deletion shortens the list, so the task at index 0 is fetched again every time.
    while (!Manager().IsEmpty())
        Manager().DeleteTask(Manager().GetTask(CTaskManager::kAll, 0), false);
    ASSERT_TRUE(Manager().WriteDownloadList(ListPath()));
    CTaskManager after(m_env.Services());
    // The result is left unchecked; what counts is that no deleted task comes back from the
    // backup.
    after.LoadDownloadList(ListPath());
    EXPECT_TRUE(after.IsEmpty());
}

// Six tasks, "t0" to "t5", each with a hash of its own.
std::string SixEntries() {
    std::string entries;
    // The characters '0' to '5' are hex digits themselves, so 40 of one make a valid hash: '3'
    // gives 20 bytes of 0x33.
    for (char c = '0'; c < '6'; ++c) {
        entries += "<Torrent InfoHashHex=\"" + std::string(40, c) + "\" ShowName=\"t" + c +
                   "\" SaveLocation=\"/nowhere/t" + c + "\"/>";
    }
    return entries;
}

TEST_F(DownloadListTest, AllocationFailureKeepsTheTasksBeforeItAndTheFilesOnDisk) {
    WriteList(SixEntries());
    std::string list;
    ASSERT_TRUE(ReadFileToString(ListPath(), list));
    const std::string backup = platform::BackupPathFor(ListPath());
    // With the same bytes in both files, one string is enough to check that neither was touched.
    ASSERT_TRUE(WriteStringToFile(backup, list));

    // Number of allocations in a complete load. The value of the second round is kept: the first
    // may be higher, and a failure set at that number might never be reached.
    long whole = 0;
    for (int round = 0; round < 2; ++round) {  // the second without first-use allocations
        CTaskManager loaded(m_env.Services());
        // A number no load reaches, so the allocations are counted and none fails. The count is
        // read before the call with 0.
        testsupport::FailNthListLoadAllocation(LONG_MAX);
        ASSERT_TRUE(loaded.LoadDownloadList(ListPath()));
        whole = testsupport::ListLoadAllocations();
        testsupport::FailNthListLoadAllocation(0);
        ASSERT_EQ(loaded.GetList(CTaskManager::kAll).size(), 6u);
        EXPECT_FALSE(loaded.IsListLoadCutShort());
    }
    // With at least 13 allocations, whole / 2 is 6 or more, so the three points tested below are
    // different ones.
    ASSERT_GT(whole, 12);
    // The first allocation, one in the middle, and the last.
    for (long n : {1L, whole / 2, whole}) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(whole));
        CTaskManager loaded(m_env.Services());
        testsupport::FailNthListLoadAllocation(n);
        // A load that ran out of memory still returns true; only IsListLoadCutShort tells it from
        // a complete one.
        EXPECT_TRUE(loaded.LoadDownloadList(ListPath()));
        testsupport::FailNthListLoadAllocation(0);
        EXPECT_TRUE(loaded.IsListLoadCutShort());
        // The tasks made before the failure, in the list's order, each whole.
        const std::vector<CTask*>& tasks = loaded.GetList(CTaskManager::kAll);
        // Even a failure at the very last allocation costs a task, since one that is not finished
        // is not kept.
        EXPECT_LT(tasks.size(), 6u);
        if (n == 1) {
            EXPECT_TRUE(tasks.empty());
        } else {
            EXPECT_FALSE(tasks.empty());
        }
        for (size_t i = 0; i < tasks.size(); ++i) {
            EXPECT_EQ(tasks[i]->GetShowName(), "t" + std::to_string(i));
            // A task must be found by its hash as well as in the list; a failure between the two
            // steps must not leave it in only one. The leech list is checked for the same reason.
            EXPECT_EQ(loaded.FindTask(tasks[i]->GetInfoHash()), tasks[i]);
        }
        EXPECT_EQ(loaded.GetList(CTaskManager::kLeech).size(), tasks.size());

        // The shorter list replaces neither the list nor its backup...
        EXPECT_FALSE(loaded.WriteDownloadList(ListPath()));
        std::string now, bak;
        ASSERT_TRUE(ReadFileToString(ListPath(), now));
        ASSERT_TRUE(ReadFileToString(backup, bak));
        EXPECT_EQ(now, list);
        EXPECT_EQ(bak, list);
        // ...until the user changes the list.
        auto added = std::make_unique<CTask>(&loaded);
        // The hash differs from the six in the list, so the task is not refused as a duplicate.
        added->SetInfoHash(std::string(20, 'z'));
        ASSERT_TRUE(loaded.AddTask(added));
        // Adding a task counts as a change by the user and lifts the refusal to save.
        ASSERT_TRUE(loaded.WriteDownloadList(ListPath()));
        CTaskManager next(m_env.Services());
        ASSERT_TRUE(next.LoadDownloadList(ListPath()));
        // tasks refers to the manager's own list, so its size already includes the added task: for
        // n == 1 that is 0 + 1.
        EXPECT_EQ(next.GetList(CTaskManager::kAll).size(), tasks.size());
        // The save above changed the files, so both are put back for the next allocation number.
        ASSERT_TRUE(WriteStringToFile(ListPath(), list));
        ASSERT_TRUE(WriteStringToFile(backup, list));
    }
}

// halvern-headless on a list whose load runs out of memory: the message on
// standard error and in the log, the engine runs on, and at its exit the
// list and its backup are as they were.
TEST(HeadlessListLoadTest, AllocationFailureIsToldAndTheListKept) {
    const char* bin = getenv("HALVERN_BINARY_DIR");
    // A separate program that reads the number of the failing allocation from its environment.
    const std::string program =
        std::string(bin ? bin : ".") + "/tests/engine/engine_headless_failing_alloc";
    const std::string message =
        "Out of Memory when loading profile, please report this bug to the author, including all "
        "your files in Halvern directory. ";
    // Each number has to fall within the child's load of the six entries, or nothing fails and the
    // message never comes.
    for (const long n : {1L, 20L, 50L}) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        testsupport::CTempDir home{"halvern-oom"};
        ASSERT_TRUE(WriteStringToFile(
            home / "Halvern.xml",
            "<?xml version=\"1.0\"?><Varnowen><Settings><ListenPort>0</ListenPort>"
            "<EnableUPnP>0</EnableUPnP><EnableICF>0</EnableICF><EnableIPFilter>0</EnableIPFilter>"
            "<DefaultDownloadPath>" +
                (home / "dl") + "</DefaultDownloadPath></Settings></Varnowen>"));
        const std::string list =
            "<?xml version=\"1.0\" ?>\n<Varnowen Author=\"Pelladyn\" Version=\"0.1\"><Torrents>" +
            SixEntries() + "</Torrents></Varnowen>";
        ASSERT_TRUE(WriteStringToFile(home / "Downloads.xml", list));
        ASSERT_TRUE(WriteStringToFile(home / "Downloads.xml.bak", list));
        const std::string err = home / "stderr";
        const pid_t pid = fork();
        if (pid == 0) {
            // Set after the fork, so the variables reach the child and leave the test's own
            // environment alone.
            setenv("HALVERN_HOME", home.Path().c_str(), 1);
            setenv("HALVERN_FAIL_LIST_ALLOCATION", std::to_string(n).c_str(), 1);
            // Standard error goes to a file that the parent can read while the child runs. The
            // child leaves with _exit, so the buffers and exit handlers copied from the test
            // process are not run a second time.
            if (!freopen(err.c_str(), "w", stderr)) _exit(126);
            // execl returns only when it fails, so 127 means the program could not be started.
            execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        ASSERT_GT(pid, 0);
        // The message comes before the loop runs; a time-out only guards a hang.
        std::string printed;
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // waitpid with WNOHANG gives 0 while the child runs, so a child that ends early stops the
        // wait at once.
        while (printed.find(message) == std::string::npos &&
               std::chrono::steady_clock::now() < giveUp && waitpid(pid, nullptr, WNOHANG) == 0) {
            usleep(20000);
            ReadFileToString(err, printed);
        }
        // Asks the engine to stop in an orderly way; a child killed by the signal itself would
        // fail the WIFEXITED check.
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
        // Read once more after the end, for output written since the last look.
        ReadFileToString(err, printed);
        EXPECT_NE(printed.find("Error: " + message), std::string::npos)
            << "no message within 60 s; standard error:\n"
            << printed;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        std::string now, bak;
        ASSERT_TRUE(ReadFileToString(home / "Downloads.xml", now));
        ASSERT_TRUE(ReadFileToString(home / "Downloads.xml.bak", bak));
        // The engine's exit must not have saved its shortened list over either file.
        EXPECT_EQ(now, list);
        EXPECT_EQ(bak, list);
    }
}

}  // namespace
