// ctest-labels: tsan
#include "engine/maker_task.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

#include "core/bencode_map.h"
#include "core/crypto_helpers.h"
#include "core/engine_log.h"
#include "core/password_protector.h"
#include "core/paths.h"
#include "core/settings.h"
#include "engine/engine_task_backend.h"
#include "engine/headless_ui_services.h"
#include "engine/task_manager.h"
#include "platform/atomic_file.h"
#include "tests/support/env_guard.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Runs the torrent maker on real files in a temporary folder and parses the written torrent back
// to check its names, piece hashes and keys. A test gives a CMakerTask its source and target, Make
// prepares it and waits for the background hashing, and the Tick that follows ends the build and
// leaves the torrent on disk. Makers built directly hang on m_makers, while the tests of
// StartTorrentMaker and ClearIdleMakerTask put a manager of their own in g_taskManager. The
// fixture points g_settings at fresh settings and opens the log before each of its tests.
class MakerTaskTest : public ::testing::Test {
protected:
    // Members are built before this body runs, so m_makers already exists when g_settings is set;
    // makers come later, inside the tests, and find both the settings and the log in place.
    MakerTaskTest() {
        m_settings = std::make_unique<CSettings>(
            std::make_shared<CPasswordProtector>("/nonexistent", false));
        g_settings = m_settings.get();
        EngineLog().Open();
    }
    // Makers local to a test are gone by now, but m_makers is destroyed after this body, when
    // g_settings is already null and the log closed.
    ~MakerTaskTest() override {
        g_settings = nullptr;
        EngineLog().Close();
    }

    // Creates the parent folders as needed and replaces a file that exists, which the shrinking
    // source test relies on. Returns the full path.
    std::string Write(const std::string& relative, const std::string& bytes) {
        const std::string path = m_dir / relative;
        fs::create_directories(fs::path(path).parent_path());
        EXPECT_TRUE(WriteStringToFile(path, bytes));
        return path;
    }
    // Keeps the maker's own order, so comparing the result checks the sorting as well as the
    // names.
    static std::vector<std::string> Names(const CMakerTask& maker) {
        std::vector<std::string> names;
        for (const auto& file : maker.GetSourceFiles()) names.push_back(file.relativePath);
        return names;
    }
    // When Prepare refuses, the wait is skipped. A false result can thus come from the
    // preparation, the hashing or the write; GetLastError tells them apart.
    static bool Make(CMakerTask& maker) { return maker.Prepare() && Finish(maker); }
    // Waits for the hash build (bounded) and lets the tick end it.
    static bool Finish(CMakerTask& maker) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (maker.GetStorage().IsChecking() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // The end of checking only means the hashing is over; without this tick WasWritten would
        // be asked before the make had been ended.
        maker.Tick();
        return maker.WasWritten();
    }
    // Uses EXPECT because the ASSERT macros need a function returning void; after a failure the
    // caller still gets a map, and its key checks fail in turn.
    static CBencodeMap Load(const std::string& path) {
        std::string bytes;
        EXPECT_TRUE(ReadFileToString(path, bytes));
        CBencodeMap map;
        EXPECT_TRUE(map.Parse(bytes, BencodeMode::kStrict));
        return map;
    }
    // Keys are paths through the nested torrent joined by dashes, with list positions as numbers:
    // info-files-0-path-1 is the second path component of the first file.
    static void ExpectStrings(const CBencodeMap& map,
                              const std::vector<std::pair<std::string, std::string>>& keys) {
        for (const auto& [key, expected] : keys) {
            std::string value;
            EXPECT_TRUE(map.GetString(key, value)) << key;
            EXPECT_EQ(value, expected) << key;
        }
    }
    static void ExpectIntegers(const CBencodeMap& map,
                               const std::vector<std::pair<std::string, int64_t>>& keys) {
        for (const auto& [key, expected] : keys) {
            // Starts at -1 so that a missing key can't pass as an expected 0, such as the length
            // of an empty file.
            int64_t value = -1;
            EXPECT_TRUE(map.GetInt64(key, value)) << key;
            EXPECT_EQ(value, expected) << key;
        }
    }
    // Computes the expected hashes independently of the maker: one 20 byte SHA-1 digest for each
    // piece, joined without separators. The last piece may be short, since substr stops at the
    // end: 70010 bytes at 32768 give two full pieces and one of 4474 bytes.
    static std::string PieceHashes(const std::string& data, size_t pieceLength) {
        std::string hashes;
        for (size_t at = 0; at < data.size(); at += pieceLength) {
            hashes += Sha1Digest(data.substr(at, pieceLength));
        }
        return hashes;
    }

