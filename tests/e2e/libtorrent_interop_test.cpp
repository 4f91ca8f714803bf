// ctest-timeout: 600
// ctest-serial
// Our peer layer against an ordinary client (libtorrent) on loopback, with no
// tracker: a libtorrent seed connects to us and delivers a 64 MiB multi-file
// torrent, every piece checked against the torrent's hashes; and a libtorrent
// leech that we connect to downloads the whole torrent from us, told our
// queue length in the extension handshake.
#include <gtest/gtest.h>

#include "core/crypto_helpers.h"
#include "tests/e2e/e2e_support.h"
#include "tests/net/net_test_util.h"
#include "tests/peer/peer_harness.h"
#include "tests/support/peer_node.h"
#include "tests/support/required_tool.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace peertest;

constexpr const char* kPython = "/usr/bin/python3";
// Divides the 64 MiB evenly into 256 pieces, so there is no short last piece and the hash loop in
// SetUp can use one length throughout.
constexpr int32_t kPieceLength = 262144;
// Two tests at up to 240 s each stay within the 600 s that ctest allows the whole program.
constexpr int kTimeLimitMs = 240000;

// Builds the torrent that both tests transfer. SetUp writes the files, has the script make the
// torrent from them, and reads both back to form `m_content`, the byte stream the nodes work with.
// A failed ASSERT there keeps the test body from running.
class LibtorrentInteropTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::HasPythonModule("libtorrent"))
            HALVERN_SKIP_OR_FAIL("python3-libtorrent is not installed");
        // 64 MiB in files of awkward sizes, so pieces straddle file ends.
        const size_t total = 64u << 20;
        const std::string all = Content(total, 5);
        // These four come to 30 MiB and 16383 bytes. The last file takes the remainder, which
        // keeps the total at exactly 64 MiB.
        const size_t sizes[] = {23 * (1u << 20) + 1, 16384, 1, 7 * (1u << 20) - 3};
        const char* names[] = {"one.bin", "sub/two.bin", "sub/three.bin", "sub/deeper/four.bin"};
        size_t at = 0;
        for (size_t i = 0; i < 4; ++i) {
            e2e::WriteFile(m_dir / ("seed/halvern-set/" + std::string(names[i])),
                           all.substr(at, sizes[i]));
            at += sizes[i];
        }
        e2e::WriteFile(m_dir / "seed/halvern-set/last.bin", all.substr(at));
        m_torrent = m_dir / "set.torrent";
        ASSERT_EQ(
            Script({"make", m_dir / "seed/halvern-set", m_torrent, std::to_string(kPieceLength)}),
            0);
        ASSERT_TRUE(e2e::LoadTorrent(m_torrent, m_geometry));
        ASSERT_EQ(m_geometry.pieceLength, kPieceLength);
        // The stream of the torrent is its files in torrent order; each of its
        // pieces must match the torrent's hash.
        for (const std::string& f : m_geometry.files)
            m_content += e2e::ReadFile(m_dir / ("seed/" + f));
        // The torrent may list the files in another order than they were written, so the stream is
        // compared with the input by length, and its bytes are settled by the hashes below.
        ASSERT_EQ(m_content.size(), total);
        std::string pieces;
        CBencodeMap map;
        ASSERT_TRUE(map.Parse(e2e::ReadFile(m_torrent), BencodeMode::kStrict));
        ASSERT_TRUE(map.GetString("info-pieces", pieces));
        // A SHA-1 digest takes 20 bytes, so 256 pieces need 5120.
        ASSERT_EQ(pieces.size(), 20 * (total / kPieceLength));
        for (size_t i = 0; i < total / kPieceLength; ++i)
            ASSERT_EQ(Sha1Digest(m_content.data() + i * kPieceLength, kPieceLength),
                      pieces.substr(20 * i, 20));
    }

    // Runs the script through the shell and waits for it; 0 means success. Arguments are wrapped
    // in single quotes, so they must not contain one themselves.
    int Script(std::vector<std::string> args) {
        std::string command =
            std::string(kPython) + " " + e2e::SourceDir() + "/tests/e2e/lt_peer.py";
        for (const auto& a : args) command += " '" + a + "'";
        return std::system(command.c_str());
    }
    // Starts the script in the background without a shell, so the arguments need no quoting. The
    // caller reads its output and stops it.
    bool StartScript(e2e::CChildProcess& child, std::vector<std::string> args) {
        args.insert(args.begin(), {kPython, e2e::SourceDir() + "/tests/e2e/lt_peer.py"});
        return child.Start(args);
    }
    // Another process may take a free port before it is bound, so a new one is tried up to 20
    // times. On success `port` holds the one in use.
    bool Listen(CPeerNode& node, unsigned& port) {
        for (int i = 0; i < 20; ++i)
            if (node.Listen(port = FreePort())) return true;
        return false;
    }

    testsupport::CTempDir m_dir{"halvern-interop"};
    std::string m_torrent;
    e2e::TorrentGeometry m_geometry;
    std::string m_content;
};

