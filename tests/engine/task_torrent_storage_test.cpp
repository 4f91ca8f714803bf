// Tasks over the real torrent storage: the hash check of files already on
// disk, the resume data in the status file, and a restart that needs no check.
// ctest-labels: tsan
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <random>

#include "core/bencode_map.h"
#include "core/crypto_helpers.h"
#include "core/engine_log.h"
#include "core/paths.h"
#include "core/settings.h"
#include "engine/add_flow.h"
#include "engine/engine_notify.h"
#include "engine/engine_task_backend.h"
#include "engine/task.h"
#include "engine/task_manager.h"
#include "engine/task_rows.h"
#include "engine/task_snapshot.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "platform/file_handle.h"
#include "storage/bit_field.h"
#include "storage/storage_workers.h"
#include "storage/torrent_storage.h"
#include "tests/engine/real_task_manager_fixture.h"
#include "tests/support/env_guard.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

constexpr int32_t kPieceLength = 32768;

class TaskTorrentStorageTest : public enginetest::CRealTaskManagerTest {
protected:
    TaskTorrentStorageTest() : CRealTaskManagerTest("halvern-adapter") {}

    // Two files of random content in data/payload and a torrent of them.
    std::string MakePayload() {
        std::mt19937 rng(7);
        const std::string root = m_home / "data/payload";
        fs::create_directories(root + "/sub");
        std::string all;
        std::vector<std::string> files;
        for (const auto& [name, size] :
             std::vector<std::pair<std::string, size_t>>{{"sub/a.bin", 100000}, {"b.bin", 45000}}) {
            std::string bytes(size, '\0');
            for (char& c : bytes) c = char(rng());
            std::ofstream(root + "/" + name, std::ios::binary) << bytes;
            all += bytes;
            std::map<std::string, std::string> file;
            file["length"] = BencodeInt(int64_t(size));
            std::vector<std::string> parts;
            for (const auto& part : fs::path(name)) parts.push_back(BencodeString(part.string()));
            file["path"] = BencodeList(parts);
            files.push_back(BencodeDict(file));
        }
        std::string pieces;
        for (size_t at = 0; at < all.size(); at += kPieceLength) {
            pieces += Sha1Digest(all.substr(at, kPieceLength));
        }
        std::map<std::string, std::string> info;
        info["name"] = BencodeString("payload");
        info["piece length"] = BencodeInt(kPieceLength);
        info["pieces"] = BencodeString(pieces);
        info["files"] = BencodeList(files);
        const std::string torrent = m_home / "payload.torrent";
        EXPECT_TRUE(WriteStringToFile(
            torrent, BencodeDict({{"announce", BencodeString("http://127.0.0.1:1/a")},
                                  {"info", BencodeDict(info)}})));
        return torrent;
    }

    // Adds the torrent silently with its data (to be) at target.
    CTask* Add(const std::string& torrent, const std::string& target) {
        AddTorrentParams options;
        options.silent = true;
        options.target = m_home / target;
        options.file = torrent;
        EXPECT_TRUE(CAddFlow().Add(options));
        return Only();
    }
    // The payload's bytes in torrent order (MakePayload's files).
    std::string PayloadBytes() {
        std::string a, b;
        EXPECT_TRUE(ReadFileToString(m_home / "data/payload/sub/a.bin", a));
        EXPECT_TRUE(ReadFileToString(m_home / "data/payload/b.bin", b));
        return a + b;
    }
    CTask* Only() {
        const auto& all = m_manager->GetList(CTaskManager::kAll);
        EXPECT_EQ(all.size(), 1u);
        return all.empty() ? nullptr : all[0];
    }
    // Runs the loop (the check's end arrives as a notice) until the task
    // runs with no check.
    bool RunUntilRunning(CTask* task) {
        return m_loop.RunUntil([&] { return task->IsRunning(); }, 20000);
    }

};