    testsupport::CTempDir m_dir{"halvern-maker"};
    std::unique_ptr<CSettings> m_settings;
    // Declared before m_makers, which is handed its address, so that it is destroyed after the
    // manager.
    CEngineTaskBackend m_backend;
    // The host of the makers a test makes on their own: their storage is the
    // engine's, on real files.
    CTaskManager m_makers{TaskServices{.backend = &m_backend}};
};

TEST_F(MakerTaskTest, FolderScanOrderAndSkippedEntries) {
    Write("src/z.txt", "z");
    Write("src/a/b.txt", "bb");
    Write("src/B.txt", "B");
    Write("src/a.txt", "a");
    Write("src/Thumbs.db", "thumbs");
    Write("src/only-thumbs/THUMBS.DB", "thumbs");
    fs::create_directories(m_dir / "src/empty");
    // A plain open of a fifo for reading blocks until a writer comes, so a scan that treated it as
    // a file could hang.
    ASSERT_EQ(mkfifo((m_dir / "src/fifo").c_str(), 0600), 0);
    // A socket file and a link back to an ancestor folder.
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = m_dir / "src/sock";
    // The strict comparison leaves at least one zero byte of the cleared address after the path,
    // which ends the string.
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::copy(socketPath.begin(), socketPath.end(), address.sun_path);
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Following this link would descend through a/loop/a/loop without end; the link must also not
    // show up as an entry.
    fs::create_directory_symlink(m_dir / "src", m_dir / "src/a/loop");
    // A link to a file is followed.
    fs::create_symlink(m_dir / "src/a.txt", m_dir / "src/link.txt");

    CMakerTask maker(&m_makers);
    ASSERT_TRUE(maker.AddFolder(m_dir / "src"));
    close(sock);
    EXPECT_FALSE(maker.IsSingleFileSource());
    // Folders come before files at each level, and names compare by byte, so B.txt precedes a.txt.
    // An empty folder is kept as an entry ending in a slash. Thumbs.db is dropped whatever its
    // case, and a folder holding nothing else isn't listed, not even as an empty one.
    EXPECT_EQ(Names(maker), (std::vector<std::string>{"a/b.txt", "empty/", "B.txt", "a.txt",
                                                      "link.txt", "z.txt"}));
    EXPECT_EQ(maker.GetSourceFiles()[0].size, 2);
    EXPECT_EQ(maker.GetSourceFiles()[1].size, 0);
    // The empty last component is what distinguishes a folder entry from a file once the path is
    // split.
    EXPECT_EQ(CMakerTask::SplitRelativePath("empty/"), (std::vector<std::string>{"empty", ""}));
    EXPECT_EQ(CMakerTask::SplitRelativePath("a/b.txt"), (std::vector<std::string>{"a", "b.txt"}));
}

// Each step begins exactly at its boundary, hence the totals one byte below it. The size stops
// growing at 1 MiB, so beyond 4096 MiB the number of pieces grows instead: 100000 MiB make 100000
// pieces.
TEST_F(MakerTaskTest, PieceSizeSteps) {
    // Being 64 bit, it keeps products such as 4096 * MiB from overflowing an int.
    constexpr int64_t MiB = 1024 * 1024;
    const std::vector<std::pair<int64_t, int32_t>> cases = {
        {0, 32768},
        {16 * MiB - 1, 32768},
        {16 * MiB, 65536},
        {32 * MiB, 131072},
        {128 * MiB, 262144},
        {1024 * MiB, 524288},
        {4096 * MiB - 1, 524288},
        {4096 * MiB, 1048576},
        {100000 * MiB, 1048576},
    };
    for (const auto& [total, piece] : cases) {
        EXPECT_EQ(CMakerTask::ChoosePieceSize(total), piece) << total;
    }
}

