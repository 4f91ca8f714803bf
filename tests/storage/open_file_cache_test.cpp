// ctest-labels: tsan
#include "storage/open_file_cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_handle.h"
#include "storage/disk_file.h"
#include "tests/storage/test_data.h"
#include "tests/storage/test_settings.h"
#include "tests/support/temp_dir.h"

using storagetest::RandomBytes;

namespace {

// A handle as the cache sees it. `open` is a plain flag on purpose: the
// sanitizer sees a close that races with a use.
struct FakeFile final : COpenFileCache::IClient {
    void CloseForCache() override {
        if (pins.load() != 0) closedWhilePinned.store(true);
        open = false;
        ++closes;
    }
    std::mutex lock;  // the file's own lock, as CDiskFile has
    std::atomic<int> pins{0};
    bool open = false;
    std::atomic<int> closes{0};
    static std::atomic<bool> closedWhilePinned;
};
std::atomic<bool> FakeFile::closedWhilePinned{false};

void PinAndOpen(COpenFileCache& cache, FakeFile& f) {
    std::lock_guard<std::mutex> guard(f.lock);
    cache.Pin(&f);
    ++f.pins;
    if (!f.open) {
        f.open = true;
        cache.NoteOpened(&f);
    }
}

void Unpin(COpenFileCache& cache, FakeFile& f) {
    --f.pins;
    cache.Unpin(&f);
}

void Use(COpenFileCache& cache, FakeFile& f) {
    PinAndOpen(cache, f);
    Unpin(cache, f);
}

// The flags of the descriptor this process holds for `path`; -1 when it holds
// none, -2 when it holds more than one.
long FlagsOfOpenFile(const std::string& path) {
    long flags = -1;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    while (dirent* e = readdir(dir)) {
        char target[4096];
        const std::string link = std::string("/proc/self/fd/") + e->d_name;
        const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        if (n <= 0 || std::string(target, static_cast<size_t>(n)) != path) continue;
        std::ifstream info(std::string("/proc/self/fdinfo/") + e->d_name);
        std::string key;
        std::string value;
        while (info >> key >> value) {
            if (key == "flags:") flags = flags == -1 ? std::stol(value, nullptr, 8) : -2;
        }
    }
    closedir(dir);
    return flags;
}

int RefuseDirectOpens(platform::FileFaultOp op, const std::string&, int64_t, int64_t) {
    return op == platform::FileFaultOp::OpenDirect ? EINVAL : 0;
}

}  // namespace

TEST(OpenFileCacheTest, TheSizeTakesAQuarterOfTheLimitForSocketsAndOwnFiles) {
    EXPECT_EQ(COpenFileCache::CapacityForLimit(1024), 768u);
    EXPECT_EQ(COpenFileCache::CapacityForLimit(20000), 15000u);
    EXPECT_EQ(COpenFileCache::CapacityForLimit(65536), 49152u);
    EXPECT_EQ(COpenFileCache::CapacityForLimit(512), 256u);
    EXPECT_EQ(COpenFileCache::CapacityForLimit(100), 16u);
}

// Beyond its size the cache closes the idle handle used longest ago; a use
// makes a handle the most recent again, and a closed one opens on its use.
TEST(OpenFileCacheTest, ClosesTheLeastRecentlyUsedIdleHandle) {
    COpenFileCache cache(3);
    FakeFile a, b, c, d, e;
    for (FakeFile* f : {&a, &b, &c}) Use(cache, *f);
    Use(cache, a);
    Use(cache, d);
    EXPECT_FALSE(b.open);
    EXPECT_TRUE(a.open && c.open && d.open);
    Use(cache, e);
    EXPECT_FALSE(c.open);
    EXPECT_EQ(cache.GetOpenCount(), 3u);
    Use(cache, b);
    EXPECT_TRUE(b.open && d.open && e.open);
    EXPECT_FALSE(a.open);
    EXPECT_EQ(cache.GetOpenCount(), 3u);
    EXPECT_FALSE(FakeFile::closedWhilePinned.load());
}

