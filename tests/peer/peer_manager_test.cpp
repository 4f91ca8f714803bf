#include "peer/peer_manager.h"

#include <gtest/gtest.h>

#include "peer/peer.h"
#include "tests/support/memory_peer_storage.h"

namespace {

class CFakeTask : public IPeerTask {
public:
    const PeerId& GetTaskInfoHash() override { return hash; }
    bool IsTaskChatRoom() override { return false; }
    bool IsTaskSeedOnly() override { return false; }
    int32_t GetTaskPriorityValue() override { return 5; }
    bool GetTaskUploadLimit(int32_t&) override { return false; }
    void AddTaskDownload(int64_t bytes) override { downloaded += bytes; }
    void AddTaskUpload(int64_t bytes) override { uploaded += bytes; }
    int32_t GetMaxConnections() override { return maxConnections; }

    PeerId hash{};
    int64_t downloaded = 0, uploaded = 0;
    int32_t maxConnections = 2;
};

class PeerManagerTest : public ::testing::Test {
protected:
    peertest::CMemoryPeerStorage m_storage{std::string(65536, 'x'), 16384, false};
    CFakeTask m_task;
};

TEST_F(PeerManagerTest, AddressesMergeAndComeBackAsUrls) {
    CPeerManager manager(&m_storage, &m_task);
    manager.AddPeerUrls(
        {"btp://127.0.0.2:6881/", "btp://127.0.0.2:6881/?id=" + std::string(40, 'a'),
         "btp://127.0.0.3:7000/", "http://127.0.0.4:1/", "btp://127.0.0.5:0/",
         "btp://not-an-ip:1/"},
        false);
    ASSERT_EQ(manager.GetKnownAddresses().size(), 2u);
    PeerId id;
    id.fill(0xaa);
    EXPECT_EQ(manager.GetKnownAddresses()[0].peerId, id);
    std::vector<std::string> urls;
    manager.CollectPeerUrls(urls);
    ASSERT_EQ(urls.size(), 2u);
    PeerAddress back;
    ASSERT_TRUE(back.ParseUrl(urls[1]));
    EXPECT_EQ(back.port, 7000);

    CXmlDocument doc;
    ASSERT_TRUE(doc.LoadXml("<Varnowen><PeerList/></Varnowen>"));
    XmlNode list;
    ASSERT_TRUE(doc.SelectSingleNode("//Varnowen[0]/PeerList[0]", list));
    manager.SavePeerList(doc, list);
    CPeerManager next(&m_storage, &m_task);
    next.LoadPeerList(doc);
    next.LoadPeerList(doc);  // once per manager
    EXPECT_EQ(next.GetKnownAddresses().size(), 2u);
    EXPECT_EQ(GetPeerManagers().size(), 2u);
}

TEST_F(PeerManagerTest, IncomingPeersWithinTheCap) {
    CPeerManager manager(&m_storage, &m_task);
    CPeer* a = manager.AddIncomingPeer(MakePeerAddress("", "127.0.0.2", 0));
    CPeer* b = manager.AddIncomingPeer(MakePeerAddress("", "127.0.0.3", 0));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(manager.AddIncomingPeer(MakePeerAddress("", "127.0.0.4", 0)), nullptr);
    EXPECT_TRUE(manager.OnPeerAttached(a));
    EXPECT_FALSE(manager.OnPeerAttached(a));  // attached already
    EXPECT_EQ(manager.GetConnected().size(), 1u);
    EXPECT_EQ(manager.GetConnecting().size(), 1u);
    manager.OnConnectFailed(b);  // deletes it
    EXPECT_TRUE(manager.GetConnecting().empty());
}

TEST_F(PeerManagerTest, ConnectsWithoutATransportCountAsFailures) {
    m_task.maxConnections = 10;
    CPeerManager manager(&m_storage, &m_task);
    manager.AddPeerUrls({"btp://127.0.0.2:6881/"}, true);
    for (int i = 0; i < 3; ++i) manager.Tick();
    // No connection manager: the attempt fails at once and is counted.
    EXPECT_TRUE(manager.GetConnecting().empty());
    EXPECT_GT(manager.GetKnownAddresses()[0].failures, 0);
    EXPECT_FALSE(manager.GetKnownAddresses()[0].inUse);
}

}  // namespace
