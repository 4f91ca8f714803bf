// Reading and hashing slots on many threads: the digests the caller takes,
// in slot order, are those of the data whatever the thread count and the
// geometry; a pause and a restart read what changed; the threads end with
// the hasher and run at the priority asked for.
// ctest-labels: tsan
// ctest-timeout: 600
#include "storage/slot_hasher.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/atomic_file.h"
#include "tests/storage/storage_io_fixture.h"

using storagetest::RandomBytes;

namespace {

constexpr int64_t kMiB = 1048576;

class SlotHasherTest : public storagetest::StorageIoTest {
protected:
    // The torrent's files written in full under the save location.
    void WriteFiles(const std::vector<int64_t>& sizes) {
        std::filesystem::remove_all(SaveLocation());
        if (sizes.size() == 1) {
            ASSERT_TRUE(platform::WriteFileAtomic(SaveLocation(), m_data));
            return;
        }
        std::filesystem::create_directories(SaveLocation());
        int64_t at = 0;
        for (size_t i = 0; i < sizes.size(); ++i) {
            ASSERT_TRUE(platform::WriteFileAtomic(FilePath(i),
                                                  m_data.substr(size_t(at), size_t(sizes[i]))));
            at += sizes[i];
        }
    }
    std::string FilePath(size_t i) const { return SaveLocation() + "/f" + std::to_string(i); }
    // The files' pages written back and dropped, so that direct reads go to
    // the device.
    void DropFromThePageCache(size_t files) {
        for (size_t i = 0; i < files; ++i) {
            const int fd = ::open((files == 1 ? SaveLocation() : FilePath(i)).c_str(), O_RDONLY);
            if (fd < 0) continue;  // a missing file
            // The system call itself, as a preloaded eatmydata (test.sh)
            // makes fdatasync do nothing and dirty pages stay.
            ::syscall(SYS_fdatasync, fd);
            ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
            ::close(fd);
        }
    }

    void Open() { ASSERT_TRUE(m_storage->Open()); }
    // Writes over the bytes of a slot behind the storage's back, as a move
    // of the check would.
    void Overwrite(int32_t slot, const std::string& bytes) {
        std::fstream f(SaveLocation(), std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(Store().GetSlotOffset(slot));
        f.write(bytes.data(), std::streamsize(bytes.size()));
        ASSERT_TRUE(f.good());
    }

    CSlotHasher MakeHasher(int32_t threads,
                           platform::ThreadPriority priority = platform::ThreadPriority::Normal) {
        return CSlotHasher(Store().GetFileSet(), Store().GetPieceCount(), Store().GetPieceLength(),
                           Store().GetTotalLength(), threads, priority, false);
    }
};

// The threads of this process that carry the hasher's name, and their nice
// values.
std::vector<int> HasherThreadNiceValues() {
    std::vector<int> nice;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name != "hash slots") continue;
        errno = 0;
        const int value = getpriority(PRIO_PROCESS, id_t(std::stoi(task.path().filename())));
        if (errno == 0) nice.push_back(value);
    }
    return nice;
}

