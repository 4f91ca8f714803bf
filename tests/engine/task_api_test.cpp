// The engine's operations by task id: ids that name no task, the commands
// and enablers, and the change flags each reader gets.
#include "engine/task_api.h"

#include <gtest/gtest.h>

#include "core/paths.h"
#include "engine/maker_task.h"
#include "tests/engine/task_fakes.h"

namespace {

using enginetest::CTaskEnvironment;

// A fixture is built anew for each test, so each starts with an empty task list. kPublished makes
// the environment set g_taskManager to its own manager, which the calls by id need; with the
// default, kNotReached, they would find no manager. The environment clears the pointer again when
// it is destroyed.
class TaskApiTest : public ::testing::Test {
protected:
    CTaskEnvironment m_env{enginetest::TasksById::kPublished};
};

TEST_F(TaskApiTest, AnUnknownIdIsNoTaskAndTouchesNothing) {
    // One real task is registered, so the misses below come from the id and not from an empty
    // list, and the list size of 1 at the end shows that the failed Delete removed nothing.
    m_env.AddTask('a');
    // Twenty bytes, the length of the SHA-1 digests AddTask uses as ids, so the id is well formed
    // and merely matches no task.
    const tasks::TaskId unknown(20, 'z');
    using tasks::Result;
    EXPECT_EQ(tasks::Start(unknown, true), Result::kNoTask);
    EXPECT_EQ(tasks::Stop(unknown), Result::kNoTask);
    EXPECT_EQ(tasks::Pause(unknown), Result::kNoTask);
    EXPECT_EQ(tasks::Announce(unknown), Result::kNoTask);
    EXPECT_EQ(tasks::HashCheck(unknown), Result::kNoTask);
    EXPECT_EQ(tasks::Delete(unknown, true), Result::kNoTask);
    EXPECT_EQ(tasks::SaveTorrentAs(unknown, m_env / "x.torrent"), Result::kNoTask);
    EXPECT_EQ(tasks::SetPriority(unknown, 1), Result::kNoTask);
    EXPECT_EQ(tasks::SetCatalog(unknown, "c"), Result::kNoTask);
    EXPECT_EQ(tasks::Allows(unknown, tasks::Command::kStart), Result::kNoTask);
    TaskSnapshot snapshot;
    // Set beforehand so that a failed read which cleared or filled the snapshot would show.
    snapshot.ShowName = "untouched";
    EXPECT_FALSE(tasks::GetSnapshot(unknown, snapshot));
    EXPECT_EQ(snapshot.ShowName, "untouched");
    EXPECT_FALSE(FileExists(m_env / "x.torrent"));
    EXPECT_EQ(tasks::List(CTaskManager::kAll).size(), 1u);
    EXPECT_TRUE(tasks::List(5).empty());  // no current category in the engine
}

TEST_F(TaskApiTest, CommandsByIdFollowTheTaskWhereverItsRowIs) {
    // With one download allowed, an unforced start runs a and leaves b queued. The forced start
    // further down then runs b while a is still running, so force passes the limit.
    m_env.Settings().SetInt(Setting::MaxDownloadingTask, 1);
    CTask* a = m_env.AddTask('a');
    CTask* b = m_env.AddTask('b');
    const tasks::TaskId idA = a->GetInfoHash();
    const tasks::TaskId idB = b->GetInfoHash();
    EXPECT_EQ(tasks::List(CTaskManager::kAll), (std::vector<tasks::TaskId>{idA, idB}));

    // Only the order of the rows changes. The pointers a and b stay with their tasks, which lets
    // the calls below show that an id still reaches the same task from its new row.
    ASSERT_EQ(tasks::SwapTasks(idA, idB), tasks::Result::kDone);
    EXPECT_EQ(tasks::List(CTaskManager::kAll), (std::vector<tasks::TaskId>{idB, idA}));
    EXPECT_EQ(tasks::Start(idA, false), tasks::Result::kDone);
    EXPECT_EQ(a->GetState(), CTask::kRunning);
    EXPECT_TRUE(tasks::IsActive(idA));
    EXPECT_EQ(tasks::Start(idB, false), tasks::Result::kDone);
    EXPECT_EQ(b->GetState(), CTask::kQueued);
    EXPECT_FALSE(tasks::IsActive(idB));
    // Being queued is enough for a pause but not for an announce. kRefused means the task was
    // found and the command does not fit its state, unlike kNoTask.
    EXPECT_EQ(tasks::Allows(idB, tasks::Command::kPause), tasks::Result::kDone);
    EXPECT_EQ(tasks::Allows(idB, tasks::Command::kAnnounce), tasks::Result::kRefused);
    EXPECT_EQ(tasks::Start(idB, true), tasks::Result::kDone);
    EXPECT_EQ(b->GetState(), CTask::kRunning);
    EXPECT_EQ(tasks::Stop(idA), tasks::Result::kDone);
    EXPECT_EQ(tasks::Announce(idA), tasks::Result::kRefused);  // not running
    EXPECT_EQ(tasks::SetPriority(idA, 3), tasks::Result::kDone);
    EXPECT_EQ(a->GetPriority(), 3);
    // The ids are values of their own and outlive the task, so idA can still be asked about after
    // the delete; the pointer a is not used past this point.
    EXPECT_EQ(tasks::Delete(idA, false), tasks::Result::kDone);
    EXPECT_FALSE(tasks::Exists(idA));
    EXPECT_EQ(tasks::List(CTaskManager::kAll), (std::vector<tasks::TaskId>{idB}));
}

TEST_F(TaskApiTest, EachReadSaysWhatChangedSinceThatReadersLastRead) {
    CTask* task = m_env.AddTask('a');
    const tasks::TaskId id = task->GetInfoHash();
    tasks::CTaskReader list;
    tasks::CTaskReader tray;
    // One update object serves all the reads, so each read has to replace the flags of the one
    // before. The second read, giving 0 after kChangedAll, would fail if flags were added up.
    tasks::TaskUpdate update;

    ASSERT_TRUE(list.Read(id, update));
    EXPECT_EQ(update.changed, uint32_t(tasks::kChangedAll)) << "a first read has everything";
    EXPECT_EQ(update.snapshot.ShowName, "task a");
    ASSERT_TRUE(list.Read(id, update));
    EXPECT_EQ(update.changed, 0u);

    // Two edits between reads come back as one mask holding both bits: changes gather until this
    // reader's next read.
    ASSERT_EQ(tasks::SetCatalog(id, "Films"), tasks::Result::kDone);
    ASSERT_EQ(tasks::SetPriority(id, 2), tasks::Result::kDone);
    ASSERT_TRUE(list.Read(id, update));
    EXPECT_EQ(update.changed, uint32_t(tasks::kChangedCatalog | tasks::kChangedPriority));
    EXPECT_EQ(update.snapshot.Catalog, "Films");

    // The start comes first because the environment gives null for the peers of a task that has no
    // peer manager yet.
    ASSERT_TRUE(task->Start(false));
    m_env.Peers(task)->downloadRate = 5000;
    ASSERT_TRUE(list.Read(id, update));
    // The bits are tested one by one, since a start may touch other groups as well. The catalog
    // was reported by the read before and must not be reported twice.
    EXPECT_TRUE(update.changed & tasks::kChangedState);
    EXPECT_TRUE(update.changed & tasks::kChangedRates);
    EXPECT_FALSE(update.changed & tasks::kChangedCatalog);
    EXPECT_EQ(update.snapshot.DownloadRate, 5000);
    m_env.Peers(task)->downloadRate = 6000;
    ASSERT_TRUE(list.Read(id, update));
    // Going from 5000 to 6000 must set the rates flag and no other, except that the totals flag is
    // masked out and may be either way.
    EXPECT_EQ(update.changed & ~uint32_t(tasks::kChangedTotals), uint32_t(tasks::kChangedRates));

    // Another reader keeps its own account: it has seen nothing yet.
    ASSERT_TRUE(tray.Read(id, update));
    EXPECT_EQ(update.changed, uint32_t(tasks::kChangedAll));
    // Forgetting drops what this reader last saw of the task, so its next read counts as a first
    // one although nothing has changed.
    list.Forget(id);
    ASSERT_TRUE(list.Read(id, update));
    EXPECT_EQ(update.changed, uint32_t(tasks::kChangedAll));
}

TEST_F(TaskApiTest, AListReadKeepsItsOrderAndForgetsTasksLeftOut) {
    CTask* a = m_env.AddTask('a');
    CTask* b = m_env.AddTask('b');
    const tasks::TaskId idA = a->GetInfoHash();
    const tasks::TaskId idB = b->GetInfoHash();
    tasks::CTaskReader reader;
    // The ids are given as b, a, unknown while the manager lists a, b. The result follows the
    // request, and the unknown id leaves no gap: three ids give two updates.
    std::vector<tasks::TaskUpdate> updates = reader.Read({idB, idA, tasks::TaskId(20, 'z')});
    ASSERT_EQ(updates.size(), 2u) << "an unknown id is left out";
    EXPECT_EQ(updates[0].id, idB);
    EXPECT_EQ(updates[1].id, idA);

    // This read does two things: it finds a unchanged since the last one, and by not naming b it
    // makes the reader forget b.
    updates = reader.Read({idA});
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].changed, 0u);
    // b was left out of the last read: back in, it is new to this reader.
    updates = reader.Read({idA, idB});
    ASSERT_EQ(updates.size(), 2u);
    EXPECT_EQ(updates[1].changed, uint32_t(tasks::kChangedAll));
    // A deleted task is skipped like an unknown id, so b moves up to index 0. Its flags stay 0, as
    // its own account is untouched by the loss of a.
    ASSERT_EQ(tasks::Delete(idA, false), tasks::Result::kDone);
    updates = reader.Read({idA, idB});
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].id, idB);
    EXPECT_EQ(updates[0].changed, 0u);
}

