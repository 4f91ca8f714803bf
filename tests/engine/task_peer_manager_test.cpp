// A running task's peer manager over a real torrent storage: what it holds
// for a task that nothing asks of comes with the first use and works then.
#include "engine/task_peer_manager.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/paths.h"
#include "engine/task.h"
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

}  // namespace
