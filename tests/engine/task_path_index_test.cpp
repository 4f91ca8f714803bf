// Two listed torrents whose files have the same paths: the second one's file
// is numbered aside unless its check proves the bytes there are its own too
// (then both share them, and a deletion with files leaves them to the other),
// at the add, after a change of save location and across restarts in either
// list order.
// ctest-labels: tsan
#include <gtest/gtest.h>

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
#include "platform/event_loop.h"
#include "storage/bit_field.h"
#include "storage/storage_workers.h"
#include "storage/torrent_storage.h"
#include "tests/engine/real_task_manager_fixture.h"
#include "tests/support/env_guard.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Runs a real task manager and its event loop over real files under m_home, so what is compared is
// what ends up on disk. The tests build small torrents from bytes made in memory, with A's data on
// disk before A is added, then bring a second torrent to the same path. The event loop has to be
// run wherever a task must finish a check before it runs. File names, file contents, task states
// and the engine log together show whether the second task shared the file or stored its own.
constexpr int32_t kPieceLength = 256 * 1024;
// 4 MiB in pieces of 256 KiB is exactly 16 pieces, so there is no short last piece and the
// "pieces" string is 16 * 20 = 320 bytes of SHA-1 digests.
constexpr size_t kFileSize = 4 * 1024 * 1024;

// std::mt19937 gives the same sequence for the same seed on every platform, and the cast keeps the
// low 8 bits of each number. Every run therefore sees the same bytes, and so the same info hashes,
// while two seeds give contents that differ.
std::string RandomBytes(uint32_t seed) {
    std::mt19937 rng(seed);
    std::string bytes(kFileSize, '\0');
    for (char& c : bytes) c = char(rng());
    return bytes;
}

class TaskPathIndexTest : public enginetest::CRealTaskManagerTest {
protected:
    TaskPathIndexTest() : CRealTaskManagerTest("halvern-clash") {}

    // A torrent named "top" of one file, top/x.bin, holding `bytes`; `tag`
    // gives the same bytes another info hash.
    std::string MakeTorrent(const std::string& file, const std::string& bytes,
                            const std::string& tag = "", bool singleFile = false) {
        std::string pieces;
        for (size_t at = 0; at < bytes.size(); at += kPieceLength) {
            pieces += Sha1Digest(bytes.substr(at, kPieceLength));
        }
        // Bencoded dictionaries need their keys in sorted order. The map keeps them so whatever
        // the order of the assignments below, which lets "source" be added last.
        std::map<std::string, std::string> info;
        info["name"] = BencodeString(singleFile ? "x.bin" : "top");
        info["piece length"] = BencodeInt(kPieceLength);
        info["pieces"] = BencodeString(pieces);
        if (singleFile) {
            info["length"] = BencodeInt(int64_t(bytes.size()));
        } else {
            info["files"] = BencodeList({BencodeDict(
                {{"length", BencodeInt(int64_t(bytes.size()))},
                 {"path", BencodeList({BencodeString("x.bin")})}})});
        }
        // The info hash covers the whole info dictionary, so one more key changes it while
        // "pieces" stays the same. That gives two torrents which are different tasks but whose
        // checks accept the same bytes.
        if (!tag.empty()) info["source"] = BencodeString(tag);
        const std::string torrent = m_home / file;
        EXPECT_TRUE(WriteStringToFile(
            torrent, BencodeDict({{"announce", BencodeString("http://127.0.0.1:1/a")},
                                  {"info", BencodeDict(info)}})));
        return torrent;
    }
    // Finds the new task as the last of the kAll list, which holds because an add appends. A null
    // return means the count did not rise by exactly one, so callers test the pointer before they
    // use it.
    CTask* Add(const std::string& torrent, const std::string& target) {
        const size_t before = m_manager->GetList(CTaskManager::kAll).size();
        AddTorrentParams options;
        options.silent = true;
        options.target = m_home / target;
        options.file = torrent;
        EXPECT_TRUE(CAddFlow().Add(options));
        const auto& all = m_manager->GetList(CTaskManager::kAll);
        EXPECT_EQ(all.size(), before + 1);
        return all.size() == before + 1 ? all.back() : nullptr;
    }
    bool RunUntilRunning(CTask* task) {
        return m_loop.RunUntil([&] { return task->IsRunning(); }, 20000);
    }
    // Hands the task every block it asks for, as a seed of `data` would,
    // until it is complete.
    void Download(CTask* task, const std::string& data) {
        // An ASSERT inside a helper leaves only the helper, not the test that called it. That is
        // why the tests ask IsComplete() again after Download().
        FeedEveryBlock(task, data, 1000);
        ASSERT_TRUE(RunUntilRunning(task));
    }
    std::string Read(const std::string& relative) {
        std::string bytes;
        ReadFileToString(m_home / relative, bytes);
        return bytes;
    }
    // Gives the name relative to the save location, "x.bin" rather than "top/x.bin". A task that
    // has not exactly one file gives an empty string, which matches none of the expected names.
    static std::string FileName(CTask* task) {
        const std::vector<TaskFileInfo> files = task->GetStorage().GetFiles();
        return files.size() == 1 ? files[0].relativeName : std::string();
    }
    // Matches part of a line, so whatever the log puts around the message does not matter. The
    // whole log is searched, including lines from before the step under test.
    static bool Logged(const std::string& text) {
        for (const std::string& line : CopyEngineLog()) {
            if (line.find(text) != std::string::npos) return true;
        }
        return false;
    }
    // A finished task A at dl/top, checked from its data put there.
    CTask* AddFinishedA() {
        fs::create_directories(m_home / "dl/top");
        // The stream is a temporary, destroyed at the end of this statement, so the bytes are
        // flushed and the file closed before Add() below lets the engine read it. Written after
        // the add, they would not be there for the first check.
        std::ofstream(m_home / "dl/top/x.bin", std::ios::binary) << m_a;
        CTask* a = Add(MakeTorrent("a.torrent", m_a), "dl/top");
        EXPECT_TRUE(a && RunUntilRunning(a));
        EXPECT_TRUE(a && a->IsComplete());
        return a;
    }