TEST_F(MakerTaskTest, FolderTorrentHoldsTheHashesNamesAndExtraKeys) {
    const std::string first(70000, 'x');
    const std::string second = "\xC3\xA9t\xC3\xA9 data";
    Write("src/d\xC3\xA9j\xC3\xA0/one.bin", first);
    Write("src/two.txt", second);
    Write("src/zero", "");
    CMakerTask maker(&m_makers);
    // The trailing slash must not lead to an empty torrent name; info-name is still expected to be
    // src.
    ASSERT_TRUE(maker.AddFolder(m_dir / "src/"));
    maker.SetTorrentFile(m_dir / "out.torrent", false);
    maker.SetComment("a comment");
    maker.GetTrackerManager()->SetAnnounceListText("http://127.0.0.1:1/announce", "\r\n");
    ASSERT_TRUE(Make(maker)) << maker.GetLastError();
    EXPECT_EQ(maker.GetSubState(), CTask::kNoCheck);

    const CBencodeMap map = Load(m_dir / "out.torrent");
    // Pieces run across file borders as one stream in list order: the third piece holds the last
    // 4464 bytes of one.bin and the 10 bytes of two.txt. The empty file adds nothing to the hashes
    // but still has its own entry, at index 2.
    ExpectStrings(map, {{"info-name", "src"},
                        {"info-name.utf-8", "src"},
                        {"info-pieces", PieceHashes(first + second, 32768)},
                        {"info-files-0-path-0", "d\xC3\xA9j\xC3\xA0"},
                        {"info-files-0-path.utf-8-1", "one.bin"},
                        {"info-files-2-path-0", "zero"},
                        {"announce", "http://127.0.0.1:1/announce"},
                        {"comment.utf-8", "a comment"},
                        {"created by", "Halvern/1.1"}});
    ExpectIntegers(map, {{"info-piece length", 32768}, {"info-files-2-length", 0}});
    std::string text;
    int64_t number = 0;
    EXPECT_TRUE(map.GetInt64("creation date", number));
    EXPECT_FALSE(map.GetString("encoding", text));
    EXPECT_FALSE(map.GetString("room only", text));
    // The source is untouched.
    EXPECT_EQ(GetFileSize64(m_dir / "src/two.txt"), second.size());
    EXPECT_FALSE(fs::exists(m_dir / "src/two.txt.vn!"));
}

TEST_F(MakerTaskTest, FolderOfOneFileAndSingleFile) {
    const std::string data(100000, 'q');
    Write("one/sub/data.bin", data);
    CMakerTask folder(&m_makers);
    ASSERT_TRUE(folder.AddFolder(m_dir / "one"));
    folder.SetTorrentFile(m_dir / "folder.torrent", false);
    ASSERT_TRUE(Make(folder)) << folder.GetLastError();
    // One file in a folder still makes a files list, with sub and data.bin as its path components,
    // whereas the single file below has only a name and a length.
    ExpectStrings(Load(m_dir / "folder.torrent"),
                  {{"info-files-0-path-1", "data.bin"}, {"info-pieces", PieceHashes(data, 32768)}});

    CMakerTask single(&m_makers);
    ASSERT_TRUE(single.AddFile(m_dir / "one/sub/data.bin"));
    // An explicit size replaces the one chosen from the total, which would be 32768 here. The
    // 100000 bytes then make seven pieces instead of four, the last holding 1696 bytes.
    single.SetPieceSize(16384);
    single.SetTorrentFile(m_dir / "single.torrent", false);
    ASSERT_TRUE(Make(single)) << single.GetLastError();
    const CBencodeMap map = Load(m_dir / "single.torrent");
    ExpectStrings(map, {{"info-name", "data.bin"}, {"info-pieces", PieceHashes(data, 16384)}});
    ExpectIntegers(map, {{"info-length", 100000}});
}

