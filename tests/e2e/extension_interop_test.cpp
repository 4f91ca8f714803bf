// ctest-timeout: 300
// ctest-serial
// Extensions on, chat on, and an ordinary client (a libtorrent leech) that we
// connect to on loopback: every extension writer is tried on its peer while
// it downloads the torrent from us, and not one extension message reaches
// it; the transfer completes as usual.
#include <gtest/gtest.h>

#include "peer/chat_room.h"
#include "tests/e2e/e2e_support.h"
#include "tests/net/net_test_util.h"
#include "tests/peer/peer_harness.h"
#include "tests/support/peer_node.h"
#include "tests/support/required_tool.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace peertest;

constexpr const char* kPython = "/usr/bin/python3";
constexpr int32_t kPieceLength = 262144;

TEST(ExtensionInteropTest, AnOrdinaryPeerNeverHearsAnExtensionMessage) {
    if (!testsupport::HasPythonModule("libtorrent"))
        HALVERN_SKIP_OR_FAIL("python3-libtorrent is not installed");
    testsupport::CTempDir dir{"halvern-ext-interop"};
    const std::string content = Content(8u << 20, 7);
    e2e::WriteFile(dir / "seed/halvern-ext/ext.bin", content);
    const std::string script = e2e::SourceDir() + "/tests/e2e/lt_peer.py";
    const std::string torrent = dir / "ext.torrent";
    ASSERT_EQ(
        std::system((std::string(kPython) + " " + script + " make '" + (dir / "seed/halvern-ext") +
                     "' '" + torrent + "' " + std::to_string(kPieceLength))
                        .c_str()),
        0);
    e2e::TorrentGeometry geometry;
    ASSERT_TRUE(e2e::LoadTorrent(torrent, geometry));

    CPeerNode node(content, kPieceLength, true, geometry.infoHash, MakeId(0x5C));
    ASSERT_EQ(node.settings.GetInt(Setting::ProtocalExtension), 1);
    node.settings.SetInt(Setting::EnableChat, 1);
    ChatIdentity identity;
    identity.peerId = MakeId(0x5C);
    ASSERT_TRUE(RsaGenerateKeyPair(identity.keys, 1024));
    CChatRoom room(node.manager, &identity, dir / "ext_chat.xml");
    node.manager.chat = &room;

    e2e::CChildProcess leech;
    ASSERT_TRUE(leech.Start({kPython, script, "leech", torrent, dir / "leech"}));
    bool connected = false, complete = false, tried = false;
    int status = -1;
    uint32_t extensionSent = 0;
    int32_t flavour = -1;
    node.RunUntil(
        [&] {
            for (auto& l : leech.TakeLines()) {
                if (l.rfind("port ", 0) == 0 && !connected)
                    connected = node.ConnectTo("127.0.0.1", unsigned(std::stoi(l.substr(5))));
                if (l.rfind("complete", 0) == 0) complete = true;
            }
            for (CPeer* p : node.manager.connected) {
                flavour = p->Extension().GetFlavour();
                if (!tried && p->IsConnected()) {
                    // Every writer a task's upkeep, the choking pass or the
                    // chat room would call.
                    tried = true;
                    room.AnnounceChatPresence();
                    EXPECT_TRUE(room.GetChannel().PostPublicMessage("anyone?"));
                    room.BroadcastChatMessage(room.GetChannel().GetMessageCount() - 1, false,
                                              nullptr, true);
                    p->Extension().SendExtSupport();
                    p->Extension().SendPeerRequest(0);
                    p->Extension().SendPeers(
                        {MakePeerAddress(std::string(20, 'x'), "10.0.0.1", 1)});
                    p->Extension().SendConnGrant();
                    p->Extension().SendConnAccept();
                    p->Extension().SendReportInfo();
                    p->Extension().SendReportRate();
                    p->Extension().AnswerPeerRequest(0);
                    EXPECT_FALSE(p->Extension().QueueChatNotice(0, false, false, true));
                }
                extensionSent += p->Extension().GetExtensionMessagesSent();
            }
            return complete || leech.HasExited(status);
        },
        120000);
    leech.Stop();
    ASSERT_TRUE(connected);
    EXPECT_TRUE(tried);
    EXPECT_TRUE(complete);
    EXPECT_EQ(flavour, 0);  // libtorrent does not carry our mark
    EXPECT_EQ(extensionSent, 0u);
    // With nobody to take it, our presence did not stay in the room.
    EXPECT_EQ(room.GetPresenceIndex(), -1);
}

}  // namespace