    const std::string m_a = RandomBytes(1);
    const std::string m_b = RandomBytes(2);
};

TEST_F(TaskPathIndexTest, OtherBytesAtTheSamePathGoAsideAndStayThereAfterRestarts) {
    CTask* a = AddFinishedA();
    ASSERT_NE(a, nullptr);
    // Same folder, same name "top" and same path x.bin as A, but other bytes: the check of A's
    // file against B's hashes finds no piece of B's.
    CTask* b = Add(MakeTorrent("b.torrent", m_b), "dl/top");
    ASSERT_NE(b, nullptr);
    ASSERT_TRUE(RunUntilRunning(b));
    EXPECT_EQ(FileName(b), "x (1).bin");
    EXPECT_TRUE(Logged("top: the file " + (m_home / "dl/top/x.bin") +
                       " belongs to the task top; this task stores its own as x (1).bin"));
    Download(b, m_b);
    EXPECT_TRUE(b->IsComplete());
    EXPECT_TRUE(a->IsComplete());
    EXPECT_EQ(Read("dl/top/x.bin"), m_a);
    EXPECT_EQ(Read("dl/top/x (1).bin"), m_b);

    // Either list order gives A its name back and B the numbered one, with
    // no check: B's status file keeps the name.
    for (bool swapped : {false, true}) {
        SCOPED_TRACE(swapped ? "B listed first" : "A listed first");
        // StartAutoRunTasks() below has to start both tasks, so the flag is put in each record
        // before the list is saved. The record is read, changed in one member and applied whole,
        // which keeps the other members as they were.
        for (CTask* task : m_manager->GetList(CTaskManager::kAll)) {
            TaskRecord record = task->GetRecord();
            record.AutoRun = true;
            task->ApplyRecord(record);
        }
        // Copies, because a and b belong to the manager that MakeManager() replaces. The hashes
        // are what finds the same two torrents in the new one, and the old pointers must not be
        // used past that call.
        const std::string hashA = a->GetInfoHash();
        const std::string hashB = b->GetInfoHash();
        if (swapped) {
            // Must come before the save: the new manager takes its order from the written list.
            // The first pass keeps A, B; the second turns it into B, A, which front() confirms
            // after the load.
            ASSERT_TRUE(m_manager->SwapTasks(a, b));
        }
        ASSERT_TRUE(m_manager->SaveDownloadList());
        MakeManager();
        ASSERT_TRUE(
            m_manager->LoadDownloadList(m_settings->GetString(Setting::VarnowenDownloadsFile)));
        a = m_manager->FindTask(hashA);
        b = m_manager->FindTask(hashB);
        ASSERT_TRUE(a && b);
        EXPECT_EQ(m_manager->GetList(CTaskManager::kAll).front(), swapped ? b : a);
        m_manager->StartAutoRunTasks();
        // Asked straight after the start, without running the event loop in between. A task that
        // had to wait for a hash check would not be running yet.
        EXPECT_TRUE(a->IsRunning());
        EXPECT_TRUE(b->IsRunning());
        EXPECT_EQ(FileName(a), "x.bin");
        EXPECT_EQ(FileName(b), "x (1).bin");
        EXPECT_TRUE(a->IsComplete());
        EXPECT_TRUE(b->IsComplete());
    }
    EXPECT_EQ(Read("dl/top/x.bin"), m_a);
    EXPECT_EQ(Read("dl/top/x (1).bin"), m_b);
}

