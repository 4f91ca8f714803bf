// The hash check against torrents that mktorrent made, with the data there,
// partly there, damaged and absent; misplaced pieces; the hash build; and
// the check thread's control.
// ctest-labels: tsan
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "core/engine_notice.h"
#include "core/paths.h"
#include "platform/atomic_file.h"
#include "platform/event_loop.h"
#include "tests/storage/storage_io_fixture.h"

using storagetest::PieceHashesOf;
using storagetest::RandomBytes;
using storagetest::ReadAll;
namespace ps = piece_state;

namespace {

constexpr int32_t kPiece = 32768;

class HashCheckTest : public storagetest::StorageIoTest {
protected:
    void SetUp() override {
        platform::SetMainLoop(&m_loop);
        m_loop.SetNoticeSink<EngineNotice>(
            [this](const EngineNotice& n) { m_notices.push_back(n); });
    }
    void TearDown() override {
        m_storage.reset();
        platform::SetMainLoop(nullptr);
    }

    // Source files as a publisher would have them, and their torrent made
    // by mktorrent with pieces of 32 KiB.
    void MakeSourceAndTorrent() {
        m_source = m_dir / "data";
        const std::vector<std::pair<std::string, size_t>> files = {
            {"a.bin", 100000}, {"sub/b.bin", 70000}, {"c.bin", 50001}};
        uint32_t seed = 1;
        for (const auto& [name, size] : files) {
            std::filesystem::create_directories(
                std::filesystem::path(m_source + "/" + name).parent_path());
            ASSERT_TRUE(
                platform::WriteFileAtomic(m_source + "/" + name, RandomBytes(size, seed++)));
        }
        const std::string torrent = m_dir / "data.torrent";
        const std::string command = "mktorrent -l 15 -a http://127.0.0.1:1/announce -o '" +
                                    torrent + "' '" + m_source + "' >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << "mktorrent failed";
        ASSERT_TRUE(platform::ReadWholeFile(torrent, m_metainfoText));
        ASSERT_TRUE(m_metainfo.Parse(m_metainfoText, BencodeMode::kStrict));
    }

    // Which pieces the files hold now, worked out independently: the
    // torrent's byte stream as far as the files give it, hashed piece by
    // piece.
    std::vector<bool> GoodPiecesOnDisk() {
        CPieceStore reference(nullptr);
        EXPECT_TRUE(reference.InitFromMetainfo(m_metainfo, true));
        std::string stream;
        std::vector<bool> available;
        CFileSet& files = reference.GetFileSet();
        for (int32_t i = 0; i < files.GetFileCount(); ++i) {
            std::string content;
            platform::ReadWholeFile(m_source + "/" + files.GetFile(i)->GetRelativeName(), content);
            const auto size = static_cast<size_t>(files.GetFile(i)->GetSize());
            const size_t have = std::min(size, content.size());
            content.resize(size, '\0');
            stream += content;
            available.insert(available.end(), have, true);
            available.insert(available.end(), size - have, false);
        }
        std::vector<bool> good;
        for (int32_t p = 0; p < reference.GetPieceCount(); ++p) {
            const size_t at = static_cast<size_t>(p) * kPiece;
            const size_t n = static_cast<size_t>(reference.GetPieceLength(p));
            bool complete = true;
            for (size_t k = at; k < at + n; ++k) complete &= available[k];
            good.push_back(complete && Sha1Digest(stream.substr(at, n)) ==
                                           reference.GetPieceHashes().GetHash(p));
        }
        return good;
    }