TEST_F(TaskTorrentStorageTest, DataOnDiskIsCheckedAndSeededThenResumedWithoutACheck) {
    const std::string torrent = MakePayload();
    CTask* task = Add(torrent, "data/payload");
    ASSERT_NE(task, nullptr);
    // Files there and no status file: checked first.
    EXPECT_EQ(task->GetDisplayStatus(), CTask::kShowChecking);
    ASSERT_TRUE(RunUntilRunning(task));
    EXPECT_TRUE(task->IsComplete());
    EXPECT_EQ(task->GetLeftSize(), 0);
    EXPECT_EQ(task->GetTotalSize(), 145000);
    EXPECT_EQ(m_manager->GetList(CTaskManager::kSeed), std::vector<CTask*>{task});
    ASSERT_TRUE(task->Stop());
    CXmlDocument status;
    ASSERT_TRUE(status.Load(task->GetStatusPath()));
    XmlNode node;
    EXPECT_TRUE(status.SelectSingleNode("//Varnowen[0]/FileList", node));
    EXPECT_TRUE(status.SelectSingleNode("//Varnowen[0]/BitFieldStatus", node));
    TaskRecord record = task->GetRecord();
    record.AutoRun = true;
    task->ApplyRecord(record);
    ASSERT_TRUE(m_manager->SaveDownloadList());

    // The next run: complete from the list at once, no check from the status.
    MakeManager();
    ASSERT_TRUE(m_manager->LoadDownloadList(m_settings->GetString(Setting::VarnowenDownloadsFile)));
    task = Only();
    ASSERT_NE(task, nullptr);
    EXPECT_TRUE(task->IsComplete());
    EXPECT_EQ(m_manager->GetList(CTaskManager::kSeed), std::vector<CTask*>{task});
    m_manager->StartAutoRunTasks();
    EXPECT_TRUE(task->IsRunning());
    EXPECT_TRUE(task->IsComplete());
    // Running with its peer manager, no peers yet.
    EXPECT_NE(task->GetPeerManager(), nullptr);
    EXPECT_EQ(task->GetDisplayStatus(), CTask::kShowConnecting);
}