// Polls until `done` holds, for at most ten seconds.
template <typename Done>
bool Eventually(Done done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace

TEST_F(SlotHasherTest, EveryThreadCountGivesEachSlotsOwnDigestInOrder) {
    struct Geometry {
        const char* name;
        int32_t piece;
        std::vector<int64_t> sizes;
        int32_t missingFile;  // -1: every file there
    };
    const std::vector<Geometry> geometries = {
        {"one file, small pieces, more slots than the ring holds, a short last piece",
         16384,
         {33 * kMiB + 100},
         -1},
        {"files of odd lengths, pieces across file ends, reads ending inside a file",
         32768,
         {3 * kMiB + 5, 1, 2 * kMiB + 77777, 4 * kMiB - 3, 12345},
         -1},
        {"the same with the one-byte file missing",
         32768,
         {3 * kMiB + 5, 1, 2 * kMiB + 77777, 4 * kMiB - 3, 12345},
         1},
        {"a missing file in the middle over the reads of several threads, its ends "
         "inside reads",
         16384,
         {3 * kMiB + 5, 9 * kMiB + 77, 2 * kMiB + 3},
         1},
        {"pieces bigger than half the ring: a ring of two",
         12 * 1048576,
         {24 * kMiB, 3 * kMiB + 1},
         -1},
        {"reads of two pieces over files", 4 * 1048576, {5 * kMiB, 7 * kMiB + 3, 30 * kMiB, 1}, -1},
        {"fewer slots than threads", 1048576, {2 * kMiB + kMiB / 2}, -1},
    };
    uint32_t seed = 40;
    // Through the page cache the threads read one file side by side; reading
    // directly, they take what the page cache holds from there, the rest
    // from the device.
    enum Reads { kDirect, kDirectFromTheCache, kThroughTheCache };
    for (const Reads reads : {kDirect, kDirectFromTheCache, kThroughTheCache}) {
        const bool systemCache = reads == kThroughTheCache;
        for (const Geometry& g : geometries) {
            SCOPED_TRACE(reads == kThroughTheCache       ? "page cache"
                         : reads == kDirectFromTheCache ? "direct, files in the page cache"
                                                        : "direct");
            SCOPED_TRACE(g.name);
            m_settings.Set(Setting::EnableSystemCache, systemCache);
            int64_t total = 0;
            for (const int64_t n : g.sizes) total += n;
            std::filesystem::remove_all(SaveLocation());
            m_metainfo = CBencodeMap();  // a parse adds to what the map holds
            MakeTorrent(RandomBytes(size_t(total), seed++), g.piece, g.sizes);
            WriteFiles(g.sizes);
            if (g.missingFile >= 0) {
                ASSERT_EQ(::unlink(FilePath(size_t(g.missingFile)).c_str()), 0);
            }
            if (reads == kDirect) DropFromThePageCache(g.sizes.size());
            Open();
            // What the files hold, slot by slot, read and hashed here.
            std::vector<std::string> expected;
            for (int32_t slot = 0; slot < Store().GetPieceCount(); ++slot) {
                const std::string data = ReadSlot(slot);
                expected.push_back(data.empty() ? std::string() : Sha1Digest(data));
            }
            for (const int32_t threads : {0, 1, 2, 3, 8, 16}) {
                SCOPED_TRACE(threads);
                CSlotHasher hasher = MakeHasher(threads);
                ASSERT_TRUE(hasher.IsValid());
                EXPECT_EQ(hasher.GetThreadCount(), std::min(threads, Store().GetPieceCount()));
                std::string digest;
                for (int32_t slot = 0; slot < Store().GetPieceCount(); ++slot) {
                    EXPECT_EQ(hasher.Take(slot, digest), !expected[size_t(slot)].empty()) << slot;
                    ASSERT_EQ(digest, expected[size_t(slot)]) << slot;
                }
            }
            m_storage->Close();
        }
    }
}

TEST_F(SlotHasherTest, AfterAPauseAndARestartTheChangedSlotsAreReadAgain) {
    const int32_t piece = 65536;
    MakeTorrent(RandomBytes(size_t(40 * kMiB), 7), piece, {40 * kMiB});
    WriteFiles({40 * kMiB});
    Open();
    const int32_t count = Store().GetPieceCount();
    for (const int32_t threads : {0, 1, 8}) {
        SCOPED_TRACE(threads);
        CSlotHasher hasher = MakeHasher(threads);
        std::string digest;
        std::string onDisk = m_data;
        for (int32_t slot = 0; slot < count; ++slot) {
            ASSERT_TRUE(hasher.Take(slot, digest));
            ASSERT_EQ(digest, Sha1Digest(onDisk.substr(size_t(slot) * piece, piece))) << slot;
            if (slot % 97 != 5) continue;
            hasher.Pause();
            if (slot % 2 == 0) {
                // Nothing written: what was read ahead stands.
                hasher.Resume(-1);
                continue;
            }
            // Later slots change while the hasher waits, as a move writes them.
            for (const int32_t other : {slot + 1, slot + 3, slot + 300}) {
                if (other >= count) continue;
                const std::string fresh = RandomBytes(piece, uint32_t(other));
                onDisk.replace(size_t(other) * piece, piece, fresh);
                Overwrite(other, fresh);
            }
            hasher.Resume(slot + 1);
        }
        // Back to the torrent's data for the next thread count.
        m_storage->Close();
        WriteFiles({40 * kMiB});
        Open();
    }
}

TEST_F(SlotHasherTest, ItsThreadsRunAtThePriorityAskedAndEndWithIt) {
    MakeTorrent(RandomBytes(size_t(40 * kMiB), 8), 1048576, {40 * kMiB});
    WriteFiles({40 * kMiB});
    Open();
    ASSERT_TRUE(HasherThreadNiceValues().empty());
    const int normal = getpriority(PRIO_PROCESS, id_t(getpid()));
    for (const auto& [priority, niceValue] :
         {std::pair{platform::ThreadPriority::Idle, 19},
          std::pair{platform::ThreadPriority::Normal, normal}}) {
        // A copy: a structured binding cannot be captured by clang 14.
        const int nice = niceValue;
        {
            CSlotHasher hasher = MakeHasher(6, priority);
            ASSERT_EQ(hasher.GetThreadCount(), 6);
            std::string digest;
            ASSERT_TRUE(hasher.Take(0, digest));
            // Each thread sets its priority as it starts.
            EXPECT_TRUE(Eventually([&] {
                const std::vector<int> seen = HasherThreadNiceValues();
                return seen == std::vector<int>(6, nice);
            })) << nice;
            // Dropped part way, with reads and hashes under way.
            ASSERT_TRUE(hasher.Take(1, digest));
        }
        EXPECT_TRUE(Eventually([] { return HasherThreadNiceValues().empty(); }));
    }
}