TEST_F(TaskPathIndexTest, TheSameBytesUnderAnotherInfoHashAreShared) {
    CTask* a = AddFinishedA();
    ASSERT_NE(a, nullptr);
    // Taken once A is complete and before C is added. An equal time at the end shows that C's
    // check and start only read the file and never rewrote it, which equal bytes alone would not
    // show.
    const auto stamp = fs::last_write_time(m_home / "dl/top/x.bin");
    CTask* c = Add(MakeTorrent("c.torrent", m_a, "cross"), "dl/top");
    ASSERT_NE(c, nullptr);
    // With equal hashes the second add would be the same torrent again, and nothing below would
    // test sharing.
    ASSERT_NE(c->GetInfoHash(), a->GetInfoHash());
    ASSERT_TRUE(RunUntilRunning(c));
    EXPECT_TRUE(c->IsComplete());
    EXPECT_TRUE(a->IsComplete());
    EXPECT_EQ(c->GetDisplayStatus(), CTask::kShowConnecting);  // seeding, no peers yet
    EXPECT_EQ(a->GetDisplayStatus(), CTask::kShowConnecting);
    EXPECT_EQ(FileName(c), "x.bin");
    EXPECT_TRUE(Logged("top: the file " + (m_home / "dl/top/x.bin") +
                       " holds the same bytes for the task top; both share it"));
    EXPECT_FALSE(fs::exists(m_home / "dl/top/x (1).bin"));
    EXPECT_EQ(fs::last_write_time(m_home / "dl/top/x.bin"), stamp);
    EXPECT_EQ(Read("dl/top/x.bin"), m_a);
    // Deleted with its files, C leaves the file A still seeds.
    m_manager->DeleteTask(c, true);
    // c is gone after the delete and only a may be used from here. The bytes are compared in full,
    // so a file emptied or truncated by the delete would fail as well as a missing one.
    EXPECT_EQ(Read("dl/top/x.bin"), m_a);
    EXPECT_TRUE(a->IsComplete());
}

TEST_F(TaskPathIndexTest, ASaveLocationMovedOntoAnotherTasksFilesTakesTheNumberedName) {
    CTask* a = AddFinishedA();
    ASSERT_NE(a, nullptr);
    CTask* b = Add(MakeTorrent("b.torrent", m_b), "other/top");
    ASSERT_NE(b, nullptr);
    // Nothing lies at other/top, so there is nothing to check and B runs at once, without the
    // event loop. No block is fed to it there, so it has no data of its own to bring along.
    ASSERT_TRUE(b->IsRunning());
    ASSERT_TRUE(b->Stop());
    TaskRecord record = b->GetRecord();
    // The record is changed while B is stopped, and the clash with A's x.bin is found by the next
    // start. The loop is run after that start because a clash means a check first.
    record.SaveLocation = m_home / "dl/top";
    b->ApplyRecord(record);
    ASSERT_TRUE(b->Start(false));
    ASSERT_TRUE(RunUntilRunning(b));
    EXPECT_EQ(FileName(b), "x (1).bin");
    Download(b, m_b);
    EXPECT_TRUE(b->IsComplete());
    EXPECT_EQ(Read("dl/top/x.bin"), m_a);
    EXPECT_EQ(Read("dl/top/x (1).bin"), m_b);
}

// A single file is named after its save location: that moves aside.
TEST_F(TaskPathIndexTest, ASingleFileGoesAsideWithItsSaveLocation) {
    fs::create_directories(m_home / "dl");
    std::ofstream(m_home / "dl/x.bin", std::ios::binary) << m_a;
    CTask* a = Add(MakeTorrent("a.torrent", m_a, "", true), "dl");
    ASSERT_TRUE(a && RunUntilRunning(a));
    ASSERT_TRUE(a->IsComplete());
    CTask* b = Add(MakeTorrent("b.torrent", m_b, "", true), "dl");
    ASSERT_TRUE(b && RunUntilRunning(b));
    // In the tests above the save location stays dl/top and only the file's name in it changes.
    // Here "dl" was the target and x.bin the torrent's own name, so the save location is the
    // file's path and the number goes into it.
    EXPECT_EQ(b->GetSaveLocation(), m_home / "dl/x (1).bin");
    Download(b, m_b);
    EXPECT_TRUE(b->IsComplete());
    EXPECT_EQ(Read("dl/x.bin"), m_a);
    EXPECT_EQ(Read("dl/x (1).bin"), m_b);
}

}  // namespace