    // A fresh task's check of the files: the pieces it reports had.
    std::vector<bool> RunCheck() {
        NewStorage(false);
        EXPECT_TRUE(Store().InitFromMetainfo(m_metainfo, true));
        m_storage->SetSaveLocation(m_source);
        EXPECT_TRUE(m_storage->Open());
        m_notices.clear();
        // The store makes its check when first asked for one.
        EXPECT_EQ(Store().FindHashCheck(), nullptr);
        EXPECT_FALSE(m_storage->IsChecking());
        EXPECT_FALSE(m_storage->WasHashCheckAborted());
        Store().GetHashCheck().SetHashThreads(m_threads);
        EXPECT_TRUE(m_storage->StartHashCheck());
        EXPECT_TRUE(m_loop.RunUntil([this] { return !m_notices.empty(); }, 60000));
        EXPECT_FALSE(m_storage->IsChecking());
        EXPECT_FALSE(Store().GetHashCheck().WasAborted());
        // What the task asks before it takes a due check as done.
        EXPECT_FALSE(m_storage->WasHashCheckAborted());
        std::vector<bool> had;
        for (int32_t p = 0; p < Store().GetPieceCount(); ++p) {
            had.push_back(Status(p) == ps::kHave);
        }
        m_storage->Close();
        return had;
    }

    void Corrupt(const std::string& name, long at) {
        std::fstream f(m_source + "/" + name, std::ios::in | std::ios::out | std::ios::binary);
        f.seekg(at);
        const char c = static_cast<char>(f.get() ^ 0x5a);
        f.seekp(at);
        f.put(c);
    }

    // Runs a check or build started already to its end.
    void WaitForTheEnd() {
        ASSERT_TRUE(m_loop.RunUntil([this] { return !m_notices.empty(); }, 300000));
        EXPECT_FALSE(m_storage->IsChecking());
    }

    platform::CEventLoop m_loop;
    std::vector<EngineNotice> m_notices;
    std::string m_source;
    int32_t m_threads = CHashCheck::kThreadsPerCore;
};

// Thread counts the check and the build must give the same results on:
// none (the check's own thread), one, a few, more than the cores here.
constexpr int32_t kThreadCounts[] = {0, 1, 3, 8, 16};

// The nice values of the check's threads still there.
std::vector<int> CheckThreadNiceValues() {
    std::vector<int> nice;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name == "hash slots" || name == "hash check") {
            errno = 0;
            const int value = getpriority(PRIO_PROCESS, id_t(std::stoi(task.path().filename())));
            if (errno == 0) nice.push_back(value);
        }
    }
    return nice;
}

int32_t CountCheckThreads() {
    return int32_t(CheckThreadNiceValues().size());
}

}  // namespace

TEST_F(HashCheckTest, FindsExactlyTheGoodPiecesOfFilesMadeByMktorrent) {
    MakeSourceAndTorrent();
    const std::vector<bool> all(7, true);
    ASSERT_EQ(GoodPiecesOnDisk(), all);
    EXPECT_EQ(RunCheck(), all);
    // The end is posted to the main window, naming the task by its hash.
    ASSERT_EQ(m_notices.size(), 1u);
    ASSERT_TRUE(std::holds_alternative<HashCheckEnded>(m_notices[0]));
    EXPECT_EQ(std::get<HashCheckEnded>(m_notices[0]).infoHash, m_owner.infoHash);
    EXPECT_EQ(m_storage->GetProgress(), 1000);

    // A few pieces damaged (one of them across two files).
    Corrupt("a.bin", 40000);
    Corrupt("a.bin", 99999);
    Corrupt("c.bin", 50000);
    std::vector<bool> expected = GoodPiecesOnDisk();
    EXPECT_EQ(std::count(expected.begin(), expected.end(), false), 3);
    EXPECT_EQ(RunCheck(), expected);

    // Partly there: a file gone, another cut short.
    ASSERT_EQ(::unlink((m_source + "/c.bin").c_str()), 0);
    ASSERT_EQ(::truncate((m_source + "/sub/b.bin").c_str(), 20000), 0);
    expected = GoodPiecesOnDisk();
    EXPECT_EQ(RunCheck(), expected);
    EXPECT_EQ(std::count(expected.begin(), expected.end(), true), 2);

    // Absent altogether.
    std::filesystem::remove_all(m_source);
    EXPECT_EQ(RunCheck(), std::vector<bool>(7, false));
}