TEST_F(TaskApiTest, TheListsFollowAChangeMadeThroughTheTaskItself) {
    CTask* task = m_env.AddTask('a');
    const tasks::TaskId id = task->GetInfoHash();
    EXPECT_TRUE(tasks::Available());
    EXPECT_EQ(tasks::Find(id), task);
    EXPECT_EQ(tasks::Find(tasks::TaskId(20, 'z')), nullptr);
    EXPECT_EQ(tasks::Update(tasks::TaskId(20, 'z')), tasks::Result::kNoTask);

    EXPECT_FALSE(tasks::AnyActive());
    ASSERT_TRUE(task->Start(false));
    EXPECT_TRUE(tasks::AnyActive());
    // Taken after the start, which may itself move the count, so that the difference below is due
    // to Update alone. Only a difference is required, not a step of one.
    const uint32_t before = tasks::ChangeCount(id);
    EXPECT_EQ(tasks::Update(id), tasks::Result::kDone);
    EXPECT_NE(tasks::ChangeCount(id), before);

    // The path must be set before the save, so that the list is written into the test's folder.
    m_env.Settings().SetString(Setting::VarnowenDownloadsFile, m_env / "list.xml");
    EXPECT_EQ(tasks::SaveDownloadList(), tasks::Result::kDone);
    EXPECT_TRUE(FileExists(m_env / "list.xml"));
}

