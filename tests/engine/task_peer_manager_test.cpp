// A running task's peer manager over a real torrent storage: what it holds
// for a task that nothing asks of comes with the first use and works then.
#include "engine/task_peer_manager.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/paths.h"
#include "engine/engine_core_services.h"
#include "engine/slot_auto_tuner.h"
#include "engine/task.h"
#include "engine/task_manager.h"
#include "engine/task_storage_owner.h"
#include "platform/atomic_file.h"
#include "tests/engine/task_fakes.h"

namespace {

using enginetest::CTaskEnvironment;

class TaskPeerManagerTest : public ::testing::Test {
protected:
    CTaskEnvironment m_env;
    CTask* m_task = m_env.AddTask('a', true);
    CTorrentStorage m_storage{std::make_unique<CTaskStorageOwner>(*m_task)};
    CTaskPeerManager m_peers{*m_task, m_storage};
};

TEST_F(TaskPeerManagerTest, TheChatRoomComesWithItsFirstUseAndKeepsTheTasksLog) {
    const std::string log = m_task->GetChatLogPath();
    std::filesystem::create_directories(std::filesystem::path(log).parent_path());
    ASSERT_TRUE(WriteStringToFile(log, "earlier runs"));
    // No room asked for: nothing announced, counted or written, and the
    // minute's presence, which no peer could hear, makes none.
    m_peers.GetManager().OnMinuteTick();
    EXPECT_EQ(m_peers.FindTaskChatRoom(), nullptr);
    m_peers.AnnounceChatLogout();
    EXPECT_EQ(m_peers.GetChatMemberCount(), 0);
    EXPECT_TRUE(m_peers.SaveChatLog());
    std::string kept;
    ASSERT_TRUE(platform::ReadWholeFile(log, kept));
    EXPECT_EQ(kept, "earlier runs");

    // Asked for, one room for the run, over the task's log: it reads the
    // log (nothing in it it can use) and writes its empty channel back,
    // which removes the file.
    CChatRoom* room = m_peers.GetChatRoom();
    ASSERT_NE(room, nullptr);
    EXPECT_EQ(m_peers.GetChatRoom(), room);
    EXPECT_EQ(m_peers.FindTaskChatRoom(), room);
    EXPECT_EQ(m_peers.GetChatMemberCount(), 0);
    room->LoadLogOnce();
    EXPECT_TRUE(m_peers.SaveChatLog());
    EXPECT_FALSE(std::filesystem::exists(log));
}

struct FakeCore : IEngineCoreServices {
    ChatIdentity identity;
    PeerId alt{};
    const PeerId& GetOwnPeerId() override { return identity.peerId; }
    const PeerId& GetAltPeerId() const override { return alt; }
    const ChatIdentity& GetChatIdentity() override { return identity; }
    CUdpEndpoint* GetUdpEndpoint() const override { return nullptr; }
};

// Who we are in the room and how many connections the task keeps come from
// the engine that the task's manager was given; a task alone has neither.
TEST(TaskPeerManagerServicesTest, TheRoomsIdentityAndTheConnectionCountsAreTheEngines) {
    CTaskEnvironment env;
    FakeCore core;
    core.identity.peerId.fill(0x5a);
    CSlotAutoTuner tuner;
    tuner.connectedPeersKept = 33;
    tuner.connectedPeersMax = 44;
    env.manager = std::make_unique<CTaskManager>(TaskServices{{}, &core, &tuner, &env.backend});
    CTask* task = env.AddTask('b', true);
    CTorrentStorage storage{std::make_unique<CTaskStorageOwner>(*task)};
    CTaskPeerManager peers{*task, storage};
    int32_t kept = 0, max = 0;
    peers.GetConnectionLimits(kept, max);
    EXPECT_EQ(kept, 33);
    EXPECT_EQ(max, 44);
    EXPECT_EQ(peers.GetChatRoom()->GetChannel().GetOwnId(), core.identity.peerId);

    CTask alone;
    CTorrentStorage aloneStorage{std::make_unique<CTaskStorageOwner>(alone)};
    CTaskPeerManager alonePeers{alone, aloneStorage};
    const CSlotAutoTuner defaults;
    alonePeers.GetConnectionLimits(kept, max);
    EXPECT_EQ(kept, defaults.GetConnectedPeersKept());
    EXPECT_EQ(max, defaults.GetConnectedPeersMax());
    EXPECT_EQ(alonePeers.GetChatRoom()->GetChannel().GetOwnId(), PeerId{});
}

}  // namespace