TEST_F(HashCheckTest, TheBuildGivesTheHashesMktorrentGave) {
    MakeSourceAndTorrent();
    CPieceStore reference(nullptr);
    ASSERT_TRUE(reference.InitFromMetainfo(m_metainfo, true));
    std::string pieces;
    ASSERT_TRUE(m_metainfo.GetString("info-pieces", pieces));
    for (const int32_t threads : kThreadCounts) {
        SCOPED_TRACE(threads);
        NewStorage(false);
        CFileSet& files = Store().GetFileSet();
        for (int32_t i = 0; i < reference.GetFileSet().GetFileCount(); ++i) {
            const CDiskFile* f = reference.GetFileSet().GetFile(i);
            files.AppendFile(f->GetRelativeName(), f->GetSize());
        }
        m_storage->SetSaveLocation(m_source);
        ASSERT_TRUE(m_storage->SetGeometry(kPiece, files.GetTotalLength()));
        EXPECT_FALSE(m_storage->SetGeometry(kPiece, files.GetTotalLength()));
        ASSERT_TRUE(m_storage->Open());
        m_notices.clear();
        Store().GetHashCheck().SetHashThreads(threads);
        ASSERT_TRUE(m_storage->StartHashBuild());
        WaitForTheEnd();
        EXPECT_FALSE(Store().GetHashCheck().WasAborted());
        EXPECT_EQ(m_storage->GetPieceHashes(), pieces);
        EXPECT_EQ(m_storage->GetGroupHashes(), reference.GetPieceHashes().GetGroupHashes());
        m_storage->Close();
    }
}

TEST_F(HashCheckTest, MisplacedPiecesAreFoundAndSwappedHome) {
    // Two pieces in each other's slots: close together, and so far apart
    // that their slots come with different reads and the swap is made while
    // later slots are read.
    struct Case {
        int32_t pieces, a, b;
        uint32_t seed;
    } cases[] = {{8, 3, 5, 5}, {300, 3, 290, 13}};
    for (const Case& c : cases) {
        const int64_t size = int64_t(c.pieces) * kPiece;
        MakeTorrent(RandomBytes(size, c.seed), kPiece, {size});
        const auto piece = [&](int32_t p) { return m_data.substr(size_t(p) * kPiece, kPiece); };
        std::string onDisk = m_data;
        onDisk.replace(size_t(c.a) * kPiece, kPiece, piece(c.b));
        onDisk.replace(size_t(c.b) * kPiece, kPiece, piece(c.a));
        ASSERT_TRUE(platform::WriteFileAtomic(m_dir / "t", onDisk));
        NewStorage();
        Store().GetPlacement().SetStatusFilePath(m_dir /
                                                 ("status" + std::to_string(c.pieces) + ".xml"));
        ASSERT_TRUE(m_storage->Open());
        m_notices.clear();
        ASSERT_TRUE(m_storage->StartHashCheck());
        ASSERT_TRUE(m_loop.RunUntil([this] { return !m_notices.empty(); }, 300000));
        for (int32_t p = 0; p < c.pieces; ++p)
            ASSERT_EQ(Status(p), ps::kHave) << c.pieces << " " << p;
        for (const int32_t p : {c.a, c.b}) {
            EXPECT_EQ(Store().GetPlacement().GetSlotOfPiece(p), p) << c.pieces;
            EXPECT_EQ(ReadSlot(p), piece(p)) << c.pieces;
        }
        // The swap was journalled, with where each piece went, before the
        // slots were overwritten.
        const std::string a = std::to_string(c.a);
        const std::string b = std::to_string(c.b);
        const std::string entries =
            c.a < c.b ? a + "@" + a + "," + b + "@" + b : b + "@" + b + "," + a + "@" + a;
        EXPECT_EQ(storagetest::CheckedLines(Store().GetPlacement().GetJournalPath()),
                  (std::vector<std::string>{"status -", entries, "end 1"}));
        m_storage->Close();
        EXPECT_TRUE(Store().GetPlacement().GetPlacementPairs().empty()) << c.pieces;
    }
}