// A handle in use stays open, even when that takes the cache past its size
// for a while; once they are idle, the next open brings it back to its size.
TEST(OpenFileCacheTest, NeverClosesAHandleInUse) {
    COpenFileCache cache(2);
    FakeFile a, b, c, d, e;
    PinAndOpen(cache, a);
    PinAndOpen(cache, b);
    PinAndOpen(cache, c);
    EXPECT_TRUE(a.open && b.open && c.open);
    EXPECT_EQ(cache.GetOpenCount(), 3u);
    Unpin(cache, a);
    PinAndOpen(cache, d);
    EXPECT_FALSE(a.open);
    EXPECT_TRUE(b.open && c.open && d.open);
    Unpin(cache, b);
    Unpin(cache, c);
    Unpin(cache, d);
    Use(cache, e);
    EXPECT_FALSE(b.open || c.open);
    EXPECT_TRUE(d.open && e.open);
    EXPECT_EQ(cache.GetOpenCount(), 2u);
    // A handle its owner closed is no longer counted.
    PinAndOpen(cache, a);
    EXPECT_FALSE(d.open);
    a.open = false;
    cache.NoteClosed(&a);
    Unpin(cache, a);
    EXPECT_EQ(cache.GetOpenCount(), 1u);
    EXPECT_EQ(cache.CloseIdle(5), 1u);
    EXPECT_FALSE(e.open);
    EXPECT_EQ(cache.GetOpenCount(), 0u);
    EXPECT_FALSE(FakeFile::closedWhilePinned.load());
}

