/*
 * Drives single tasks through start, queueing, pause, stop, hash check, completion, automatic stop
 * and the deletion of their files. The tests build their tasks through the environment, whose fake
 * storages, peers, settings and clock they set by hand, then call the task or its manager and read
 * back states, recorded calls and real files on disk. The fakes do not act on their own: a check
 * that ended or data that became complete is first set on the task's storage, and the next Tick
 * makes the task act on it. That order, flag first and Tick second, matters throughout.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "engine/engine_notify.h"
#include "engine/task.h"
#include "engine/task_manager.h"
#include "platform/event_loop.h"
#include "tests/engine/task_fakes.h"
#include "tests/engine/tracker_fakes.h"

namespace fs = std::filesystem;

namespace {

using enginetest::CTaskEnvironment;

// GoogleTest builds a new fixture, and so a new environment, for each test. That is why the tests
// can all use the letters 'a', 'b' and so on for their tasks without meeting each other's.
class TaskLifecycleTest : public ::testing::Test {
protected:
    CTaskEnvironment m_env;
    // Looks the manager up at each call instead of keeping a reference, because a test may put
    // another manager into m_env.manager, and a kept reference would then point at the destroyed
    // one.
    CTaskManager& Manager() { return *m_env.manager; }
};

TEST_F(TaskLifecycleTest, StartOpensTheStorageAndMakesThePeerManager) {
    CTask* task = m_env.AddTask('a');
    ASSERT_TRUE(task->Start(false));
    EXPECT_EQ(task->GetState(), CTask::kRunning);
    EXPECT_NE(m_env.Peers(task), nullptr);
    EXPECT_TRUE(m_env.Storage(task).IsOpen());
    EXPECT_EQ(m_env.Storage(task).saveLocation, task->GetSaveLocation());
    EXPECT_EQ(task->GetPriority(), CTask::kNormalPriority);
    EXPECT_TRUE(task->GetTrackerManager()->started);
    EXPECT_EQ(Manager().GetActiveList(), std::vector<CTask*>{task});
    EXPECT_TRUE(task->Start(false));  // running already: nothing more
    // Still one open after two calls of Start: the second returned true without touching the
    // storage again.
    EXPECT_EQ(m_env.Storage(task).openCount, 1);

    // This task has all its data before it starts, so Start itself gives it the priority of
    // complete tasks and notes that it was complete then; no Tick is needed for that.
    CTask* complete = m_env.AddTask('b', true);
    ASSERT_TRUE(complete->Start(false));
    EXPECT_EQ(complete->GetPriority(), CTask::kCompletePriority);
    EXPECT_TRUE(complete->GetStartState().Has(StartFlag::kCompleteAtStart));
}

// A task's trackers work with the engine's tracker parts that the manager
// holding it was given, and its storage comes from that manager's backend; a
// task no manager holds announces to nobody and has no storage made.
TEST_F(TaskLifecycleTest, TheTrackersUseThePartsOfTheManagerThatHoldsTheTask) {
    CTrackerRules rules;
    CTrackerScheduler scheduler;
    FakeEnvironment environment;
    FakeClientFactory clients;
    // Has to happen before AddTask below, since a task works with the parts of the manager that
    // takes it in. Tasks added to the earlier manager would not know these trackers.
    m_env.manager = std::make_unique<CTaskManager>(
        TaskServices{.trackers = TrackerServices{&rules, &scheduler, &environment, &clients},
                     .backend = &m_env.backend});
    const std::string url = "http://127.0.0.2:6969/announce";

    CTask* task = m_env.AddTask('a');
    EXPECT_EQ(m_env.backend.storages.count(task), 1u);
    CTrackerManager* trackers = task->GetTrackerManager();
    // The address is added before the start, so that the start has a tracker to announce to. The
    // log below then holds exactly this one announce.
    ASSERT_TRUE(trackers->AddUrl(url, "", false, false));
    ASSERT_TRUE(task->Start(false));
    EXPECT_EQ(clients.log.announces, std::vector<std::string>{"http " + url});
    EXPECT_TRUE(scheduler.IsActive(trackers));
    Manager().DeleteTask(task, false);
    EXPECT_FALSE(scheduler.IsActive(trackers));

    CTask alone;
    ASSERT_TRUE(alone.GetTrackerManager()->AddUrl(url, "", false, false));
    // This task was not started, so the announce is asked for directly. The log stays at 1 entry,
    // the one from the first task, and the scheduler does not take these trackers up.
    alone.GetTrackerManager()->Announce(kEventStarted);
    EXPECT_EQ(clients.log.announces.size(), 1u);
    EXPECT_FALSE(scheduler.IsActive(alone.GetTrackerManager()));
    EXPECT_EQ(m_env.backend.storages.count(&alone), 0u);
}

TEST_F(TaskLifecycleTest, OneStartDecodesTheTorrentOnceForAllItsSteps) {
    // A task of the download list: its status file is read, refused, and the
    // full metainfo pass, the storage pass and the check that must come first
    // follow, each on the same decoded torrent.
    CTask* task = m_env.AddTask('a');
    ASSERT_TRUE(task->SaveStatus());
    // A fresh start state that has only seen a list entry puts the task where loading the download
    // list would. The status file saved just before gives the start something to try a resume
    // from.
    task->StartState() = CTaskStartState();
    task->StartState().OnListEntryRead();
    auto& storage = m_env.Storage(task);
    // These flags close each short cut in turn: nothing is known of the torrent's layout, the
    // resume is refused, and files on disk without an accepted status call for a check.
    storage.geometryKnown = storage.filesKnown = false;
    storage.refuseResume = true;
    storage.anyExists = true;
    ASSERT_TRUE(task->Start(false));
    EXPECT_EQ(task->GetSubState(), CTask::kChecking);
    const std::vector<std::string> passes = {"resume", "init-full", "init-storage", "init-storage"};
    std::vector<std::string> seen;
    for (const std::string& call : storage.calls) {
        // Keeps just the calls that are given the torrent. The storage records others too, such as
        // "open", which would get in the way of comparing the order.
        if (call == "resume" || call.rfind("init-", 0) == 0) seen.push_back(call);
    }
    EXPECT_EQ(seen, passes);
    ASSERT_EQ(storage.metainfos.size(), passes.size());
    ASSERT_NE(storage.metainfos.front(), nullptr);
    // Compares addresses and not contents: a second decoding of the same torrent would have equal
    // contents, so only the same object shows that the work was done once.
    for (const CBencodeMap* metainfo : storage.metainfos) {
        EXPECT_EQ(metainfo, storage.metainfos.front());
    }
    // The next start reads the torrent anew.
    storage.metainfos.clear();
    // The check is over, so the Tick finishes it and starts the task. The list was emptied before,
    // so the single entry found afterwards belongs to this second start.
    storage.checking = false;
    task->Tick();
    EXPECT_EQ(task->GetState(), CTask::kRunning);
    ASSERT_EQ(storage.metainfos.size(), 1u);
}

TEST_F(TaskLifecycleTest, TheStatusIsSavedEvery300SecondsOfTheTickWhateverTheWallClockDoes) {
    CTask* task = m_env.AddTask('a');
    ASSERT_TRUE(task->Start(false));
    const fs::path status = task->GetStatusPath();
    // The first tick after a start already saves. It sets the moment from which the next 300
    // seconds are counted, and the file is removed so that the next save can be seen by its
    // return.
    task->Tick();
    ASSERT_TRUE(fs::exists(status));
    fs::remove(status);
    m_env.clock.SetNow(m_env.clock.Now() - 3600);  // the wall clock steps back an hour
    m_env.clock.Advance(300000);
    task->Tick();  // 300 s: not more than 300
    EXPECT_FALSE(fs::exists(status));
    // 300000 ms and another 1000 ms make 301 s, the first whole second past the limit. The
    // interval must be exceeded, not just reached.
    m_env.clock.Advance(1000);
    task->Tick();
    EXPECT_TRUE(fs::exists(status));
    // A step forward brings no save before its time.
    fs::remove(status);
    // SetNow moves only the wall clock. Two hours pass there, but none on the tick, so the save
    // made a moment ago still counts as fresh.
    m_env.clock.SetNow(m_env.clock.Now() + 7200);
    task->Tick();
    EXPECT_FALSE(fs::exists(status));
}

TEST_F(TaskLifecycleTest, RunningTimeIsCountedOnTheTickWhateverTheWallClockDoes) {
    CTask* task = m_env.AddTask('a');
    ASSERT_TRUE(task->Start(false));
    // An hour back on the wall clock and then 10 s on the tick: the answer must be 10. A time
    // taken from the wall clock would be off by about 3600 s here, and again at the stop after the
    // step forward.
    m_env.clock.SetNow(m_env.clock.Now() - 3600);
    m_env.clock.Advance(10000);
    EXPECT_EQ(task->GetElapsedTime(), 10);
    m_env.clock.SetNow(m_env.clock.Now() + 7200);
    task->Stop();
    EXPECT_EQ(task->GetRecord().ElapsedTime, 10);
}

TEST_F(TaskLifecycleTest, StartFailuresLeaveTheTaskStopped) {
    CTask* unreadable = m_env.AddTask('a');
    // The path names no file, so the start already fails at reading the torrent and leaves the
    // reason in the error code.
    unreadable->SetTorrentFile(m_env / "missing.torrent", false);
    EXPECT_FALSE(unreadable->Start(false));
    EXPECT_EQ(unreadable->GetErrorCode(), MetainfoError::kUnreadable);
    EXPECT_EQ(unreadable->GetState(), CTask::kStopped);

    CTask* closed = m_env.AddTask('b');
    // Here the torrent is fine and the failure comes later, at opening the storage. The task must
    // go back to stopped and keep no peer manager.
    m_env.Storage(closed).failOpen = true;
    EXPECT_FALSE(closed->Start(false));
    EXPECT_EQ(closed->GetState(), CTask::kStopped);
    EXPECT_EQ(m_env.Peers(closed), nullptr);

    // Another torrent put in place of the copy does not change the task.
    CTask* replaced = m_env.AddTask('c');
    // The new file is a valid torrent, but its info dictionary differs and so does its info hash.
    // Start compares it with the hash the task already has and refuses; the task stays listed
    // under its old hash.
    ASSERT_TRUE(WriteStringToFile(replaced->GetTorrentFilePath(),
                                  enginetest::TorrentBytes(enginetest::InfoDict("other", 5))));
    EXPECT_FALSE(replaced->Start(false));
    EXPECT_EQ(replaced->GetErrorCode(), MetainfoError::kBadContents);
    EXPECT_EQ(Manager().FindTask(replaced->GetInfoHash()), replaced);
}

TEST_F(TaskLifecycleTest, QueueWhenMaxDownloadsRunAndStartWhenOneStops) {
    // With room for two downloads, a and b run and c has to wait. Start still returns true for c,
    // because being queued counts as success; the state tells the two apart.
    m_env.Settings().SetInt(Setting::MaxDownloadingTask, 2);
    CTask* a = m_env.AddTask('a');
    CTask* b = m_env.AddTask('b');
    CTask* c = m_env.AddTask('c');
    CTask* seed = m_env.AddTask('d', true);
    ASSERT_TRUE(a->Start(false));
    ASSERT_TRUE(b->Start(false));
    ASSERT_TRUE(c->Start(false));
    EXPECT_EQ(c->GetState(), CTask::kQueued);
    EXPECT_EQ(c->GetDisplayStatus(), CTask::kShowQueued);
    EXPECT_EQ(m_env.Peers(c), nullptr);
    ASSERT_TRUE(seed->Start(false));  // a complete task never queues
    EXPECT_EQ(seed->GetState(), CTask::kRunning);

    // The free place is filled within the call to Pause: c runs right after it, without a Tick of
    // the task or the manager.
    a->Pause();  // one download fewer: the queued one starts
    EXPECT_EQ(c->GetState(), CTask::kRunning);
    EXPECT_NE(m_env.Peers(c), nullptr);
}

TEST_F(TaskLifecycleTest, PausedQueuedTaskStopsWithoutAnnounce) {
    // A limit of 0 sends even the first download to the queue, so one task is enough for this
    // test.
    m_env.Settings().SetInt(Setting::MaxDownloadingTask, 0);
    CTask* task = m_env.AddTask('a');
    ASSERT_TRUE(task->Start(false));
    ASSERT_EQ(task->GetState(), CTask::kQueued);
    task->Pause();
    EXPECT_EQ(task->GetState(), CTask::kPaused);
    // A queued task has neither a peer manager nor started trackers, and pausing it must not
    // create them. With nothing started there is nothing to tell a tracker at the stop either.
    EXPECT_EQ(task->GetPeerManager(), nullptr);
    EXPECT_FALSE(task->GetTrackerManager()->started);
    EXPECT_TRUE(task->Stop());
    EXPECT_EQ(task->GetState(), CTask::kStopped);
    EXPECT_EQ(task->GetTrackerManager()->status, "");
}

TEST_F(TaskLifecycleTest, PauseAndResumeKeepPeersAndCountOnlyRunningTime) {
    CTask* task = m_env.AddTask('a');
    ASSERT_TRUE(task->Start(false));
    m_env.clock.Advance(10000);
    task->Pause();
    // A pause suspends the peer manager and keeps it, unlike a stop, which gives it up. Resume can
    // therefore go on with the same peers.
    EXPECT_TRUE(m_env.Peers(task)->suspended);
    EXPECT_EQ(task->GetElapsedTime(), 10);
    m_env.clock.Advance(60000);  // paused time is no running time
    task->Resume();
    EXPECT_EQ(task->GetState(), CTask::kRunning);
    EXPECT_FALSE(m_env.Peers(task)->suspended);
    m_env.clock.Advance(5000);
    // 10 s before the pause and 5 s after it make 15. Counting the 60 s in between would give 75.
    EXPECT_EQ(task->GetElapsedTime(), 15);
    task->Stop();
    EXPECT_EQ(task->GetRecord().ElapsedTime, 15);
}

TEST_F(TaskLifecycleTest, StopFoldsCountersAndSavesThePeers) {
    CTask* task = m_env.AddTask('a');
    ASSERT_TRUE(task->Start(false));
    // Good only until Stop, which leaves the task without a peer manager. After the next start the
    // new one has to be looked up again, as the last line does.
    auto* peers = m_env.Peers(task);
    peers->urls = {"btp://127.0.0.2:6881/"};
    // The four numbers differ so that a mix-up would show. The peers' 700 and 900 must end up in
    // the record's byte counts, the session's 300 and 400 in the task's data totals.
    peers->uploaded = 700;
    peers->downloaded = 900;
    task->AddSessionUpload(300);
    task->AddSessionDownload(400);
    ASSERT_TRUE(task->Stop());
    EXPECT_EQ(task->GetPeerManager(), nullptr);
    EXPECT_FALSE(m_env.Storage(task).IsOpen());
    // The trackers took the "stopped": the next run reports from 0.
    EXPECT_EQ(task->GetSessionDataUpload(), 0);
    EXPECT_EQ(task->GetDataUpload(), 300);
    EXPECT_EQ(task->GetDataDownload(), 400);
    EXPECT_EQ(task->GetRecord().UploadBytes, 700);
    EXPECT_EQ(task->GetRecord().DownloadBytes, 900);
    // The room hears our logout before it is written to the chat log.
    EXPECT_EQ(m_env.backend.chatCalls, (std::vector<std::string>{"logout", "save log"}));
    // A second stop reports false and repeats none of the work: the chat calls stay at the two
    // made by the first.
    EXPECT_FALSE(task->Stop());  // stopped already
    EXPECT_EQ(m_env.backend.chatCalls.size(), 2u);

    // The next start loads the saved peers into the new manager.
    ASSERT_TRUE(task->Start(false));
    EXPECT_EQ(m_env.Peers(task)->urls, std::vector<std::string>{"btp://127.0.0.2:6881/"});
}

TEST_F(TaskLifecycleTest, FilesOnDiskWithoutStatusRunACheckFirst) {
    CTask* task = m_env.AddTask('a');
    // Files are there, but no status file says which pieces are good. The task must find out by a
    // check before it may deal with peers.
    m_env.Storage(task).anyExists = true;
    ASSERT_TRUE(task->Start(false));
    EXPECT_EQ(task->GetSubState(), CTask::kChecking);
    // A task in its check before the start already counts as running, although it has no peer
    // manager yet. The sub state is what tells a check from real running.
    EXPECT_EQ(task->GetState(), CTask::kRunning);
    EXPECT_EQ(task->GetDisplayStatus(), CTask::kShowChecking);
    EXPECT_EQ(task->GetPeerManager(), nullptr);

    // A second task's check waits for the first.
    CTask* other = m_env.AddTask('b');
    m_env.Storage(other).anyExists = true;
    // Start returns true even though this check only joins the queue; one check runs at a time.
    ASSERT_TRUE(other->Start(false));
    EXPECT_EQ(other->GetSubState(), CTask::kCheckQueued);

    // The check thread ends: the tick finishes it and the task starts.
    m_env.Storage(task).checking = false;
    task->Tick();
    EXPECT_EQ(task->GetSubState(), CTask::kNoCheck);
    EXPECT_EQ(task->GetState(), CTask::kRunning);
    EXPECT_NE(m_env.Peers(task), nullptr);
    // The flag has to go once the check is done, or the next start would check the same files
    // again.
    EXPECT_FALSE(task->GetStartState().Has(StartFlag::kCheckBeforeStart));
    // The notice of the check's end runs the next one.
    Manager().RunNextHashCheck();
    EXPECT_EQ(other->GetSubState(), CTask::kChecking);
    // Stopping in the middle of a check also ends the check: the sub state is cleared and the
    // storage closed, so nothing is left half open.
    EXPECT_TRUE(other->Stop());
    EXPECT_EQ(other->GetSubState(), CTask::kNoCheck);
    EXPECT_EQ(other->GetState(), CTask::kStopped);
    EXPECT_FALSE(m_env.Storage(other).IsOpen());
}

TEST_F(TaskLifecycleTest, ChangedFilesAreMarkedUncheckedAndChecked) {
    // A new task's files that are not there yet count as changed, but with
    // nothing had no check is owed: it checked every piece once more right
    // after downloading them.
    for (const bool had : {true, false}) {
        SCOPED_TRACE(had ? "pieces had" : "nothing had");
        CTask* task = m_env.AddTask(had ? 'a' : 'b');
        // Tells the start state that a status exists. The start then takes the way for changed
        // files and not the full check that files without a status get.
        task->StartState().OnStatusWritten();
        m_env.Storage(task).anyChanged = true;
        m_env.Storage(task).anyHad = had;
        ASSERT_TRUE(task->Start(false));
        EXPECT_EQ(task->GetStartState().Has(StartFlag::kHashPending), had);
        // Since "open" is the last call, the "unchecked" looked for below must have come before
        // it: changed pieces lose their checked mark before the storage opens.
        EXPECT_EQ(m_env.Storage(task).calls.back(), "open");
        EXPECT_NE(std::find(m_env.Storage(task).calls.begin(), m_env.Storage(task).calls.end(),
                            "unchecked"),
                  m_env.Storage(task).calls.end());
    }
}

TEST_F(TaskLifecycleTest, TheCheckOwedForChangedFilesIsNotOwedOnceItRan) {
    for (const bool aborted : {false, true}) {
        SCOPED_TRACE(aborted ? "check aborted" : "check through");
        CTask* task = m_env.AddTask(aborted ? 'b' : 'a');
        task->StartState().OnStatusWritten();
        m_env.Storage(task).anyChanged = true;
        ASSERT_TRUE(task->Start(false));
        // Cleared before the check, so that the start which follows it does not find the files
        // changed again and make a new check due. The flag tested below then depends on the check
        // alone.
        m_env.Storage(task).anyChanged = false;
        m_env.Storage(task).SetComplete(true);
        task->Tick();
        // Completion runs the check the changed files made due...
        EXPECT_EQ(task->GetSubState(), CTask::kChecking);
        m_env.Storage(task).checking = false;
        // An aborted check has proved nothing, so the debt must remain in that round, both in the
        // task and in its status file.
        m_env.Storage(task).checkAborted = aborted;
        task->Tick();
        EXPECT_TRUE(task->IsRunning());
        // ...and once it went through, neither the task nor its status file
        // owes one: else the next completion would check everything again.
        EXPECT_EQ(task->GetStartState().Has(StartFlag::kHashPending), aborted);
        std::ifstream in(task->GetStatusPath());
        const std::string text((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        // Makes sure a real status file was read. Without this, a missing or empty file would pass
        // the next test in the round where HashPending must be absent.
        EXPECT_NE(text.find("<TorrentInfo"), std::string::npos);
        EXPECT_EQ(text.find("HashPending=\"true\"") != std::string::npos, aborted);
    }
}

TEST_F(TaskLifecycleTest, CompletionSeedsAndNotifies) {
    platform::CEventLoop loop;
    platform::SetMainLoop(&loop);
    std::vector<EngineNotice> notices;
    // The sink fills the local list, so the notices sent during the test can be counted and looked
    // into afterwards.
    loop.SetNoticeSink<EngineNotice>([&](const EngineNotice& n) { notices.push_back(n); });

    CTask* task = m_env.AddTask('a');
    ASSERT_TRUE(task->Start(false));
    m_env.clock.Advance(20000);
    m_env.Storage(task).SetComplete(true);
    // This one Tick does all of the completion: priority, flag, the 20 s of download time in the
    // record and the move from the Leech list to the Seed list.
    task->Tick();
    EXPECT_TRUE(task->GetStartState().Has(StartFlag::kCompleteAtStart));
    EXPECT_EQ(task->GetPriority(), CTask::kCompletePriority);
    EXPECT_EQ(task->GetRecord().ElapsedTimeDl, 20);
    EXPECT_EQ(Manager().GetList(CTaskManager::kSeed), std::vector<CTask*>{task});
    EXPECT_TRUE(Manager().GetList(CTaskManager::kLeech).empty());
    EXPECT_EQ(task->GetState(), CTask::kRunning);  // it goes on seeding
    // Notices wait in the loop until its events are processed, so the list must not be read before
    // this call.
    loop.ProcessEvents(0);
    ASSERT_EQ(notices.size(), 1u);
    ASSERT_TRUE(std::holds_alternative<DownloadComplete>(notices[0]));
    EXPECT_EQ(std::get<DownloadComplete>(notices[0]).infoHash, task->GetInfoHash());
    // The loop is a local object. The main loop is unset before the test returns, so that later
    // code does not reach a loop that is gone.
    platform::SetMainLoop(nullptr);
}

TEST_F(TaskLifecycleTest, CompletionWithHashCheckRestartsAfterIt) {
    m_env.Settings().SetInt(Setting::HashCheckOnFinished, 1);
    CTask* task = m_env.AddTask('a');
    ASSERT_TRUE(task->Start(false));
    m_env.Storage(task).SetComplete(true);
    task->Tick();
    EXPECT_EQ(task->GetSubState(), CTask::kChecking);
    EXPECT_EQ(task->GetState(), CTask::kRunning);
    // The flag remembers through the check that the task was running, so that the Tick which
    // finishes the check starts it again and then clears the flag.
    EXPECT_TRUE(task->GetStartState().Has(StartFlag::kRestartAfterCheck));
    m_env.Storage(task).checking = false;
    task->Tick();
    EXPECT_TRUE(task->IsRunning());
    EXPECT_FALSE(task->GetStartState().Has(StartFlag::kRestartAfterCheck));
}

TEST_F(TaskLifecycleTest, ShareRatioStop) {
    auto& settings = m_env.Settings();
    settings.SetInt(Setting::AutoStopWhenShareRatio, 10);  // counts as 50 %
    settings.SetInt(Setting::NoAutoStopWhenFewSeed, 0);
    CTask* task = m_env.AddTask('a', true);
    // A round total makes the ratios easy to read: 400 of 1000 bytes is 40 %, and 200 more make
    // 600, or 60 %, which is past the 50 % in force.
    m_env.Storage(task).total = 1000;
    ASSERT_TRUE(task->Start(false));
    task->AddSessionUpload(400);  // 40 %
    EXPECT_FALSE(task->ShouldAutoStop());
    task->AddSessionUpload(200);  // 60 %, but no seeds and availability below 200 %
    m_env.Storage(task).availability = 150;
    EXPECT_FALSE(task->ShouldAutoStop());
    // Exactly 200 is enough; the stop is held back only below it. ShouldAutoStop merely answers,
    // and the Tick that follows does the stopping.
    m_env.Storage(task).availability = 200;
    EXPECT_TRUE(task->ShouldAutoStop());
    task->Tick();
    EXPECT_EQ(task->GetState(), CTask::kStopped);

    // Started again by the user past the threshold: it seeds for this run.
    ASSERT_TRUE(task->Start(false));
    // The ratio is still 60 %, so without this flag the next Tick would stop the task at once and
    // the user could not start it any more.
    EXPECT_TRUE(task->GetStartState().Has(StartFlag::kAutoStopSuppressed));
    task->Tick();
    EXPECT_EQ(task->GetState(), CTask::kRunning);
}

TEST_F(TaskLifecycleTest, ExitWhenAllFinishedOnlyAfterARatioStop) {
    m_env.Settings().SetInt(Setting::ShutdownWhenAllFinished, 1);
    m_env.Settings().SetInt(Setting::AutoStopWhenShareRatio, 100);
    CTask* task = m_env.AddTask('a', true);
    ASSERT_TRUE(task->Start(false));
    Manager().Tick();
    EXPECT_FALSE(Manager().TakeExitWhenAllFinished());  // seeding is no reason
    task->AddSessionUpload(5000);
    // Enough seeds, so that a lack of them does not hold the ratio stop back as it does in the
    // test before.
    m_env.Peers(task)->seeds = 10;
    Manager().Tick();
    EXPECT_EQ(task->GetState(), CTask::kStopped);
    // The tick before stopped the last task; this further one runs with no task active, and after
    // it the exit is reported.
    Manager().Tick();
    EXPECT_TRUE(Manager().TakeExitWhenAllFinished());
    // Taking the answer also clears it, so one finish leads to one exit and not to a second.
    EXPECT_FALSE(Manager().TakeExitWhenAllFinished());
}

// Adds real files to the fixture, since what these tests ask is what is left on disk afterwards.
class TaskFilesTest : public TaskLifecycleTest {
protected:
    void Make(const std::string& path, const std::string& content) {
        fs::create_directories(fs::path(path).parent_path());
        // The stream is a temporary and closes at the end of this statement, so the content is on
        // disk before the next line runs.
        std::ofstream(path, std::ios::binary) << content;
    }
};

TEST_F(TaskFilesTest, DeletingFilesStaysInsideTheSaveLocation) {
    CTask* task = m_env.AddTask('a');
    const std::string root = m_env / "root";
    const std::string outside = m_env / "outside";
    task->SetSaveLocation(root);
    auto& storage = m_env.Storage(task);
    storage.singleFile = false;
    Make(root + "/a/one", "1");
    Make(root + "/a/b/two.vn!", "2");
    Make(root + "/keep-me", "not ours");
    Make(outside + "/victim", "precious");
    Make(outside + "/linked/inner", "precious too");
    ASSERT_EQ(symlink((outside + "/victim").c_str(), (root + "/link").c_str()), 0);
    ASSERT_EQ(symlink((outside + "/linked").c_str(), (root + "/dirlink").c_str()), 0);
    // Only the first two entries are really below the save location. The others leave it in
    // different ways: a link as the file itself, a linked folder on the way, a ".." in the path,
    // and a path that is plainly elsewhere.
    storage.files = {{root + "/a/one", 1, 0},
                     {root + "/a/b/two.vn!", 1, 0},
                     {root + "/link", 8, 0},
                     {root + "/dirlink/inner", 12, 0},
                     {root + "/../outside/victim", 8, 0},
                     {outside + "/victim", 8, 0}};
    task->DeleteDownloadedFiles();
    EXPECT_FALSE(fs::exists(root + "/a"));  // files gone, empty folders gone
    EXPECT_TRUE(fs::exists(root + "/keep-me"));
    EXPECT_TRUE(fs::exists(root));  // not empty
    // The link is left in place as well, not just the file it points to.
    EXPECT_TRUE(fs::is_symlink(root + "/link"));
    EXPECT_TRUE(fs::exists(outside + "/victim"));
    EXPECT_TRUE(fs::exists(outside + "/linked/inner"));

    // A top folder named after the torrent that links out of its folder was
    // never ours: nothing behind it is deleted.
    storage.baseName = "Movie";
    const std::string top = m_env / "dl/Movie";
    fs::create_directories(m_env / "dl");
    ASSERT_EQ(symlink(outside.c_str(), top.c_str()), 0);
    Make(outside + "/sub/film.mkv", "precious");
    task->SetSaveLocation(top);
    // By its text this path lies inside the save location. Only following the link at the top
    // folder shows that the film is really in the outside folder.
    storage.files = {{top + "/sub/film.mkv", 8, 0}};
    task->DeleteDownloadedFiles();
    EXPECT_TRUE(fs::exists(outside + "/sub/film.mkv"));
}

TEST_F(TaskFilesTest, RemoveEmptyFilesTakesOnlyEmptyOnes) {
    CTask* task = m_env.AddTask('a');
    const std::string root = m_env / "root";
    task->SetSaveLocation(root);
    auto& storage = m_env.Storage(task);
    storage.singleFile = false;
    Make(root + "/d/empty", "");
    Make(root + "/full", "data");
    Make(root + "/zero-in-torrent", "");
    // The second value is the size in the torrent. An empty file goes if it should hold data (10
    // bytes for the first); one of size 0 is complete as it is and must stay.
    storage.files = {
        {root + "/d/empty", 10, 0}, {root + "/full", 4, 0}, {root + "/zero-in-torrent", 0, 0}};
    task->RemoveEmptyFiles();
    // The folder held nothing but the empty file, so it goes together with it.
    EXPECT_FALSE(fs::exists(root + "/d"));
    EXPECT_TRUE(fs::exists(root + "/full"));
    EXPECT_TRUE(fs::exists(root + "/zero-in-torrent"));

    // A single file is only the save location itself.
    CTask* single = m_env.AddTask('b');
    single->SetSaveLocation(m_env / "file.bin");
    Make(m_env / "file.bin.vn!", "");
    Make(m_env / "neighbour", "");
    // Both files are empty and both are listed, but only the first is the save location's name,
    // with the ending ".vn!" added. The neighbour merely shares its folder and must stay.
    m_env.Storage(single).files = {{m_env / "file.bin.vn!", 5, 0}, {m_env / "neighbour", 5, 0}};
    single->RemoveEmptyFiles();
    EXPECT_FALSE(fs::exists(m_env / "file.bin.vn!"));
    EXPECT_TRUE(fs::exists(m_env / "neighbour"));
}

}  // namespace