TEST_F(TaskApiTest, TheMakerTaskIsHeldUntilItIsDropped) {
    CTask* listed = m_env.AddTask('a');
    // -1 stands for no progress to show. It is the answer here with no maker at all, and again
    // below with a maker that is not hashing.
    EXPECT_EQ(tasks::MakerProgress(), -1);
    EXPECT_EQ(tasks::StopMakerTask(), tasks::Result::kNoTask);
    CMakerTask* maker = tasks::NewMakerTask();
    ASSERT_NE(maker, nullptr);
    EXPECT_TRUE(tasks::IsMakerTask(maker));
    EXPECT_FALSE(tasks::IsMakerTask(listed));
    EXPECT_EQ(tasks::MakerProgress(), -1) << "nothing is being hashed";
    // A listed task is not the held maker, so the call answers kNoTask even though the task
    // exists. The last line checks that neither drop removed it from the list.
    EXPECT_EQ(tasks::DropMakerTask(listed), tasks::Result::kNoTask);
    EXPECT_TRUE(tasks::IsMakerTask(maker)) << "only the held maker drops it";
    EXPECT_EQ(tasks::DropMakerTask(maker), tasks::Result::kDone);
    EXPECT_FALSE(tasks::IsMakerTask(maker));
    EXPECT_EQ(tasks::StopMakerTask(), tasks::Result::kNoTask);
    EXPECT_TRUE(tasks::Exists(listed->GetInfoHash()));
}