// Keeps the messages the engine would show, so a test can count them and look at their text.
class CRecordingUi : public CHeadlessUiServices {
public:
    void ShowMessage(const std::string& text, MessageKind) override { messages.push_back(text); }
    std::vector<std::string> messages;
};

TEST_F(MakerTaskTest, StartRefusesMissingSourcesAndExistingTargets) {
    testsupport::CEnvGuard env;
    env.Set("HALVERN_HOME", m_dir.Path().c_str());
    CTaskManager manager(TaskServices{.backend = &m_backend});
    g_taskManager = &manager;
    CRecordingUi ui;
    SetUiServices(&ui);
    ASSERT_EQ(mkfifo((m_dir / "fifo").c_str(), 0600), 0);
    const std::string existing = Write("existing.torrent", "keep me");
    Write("data.bin", "data");
    const std::vector<std::pair<std::string, std::string>> refused = {
        {m_dir / "missing", m_dir / "x.torrent"},
        {m_dir / "missing/", m_dir / "x.torrent"},
        {m_dir / "fifo", m_dir / "x.torrent"},
        {m_dir / "data.bin", existing},
    };
    // Each refusal must leave no maker in the manager and give exactly one message; clearing the
    // list in each round keeps that count per case.
    for (const auto& [source, target] : refused) {
        TorrentMakerOptions options;
        options.source = source;
        options.target = target;
        ui.messages.clear();
        EXPECT_FALSE(StartTorrentMaker(options)) << source;
        EXPECT_EQ(manager.GetMakerTask(), nullptr);
        ASSERT_EQ(ui.messages.size(), 1u) << source;
        EXPECT_NE(ui.messages[0].find("was not made"), std::string::npos);
    }
    EXPECT_FALSE(fs::exists(m_dir / "x.torrent"));
    std::string bytes;
    EXPECT_TRUE(ReadFileToString(existing, bytes));
    EXPECT_EQ(bytes, "keep me");

    TorrentMakerOptions options;
    options.source = m_dir / "data.bin";
    // With no target given, the torrent is placed beside the source, under the source's full name
    // plus .torrent.
    EXPECT_TRUE(StartTorrentMaker(options));
    auto* maker = dynamic_cast<CMakerTask*>(manager.GetMakerTask());
    ASSERT_NE(maker, nullptr);
    EXPECT_EQ(maker->GetTorrentFilePath(), m_dir / "data.bin.torrent");
    EXPECT_EQ(maker->GetDisplayStatus(), CTask::kShowChecking);
    EXPECT_TRUE(Finish(*maker)) << maker->GetLastError();
    // Hands back the maker while the manager, the settings and the UI it may use are still alive;
    // the maker pointer must not be used afterwards. The two globals are then cleared because they
    // point at locals of this test.
    manager.SetMakerTask(nullptr);
    SetUiServices(nullptr);
    g_taskManager = nullptr;

    CMakerTask folder(&m_makers);
    // A refused folder leaves the source list empty, and Prepare in turn refuses a maker without
    // sources.
    EXPECT_FALSE(folder.AddFolder(m_dir / "missing"));
    EXPECT_FALSE(folder.AddFolder(m_dir / "data.bin"));
    EXPECT_TRUE(folder.GetSourceFiles().empty());
    EXPECT_FALSE(folder.Prepare());
}