TEST_F(HashCheckTest, TheMovesOfACheckOnManyThreadsAreThoseOfOne) {
    // Pieces out of place near and far (a swapped pair, a ring of three
    // across several reads, one at the very end), a damaged slot between
    // them and a short last piece: the swaps come while later slots are
    // read and hashed ahead.
    const int32_t count = 600;
    const int64_t size = int64_t(count - 1) * kPiece + 777;
    MakeTorrent(RandomBytes(size_t(size), 31), kPiece, {size});
    const auto piece = [&](int32_t p) { return m_data.substr(size_t(p) * kPiece, kPiece); };
    std::string onDisk = m_data;
    const std::vector<std::pair<int32_t, int32_t>> holds = {
        {10, 11}, {11, 10}, {3, 150}, {150, 290}, {290, 3}, {400, 597}, {597, 400}};
    for (const auto& [slot, p] : holds) onDisk.replace(size_t(slot) * kPiece, kPiece, piece(p));
    onDisk.replace(size_t(200) * kPiece, kPiece, RandomBytes(kPiece, 99));
    struct Outcome {
        std::vector<int32_t> states, slots;
        std::string journal, files;
        bool operator==(const Outcome&) const = default;
    };
    std::vector<Outcome> outcomes;
    for (const int32_t threads : {1, 0, 2, 3, 8, 16}) {
        SCOPED_TRACE(threads);
        ASSERT_TRUE(platform::WriteFileAtomic(m_dir / "t", onDisk));
        NewStorage();
        Store().GetPlacement().SetStatusFilePath(m_dir / ("status" + std::to_string(threads)));
        ASSERT_TRUE(m_storage->Open());
        m_notices.clear();
        Store().GetHashCheck().SetHashThreads(threads);
        ASSERT_TRUE(m_storage->StartHashCheck());
        WaitForTheEnd();
        Outcome o;
        for (int32_t p = 0; p < count; ++p) {
            o.states.push_back(Status(p));
            o.slots.push_back(Store().GetPlacement().GetSlotOfPiece(p));
        }
        o.journal = ReadAll(Store().GetPlacement().GetJournalPath());
        m_storage->Close();
        o.files = ReadAll(m_dir / "t");
        outcomes.push_back(o);
        // Every piece but the damaged one was found, and moves were made.
        EXPECT_EQ(std::count(o.states.begin(), o.states.end(), ps::kHave), count - 1);
        EXPECT_NE(Status(200), ps::kHave);
        EXPECT_FALSE(o.journal.empty());
        EXPECT_TRUE(outcomes.front() == o);
    }
}

TEST_F(HashCheckTest, ACompleteTorrentLosesOnlyItsDamagedSlotsOnEveryThreadCount) {
    const int32_t count = 64;
    const int64_t size = int64_t(count - 1) * kPiece + 4097;
    MakeTorrent(RandomBytes(size_t(size), 33), kPiece, {size});
    std::string onDisk = m_data;
    // The first damaged slot is read a second time, the later ones not.
    for (const int32_t slot : {7, 40, count - 1}) onDisk[size_t(slot) * kPiece + 5] ^= 0x5a;
    ASSERT_TRUE(platform::WriteFileAtomic(m_dir / "t", onDisk));
    for (const int32_t threads : kThreadCounts) {
        SCOPED_TRACE(threads);
        NewStorage();
        for (int32_t p = 0; p < count; ++p) Store().SetPieceStatus(p, ps::kHave);
        ASSERT_TRUE(Store().IsComplete());
        ASSERT_TRUE(m_storage->Open());
        m_notices.clear();
        Store().GetHashCheck().SetHashThreads(threads);
        ASSERT_TRUE(m_storage->StartHashCheck());
        WaitForTheEnd();
        for (int32_t p = 0; p < count; ++p)
            EXPECT_EQ(Status(p) == ps::kHave, p != 7 && p != 40 && p != count - 1) << p;
        m_storage->Close();
    }
}