TEST_F(TaskTorrentStorageTest, DamagedDataIsFoundByTheCheck) {
    const std::string torrent = MakePayload();
    {
        std::fstream f(m_home / "data/payload/b.bin",
                       std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(40000);
        f.put('\x55');
        f.put('\xAA');
    }
    CTask* task = Add(torrent, "data/payload");
    ASSERT_TRUE(RunUntilRunning(task));
    EXPECT_FALSE(task->IsComplete());
    EXPECT_EQ(task->GetLeftSize(), 145000 - 4 * kPieceLength);  // the last piece is damaged
    EXPECT_EQ(m_manager->GetList(CTaskManager::kLeech), std::vector<CTask*>{task});
}

TEST_F(TaskTorrentStorageTest, NothingOnDiskStartsAtOnceAndDeletesOnlyItsFiles) {
    const std::string torrent = MakePayload();
    CTask* task = Add(torrent, "elsewhere/payload");
    EXPECT_TRUE(task->IsRunning());
    EXPECT_EQ(task->GetProgress(), 0);
    std::ofstream(m_home / "elsewhere/payload/mine.txt") << "the user's";
    m_manager->DeleteTask(task, true);
    EXPECT_TRUE(m_manager->IsEmpty());
    EXPECT_TRUE(fs::exists(m_home / "elsewhere/payload/mine.txt"));
    EXPECT_FALSE(fs::exists(m_home / "elsewhere/payload/sub"));
    EXPECT_TRUE(fs::exists(m_home / "data/payload/b.bin"));  // the source is untouched
}

// A full disk while the task downloads: what goes to the file that fails is
// not kept, the task shows the error and does not count as complete (nor
// move to the seeds); started again with room, it finishes.
TEST_F(TaskTorrentStorageTest, FullDiskKeepsTheTaskIncompleteUntilStartedAgain) {
    const std::string torrent = MakePayload();
    const std::string data = PayloadBytes();
    CTask* task = Add(torrent, "elsewhere/payload");
    ASSERT_TRUE(task->IsRunning());
    auto fetch = [&] { FeedEveryBlock(task, data, 100); };
    platform::SetFileFaultHookForTest(
        [](platform::FileFaultOp op, const std::string& path, int64_t, int64_t) {
            return op == platform::FileFaultOp::Write && path.find("/b.bin") != std::string::npos
                       ? ENOSPC
                       : 0;
        });
    fetch();
    platform::SetFileFaultHookForTest(nullptr);
    EXPECT_EQ(task->GetStorageError(),
              (FileFault{StorageFault::kDiskFull, FileOperation::kWrite, 1}));
    EXPECT_FALSE(task->IsComplete());
    EXPECT_GT(task->GetLeftSize(), 0);
    EXPECT_NE(task->GetDisplayStatus(), CTask::kShowSeeding);
    EXPECT_EQ(m_manager->GetList(CTaskManager::kLeech), std::vector<CTask*>{task});
    ASSERT_TRUE(task->Stop());
    EXPECT_EQ(task->GetStorageError().code,
              StorageFault::kDiskFull);  // still shown while it stands

    ASSERT_TRUE(task->Start(false));
    ASSERT_TRUE(RunUntilRunning(task));
    EXPECT_FALSE(task->GetStorageError().IsFault());
    fetch();
    // The files changed while it stood: completion checks them once more.
    ASSERT_TRUE(RunUntilRunning(task));
    EXPECT_TRUE(task->IsComplete());
    EXPECT_EQ(task->GetLeftSize(), 0);
    ASSERT_TRUE(task->Stop());
    std::string back, b;
    ASSERT_TRUE(ReadFileToString(m_home / "elsewhere/payload/b.bin", back));
    ASSERT_TRUE(ReadFileToString(m_home / "data/payload/b.bin", b));
    EXPECT_EQ(back, b);
}

// A file of a seeding task removed behind its back: the read of a block
// there fails, and the fault reaches the task (what its row and the log show)
// with the operation that met it and the file, the log line naming both.
TEST_F(TaskTorrentStorageTest, AMissingFileReachesTheTaskWithItsOperationAndFile) {
    const std::string torrent = MakePayload();
    CTask* task = Add(torrent, "data/payload");
    ASSERT_TRUE(RunUntilRunning(task));
    ASSERT_TRUE(task->IsComplete());
    CPieceStore& store = StoreOf(task);
    CDiskFile& b = *store.GetFileSet().GetFile(1);
    ASSERT_EQ(b.GetName(), "b.bin");
    b.ReleaseHandle();
    ASSERT_EQ(::unlink(b.GetCurrentPath().c_str()), 0);
    const int32_t last = store.GetPieceCount() - 1;  // wholly in b.bin
    ASSERT_GE(store.GetSlotOffset(last), 100000);
    std::vector<uint8_t> block(1024);
    uint8_t* slot = block.data();
    EXPECT_EQ(store.ReadBlock(last, 0, 1024, -1, slot), BlockReadResult::kFailed);

    const FileFault fault{StorageFault::kFileNotFound, FileOperation::kOpen, 1};
    EXPECT_EQ(task->GetStorageError(), fault);
    TaskSnapshot snapshot;
    FillTaskSnapshot(*task, snapshot);
    EXPECT_EQ(snapshot.StorageError, fault);
    const auto log = CopyEngineLog();
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string& line) {
                                return line.rfind("Error: b.bin: open: ", 0) == 0;
                            }),
              1)
        << ::testing::PrintToString(log);
    EXPECT_TRUE(task->Stop());
}