// Without a task manager (before the engine starts, during the exit) every
// call answers "none" and touches nothing.
TEST(TaskApiWithoutEngineTest, EveryCallAnswersNone) {
    using tasks::Result;
    // A plain TEST with no environment: g_taskManager is null here because each CTaskEnvironment
    // clears it in its destructor, so this test may run before or after the others.
    EXPECT_FALSE(tasks::Available());
    EXPECT_FALSE(tasks::AnyActive());
    EXPECT_EQ(tasks::Find(tasks::TaskId(20, 'a')), nullptr);
    EXPECT_EQ(tasks::Update(tasks::TaskId(20, 'a')), Result::kNoTask);
    EXPECT_EQ(tasks::StartAutoRunTasks(), Result::kNoTask);
    EXPECT_EQ(tasks::ApplyMaxDownloadingTask(), Result::kNoTask);
    EXPECT_FALSE(tasks::TakeExitWhenAllFinished());
    EXPECT_EQ(tasks::SaveDownloadList(), Result::kNoTask);
    EXPECT_EQ(tasks::NewMakerTask(), nullptr);
    EXPECT_EQ(tasks::DropMakerTask(nullptr), Result::kNoTask);
    EXPECT_EQ(tasks::MakerProgress(), -1);
    EXPECT_EQ(tasks::StopMakerTask(), Result::kNoTask);
}

TEST(TaskChangesTest, EachFieldLandsInItsGroup) {
    const struct {
        // Lambdas without captures convert to this plain function pointer, so a row can change
        // nothing but the snapshot it is handed.
        void (*edit)(TaskSnapshot&);
        uint32_t expected;
    } cases[] = {
        {[](TaskSnapshot& s) { s.DisplayStatus = 3; }, tasks::kChangedState},
        {[](TaskSnapshot& s) { s.StorageError.code = StorageFault::kDiskFull; },
         tasks::kChangedState},
        {[](TaskSnapshot& s) { s.ShowName = "x"; }, tasks::kChangedNames},
        {[](TaskSnapshot& s) { s.SaveLocation = "/x"; }, tasks::kChangedNames},
        {[](TaskSnapshot& s) { s.LeftBytes = 1; }, tasks::kChangedSizes},
        {[](TaskSnapshot& s) { s.Progress = 1; }, tasks::kChangedProgress},
        {[](TaskSnapshot& s) { s.TimeLeft = 9; }, tasks::kChangedRates},
        {[](TaskSnapshot& s) { s.ConnectedSeeds = 1; }, tasks::kChangedPeers},
        {[](TaskSnapshot& s) { s.AllUploaded = 1; }, tasks::kChangedTotals},
        {[](TaskSnapshot& s) { s.Priority = 1; }, tasks::kChangedPriority},
        {[](TaskSnapshot& s) { s.Catalog = "c"; }, tasks::kChangedCatalog},
        {[](TaskSnapshot& s) { s.TrackerStatus = "ok"; }, tasks::kChangedTrackers},
        {[](TaskSnapshot& s) { s.HasOwnConfig = true; }, tasks::kChangedConfig},
    };
    // Each row edits one field of a default snapshot, to a value that must differ from the
    // default, or the result would be 0 and the row would fail.
    for (const auto& c : cases) {
        TaskSnapshot after;
        c.edit(after);
        // Compared for equality, so a field that also set a second group's flag would fail:
        // Priority = 1 must give kChangedPriority alone. The edited snapshot against itself must
        // give 0, so the flags come from differences and not from contents.
        EXPECT_EQ(tasks::ChangesBetween(TaskSnapshot(), after), c.expected);
        EXPECT_EQ(tasks::ChangesBetween(after, after), 0u);
    }
}

}  // namespace