// Threads using more files than the cache holds: no handle is closed while
// it is in use, and the count ends at the cache's size.
TEST(OpenFileCacheTest, ThreadsSharingFewHandles) {
    constexpr size_t kCapacity = 4;
    COpenFileCache cache(kCapacity);
    std::vector<FakeFile> files(24);
    std::atomic<bool> closedInUse{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 rng(static_cast<uint32_t>(t));
            for (int i = 0; i < 3000; ++i) {
                FakeFile& f = files[rng() % files.size()];
                PinAndOpen(cache, f);
                // In use without the file's lock, as a read through the page
                // cache is.
                for (int k = 0; k < 3; ++k) {
                    if (!f.open) closedInUse.store(true);
                }
                Unpin(cache, f);
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_FALSE(closedInUse.load());
    EXPECT_FALSE(FakeFile::closedWhilePinned.load());
    size_t open = 0;
    for (FakeFile& f : files) open += f.open ? 1 : 0;
    EXPECT_EQ(open, cache.GetOpenCount());
    EXPECT_LE(open, kCapacity);
}

class OpenFileCacheDiskTest : public ::testing::Test {
protected:
    void SetUp() override { COpenFileCache::Get().SetCapacity(2); }
    void TearDown() override {
        COpenFileCache::Get().SetCapacity(0);
        platform::SetFileFaultHookForTest(nullptr);
    }

    std::unique_ptr<CDiskFile> MakeFile(const std::string& name, int64_t size) {
        return storagetest::MakeDiskFile(m_dir.Path(), name, size);
    }

    storagetest::CTestSettings m_settings;
    testsupport::CTempDir m_dir;
};

// Files open beyond the cache's size keep working: a handle the cache closed
// opens again on use with the flags of the file's open (reading or writing,
// direct or through the page cache), and at most two handles are held.
TEST_F(OpenFileCacheDiskTest, AClosedHandleOpensAgainAsTheFileWasOpened) {
    struct Case {
        const char* name;
        bool pageCache;
        bool directRefused;
        bool readOnly;
    };
    const Case cases[] = {{"direct.bin", false, false, false},
                          {"page cache.bin", true, false, false},
                          {"direct refused.bin", false, true, false},
                          {"read only.bin", false, false, true}};
    std::vector<std::unique_ptr<CDiskFile>> files;
    std::vector<long> flags;
    std::vector<std::string> data;
    for (const Case& c : cases) {
        m_settings.Set(Setting::EnableSystemCache, c.pageCache ? 1 : 0);
        platform::SetFileFaultHookForTest(c.directRefused ? RefuseDirectOpens : nullptr);
        auto file = MakeFile(c.name, 3 * 4096 + 77);
        data.push_back(RandomBytes(3 * 4096 + 77, static_cast<uint32_t>(files.size() + 1)));
        ASSERT_TRUE(file->OpenWrite());
        ASSERT_TRUE(file->Write(data.back().data(), 0, 3 * 4096 + 77, false));
        if (c.readOnly) {
            ASSERT_TRUE(file->OpenRead());
        }
        flags.push_back(FlagsOfOpenFile(file->GetCurrentPath()));
        ASSERT_GE(flags.back(), 0) << c.name;
        files.push_back(std::move(file));
    }
    platform::SetFileFaultHookForTest(nullptr);
    m_settings.Set(Setting::EnableSystemCache, 0);
    EXPECT_EQ(FlagsOfOpenFile(files[0]->GetCurrentPath()), -1) << "not closed by the cache";
    EXPECT_EQ(flags[0] & O_DIRECT, O_DIRECT);
    EXPECT_EQ(flags[1] & O_DIRECT, 0);
    EXPECT_EQ(flags[2] & O_DIRECT, 0);
    EXPECT_EQ(flags[3] & O_ACCMODE, O_RDONLY);
    for (int round = 0; round < 2; ++round) {
        for (size_t i = 0; i < files.size(); ++i) {
            SCOPED_TRACE(cases[i].name);
            ASSERT_TRUE(files[i]->IsOpen());
            std::string back(data[i].size(), '\0');
            ASSERT_TRUE(files[i]->Read(back.data(), 0, static_cast<int32_t>(back.size())));
            EXPECT_EQ(back, data[i]);
            EXPECT_EQ(FlagsOfOpenFile(files[i]->GetCurrentPath()), flags[i]);
            if (!cases[i].readOnly) {
                ASSERT_TRUE(files[i]->Write(data[i].data() + 5, 5, 100, false));
                ASSERT_TRUE(files[i]->Flush());
            }
            EXPECT_LE(COpenFileCache::Get().GetOpenCount(), 2u);
        }
    }
    int held = 0;
    for (auto& file : files) held += FlagsOfOpenFile(file->GetCurrentPath()) >= 0 ? 1 : 0;
    EXPECT_EQ(held, 2);
    // Closing cuts each file to its written part through a handle opened
    // for it, and holds none afterwards.
    for (size_t i = 0; i < files.size(); ++i) {
        files[i]->Close();
        EXPECT_EQ(FlagsOfOpenFile(files[i]->GetCurrentPath()), -1);
        EXPECT_EQ(storagetest::ReadAll(files[i]->GetCurrentPath()), data[i]) << cases[i].name;
    }
    EXPECT_EQ(COpenFileCache::Get().GetOpenCount(), 0u);
}

// Three writers, two readers and a syncing thread on eight files that share
// two handles: every byte lands where it was written.
TEST_F(OpenFileCacheDiskTest, ThreadsWriteReadAndSyncFilesSharingTwoHandles) {
    constexpr int kFiles = 8;
    constexpr int kBlocks = 24;
    constexpr int32_t kBlock = 4096 + 512;  // not on sector boundaries
    std::vector<std::unique_ptr<CDiskFile>> files;
    for (int i = 0; i < kFiles; ++i) {
        files.push_back(MakeFile("f" + std::to_string(i), int64_t{kBlocks} * kBlock));
        ASSERT_TRUE(files.back()->OpenWrite());
        files.back()->ReleaseHandle();
    }
    auto blockOf = [](int file, int block) {
        return RandomBytes(kBlock, static_cast<uint32_t>(file * 1000 + block + 1));
    };
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    for (int w = 0; w < 3; ++w) {
        threads.emplace_back([&, w] {
            // Each writer its own blocks, so that one range is never written twice at once.
            for (int b = w; b < kBlocks; b += 3) {
                for (int f = 0; f < kFiles; ++f) {
                    const std::string bytes = blockOf(f, b);
                    if (!files[static_cast<size_t>(f)]->Write(bytes.data(), int64_t{b} * kBlock,
                                                              kBlock, false)) {
                        failed.store(true);
                    }
                }
            }
        });
    }
    std::atomic<bool> writing{true};
    for (int r = 0; r < 2; ++r) {
        threads.emplace_back([&, r] {
            std::string back(kBlock, '\0');
            for (int i = 0; writing.load(); ++i) {
                CDiskFile& f = *files[static_cast<size_t>((i + r) % kFiles)];
                if (f.GetWrittenExtent() >= kBlock) f.Read(back.data(), 0, kBlock);
            }
        });
    }
    threads.emplace_back([&] {
        for (int i = 0; writing.load(); ++i) files[static_cast<size_t>(i % kFiles)]->Flush();
    });
    for (int t = 0; t < 3; ++t) threads[static_cast<size_t>(t)].join();
    writing.store(false);
    for (size_t t = 3; t < threads.size(); ++t) threads[t].join();
    ASSERT_FALSE(failed.load());
    for (int f = 0; f < kFiles; ++f) {
        std::string back(kBlock, '\0');
        for (int b = 0; b < kBlocks; ++b) {
            ASSERT_TRUE(files[static_cast<size_t>(f)]->Read(back.data(), int64_t{b} * kBlock, kBlock));
            ASSERT_EQ(back, blockOf(f, b)) << "file " << f << " block " << b;
        }
    }
    EXPECT_LE(COpenFileCache::Get().GetOpenCount(), 2u);
}