TEST_F(HashCheckTest, ASecondCheckIsRefusedAndAStoppedCheckKeepsTheOldStates) {
    MakeTorrent(RandomBytes(32LL * 1048576, 9), kPiece, {32LL * 1048576});
    ASSERT_TRUE(platform::WriteFileAtomic(m_dir / "t", m_data));
    NewStorage();
    // The status file said: pieces 0 and 1 had, at their homes.
    Store().SetPieceStatus(0, ps::kHave);
    Store().SetPieceStatus(1, ps::kHave);
    ASSERT_TRUE(m_storage->Open());
    // Stopped at once, before it got far.
    ASSERT_TRUE(m_storage->StartHashCheck());
    EXPECT_FALSE(m_storage->StartHashCheck());
    m_storage->StopHashCheck();
    EXPECT_FALSE(m_storage->IsChecking());
    EXPECT_TRUE(Store().GetHashCheck().WasAborted());
    EXPECT_TRUE(m_storage->WasHashCheckAborted());
    // Whatever it reached: the pieces it found, and the old claims on slots
    // it did not read.
    EXPECT_EQ(Status(0), ps::kHave);
    EXPECT_EQ(Status(1), ps::kHave);
    EXPECT_LT(Store().GetHashCheck().GetProgress(), 1000);
    int32_t had = 0;
    for (int32_t p = 0; p < Store().GetPieceCount(); ++p) had += Status(p) == ps::kHave;
    EXPECT_LT(had, Store().GetPieceCount());
}

namespace {

// Files of odd lengths, so that file ends fall anywhere in a piece, over
// more slots than one read takes (a read ends inside f3), with a short last
// piece.
const std::vector<int64_t> kOddSizes = {3 * 1048576 + 5, 1, 2 * 1048576 + 77777, 4 * 1048576 - 3,
                                        12345};

int64_t FileStart(size_t file) {
    int64_t at = 0;
    for (size_t i = 0; i < file; ++i) at += kOddSizes[i];
    return at;
}

class HashCheckReadTest : public HashCheckTest {
protected:
    void WriteFiles() {
        std::filesystem::create_directories(SaveLocation());
        for (size_t i = 0; i < kOddSizes.size(); ++i) {
            ASSERT_TRUE(platform::WriteFileAtomic(
                Path(i), m_data.substr(static_cast<size_t>(FileStart(i)),
                                       static_cast<size_t>(kOddSizes[i]))));
        }
    }
    std::string Path(size_t file) const { return SaveLocation() + "/f" + std::to_string(file); }
    // The pieces that hold none of the given byte ranges of the stream.
    std::vector<bool> PiecesOutside(const std::vector<std::pair<int64_t, int64_t>>& lost) const {
        std::vector<bool> good;
        for (int32_t p = 0; p < Store().GetPieceCount(); ++p) {
            const int64_t begin = int64_t{p} * kPiece;
            const int64_t end = begin + Store().GetPieceLength(p);
            bool hit = false;
            for (const auto& [from, to] : lost) hit |= from < end && begin < to;
            good.push_back(!hit);
        }
        return good;
    }
};

}  // namespace

