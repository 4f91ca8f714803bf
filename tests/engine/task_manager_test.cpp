/*
 * Tests the manager with several tasks at once: its category lists, the start queue and its limit,
 * the queue of hash checks, the timed saving of the download list, and deletion. Downloads started
 * beyond the limit wait in the start queue, and the tests change the limit first and then call
 * UpdateTask, ApplyMaxDownloadingTask or Tick to have the manager act on it. Time comes from a
 * fake clock moved in milliseconds, so an interval can be tried at its exact edge and just past
 * it.
 */
#include "engine/task_manager.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/crypto_helpers.h"
#include "core/encoding.h"
#include "engine/task.h"
#include "platform/atomic_file.h"
#include "tests/engine/task_fakes.h"

namespace fs = std::filesystem;

namespace {

using enginetest::CTaskEnvironment;

class TaskManagerTest : public ::testing::Test {
protected:
    CTaskEnvironment m_env;
    CTaskManager& Manager() { return *m_env.manager; }
    // Shortens a list to the last letter of each show name, "task a" giving "a", so that one
    // string comparison checks both the members and their order. Show names must not be empty, as
    // back() needs a character.
    std::string Names(const std::vector<CTask*>& list) {
        std::string out;
        for (CTask* t : list) out += t->GetShowName().back();
        return out;
    }
};

TEST_F(TaskManagerTest, AddFindAndCategories) {
    CTask* a = m_env.AddTask('a');
    m_env.AddTask('b', true);
    CTask* c = m_env.AddTask('c');
    auto dup = std::make_unique<CTask>();
    // The same info hash is what makes this task a duplicate; nothing else about it is set.
    dup->SetInfoHash(a->GetInfoHash());
    EXPECT_FALSE(Manager().AddTask(dup));
    EXPECT_NE(dup, nullptr);  // the caller keeps a refused task
    EXPECT_EQ(Names(Manager().GetList(CTaskManager::kAll)), "abc");
    EXPECT_EQ(Names(Manager().GetList(CTaskManager::kLeech)), "ac");
    EXPECT_EQ(Names(Manager().GetList(CTaskManager::kSeed)), "b");
    EXPECT_TRUE(Manager().GetList(CTaskManager::kReseed).empty());
    EXPECT_EQ(Names(Manager().GetList(9)), "ac");  // unknown categories read as Leech
    // The index counts within the category: c is third in All but second in Leech, hence 1. A task
    // that is not in the category gives -1.
    EXPECT_EQ(Manager().IndexOf(CTaskManager::kLeech, c), 1);
    EXPECT_EQ(Manager().IndexOf(CTaskManager::kSeed, c), -1);

    CTask* found = nullptr;
    EXPECT_TRUE(Manager().FindTask(c->GetInfoHash(), found));
    EXPECT_EQ(found, c);
    // Being in the manager is not enough to be active; the same search succeeds once c has
    // started.
    EXPECT_FALSE(Manager().FindActiveTask(c->GetInfoHash(), found));
    ASSERT_TRUE(c->Start(false));
    EXPECT_TRUE(Manager().FindActiveTask(c->GetInfoHash(), found));

    // Completion moves c into Seed at its place in All's order.
    m_env.Storage(c).SetComplete(true);
    Manager().MoveToCategory(c);
    EXPECT_EQ(Names(Manager().GetList(CTaskManager::kSeed)), "bc");
    // a is not complete, so the call finds it in the right list already and leaves it there. The
    // category follows from the task's data, not from the call.
    Manager().MoveToCategory(a);
    EXPECT_EQ(Names(Manager().GetList(CTaskManager::kLeech)), "a");
}

TEST_F(TaskManagerTest, QueueServesLowestPriorityThenTopOfAll) {
    // With no room at all, the three tasks are sure to be queued, and their priorities can be set
    // before any is chosen.
    m_env.Settings().SetInt(Setting::MaxDownloadingTask, 0);
    CTask* x = m_env.AddTask('x');
    CTask* y = m_env.AddTask('y');
    CTask* z = m_env.AddTask('z');
    for (CTask* t : {x, y, z}) ASSERT_TRUE(t->Start(false));
    x->SetPriority(5);
    y->SetPriority(0);
    z->SetPriority(5);
    EXPECT_EQ(Manager().GetStartQueue().size(), 3u);
    m_env.Settings().SetInt(Setting::MaxDownloadingTask, 1);
    // The task passed in is not the one that gets started. The call makes the manager look at the
    // whole queue, and y with priority 0 goes before the two with 5.
    Manager().UpdateTask(x);
    EXPECT_EQ(y->GetState(), CTask::kRunning);
    EXPECT_EQ(x->GetState(), CTask::kQueued);
    m_env.Settings().SetInt(Setting::MaxDownloadingTask, 2);
    // z is passed in, yet x starts: with equal priority the order in All decides, and x was added
    // first.
    Manager().UpdateTask(z);
    EXPECT_EQ(x->GetState(), CTask::kRunning);  // the upper of the two with 5
    EXPECT_EQ(z->GetState(), CTask::kQueued);
}

TEST_F(TaskManagerTest, QueuedTaskThatCannotStartLeavesTheQueue) {
    m_env.Settings().SetInt(Setting::MaxDownloadingTask, 0);
    CTask* broken = m_env.AddTask('a');
    CTask* good = m_env.AddTask('b');
    ASSERT_TRUE(broken->Start(false));
    ASSERT_TRUE(good->Start(false));
    // Set only now, after the task was queued, because a queued start does not open the storage.
    // The failure then happens when the manager takes the task from the queue.
    m_env.Storage(broken).failOpen = true;
    m_env.Settings().SetInt(Setting::MaxDownloadingTask, 1);
    // One call deals with both: broken is tried first, fails and is stopped, and the place goes to
    // good. A failed start must not block those waiting behind it.
    Manager().UpdateTask(broken);
    EXPECT_EQ(broken->GetState(), CTask::kStopped);
    EXPECT_EQ(good->GetState(), CTask::kRunning);
}

TEST_F(TaskManagerTest, KeepRateStartsOneMoreQueuedTaskPerTick) {
    auto& settings = m_env.Settings();
    settings.SetInt(Setting::MaxDownloadingTask, 1);
    settings.SetInt(Setting::GlobalKeepDownloadRate, 10000);
    CTask* a = m_env.AddTask('a');
    CTask* b = m_env.AddTask('b');
    CTask* c = m_env.AddTask('c');
    for (CTask* t : {a, b, c}) ASSERT_TRUE(t->Start(false));
    // The limit of 1 lets a run and leaves b and c waiting, so a start of either below is due to
    // the keep rate and not to a free place.
    ASSERT_EQ(Manager().GetStartQueue().size(), 2u);
    m_env.clock.Advance(300000);
    Manager().Tick();  // 300 s: not more than 300
    EXPECT_EQ(Manager().GetStartQueue().size(), 2u);
    // 301 s in all, just past the 300 s that must be exceeded before the manager starts more than
    // the limit allows.
    m_env.clock.Advance(1000);
    Manager().Tick();
    EXPECT_EQ(b->GetState(), CTask::kRunning);  // beyond MaxDownloadingTask
    // The long wait is needed once. After it, 4 s are enough for the next queued task to follow at
    // the next tick.
    m_env.clock.Advance(4000);
    Manager().Tick();
    EXPECT_EQ(c->GetState(), CTask::kRunning);
}

TEST_F(TaskManagerTest, ListIsSavedEvery300SecondsOnlyWhileSomeTaskIsActive) {
    const std::string list = m_env.Settings().GetString(Setting::VarnowenDownloadsFile);
    CTask* a = m_env.AddTask('a');
    // 400 s is well past the interval, so the missing file shows that the lack of an active task
    // held the save back, not the time.
    m_env.clock.Advance(400000);
    Manager().Tick();
    EXPECT_FALSE(fs::exists(list));
    ASSERT_TRUE(a->Start(false));
    Manager().Tick();
    EXPECT_TRUE(fs::exists(list));
    const int64_t saved = Manager().GetLastListSave();
    m_env.clock.Advance(200000);
    Manager().Tick();
    EXPECT_EQ(Manager().GetLastListSave(), saved);
    // 200 s and 101 s make 301 s since the last save, so this tick writes the list again.
    m_env.clock.Advance(101000);
    Manager().Tick();
    EXPECT_GT(Manager().GetLastListSave(), saved);
}

TEST_F(TaskManagerTest, ListIsWrittenWithEveryPeriodicStatusSave) {
    CTask* a = m_env.AddTask('a');
    ASSERT_TRUE(a->Start(false));
    Manager().Tick();
    const int64_t statusSaved = a->GetLastStatusSave();
    // Written out of step with the status saves (an action of the user's).
    m_env.clock.Advance(100000);
    ASSERT_TRUE(Manager().SaveDownloadList());
    const int64_t listSaved = Manager().GetLastListSave();
    // Now 250 s have passed since the status was saved and 150 s since the list was, so neither is
    // due and the tick writes nothing.
    m_env.clock.Advance(150000);
    Manager().Tick();
    EXPECT_EQ(Manager().GetLastListSave(), listSaved);
    // The status is due, the list's own interval is not.
    m_env.clock.Advance(51000);
    Manager().Tick();
    ASSERT_GT(a->GetLastStatusSave(), statusSaved);
    EXPECT_EQ(Manager().GetLastListSave(), a->GetLastStatusSave());
}

TEST_F(TaskManagerTest, TheListIsSavedOnTheTickWhenTheWallClockStepsBack) {
    CTask* a = m_env.AddTask('a');
    ASSERT_TRUE(a->Start(false));
    Manager().Tick();
    const int64_t saved = Manager().GetLastListSave();
    // The hour taken off the wall clock must not put the save off. Only the 300 s and then 1 s
    // added on the tick count.
    m_env.clock.SetNow(m_env.clock.Now() - 3600);
    m_env.clock.Advance(300000);
    Manager().Tick();
    EXPECT_EQ(Manager().GetLastListSave(), saved);
    m_env.clock.Advance(1000);
    Manager().Tick();
    // The save time is in whole seconds of the tick: 300000 ms and 1000 ms later it is 301 higher,
    // untouched by the step of the wall clock.
    EXPECT_EQ(Manager().GetLastListSave(), saved + 301);
    m_env.clock.SetNow(m_env.clock.Now() + 7200);
    Manager().Tick();
    EXPECT_EQ(Manager().GetLastListSave(), saved + 301);
}

TEST_F(TaskManagerTest, TickIfDueRunsEveryFourSeconds) {
    CTask* a = m_env.AddTask('a');
    ASSERT_TRUE(a->Start(false));
    auto& calls = m_env.Storage(a).calls;
    // Counts afresh at each call, because calls refers to the storage's own record and grows with
    // every tick that reaches the task.
    const auto ticks = [&] { return std::count(calls.begin(), calls.end(), "tick"); };
    m_env.clock.Advance(4000);
    Manager().TickIfDue();
    EXPECT_EQ(ticks(), 0);
    // At exactly 4000 ms nothing is due yet; one millisecond more and the tick runs. Asking again
    // at the same moment does not run it twice.
    m_env.clock.Advance(1);
    Manager().TickIfDue();
    EXPECT_EQ(ticks(), 1);
    Manager().TickIfDue();
    EXPECT_EQ(ticks(), 1);
}

TEST_F(TaskManagerTest, LoweringMaxDownloadsRequeuesTheLowestInUserOrder) {
    CTask* t[5];
    for (int i = 0; i < 5; ++i) {
        t[i] = m_env.AddTask(char('a' + i));
        ASSERT_TRUE(t[i]->Start(false));
    }
    m_env.Settings().SetInt(Setting::MaxDownloadingTask, 2);
    // A new limit has to be applied to tasks that already run. Of the five, the first two in the
    // user's order stay and the last three go back to the queue, not to stopped.
    Manager().ApplyMaxDownloadingTask();
    EXPECT_EQ(t[0]->GetState(), CTask::kRunning);
    EXPECT_EQ(t[1]->GetState(), CTask::kRunning);
    for (int i = 2; i < 5; ++i) EXPECT_EQ(t[i]->GetState(), CTask::kQueued) << i;
    m_env.Settings().SetInt(Setting::MaxDownloadingTask, 4);
    // Two more places open, and the upper two of the three waiting tasks take them; the last keeps
    // waiting.
    Manager().ApplyMaxDownloadingTask();
    EXPECT_EQ(t[2]->GetState(), CTask::kRunning);
    EXPECT_EQ(t[3]->GetState(), CTask::kRunning);
    EXPECT_EQ(t[4]->GetState(), CTask::kQueued);
}

TEST_F(TaskManagerTest, DeleteRemovesTheTaskAndOnlyItsOwnFiles) {
    CTask* a = m_env.AddTask('a');
    ASSERT_TRUE(a->Start(false));
    // The paths are copied out now, because the task cannot be asked for them after its deletion.
    const std::string userTorrent = a->GetTorrentFilePath();
    // This mark separates the user's own torrent file from a copy the program made, and so decides
    // whether deleting the task may remove the file.
    enginetest::EditRecord(*a, [&](TaskRecord& r) {
        r.TorrentRelativePath = false;  // the user's own .torrent
    });
    ASSERT_TRUE(a->SaveStatus());
    const std::string status = a->GetStatusPath();
    ASSERT_TRUE(fs::exists(status));
    Manager().DeleteTask(a, false);
    EXPECT_TRUE(Manager().GetList(CTaskManager::kAll).empty());
    EXPECT_TRUE(Manager().GetActiveList().empty());
    EXPECT_FALSE(fs::exists(status));
    EXPECT_TRUE(fs::exists(userTorrent));  // never the user's file

    // Our copy in the profile's torrent folder goes with the task.
    CTask* b = m_env.AddTask('b');
    fs::create_directories(m_env / "Torrents");
    fs::copy_file(b->GetTorrentFilePath(), m_env / "Torrents/b.torrent");
    // The path is given relative to the profile folder and marked so, which makes this file the
    // program's own copy.
    b->SetTorrentFile("Torrents/b.torrent", true);
    Manager().DeleteTask(Manager().GetTask(CTaskManager::kAll, 0), false);
    EXPECT_FALSE(fs::exists(m_env / "Torrents/b.torrent"));
    Manager().DeleteTask(nullptr, false);  // no such task: nothing
}

TEST_F(TaskManagerTest, DeleteTakesEveryStatusNameWithItsBackupAndNothingElse) {
    // The least a status file needs here is the info hash of its task. It shows whose file it is,
    // whatever name the file has.
    auto statusOf = [](const std::string& hex) {
        return "<Varnowen><TorrentInfo InfoHashHex=\"" + hex + "\"/></Varnowen>";
    };
    auto withBackups = [](std::vector<std::string> paths) {
        // The count n is taken before the loop because the loop adds to the same vector. Testing
        // against the growing size would go on for ever, making backups of backups.
        for (size_t i = 0, n = paths.size(); i < n; ++i) {
            paths.push_back(platform::BackupPathFor(paths[i]));
        }
        return paths;
    };
    fs::create_directories(m_env / "Torrents");
    fs::create_directories(m_env / "Status");

    // a: our copy of its torrent, with files under every older name too.
    CTask* a = m_env.AddTask('a');
    const std::string hexA = HexEncode(a->GetInfoHash());
    fs::copy_file(m_env / "name-a.torrent", m_env / "Torrents/a.torrent");
    a->SetTorrentFile("Torrents/a.torrent", true);
    ASSERT_TRUE(a->SaveStatus());
    // The second save finds a status file already in place, which gives the save a former version
    // to keep as the backup.
    ASSERT_TRUE(a->SaveStatus());
    // Collected before the deletion, while the task can still name its files: three names and the
    // backup of each, six files in all.
    const auto gone =
        withBackups({a->GetStatusPath(), a->GetCopyStatusPath(), a->GetLegacyStatusPath()});
    for (const std::string& path : gone) {
        // Files the saves have really written are kept as they are; only the missing ones are made
        // up, with a's hash in them.
        if (!fs::exists(path)) {
            ASSERT_TRUE(WriteStringToFile(path, statusOf(hexA)));
        }
    }
    // b: the user's torrent. The file under b's copy name is another task's,
    // and the one beside the user's torrent lies outside the torrent folder.
    CTask* b = m_env.AddTask('b');
    ASSERT_TRUE(b->SaveStatus());
    ASSERT_TRUE(b->SaveStatus());
    auto bGone = withBackups({b->GetStatusPath()});
    // The record of pieces verified since its last status file goes too,
    // and the journal of its moves.
    bGone.push_back(b->GetStatusPath() + ".verified");
    ASSERT_TRUE(WriteStringToFile(bGone.back(), "0123456789abcdef 0@0;\n"));
    bGone.push_back(b->GetStatusPath() + ".journal");
    ASSERT_TRUE(WriteStringToFile(bGone.back(), "0123456789abcdef end 0\n"));
    // Two different reasons to stay: the first file has a name b would use but another task's
    // hash, the second has b's hash but lies outside the program's folder. So neither name nor
    // hash alone may decide.
    const std::vector<std::pair<std::string, std::string>> stay = {
        {b->GetCopyStatusPath(), std::string(40, 'c')},
        {m_env / "name-b.xml", HexEncode(b->GetInfoHash())},
    };
    for (const auto& [path, hex] : stay) {
        for (const std::string& file : withBackups({path})) {
            ASSERT_TRUE(WriteStringToFile(file, statusOf(hex)));
        }
    }

    Manager().DeleteTask(a, false);
    Manager().DeleteTask(b, false);
    EXPECT_TRUE(Manager().GetList(CTaskManager::kAll).empty());
    for (const auto& path : gone) EXPECT_FALSE(fs::exists(path)) << path;
    for (const auto& path : bGone) EXPECT_FALSE(fs::exists(path)) << path;
    for (const auto& [path, hex] : stay) {
        for (const std::string& file : withBackups({path})) EXPECT_TRUE(fs::exists(file)) << file;
    }
}

TEST_F(TaskManagerTest, OneHashCheckAtATimeAndTheQueueMovesOn) {
    CTask* a = m_env.AddTask('a');
    CTask* b = m_env.AddTask('b');
    CTask* c = m_env.AddTask('c');
    // All three calls succeed, but only a is checked at once; b and c are placed in the check
    // queue in this order.
    ASSERT_TRUE(a->StartHashCheck());
    ASSERT_TRUE(b->StartHashCheck());
    ASSERT_TRUE(c->StartHashCheck());
    EXPECT_EQ(Names(Manager().GetCheckQueue()), "bc");
    m_env.Storage(b).failOpen = true;  // b cannot check: stopped, c is next
    m_env.Storage(a).checking = false;
    a->Tick();
    // Finishing a's check in Tick does not start the next one; this call does. It tries b, which
    // cannot open its storage, and goes on to c in the same call, so the queue ends up empty.
    Manager().RunNextHashCheck();
    EXPECT_EQ(b->GetSubState(), CTask::kNoCheck);
    EXPECT_EQ(c->GetSubState(), CTask::kChecking);
    EXPECT_TRUE(Manager().GetCheckQueue().empty());
}

// A plain test without the fixture, since each case needs an environment of its own with nothing
// left over from the case before.
TEST(TaskManagerQueue, EveryQueuedTaskFromTheListStartsOnceThereIsRoom) {
    // Entries as the list keeps them: marked to run, no status file yet, the
    // data complete on disk but the list's Left still the whole size.
    struct Case {
        int tasks;
        int maxDownloading;
    };
    for (const Case c : {Case{20, 10}, Case{50, 10}, Case{3, 1}}) {
        SCOPED_TRACE(std::to_string(c.tasks) + " tasks, " + std::to_string(c.maxDownloading));
        CTaskEnvironment env;
        env.Settings().SetInt(Setting::MaxDownloadingTask, c.maxDownloading);
        std::string entries;
        for (int i = 0; i < c.tasks; ++i) {
            const std::string name = "list-" + std::to_string(i);
            // The name is part of the info dictionary, so each task gets a different info hash and
            // none is refused as a duplicate. The list entry must carry the hash of these same
            // bytes.
            const std::string info = enginetest::InfoDict(name, 1000);
            const std::string torrent = env / (name + ".torrent");
            ASSERT_TRUE(WriteStringToFile(torrent, enginetest::TorrentBytes(info)));
            entries += "<Torrent TorrentRelativePath=\"false\" SaveLocation=\"" + env / name +
                       "\" Size=\"1000\" SelectedSize=\"1000\" Left=\"1000\" AutoRun=\"true\" "
                       "TorrentFile=\"" +
                       torrent + "\" ShowName=\"" + name + "\" InfoHashHex=\"" +
                       HexEncode(Sha1Digest(info)) + "\"/>";
        }
        const std::string list = env / "Downloads.xml";
        ASSERT_TRUE(
            WriteStringToFile(list, "<Varnowen><Torrents>" + entries + "</Torrents></Varnowen>"));
        ASSERT_TRUE(env.manager->LoadDownloadList(list));
        const std::vector<CTask*> all = env.manager->GetList(CTaskManager::kAll);
        ASSERT_EQ(all.size(), size_t(c.tasks));
        // Data on disk without a status file makes each start begin with a check, which is the
        // situation this test is about.
        for (CTask* t : all) env.Storage(t).anyExists = true;

        env.manager->StartAutoRunTasks();
        // Each check finds the data complete; the manager moves on as it would.
        for (int round = 0; round < 4 * c.tasks; ++round) {
            for (CTask* t : all) {
                if (t->GetSubState() != CTask::kChecking) continue;
                env.Storage(t).checking = false;
                // The data must be complete before the Tick that ends the check, so that the task
                // goes on as a seed and takes no download place from those still waiting.
                env.Storage(t).SetComplete(true);
                t->Tick();
                env.manager->RunNextHashCheck();
            }
        }
        int seeding = 0;
        for (CTask* t : all) seeding += t->IsRunning() && t->IsComplete();
        // All tasks run together although the limit is lower, for instance 20 with a limit of 10,
        // because complete tasks do not count against it.
        EXPECT_EQ(seeding, c.tasks);
        EXPECT_TRUE(env.manager->GetStartQueue().empty());
    }
}

TEST_F(TaskManagerTest, DestructionStopsEveryTaskWithoutStartingQueuedOnes) {
    m_env.Settings().SetInt(Setting::MaxDownloadingTask, 1);
    CTask* a = m_env.AddTask('a');
    CTask* b = m_env.AddTask('b');
    ASSERT_TRUE(a->Start(false));
    ASSERT_TRUE(b->Start(false));
    ASSERT_EQ(b->GetState(), CTask::kQueued);
    const std::string status = a->GetStatusPath();
    // The count covers all tasks alive in the process, so the test compares with the value before
    // and not with a fixed number.
    const int32_t live = CTask::GetLiveCount();
    // Destroying the manager stops a, which frees its place. b must not be started into that
    // place, as the manager is going away; both tasks are destroyed with it, hence two fewer.
    m_env.manager.reset();
    g_taskManager = nullptr;
    EXPECT_EQ(CTask::GetLiveCount(), live - 2);
    EXPECT_TRUE(fs::exists(status));  // a saved its state as it stopped
}

}  // namespace