TEST_F(LibtorrentInteropTest, ALibtorrentSeedDeliversTheTorrentToUs) {
    CPeerNode node(m_content, kPieceLength, false, m_geometry.infoHash, MakeId(0x5A));
    unsigned port = 0;
    // The seed connects to us, so we have to be listening before it is given the port.
    ASSERT_TRUE(Listen(node, port));
    e2e::CChildProcess seed;
    ASSERT_TRUE(StartScript(seed, {"seed", m_torrent, m_dir / "seed", std::to_string(port)}));
    std::vector<std::string> said;
    const bool done = node.RunUntil(
        [&] {
            // Reading on each pass also keeps the pipe from filling up, which would block the seed
            // in the middle of the transfer.
            for (auto& l : seed.TakeLines()) said.push_back(l);
            return node.storage.HasAll();
        },
        kTimeLimitMs);
    seed.Stop();
    ASSERT_TRUE(done) << "pieces verified: " << node.storage.goodPieces << " of "
                      << node.storage.GetPieceCount()
                      << "; seed said: " << (said.empty() ? "" : said.back());
    EXPECT_EQ(node.storage.goodPieces, node.storage.GetPieceCount());
    EXPECT_EQ(node.storage.badPieces, 0);
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both 64 MiB strings on a mismatch.
    EXPECT_TRUE(node.storage.Data() == m_content);
    // Equality, not a lower bound: a block received and counted twice would fail here.
    EXPECT_EQ(node.manager.sessionDownload, int64_t(m_content.size()));
}

TEST_F(LibtorrentInteropTest, ALibtorrentLeechDownloadsTheTorrentFromUs) {
    // This node starts with the whole content, unlike the one in the seed test, which starts with
    // nothing.
    CPeerNode node(m_content, kPieceLength, true, m_geometry.infoHash, MakeId(0x5B));
    unsigned port = 0;
    ASSERT_TRUE(Listen(node, port));
    e2e::CChildProcess leech;
    ASSERT_TRUE(StartScript(leech, {"leech", m_torrent, m_dir / "leech", "told"}));
    bool connected = false, complete = false;
    std::string last, told;
    int status = -1;
    node.RunUntil(
        [&] {
            for (auto& l : leech.TakeLines()) {
                last = l;
                // We connect out to it: the outgoing handshake path.
                if (l.rfind("port ", 0) == 0 && !connected)
                    connected = node.ConnectTo("127.0.0.1", unsigned(std::stoi(l.substr(5))));
                if (l.rfind("complete", 0) == 0) complete = true;
                if (l.rfind("reqq ", 0) == 0) told = l.substr(5);
            }
            // An early exit of the leech ends the wait too, so a crash does not cost the full time
            // limit.
            return complete || leech.HasExited(status);
        },
        kTimeLimitMs);
    // Stopping first means that the process has ended before its files are read and compared.
    leech.Stop();
    ASSERT_TRUE(connected);
    ASSERT_TRUE(complete) << "leech said: " << last;
    // Without it the leech keeps about 500 requests open to us.
    EXPECT_EQ(told, std::to_string(CPeerTransfer::kToldPeerRequests));
    for (const std::string& f : m_geometry.files)
        EXPECT_TRUE(e2e::ReadFile(m_dir / ("leech/" + f)) == e2e::ReadFile(m_dir / ("seed/" + f)))
            << f;
    // A lower bound, since a block that is asked for twice may also be sent twice.
    EXPECT_GE(node.manager.sessionUpload, int64_t(m_content.size()));
}

}  // namespace
