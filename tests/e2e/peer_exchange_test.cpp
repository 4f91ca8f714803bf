// ctest-timeout: 300
// Two of our peers in two processes over loopback, each starting with one
// half of a torrent: they exchange the halves both ways until both have
// every piece, checked against the piece hashes.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/net/net_test_util.h"
#include "tests/peer/peer_harness.h"
#include "tests/support/peer_node.h"

namespace {

using namespace peertest;

constexpr int32_t kPieceLength = 262144;
constexpr int32_t kPieces = 32;
const PeerId kInfoHash = MakeId(0xC4);

// The second process: has the second half, listens, tells its port, and runs
// until it has everything and the first process said it is done.
int RunSecond(const std::string& content, int portOut, int doneIn) {
    CPeerNode node(content, kPieceLength, false, kInfoHash, MakeId(0xB2));
    node.storage.MarkHave(content, kPieces / 2, kPieces - 1);
    unsigned port = 0;
    bool listening = false;
    for (int i = 0; i < 20 && !listening; ++i) listening = node.Listen(port = FreePort());
    if (!listening) return 2;
    if (write(portOut, &port, sizeof port) != sizeof port) return 3;
    bool peerDone = false;
    node.RunUntil(
        [&] {
            pollfd p{doneIn, POLLIN, 0};
            if (poll(&p, 1, 0) > 0) peerDone = true;  // closed: the first one is done
            return peerDone && node.storage.HasAll();
        },
        120000);
    if (!node.storage.HasAll()) return 4;
    if (node.storage.badPieces != 0 || node.storage.Data() != content) return 5;
    return 0;
}

TEST(PeerExchangeTest, TwoOfOurPeersExchangeATorrentBothWays) {
    const std::string content = Content(size_t(kPieces) * kPieceLength, 9);
    int portPipe[2], donePipe[2];
    ASSERT_EQ(pipe(portPipe), 0);
    ASSERT_EQ(pipe(donePipe), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(portPipe[0]);
        close(donePipe[1]);
        _exit(RunSecond(content, portPipe[1], donePipe[0]));
    }
    close(portPipe[1]);
    close(donePipe[0]);
    unsigned port = 0;
    pollfd p{portPipe[0], POLLIN, 0};
    const bool told =
        poll(&p, 1, 20000) > 0 && read(portPipe[0], &port, sizeof port) == sizeof port;

    int status = -1;
    bool exited = false;
    {
        CPeerNode node(content, kPieceLength, false, kInfoHash, MakeId(0xB1));
        node.storage.MarkHave(content, 0, kPieces / 2 - 1);
        if (told) node.ConnectTo("127.0.0.1", port);
        const bool done = told && node.RunUntil([&] { return node.storage.HasAll(); }, 120000);
        close(donePipe[1]);
        // Go on serving until the other one has everything too.
        // The loop may ask more than once: reap only once.
        node.RunUntil(
            [&] { return exited || (exited = waitpid(child, &status, WNOHANG) == child); }, 120000);
        EXPECT_TRUE(done);
        EXPECT_EQ(node.storage.goodPieces, kPieces / 2);
        EXPECT_EQ(node.storage.badPieces, 0);
        EXPECT_TRUE(node.storage.Data() == content);
    }
    if (!exited) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    ASSERT_TRUE(told);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2 listen, 3 pipe, 4 incomplete, 5 wrong data";
}

}  // namespace