// A piece whose hash and writes finish is had and counted as soon as the
// workers are done, through the wake-up they post to the loop: the clock
// stands still, so the task tick never runs. Completion still waits for it.
TEST_F(TaskTorrentStorageTest, FinishedPiecesAreHadWithoutWaitingForTheTaskTick) {
    platform::CFakeClock clock;
    platform::SetClock(&clock);
    PostStorageWakeupsTo(&m_loop);
    const std::string torrent = MakePayload();
    const std::string data = PayloadBytes();
    CTask* task = Add(torrent, "elsewhere/payload");
    ASSERT_TRUE(task->IsRunning());
    CPieceStore& store = StoreOf(task);
    CBitField seed(store.GetPieceCount());
    for (int32_t piece = 0; piece < seed.GetCount(); ++piece) seed.Set(piece);
    store.GetPicker().AddPeerBitField(seed);
    // Hands the blocks the picker asks for: those of the first piece it
    // picks only, or all.
    auto fetch = [&](bool firstPieceOnly) {
        BlockRequest r;
        int32_t first = -1;
        for (int round = 0; round < 100 && store.GetPicker().PickRequest(seed, -1, r); ++round) {
            if (first == -1) first = r.piece;
            if (firstPieceOnly && r.piece != first) continue;
            const auto* block = reinterpret_cast<const uint8_t*>(data.data()) +
                                store.GetSlotOffset(r.piece) + r.begin;
            store.WriteBlock(block, r.piece, r.begin, r.length, -1);
        }
        return first;
    };
    const int64_t total = task->GetLeftSize();
    const int32_t first = fetch(true);
    ASSERT_NE(first, -1);
    EXPECT_TRUE(m_loop.RunUntil(
        [&] { return task->GetLeftSize() == total - store.GetPieceLength(first); }, 10000));
    EXPECT_EQ(GetPieceStatus(store.GetPieceState(first)), piece_state::kHave);

    fetch(false);
    EXPECT_TRUE(m_loop.RunUntil([&] { return task->GetLeftSize() == 0; }, 10000));
    EXPECT_EQ(m_manager->GetList(CTaskManager::kLeech), std::vector<CTask*>{task});
    store.GetPicker().RemovePeerBitField(seed);
    m_manager->Tick();
    ASSERT_TRUE(RunUntilRunning(task));
    EXPECT_TRUE(task->IsComplete());
    EXPECT_EQ(m_manager->GetList(CTaskManager::kSeed), std::vector<CTask*>{task});
    ASSERT_TRUE(task->Stop());
    PostStorageWakeupsTo(nullptr);
    platform::SetClock(nullptr);
}

// What the detail view reads of a running seed: its files' records and its
// peer manager's rows.
TEST_F(TaskTorrentStorageTest, FileRecordsAndPeerRowsOfARunningSeed) {
    const std::string torrent = MakePayload();
    CTask* task = Add(torrent, "data/payload");
    ASSERT_TRUE(RunUntilRunning(task));
    const std::vector<TaskFileInfo> files = task->GetStorage().GetFiles();
    ASSERT_EQ(files.size(), 2u);
    for (const TaskFileInfo& f : files) {
        EXPECT_EQ(f.progress, 1000) << f.path;
        EXPECT_EQ(f.errorCode, StorageFault::kNone);
        EXPECT_TRUE(f.errorText.empty());
        EXPECT_FALSE(f.currentName.empty());
        EXPECT_NE(f.path.find(f.currentName), std::string::npos);
        EXPECT_TRUE(!f.open || f.readOnly);  // a seed only reads
    }

    PeerAddress known;
    known.ip = 0x0302010A;  // 10.1.2.3
    known.port = 6881;
    ASSERT_NE(task->GetPeerManager(), nullptr);
    task->GetPeerManager()->AddAddresses({known}, false);
    TaskPeerRows rows;
    ASSERT_TRUE(GetTaskPeerRows(*task, rows));
    EXPECT_TRUE(rows.peers.empty());
    ASSERT_EQ(rows.known.size(), 1u);
    EXPECT_EQ(rows.known[0].address.ip, known.ip);
    EXPECT_FALSE(rows.known[0].inUse);
    EXPECT_FALSE(rows.known[0].dead);
    task->BanPeerIp(300, known);  // no peer from there: nothing to disconnect

    EXPECT_EQ(FindTaskPeer(*task, std::string(20, 'x')), nullptr);

    ASSERT_TRUE(task->Stop());
    EXPECT_FALSE(GetTaskPeerRows(*task, rows));  // no peer manager
}

}  // namespace