// What the engine offers a maker's sheet: whether a make may start (never
// while one hashes; an idle one makes room) and the options a make starts
// with when nothing asks.
TEST_F(MakerTaskTest, AMakeMayStartUnlessOneHashes) {
    testsupport::CEnvGuard env;
    env.Set("HALVERN_HOME", m_dir.Path().c_str());
    EXPECT_FALSE(ClearIdleMakerTask());  // no engine
    CTaskManager manager(TaskServices{.backend = &m_backend});
    g_taskManager = &manager;
    EXPECT_TRUE(ClearIdleMakerTask());
    // A maker that was never prepared isn't hashing, so it counts as idle and is removed.
    manager.SetMakerTask(std::make_unique<CMakerTask>(&manager));
    EXPECT_TRUE(ClearIdleMakerTask());
    EXPECT_EQ(manager.GetMakerTask(), nullptr);

    m_settings->SetString(Setting::LastMakerTracker, "http://127.0.0.2:6969/announce");
    const TorrentMakerOptions options =
        DefaultMakerOptions(Write("big.bin", std::string(300000, 'b')), "");
    EXPECT_EQ(options.tracker, "http://127.0.0.2:6969/announce");
    EXPECT_EQ(options.pieceSize, 0);
    EXPECT_TRUE(options.comment.empty());
    ASSERT_TRUE(StartTorrentMaker(options));
    CTask* hashing = manager.GetMakerTask();
    EXPECT_FALSE(ClearIdleMakerTask());
    // The same pointer shows that the running make was left in place, not replaced by another.
    EXPECT_EQ(manager.GetMakerTask(), hashing);
    auto* maker = dynamic_cast<CMakerTask*>(hashing);
    ASSERT_NE(maker, nullptr);
    EXPECT_TRUE(Finish(*maker)) << maker->GetLastError();
    // A finished make counts as idle too. This call removes it, so hashing and maker dangle from
    // here on.
    EXPECT_TRUE(ClearIdleMakerTask());
    EXPECT_EQ(manager.GetMakerTask(), nullptr);
    g_taskManager = nullptr;
}

TEST_F(MakerTaskTest, ExistingTargetNeedsConsent) {
    Write("data.bin", std::string(5000, 'd'));
    const std::string target = Write("out.torrent", "keep me");
    CMakerTask maker(&m_makers);
    ASSERT_TRUE(maker.AddFile(m_dir / "data.bin"));
    maker.SetTorrentFile(target, false);
    EXPECT_FALSE(Make(maker));
    EXPECT_NE(maker.GetLastError().find("exists"), std::string::npos);
    std::string bytes;
    EXPECT_TRUE(ReadFileToString(target, bytes));
    EXPECT_EQ(bytes, "keep me");
    // No temporary file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir.Path()), fs::directory_iterator()), 2);

    maker.SetOverwrite(true);
    // Only the write is repeated, with no second Prepare or hashing, so a refusal over the target
    // doesn't cost the finished build.
    EXPECT_TRUE(maker.WriteTorrent()) << maker.GetLastError();
    CBencodeMap map = Load(target);
    EXPECT_TRUE(map.HasInfoHash());
}

TEST_F(MakerTaskTest, FailedWriteOrReadIsReported) {
    Write("data.bin", std::string(5000, 'd'));
    CMakerTask maker(&m_makers);
    ASSERT_TRUE(maker.AddFile(m_dir / "data.bin"));
    // The write doesn't create missing parent folders; it fails and says so.
    maker.SetTorrentFile(m_dir / "no-such-folder/out.torrent", false);
    EXPECT_FALSE(Make(maker));
    EXPECT_NE(maker.GetLastError().find("Cannot write"), std::string::npos);
    EXPECT_FALSE(maker.TakeWrittenTorrent());

    maker.SetTorrentFile(m_dir / "out.torrent", false);
    // The injected failure hits one write only: the next WriteTorrent fails, and the one after it
    // succeeds with the same maker.
    platform::InjectAtomicWriteFailureForTest(platform::AtomicWriteStep::Write, ENOSPC);
    EXPECT_FALSE(maker.WriteTorrent());
    EXPECT_FALSE(fs::exists(m_dir / "out.torrent"));
    EXPECT_TRUE(maker.WriteTorrent());
    // Taking the written torrent clears the mark, so a second call finds nothing and the same
    // result can't be handed on twice.
    EXPECT_TRUE(maker.TakeWrittenTorrent());
    EXPECT_FALSE(maker.TakeWrittenTorrent());

    // A file that shrinks after it was listed fails the hashing; its size is
    // not read again.
    Write("shrinks.bin", std::string(100000, 's'));
    CMakerTask shrinking(&m_makers);
    ASSERT_TRUE(shrinking.AddFile(m_dir / "shrinks.bin"));
    Write("shrinks.bin", std::string(10, 's'));
    shrinking.SetTorrentFile(m_dir / "shrinks.torrent", false);
    // The list still says 100000 bytes, so the build expects four pieces and runs out of data
    // after 10 bytes.
    EXPECT_FALSE(Make(shrinking));
    EXPECT_NE(shrinking.GetLastError().find("Reading the source failed"), std::string::npos);
    EXPECT_FALSE(fs::exists(m_dir / "shrinks.torrent"));
    // Hashing must not stretch the source back to its listed size.
    EXPECT_EQ(GetFileSize64(m_dir / "shrinks.bin"), 10u);
}