TEST_F(HashCheckReadTest, FindsTheGoodPiecesWhereverAReadFailsOrDataIsDamaged) {
    int64_t total = 0;
    for (const int64_t n : kOddSizes) total += n;
    MakeTorrent(RandomBytes(static_cast<size_t>(total), 21), kPiece, kOddSizes);
    m_source = SaveLocation();
    const int64_t boundary = 8LL * 1048576;  // where the first read of the check ends
    auto flip = [this](size_t file, int64_t at) {
        std::fstream f(Path(file), std::ios::in | std::ios::out | std::ios::binary);
        f.seekg(at);
        const char c = static_cast<char>(f.get() ^ 0x5a);
        f.seekp(at);
        f.put(c);
    };
    struct Case {
        const char* name;
        std::function<void()> damage;
        std::vector<std::pair<int64_t, int64_t>> lost;  // byte ranges of the stream
    };
    const int64_t cut = boundary - FileStart(3) - 1000;
    const std::vector<Case> cases = {
        {"intact", [] {}, {}},
        {"a one-byte file in the middle of a read missing",
         [&] { ASSERT_EQ(::unlink(Path(1).c_str()), 0); },
         {{FileStart(1), FileStart(2)}}},
        {"a file cut short before the end of a read",
         [&] { ASSERT_EQ(::truncate(Path(3).c_str(), cut), 0); },
         {{FileStart(3) + cut, FileStart(4)}}},
        {"a file of the first read missing, the next read intact",
         [&] { ASSERT_EQ(::unlink(Path(2).c_str()), 0); },
         {{FileStart(2), FileStart(3)}}},
        {"the slots either side of the end of a read damaged",
         [&] {
             flip(3, boundary - 1 - FileStart(3));
             flip(3, boundary - FileStart(3));
         },
         {{boundary - 1, boundary + 1}}},
        {"the last, short piece damaged", [&] { flip(4, kOddSizes[4] - 1); }, {{total - 1, total}}},
        {"the last file missing",
         [&] { ASSERT_EQ(::unlink(Path(4).c_str()), 0); },
         {{FileStart(4), total}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const int32_t threads : kThreadCounts) {
            SCOPED_TRACE(threads);
            WriteFiles();
            c.damage();
            m_threads = threads;
            EXPECT_EQ(RunCheck(), PiecesOutside(c.lost));
        }
    }
}

TEST_F(HashCheckTest, ACheckStoppedWhileReadingAheadKeepsWhatItFoundAndHarmsNothing) {
    MakeTorrent(RandomBytes(64LL * 1048576, 17), kPiece, {64LL * 1048576});
    ASSERT_TRUE(platform::WriteFileAtomic(m_dir / "t", m_data));
    const int32_t count = Store().GetPieceCount();
    for (const int32_t threads : {8, 1, 0}) {
        SCOPED_TRACE(threads);
        NewStorage();
        ASSERT_TRUE(m_storage->Open());
        Store().GetHashCheck().SetHashThreads(threads);
        ASSERT_TRUE(m_storage->StartHashCheck());
        const CHashCheck& check = Store().GetHashCheck();
        ASSERT_TRUE(m_loop.RunUntil(
            [&] { return check.GetProgress() >= 50 || !m_storage->IsChecking(); }, 60000));
        m_storage->StopHashCheck();
        EXPECT_FALSE(m_storage->IsChecking());
        // Every thread of the check has ended with it (the system may take
        // a moment to drop an ended thread from its list).
        EXPECT_TRUE(m_loop.RunUntil([] { return CountCheckThreads() == 0; }, 10000));
        // The slots visited, all intact: exactly a run of pieces from the start.
        int32_t visited = 0;
        while (visited < count && Status(visited) == ps::kHave) ++visited;
        for (int32_t p = visited; p < count; ++p) ASSERT_NE(Status(p), ps::kHave) << p;
        if (check.WasAborted()) {
            // Progress counts the slot it stopped before.
            EXPECT_EQ(check.GetProgress(), (visited + 1) * 1000 / count);
        } else {
            EXPECT_EQ(visited, count);
        }
        m_storage->Close();
        EXPECT_EQ(ReadAll(m_dir / "t"), m_data);
    }
    // A check run to its end finds everything.
    NewStorage();
    ASSERT_TRUE(m_storage->Open());
    m_notices.clear();
    ASSERT_TRUE(m_storage->StartHashCheck());
    WaitForTheEnd();
    for (int32_t p = 0; p < count; ++p) ASSERT_EQ(Status(p), ps::kHave) << p;
    EXPECT_TRUE(m_loop.RunUntil([] { return CountCheckThreads() == 0; }, 10000));
}

// By default a check's threads run at the lowest priority (the tests'
// settings ask for normal priority, so that a loaded machine does not hold
// them).
TEST_F(HashCheckTest, ByDefaultTheCheckRunsAtTheLowestPriority) {
    const CSettings defaults{std::make_shared<CPasswordProtector>("/nonexistent", false)};
    EXPECT_EQ(defaults.GetInt(Setting::HashThreadLowPriority), 1);
    m_settings.Set(Setting::HashThreadLowPriority, 1);
    MakeTorrent(RandomBytes(64LL * 1048576, 23), kPiece, {64LL * 1048576});
    ASSERT_TRUE(platform::WriteFileAtomic(m_dir / "t", m_data));
    std::vector<int> seen;
    // A check may end before its threads are seen: another is started.
    for (int round = 0; round < 20 && seen.empty(); ++round) {
        NewStorage();
        ASSERT_TRUE(m_storage->Open());
        Store().GetHashCheck().SetHashThreads(2);
        ASSERT_TRUE(m_storage->StartHashCheck());
        // Looked for while the check runs. Nothing reaches the loop until the
        // check's end, so a loop's RunUntil would look only at the start,
        // before a new thread has named itself, and once the check is over.
        const CHashCheck& check = Store().GetHashCheck();
        const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (seen.empty() && check.IsRunning()) {
            ASSERT_LT(std::chrono::steady_clock::now(), guard) << "hang guard: the check did not end";
            seen = CheckThreadNiceValues();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        m_storage->StopHashCheck();
        EXPECT_TRUE(m_loop.RunUntil([] { return CountCheckThreads() == 0; }, 10000));
        m_storage->Close();
    }
    ASSERT_FALSE(seen.empty()) << "no thread of 20 checks was seen running";
    for (const int nice : seen) EXPECT_EQ(nice, 19);
}

TEST_F(HashCheckReadTest, ABuildEndsAtTheFirstPieceItCannotRead) {
    int64_t total = 0;
    for (const int64_t n : kOddSizes) total += n;
    MakeTorrent(RandomBytes(static_cast<size_t>(total), 23), kPiece, kOddSizes);
    WriteFiles();
    // f3 ends early, after the end of the first read.
    const int64_t cut = 8LL * 1048576 + 100000 - FileStart(3);
    ASSERT_EQ(::truncate(Path(3).c_str(), cut), 0);
    const int32_t firstBad = static_cast<int32_t>((FileStart(3) + cut) / kPiece);
    const std::string hashes = PieceHashesOf(m_data, kPiece);
    for (const int32_t threads : kThreadCounts) {
        SCOPED_TRACE(threads);
        NewStorage(false);
        CFileSet& files = Store().GetFileSet();
        for (size_t i = 0; i < kOddSizes.size(); ++i)
            files.AppendFile("f" + std::to_string(i), kOddSizes[i]);
        m_storage->SetSaveLocation(SaveLocation());
        ASSERT_TRUE(m_storage->SetGeometry(kPiece, total));
        ASSERT_TRUE(m_storage->Open());
        m_notices.clear();
        Store().GetHashCheck().SetHashThreads(threads);
        ASSERT_TRUE(m_storage->StartHashBuild());
        WaitForTheEnd();
        EXPECT_TRUE(Store().GetHashCheck().WasAborted());
        for (int32_t p = 0; p < Store().GetPieceCount(); ++p)
            ASSERT_EQ(Status(p) == ps::kHave, p < firstBad) << p;
        EXPECT_EQ(m_storage->GetPieceHashes().substr(0, size_t(firstBad) * 20),
                  hashes.substr(0, size_t(firstBad) * 20));
        m_storage->Close();
    }
}
