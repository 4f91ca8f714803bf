#include "engine/task.h"

#include <gtest/gtest.h>

#include "engine/task_snapshot.h"
#include "tests/engine/task_fakes.h"

namespace {

using enginetest::CTaskEnvironment;

class TaskTest : public ::testing::Test {
protected:
    CTaskEnvironment m_env;
};

TaskSnapshot SnapshotOf(const CTask& task) {
    TaskSnapshot snapshot;
    FillTaskSnapshot(task, snapshot);
    return snapshot;
}

TEST_F(TaskTest, DisplayStatusFollowsStateCheckAndPeers) {
    CTask* task = m_env.AddTask('a');
    EXPECT_EQ(task->GetDisplayStatus(), CTask::kShowStopped);
    m_env.backend.nextConnected = 0;
    ASSERT_TRUE(task->Start(false));
    // Running, no tracker reply with peers yet, no connection: connecting.
    EXPECT_EQ(task->GetDisplayStatus(), CTask::kShowConnecting);
    task->GetTrackerManager()->lastPeersReply = 1;
    EXPECT_EQ(task->GetDisplayStatus(), CTask::kShowNoPeers);
    m_env.Peers(task)->connected = 2;
    EXPECT_EQ(task->GetDisplayStatus(), CTask::kShowDownloading);
    enginetest::EditRecord(*task, [&](TaskRecord& r) {
        r.SeedOnly = true;  // a seed-only task seeds at any progress
    });
    EXPECT_EQ(task->GetDisplayStatus(), CTask::kShowSeeding);
    enginetest::EditRecord(*task, [&](TaskRecord& r) { r.SeedOnly = false; });
    m_env.Storage(task).SetComplete(true);
    EXPECT_EQ(task->GetDisplayStatus(), CTask::kShowSeeding);
    task->Pause();
    EXPECT_EQ(task->GetDisplayStatus(), CTask::kShowPaused);
    task->Stop();

    // A paused or queued check shows as paused or queued whatever the state.
    CTask* checked = m_env.AddTask('b');
    checked->StartState().OnStatusWritten();
    m_env.Storage(checked).anyMissing = true;  // files gone since the last run
    ASSERT_TRUE(checked->Start(false));
    EXPECT_EQ(checked->GetDisplayStatus(), CTask::kShowChecking);
    checked->Pause();
    EXPECT_EQ(checked->GetState(), CTask::kRunning);
    EXPECT_EQ(checked->GetDisplayStatus(), CTask::kShowPaused);
}

// Chat sending needs a running task's room; the room's own rules are the
// peer tests' business.
TEST_F(TaskTest, ChatSendingNeedsAPeerManagerAndABoundedText) {
    CTask* task = m_env.AddTask('c');
    const PeerId someone = PeerId{};
    EXPECT_FALSE(task->SendChatMessage("hi"));
    EXPECT_FALSE(task->SendPrivateChatMessage("hi", someone));
    ASSERT_TRUE(task->Start(false));
    // The fake peer manager has no room.
    EXPECT_FALSE(task->SendChatMessage("hi"));
    EXPECT_FALSE(task->SendChatMessage(std::string(CTask::kMaxChatText + 1, 'x')));
    task->Stop();
}

TEST_F(TaskTest, ShareRatioAndCompletePermille) {
    CTask* task = m_env.AddTask('a');
    auto& storage = m_env.Storage(task);
    storage.total = 2000;
    storage.left = 500;
    EXPECT_EQ(SnapshotOf(*task).CompletePermille, 750);
    // Nothing downloaded: uploaded over the total size.
    task->AddSessionUpload(1000);
    EXPECT_EQ(task->GetShareRatio(), 50);
    task->AddSessionDownload(500);
    EXPECT_EQ(task->GetShareRatio(), 200);
    storage.total = 0;
    CTask* empty = m_env.AddTask('b');
    m_env.Storage(empty).total = 0;
    empty->AddSessionUpload(10);
    EXPECT_EQ(empty->GetShareRatio(), 0);
    EXPECT_EQ(SnapshotOf(*empty).CompletePermille, 0);
    enginetest::EditRecord(*empty, [&](TaskRecord& r) { r.ChatChannel = true; });
    EXPECT_EQ(empty->GetShareRatio(), 0);
}

TEST_F(TaskTest, SizesComeFromTheListUntilTheGeometryIsKnown) {
    CTask* task = m_env.AddTask('a');
    auto& storage = m_env.Storage(task);
    storage.geometryKnown = false;
    task->GetStorage().SetCachedSizes(100, 400, 500);
    EXPECT_EQ(task->GetTotalSize(), 400);
    EXPECT_EQ(task->GetLeftSize(), 100);
    EXPECT_EQ(task->GetSelectedSize(), 400);  // never above the total
    EXPECT_EQ(task->GetCompletedSize(), 300);
    storage.geometryKnown = true;
    EXPECT_EQ(task->GetTotalSize(), storage.total);
}

TEST_F(TaskTest, UploadRateKept) {
    CTask* task = m_env.AddTask('a', true);
    m_env.Settings().SetInt(Setting::MinUploadRatePerSeedTask, 512);
    // A complete seed with no peers is kept at no less than 1024 bytes/s.
    EXPECT_EQ(task->GetUploadRateKept(), 1024);
    m_env.Settings().SetInt(Setting::MinUploadRatePerSeedTask, 4096);
    EXPECT_EQ(task->GetUploadRateKept(), 4096);
    m_env.Settings().SetInt(Setting::MinUploadRatePerTask, 777);
    ASSERT_TRUE(task->Start(false));
    m_env.Peers(task)->seeds = 1;
    task->AddSessionUpload(5000);  // ratio 500 %: the seed rule no longer applies
    EXPECT_EQ(task->GetUploadRateKept(), 777);
    enginetest::EditRecord(*task, [&](TaskRecord& r) {
        r.TaskSpecConfig = true;
        r.UploadRateKept = 99;
    });
    EXPECT_EQ(task->GetUploadRateKept(), 99);
}

TEST_F(TaskTest, RatesNeverDivideByZero) {
    CTask* task = m_env.AddTask('a');
    EXPECT_EQ(SnapshotOf(*task).AverageUploadRate, 0);
    EXPECT_EQ(SnapshotOf(*task).AverageDownloadRate, 0);
    EXPECT_EQ(SnapshotOf(*task).TimeLeft, 0);
    ASSERT_TRUE(task->Start(false));
    auto* peers = m_env.Peers(task);
    peers->downloaded = 1000;
    peers->uploaded = 3000;
    // Started this very second: no running time yet.
    EXPECT_EQ(SnapshotOf(*task).AverageUploadRate, 0);
    // Downloading with nothing arriving: no estimate rather than a fault.
    peers->downloadRate = 0;
    EXPECT_EQ(SnapshotOf(*task).TimeLeft, -1);
    peers->downloadRate = 100;
    EXPECT_EQ(SnapshotOf(*task).TimeLeft, 10);
    m_env.clock.Advance(10000);
    EXPECT_EQ(SnapshotOf(*task).AverageUploadRate, 300);
    EXPECT_EQ(SnapshotOf(*task).AverageDownloadRate, 100);
}

TEST_F(TaskTest, FailedPieceAddsItsTrueLength) {
    CTask* task = m_env.AddTask('a');
    auto& storage = m_env.Storage(task);
    storage.total = 1000;  // four pieces of 256: the last holds 232
    ASSERT_TRUE(task->Start(false));
    task->OnPieceHashFailed(3);
    EXPECT_EQ(task->GetSessionErrorBytes(), 232);
    task->OnPieceHashFailed(0);
    EXPECT_EQ(task->GetSessionErrorBytes(), 488);
    task->OnPieceHashFailed(9);  // out of range: nothing
    EXPECT_EQ(task->GetSessionErrorBytes(), 488);
    EXPECT_EQ(m_env.Peers(task)->failedPieces, (std::vector<int32_t>{3, 0, 9}));
    storage.geometryKnown = false;
    task->OnPieceHashFailed(1);
    EXPECT_EQ(task->GetSessionErrorBytes(), 488);
}

TEST_F(TaskTest, SnapshotCarriesTheFigures) {
    CTask* task = m_env.AddTask('a');
    ASSERT_TRUE(task->Start(false));
    auto* peers = m_env.Peers(task);
    peers->connected = 3;
    peers->downloadRate = 2048;
    peers->uploadRate = 512;
    m_env.Storage(task).left = 250;
    TaskSnapshot s;
    FillTaskSnapshot(*task, s);
    EXPECT_EQ(s.DisplayStatus, CTask::kShowDownloading);
    EXPECT_EQ(s.ShowName, "task a");
    EXPECT_EQ(s.ConnectedPeers, 3);
    EXPECT_EQ(s.DownloadRate, 2048);
    EXPECT_EQ(s.UploadRate, 512);
    EXPECT_EQ(s.CompletePermille, 750);
    EXPECT_EQ(s.InfoHash, task->GetInfoHash());
    EXPECT_TRUE(s.HasPeerManager);
    // The peer figure in brackets: known addresses, or the members present
    // for a room that exists only for chat.
    peers->urls = {"btp://127.0.0.2:6881/", "btp://127.0.0.3:6881/"};
    peers->chatMembers = 5;
    for (const bool room : {false, true}) {
        enginetest::EditRecord(*task, [&](TaskRecord& r) { r.ChatChannel = room; });
        FillTaskSnapshot(*task, s);
        EXPECT_EQ(s.MaxConnectedPeers, room ? 5 : 2) << room;
    }
    enginetest::EditRecord(*task, [&](TaskRecord& r) { r.ChatChannel = false; });
    task->Stop();
    FillTaskSnapshot(*task, s);
    EXPECT_EQ(s.DownloadRate, 0);
    EXPECT_EQ(s.MaxConnectedPeers, 0);
    EXPECT_FALSE(s.HasPeerManager);
}

}  // namespace