TEST_F(MakerTaskTest, ChatRoomTorrentIsWrittenWithoutHashing) {
    CMakerTask maker(&m_makers);
    maker.SetChatRoom("our room");
    maker.SetTorrentFile(m_dir / "room.torrent", false);
    // No source is added and Prepare isn't called: a chat room has no data, so its torrent can be
    // written at once.
    ASSERT_TRUE(maker.WriteTorrent()) << maker.GetLastError();
    const CBencodeMap map = Load(m_dir / "room.torrent");
    std::vector<std::string> infoKeys;
    for (const auto& [key, value] : map.Strings()) {
        // Asking rfind to search from position 0 makes this a prefix test. What remains is the
        // whole info part, which must have neither pieces nor lengths.
        if (key.rfind("info-", 0) == 0) infoKeys.push_back(key);
    }
    for (const auto& [key, value] : map.Integers()) {
        if (key.rfind("info-", 0) == 0) infoKeys.push_back(key);
    }
    EXPECT_EQ(infoKeys, (std::vector<std::string>{"info-name", "info-name.utf-8"}));
    std::string text;
    EXPECT_TRUE(map.GetString("room only", text));
    EXPECT_EQ(text, "by Halvern 1.1");
}

TEST_F(MakerTaskTest, EmbeddedPublisherChangesTheInfoHash) {
    Write("data.bin", std::string(5000, 'd'));
    std::string hashes[2];
    for (int embedded = 0; embedded < 2; ++embedded) {
        // Both rounds use the same file and publisher, so this setting alone decides whether the
        // publisher goes inside info or beside it.
        m_settings->SetInt(Setting::LastPublisherEmbedded, embedded);
        CMakerTask maker(&m_makers);
        ASSERT_TRUE(maker.AddFile(m_dir / "data.bin"));
        maker.SetPublisher("me");
        maker.SetTorrentFile(m_dir / ("p" + std::to_string(embedded) + ".torrent"), false);
        ASSERT_TRUE(Make(maker)) << maker.GetLastError();
        const CBencodeMap map = Load(m_dir / ("p" + std::to_string(embedded) + ".torrent"));
        std::string text;
        EXPECT_EQ(map.GetString("info-publisher", text), embedded == 1);
        EXPECT_EQ(map.GetString("publisher.utf-8", text), embedded == 0);
        EXPECT_TRUE(map.GetString(CBencodeMap::kInfoHashKey, hashes[embedded]));
    }
    // The info hash covers only the info dictionary, so moving the publisher into it gives a
    // different torrent identity.
    EXPECT_NE(hashes[0], hashes[1]);
}

TEST(CutForDisplay, CutsAtWholeCharacters) {
    const std::string text = "ab\xC3\xA9\xE2\x82\xAC";  // a b é €
    // The limit counts bytes of text, 7 here, and the dots come on top. A limit of 3 falls inside
    // the two byte é and backs up to ab; 6 falls inside the three byte € and backs up to 4.
    EXPECT_EQ(CutForDisplay(text, 20), text);
    EXPECT_EQ(CutForDisplay(text, 3), "ab...");
    EXPECT_EQ(CutForDisplay(text, 4), "ab\xC3\xA9...");
    EXPECT_EQ(CutForDisplay(text, 6), "ab\xC3\xA9...");
}

}  // namespace
