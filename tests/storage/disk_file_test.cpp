// ctest-labels: tsan
#include "storage/disk_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/paths.h"
#include "platform/clock.h"
#include "platform/file_handle.h"
#include "storage/io_buffer_pool.h"
#include "tests/storage/test_data.h"
#include "tests/storage/test_settings.h"
#include "tests/storage/tmpfs_mount.h"
#include "tests/support/hang_guard.h"
#include "tests/support/temp_dir.h"

using storagetest::RandomBytes;
using storagetest::ReadAll;

namespace {

int64_t SizeOnDisk(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

bool Exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

class DiskFileTest : public ::testing::Test {
protected:
    void TearDown() override { platform::SetFileFaultHookForTest(nullptr); }

    std::unique_ptr<CDiskFile> MakeFile(const std::string& name, int64_t size) {
        return storagetest::MakeDiskFile(m_dir.Path(), name, size);
    }

    storagetest::CTestSettings m_settings;
    testsupport::CTempDir m_dir;
};

int g_writes = 0;
int g_faultErrno = 0;

int CountAndLoseWrites(platform::FileFaultOp op, const std::string&, int64_t, int64_t) {
    if (op != platform::FileFaultOp::Write) return 0;
    ++g_writes;
    return platform::kFaultLoseWrite;
}

int RefuseDirectIo(platform::FileFaultOp op, const std::string&, int64_t, int64_t) {
    return op == platform::FileFaultOp::OpenDirect ? EINVAL : 0;
}

int FailWrites(platform::FileFaultOp op, const std::string&, int64_t, int64_t) {
    return op == platform::FileFaultOp::Write ? g_faultErrno : 0;
}

// A read at offset 0 waits until the test lets it go (or a hang guard ends).
std::mutex g_holdLock;
std::condition_variable g_holdChanged;
bool g_readHeld = false;
bool g_readLetGo = false;
bool g_holdRanOut = false;
constexpr int kHoldGuardMs = 20000;

int HoldReadAtStart(platform::FileFaultOp op, const std::string&, int64_t offset, int64_t) {
    if (op != platform::FileFaultOp::Read || offset != 0) return 0;
    std::unique_lock<std::mutex> lock(g_holdLock);
    g_readHeld = true;
    g_holdChanged.notify_all();
    if (!g_holdChanged.wait_for(lock, std::chrono::milliseconds(kHoldGuardMs),
                                [] { return g_readLetGo; })) {
        g_holdRanOut = true;
    }
    return 0;
}

int g_lengthChanges = 0;

int CountLengthChanges(platform::FileFaultOp op, const std::string&, int64_t, int64_t) {
    if (op == platform::FileFaultOp::SetLength) ++g_lengthChanges;
    return 0;
}

}  // namespace

// Every shape of range (inside one sector, on sector boundaries, with head,
// middle and tail, into unaligned memory, ending in the file's short last
// sector) reads back what was written: with direct I/O, where the file
// system refuses it, and through the page cache.
TEST_F(DiskFileTest, RangesOfEveryShapeReadBackWhatWasWritten) {
    for (const char* mode : {"direct", "direct refused", "page cache"}) {
        SCOPED_TRACE(mode);
        const std::string name = std::string(mode) + ".bin";
        m_settings.Set(Setting::EnableSystemCache, name == "page cache.bin");
        platform::SetFileFaultHookForTest(name == "direct refused.bin" ? RefuseDirectIo : nullptr);
        auto probe = MakeFile(name, 1);
        ASSERT_TRUE(probe->QuerySectorSize());
        const int64_t s = probe->GetSectorSize();
        const int64_t size = 10 * s + 123;
        const std::string data = RandomBytes(static_cast<size_t>(size), 7);

        auto file = MakeFile(name, size);
        ASSERT_TRUE(file->OpenWrite());
        // Out of order, in pieces that straddle sectors.
        const int64_t chunk = s / 2 + 3;
        for (int64_t offset = (size - 1) / chunk * chunk; offset >= 0; offset -= chunk) {
            const auto n = static_cast<int32_t>(std::min(chunk, size - offset));
            ASSERT_TRUE(file->Write(data.data() + offset, offset, n, false)) << offset;
        }
        file->Close();
        EXPECT_EQ(ReadAll(file->GetPath()), data);

        ASSERT_TRUE(file->OpenRead());
        struct Range {
            int64_t offset;
            int32_t length;
            size_t misalign;
        } ranges[] = {
            {100, 200, 0},                                          // one sector
            {s, static_cast<int32_t>(2 * s), 0},                    // whole sectors
            {s - 10, static_cast<int32_t>(3 * s + 20), 0},          // head, middle, tail
            {7, static_cast<int32_t>(5 * s), 1},                    // unaligned memory
            {size - 150, 150, 0},                                   // short last sector
            {9 * s + 1, static_cast<int32_t>(size - 9 * s - 1), 3}  // ends at the file's end
        };
        for (const Range& r : ranges) {
            std::unique_ptr<char[]> buffer(new char[static_cast<size_t>(r.length) + 8]);
            char* out = buffer.get() + r.misalign;
            ASSERT_TRUE(file->Read(out, r.offset, r.length)) << r.offset << "+" << r.length;
            EXPECT_EQ(std::string(out, static_cast<size_t>(r.length)),
                      data.substr(static_cast<size_t>(r.offset), static_cast<size_t>(r.length)));
        }
        EXPECT_EQ(file->GetErrorCode(), StorageFault::kNone);
    }
}

// Writes that share a sector (piece and file boundaries fall anywhere) keep
// each other's bytes whatever their order, through a cut, a close with a
// change made behind the file's back, a later whole-sector write, and beside
// another file written at the same offsets; with direct I/O and through the
// page cache, from unaligned memory and from memory whose middle is aligned.
TEST_F(DiskFileTest, WritesSharingASectorKeepEachOthersBytes) {
    enum Kind { Write, Cut, ChangedWhileClosed, Scatter };
    struct Step {
        Kind kind;
        int file;       // 0 or 1
        double offset;  // in sectors
        double length;  // in sectors
        bool alignedMiddle;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"in order",
         {{Write, 0, 0, 0.6, false}, {Write, 0, 0.6, 0.7, false}, {Write, 0, 1.3, 2.1, false}}},
        {"reverse order",
         {{Write, 0, 1.3, 2.1, false}, {Write, 0, 0.6, 0.7, false}, {Write, 0, 0, 0.6, false}}},
        {"aligned middles",
         {{Write, 0, 2.5, 3.2, true}, {Write, 0, 0.3, 2.2, true}, {Write, 0, 5.7, 1.1, true}}},
        {"cut between",
         {{Write, 0, 0, 1.5, false}, {Cut, 0, 0.25, 0, false}, {Write, 0, 1.5, 0.3, false}}},
        {"changed while closed",
         {{Write, 0, 0, 0.5, false},
          {ChangedWhileClosed, 0, 0.1, 0.3, false},
          {Write, 0, 0.5, 0.4, false}}},
        {"whole sector between",
         {{Write, 0, 0, 0.1, false}, {Write, 0, 0, 1, true}, {Write, 0, 0.1, 0.1, false}}},
        {"whole sector between, unaligned",
         {{Write, 0, 1, 0.1, false}, {Write, 0, 0.5, 2, false}, {Write, 0, 1.2, 0.1, false}}},
        // Another file's many short writes come between two halves of a sector.
        {"crowded out",
         {{Write, 0, 2, 0.5, false}, {Scatter, 1, 0, 0, false}, {Write, 0, 2.5, 0.4, false}}},
        {"two files",
         {{Write, 0, 0, 0.6, false},
          {Write, 1, 0, 0.6, false},
          {Write, 1, 0.6, 0.6, false},
          {Write, 0, 0.6, 0.6, false}}},
    };
    for (const char* mode : {"direct", "page cache"}) {
        m_settings.Set(Setting::EnableSystemCache, std::string(mode) == "page cache");
        uint32_t seed = 100;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(mode) + ", " + c.name);
            auto probe = MakeFile("probe", 1);
            ASSERT_TRUE(probe->QuerySectorSize());
            const int64_t s = probe->GetSectorSize();
            const int64_t size = 48 * s + 77;
            std::unique_ptr<CDiskFile> files[2];
            std::string expected[2];
            for (int f = 0; f < 2; ++f) {
                files[f] = MakeFile(std::string(c.name) + mode + std::to_string(f), size);
                ASSERT_TRUE(files[f]->OpenWrite());
                expected[f].assign(static_cast<size_t>(size), '\0');
            }
            for (const Step& step : c.steps) {
                CDiskFile& file = *files[step.file];
                std::string& model = expected[step.file];
                const auto offset = static_cast<int64_t>(step.offset * static_cast<double>(s));
                const auto length = static_cast<int64_t>(step.length * static_cast<double>(s));
                if (step.kind == Cut) {
                    ASSERT_TRUE(file.SetLength(offset));
                    std::fill(model.begin() + offset, model.end(), '\0');
                    continue;
                }
                if (step.kind == Scatter) {
                    // The first half of each of 40 sectors.
                    for (int64_t k = 0; k < 40; ++k) {
                        const std::string data = RandomBytes(static_cast<size_t>(s / 2), ++seed);
                        ASSERT_TRUE(
                            file.Write(data.data(), k * s, static_cast<int32_t>(s / 2), false));
                        model.replace(static_cast<size_t>(k * s), data.size(), data);
                    }
                    continue;
                }
                const std::string data = RandomBytes(static_cast<size_t>(length), ++seed);
                if (step.kind == ChangedWhileClosed) {
                    file.Close();
                    const int fd = ::open(file.GetCurrentPath().c_str(), O_WRONLY);
                    ASSERT_GE(fd, 0);
                    ASSERT_EQ(::pwrite(fd, data.data(), data.size(), offset),
                              static_cast<ssize_t>(data.size()));
                    ::close(fd);
                    ASSERT_TRUE(file.OpenWrite());
                } else {
                    // The source placed so that the sectors' middle is page
                    // aligned in memory, or one byte off.
                    const int64_t head = (s - offset % s) % s;
                    std::vector<char> buffer(static_cast<size_t>(length + 3 * 4096));
                    char* base = buffer.data();
                    base += (4096 - reinterpret_cast<uintptr_t>(base) % 4096) % 4096;
                    char* source = base + 4096 - head + (step.alignedMiddle ? 0 : 1);
                    std::memcpy(source, data.data(), data.size());
                    ASSERT_TRUE(file.Write(source, offset, static_cast<int32_t>(length), false));
                }
                model.replace(static_cast<size_t>(offset), data.size(), data);
            }
            for (int f = 0; f < 2; ++f) {
                files[f]->Close();
                const std::string onDisk = ReadAll(files[f]->GetCurrentPath());
                EXPECT_EQ(onDisk, expected[f].substr(0, onDisk.size())) << "file " << f;
                EXPECT_EQ(files[f]->GetErrorCode(), StorageFault::kNone);
            }
        }
    }
}

// The sector size is the volume's: a file moved to another folder asks again.
TEST_F(DiskFileTest, SectorSizeFollowsTheFolder) {
    const std::string other = m_dir / "other";
    storagetest::CTmpfsMount mount(other, "1m");
    if (!mount.IsMounted()) GTEST_SKIP() << "cannot mount a tmpfs: " << mount.GetError();
    const int32_t here = ::GetSectorSize(m_dir.Path());
    const int32_t there = ::GetSectorSize(other);
    if (here == there) GTEST_SKIP() << "both volumes have sectors of " << here << " bytes";
    auto file = MakeFile("moving.bin", 5000);
    ASSERT_TRUE(file->OpenWrite());
    EXPECT_EQ(file->GetSectorSize(), here);
    file->Close();
    file->SetFolder(other);
    ASSERT_TRUE(file->OpenWrite());
    EXPECT_EQ(file->GetSectorSize(), there);
    const std::string data = RandomBytes(5000, 9);
    ASSERT_TRUE(file->Write(data.data() + 1, 1, 4999, true));
    file->Close();
    EXPECT_EQ(ReadAll(file->GetPath()).substr(1), data.substr(1));
}

TEST_F(DiskFileTest, ReadsOutsideTheDataFailWithTheRightError) {
    auto file = MakeFile("a.bin", 100000);
    ASSERT_TRUE(file->OpenWrite());
    const std::string data = RandomBytes(5000, 1);
    ASSERT_TRUE(file->Write(data.data(), 0, 5000, false));
    char buffer[6000];
    EXPECT_TRUE(file->Read(buffer, 0, 0));
    // Beyond the written part: false, nothing recorded.
    EXPECT_FALSE(file->Read(buffer, 4000, 2000));
    EXPECT_EQ(file->GetErrorCode(), StorageFault::kNone);
    // The file cut short behind our back: the read says so.
    ASSERT_EQ(::truncate(file->GetCurrentPath().c_str(), 1000), 0);
    EXPECT_FALSE(file->Read(buffer, 0, 3000));
    EXPECT_EQ(file->GetErrorCode(), StorageFault::kGeneric);
    EXPECT_EQ(file->GetErrorText(), "Attempt to read beyond file length");
    // A skipped file neither reads nor writes, and records nothing.
    file->Close();
    EXPECT_EQ(file->GetErrorCode(), StorageFault::kNone);
    file->SetPriority(CDiskFile::kPrioritySkip);
    ASSERT_TRUE(file->OpenWrite());
    EXPECT_FALSE(file->Write(data.data(), 0, 10, false));
    EXPECT_FALSE(file->Read(buffer, 0, 10));
    EXPECT_EQ(file->GetErrorCode(), StorageFault::kNone);
}

TEST_F(DiskFileTest, EmptyFileIsMadeWithoutSuffixOrHandle) {
    auto file = MakeFile("empty.txt", 0);
    file->ReconcileUnfinishedName();
    EXPECT_FALSE(file->HasUnfinishedSuffix());
    EXPECT_EQ(file->GetProgress(), 0);
    ASSERT_TRUE(file->OpenWrite());
    EXPECT_FALSE(file->IsOpen());
    EXPECT_EQ(SizeOnDisk(file->GetPath()), 0);
    EXPECT_EQ(file->GetProgress(), 1000);
}

// Not filled ahead: closed, a file keeps only the sectors written, unless
// files are allocated ahead, which keeps (and reserves) the full length.
TEST_F(DiskFileTest, CloseCutsBackToTheWrittenPartUnlessAllocated) {
    const std::string data = RandomBytes(3000, 2);
    for (bool allocate : {false, true}) {
        SCOPED_TRACE(allocate ? "allocated" : "sparse");
        m_settings.Set(Setting::AllocateBeforeDownload, allocate);
        auto file = MakeFile(allocate ? "alloc.bin" : "sparse.bin", 100000);
        ASSERT_TRUE(file->OpenWrite());
        ASSERT_TRUE(file->Write(data.data(), 0, 3000, false));
        file->Close();
        const int64_t expected = allocate ? 100000 : file->RoundUpToSector(3000);
        EXPECT_EQ(SizeOnDisk(file->GetPath()), expected);
        if (allocate) {
            struct stat st;
            ASSERT_EQ(::stat(file->GetPath().c_str(), &st), 0);
            EXPECT_GE(st.st_blocks * 512, 100000);  // reserved, not a hole
        }
        EXPECT_EQ(ReadAll(file->GetPath()).substr(0, 3000), data);
    }
}

TEST_F(DiskFileTest, FinishCutsACompleteFileToItsSizeAndDropsTheSuffix) {
    for (bool allocate : {false, true}) {
        SCOPED_TRACE(allocate ? "allocated" : "sparse");
        m_settings.Set(Setting::AllocateBeforeDownload, allocate);
        const std::string name = allocate ? "alloc.bin" : "sparse.bin";
        auto file = MakeFile(name, 1000);
        file->ReconcileUnfinishedName();
        ASSERT_TRUE(file->HasUnfinishedSuffix());
        ASSERT_TRUE(file->OpenWrite());
        const std::string data = RandomBytes(1000, 3);
        ASSERT_TRUE(file->Write(data.data(), 0, 1000, false));
        // Longer, as a file written by an earlier run may be.
        ASSERT_TRUE(file->SetLength(file->RoundUpToSector(1000)));
        EXPECT_TRUE(file->Finish());  // not complete yet: nothing happens
        EXPECT_TRUE(Exists(file->GetUnfinishedPath()));
        file->SetDoneBytes(1000);
        ASSERT_TRUE(file->Finish());
        EXPECT_FALSE(file->HasUnfinishedSuffix());
        EXPECT_FALSE(Exists(file->GetUnfinishedPath()));
        EXPECT_EQ(ReadAll(file->GetPath()), data);
        EXPECT_TRUE(file->IsOpen());  // reopened, for reading
        file->Close();
        EXPECT_EQ(SizeOnDisk(file->GetPath()), 1000);
        EXPECT_EQ(file->GetProgress(), 1000);
    }
}

// A cut to a length inside a block makes the file system read that block
// from the device and start a transaction of its own, once per file of a
// torrent when it is finished. The last sector of a file that ends inside
// one therefore goes through the page cache: with direct writes on either
// side of it, read back and compared, the file never grows past its size,
// and finishing it cuts nothing.
TEST_F(DiskFileTest, AFileEndingInsideASectorNeverGrowsPastItsSizeAndIsFinishedWithoutACut) {
    auto probe = MakeFile("probe.bin", 1);
    ASSERT_TRUE(probe->QuerySectorSize());
    const int64_t s = probe->GetSectorSize();
    struct Case {
        const char* what;
        int64_t size;
        std::vector<std::pair<int64_t, int64_t>> writes;  // offset, length
    };
    const Case cases[] = {
        {"the tail alone, then the rest", 3 * s + 100, {{3 * s + 40, 60}, {0, 3 * s + 40}}},
        {"one write of it all", 3 * s + 100, {{0, 3 * s + 100}}},
        {"straddling the last sector", 3 * s + 100, {{2 * s + 7, s + 93}, {0, 2 * s + 7}}},
        {"a file inside one sector", 300, {{100, 200}, {0, 100}}},
        {"a file of whole sectors", 4 * s, {{s + 5, 3 * s - 5}, {0, s + 5}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string data = RandomBytes(static_cast<size_t>(c.size), 11);
        auto file = MakeFile(std::string(c.what) + ".bin", c.size);
        file->SetUnfinishedSuffix(true);
        ASSERT_TRUE(file->OpenWrite());
        for (const auto& [offset, length] : c.writes) {
            ASSERT_TRUE(
                file->Write(data.data() + offset, offset, static_cast<int32_t>(length), true));
            EXPECT_EQ(file->GetLength(), c.size) << "after " << offset << "+" << length;
        }
        std::string back(static_cast<size_t>(c.size), '\0');
        ASSERT_TRUE(file->Read(back.data(), 0, static_cast<int32_t>(c.size)));
        EXPECT_EQ(back, data);
        file->SetDoneBytes(c.size);
        g_lengthChanges = 0;
        platform::SetFileFaultHookForTest(CountLengthChanges);
        ASSERT_TRUE(file->Finish());
        platform::SetFileFaultHookForTest(nullptr);
        EXPECT_EQ(g_lengthChanges, 0);
        EXPECT_FALSE(file->HasUnfinishedSuffix());
        EXPECT_EQ(ReadAll(file->GetPath()), data);
        EXPECT_EQ(file->GetErrorCode(), StorageFault::kNone);
    }
}

TEST_F(DiskFileTest, FinishNeverReplacesAFileOfTheSameName) {
    auto file = MakeFile("clash.bin", 1000);
    file->SetUnfinishedSuffix(true);
    ASSERT_TRUE(file->OpenWrite());
    const std::string data = RandomBytes(1000, 4);
    ASSERT_TRUE(file->Write(data.data(), 0, 1000, false));
    ASSERT_TRUE(WriteStringToFile(file->GetPath(), "somebody else's"));
    file->Close();
    file->SetDoneBytes(1000);
    file->Finish();
    EXPECT_TRUE(file->HasUnfinishedSuffix());
    EXPECT_EQ(file->GetErrorText().rfind("Rename failed:", 0), 0u) << file->GetErrorText();
    EXPECT_EQ(file->GetErrorCode(), StorageFault::kAccessDenied);
    EXPECT_EQ(file->GetFault(0).operation, FileOperation::kRename);
    EXPECT_EQ(ReadAll(file->GetPath()), "somebody else's");
    EXPECT_EQ(ReadAll(file->GetUnfinishedPath()), data);
}

TEST_F(DiskFileTest, ReconcilesNamesOnDiskWithTheSuffixSetting) {
    enum Content { Absent, Empty, Data };
    struct Case {
        bool suffixSetting;
        Content plain;
        Content unfinished;
        bool suffixAfter;
        Content plainAfter;
        Content unfinishedAfter;
    } cases[] = {
        {true, Absent, Absent, true, Absent, Absent},
        {true, Absent, Data, true, Absent, Data},
        {true, Empty, Absent, true, Absent, Absent},  // made again under the unfinished name
        {true, Data, Empty, false, Data, Absent},
        {true, Data, Data, false, Data, Data},       // both kept; the plain one is used
        {false, Absent, Data, false, Data, Absent},  // moved to the plain name
        {false, Empty, Data, false, Data, Absent},
        {false, Data, Empty, false, Data, Absent},
        {false, Absent, Empty, false, Absent, Absent},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n);
        m_settings.Set(Setting::UnfinishedAddExtension, c.suffixSetting);
        auto file = MakeFile("f" + std::to_string(n++), 100);
        auto make = [](const std::string& path, Content content) {
            if (content != Absent) WriteStringToFile(path, content == Data ? "data" : "");
        };
        auto content = [](const std::string& path) {
            if (!Exists(path)) return Absent;
            return SizeOnDisk(path) == 0 ? Empty : Data;
        };
        make(file->GetPath(), c.plain);
        make(file->GetUnfinishedPath(), c.unfinished);
        EXPECT_TRUE(file->ReconcileUnfinishedName());
        EXPECT_EQ(file->HasUnfinishedSuffix(), c.suffixAfter);
        EXPECT_EQ(content(file->GetPath()), c.plainAfter);
        EXPECT_EQ(content(file->GetUnfinishedPath()), c.unfinishedAfter);
    }
}

TEST_F(DiskFileTest, VerifiedWriteRewritesThreeTimesThenFails) {
    auto file = MakeFile("verify.bin", 50000);
    ASSERT_TRUE(file->OpenWrite());
    const std::string data = RandomBytes(20000, 5);
    EXPECT_TRUE(file->Write(data.data(), 100, 20000, true));
    // A disk that silently drops writes never reads back equal.
    g_writes = 0;
    platform::SetFileFaultHookForTest(CountAndLoseWrites);
    const std::string other = RandomBytes(20000, 6);
    EXPECT_FALSE(file->Write(other.data(), 100, 20000, true));
    const int perWrite = g_writes / 4;
    EXPECT_GT(perWrite, 0);
    EXPECT_EQ(g_writes, 4 * perWrite);  // one write and three rewrites
    EXPECT_EQ(file->GetErrorCode(), StorageFault::kNone);
    // The setting asks for the same.
    g_writes = 0;
    m_settings.Set(Setting::DiskWriteVerify, true);
    EXPECT_FALSE(file->Write(other.data(), 100, 20000, false));
    EXPECT_EQ(g_writes, 4 * perWrite);
}

TEST_F(DiskFileTest, AReadBackLeavesTheFileToTheNextWrite) {
    auto file = MakeFile("beside.bin", 1 << 20);
    ASSERT_TRUE(file->OpenWrite());
    const std::string first = RandomBytes(65536, 11);
    const std::string second = RandomBytes(65536, 12);
    g_readHeld = g_readLetGo = g_holdRanOut = false;
    platform::SetFileFaultHookForTest(HoldReadAtStart);
    bool firstWritten = false;
    // Each with an arena of its own, as the disk-write threads are.
    std::thread verifying([&] {
        UseOwnIoBufferPool();
        firstWritten = file->Write(first.data(), 0, 65536, true);
    });
    {
        std::unique_lock<std::mutex> lock(g_holdLock);
        ASSERT_TRUE(testsupport::Awaited(
            g_holdChanged.wait_for(lock, std::chrono::milliseconds(kHoldGuardMs),
                                   [] { return g_readHeld; }),
            kHoldGuardMs));
    }
    // The first write's read-back is under way: the next write of the file
    // does not wait for it (with the file's lock held through the read-back
    // it would wait until the hold's hang guard ran out).
    const bool secondWritten = file->Write(second.data(), 131072, 65536, false);
    {
        std::lock_guard<std::mutex> lock(g_holdLock);
        g_readLetGo = true;
        g_holdChanged.notify_all();
    }
    verifying.join();
    EXPECT_FALSE(g_holdRanOut) << "the second write waited for the first one's read-back";
    EXPECT_TRUE(secondWritten);
    EXPECT_TRUE(firstWritten);
    platform::SetFileFaultHookForTest(nullptr);
    std::string back(65536, '\0');
    ASSERT_TRUE(file->Read(back.data(), 0, 65536));
    EXPECT_EQ(back, first);
    ASSERT_TRUE(file->Read(back.data(), 131072, 65536));
    EXPECT_EQ(back, second);
}

TEST_F(DiskFileTest, WriteErrorsCloseTheFileAndKeepTheirCause) {
    struct Case {
        int error;
        StorageFault code;
    } cases[] = {{ENOSPC, StorageFault::kDiskFull},
                 {EDQUOT, StorageFault::kDiskFull},
                 {EIO, StorageFault::kHardIo}};
    const std::string data = RandomBytes(40000, 8);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        auto file = MakeFile("fail.bin", 100000);
        ASSERT_TRUE(file->OpenWrite());
        ASSERT_TRUE(file->Write(data.data(), 0, 16384, false));
        g_faultErrno = c.error;
        platform::SetFileFaultHookForTest(FailWrites);
        EXPECT_FALSE(file->Write(data.data() + 16384, 16384, 16384, false));
        platform::SetFileFaultHookForTest(nullptr);
        EXPECT_FALSE(file->IsOpen());
        EXPECT_EQ(file->GetErrorCode(), c.code);
        EXPECT_EQ(file->GetFault(0).operation, FileOperation::kWrite);
        EXPECT_NE(file->GetErrorText().find(file->GetCurrentPath()), std::string::npos);
        // What reached the disk before is still there.
        ASSERT_TRUE(file->OpenRead());
        char buffer[16384];
        ASSERT_TRUE(file->Read(buffer, 0, 16384));
        EXPECT_EQ(std::string(buffer, 16384), data.substr(0, 16384));
        char beyond[16];
        EXPECT_FALSE(file->Read(beyond, 16384, 16));  // never written
        file->Close();
    }
}

// A real failure keeps, beside its code, the operation that met it: the
// store names both, with the file, when it shows the fault.
TEST_F(DiskFileTest, AFailureKeepsTheOperationThatMetIt) {
    const std::string data = RandomBytes(16384, 9);
    struct Case {
        const char* name;
        // Leaves the file so that `fail` fails; false when it could not.
        std::function<bool(CDiskFile&)> prepare;
        std::function<bool(CDiskFile&)> fail;
        StorageFault code;
        FileOperation operation;
    } cases[] = {
        {"a folder in the file's place",
         [](CDiskFile& f) { return ::mkdir(f.GetCurrentPath().c_str(), 0755) == 0; },
         [](CDiskFile& f) { return f.OpenWrite(); }, StorageFault::kAccessDenied,
         FileOperation::kOpen},
        {"removed while its handle was given back",
         [&](CDiskFile& f) {
             if (!f.OpenWrite() || !f.Write(data.data(), 0, 16384, false)) return false;
             f.ReleaseHandle();
             return ::unlink(f.GetCurrentPath().c_str()) == 0;
         },
         [&](CDiskFile& f) {
             char buffer[512];
             return f.Read(buffer, 0, sizeof buffer);
         },
         StorageFault::kFileNotFound, FileOperation::kOpen},
        {"cut short behind its back",
         [&](CDiskFile& f) {
             if (!f.OpenWrite() || !f.Write(data.data(), 0, 16384, false)) return false;
             f.Close();
             return f.OpenRead() && ::truncate(f.GetCurrentPath().c_str(), 100) == 0;
         },
         [&](CDiskFile& f) {
             std::string buffer(16384, '\0');
             return f.Read(buffer.data(), 0, 16384);
         },
         StorageFault::kGeneric, FileOperation::kRead},
    };
    int made = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto file = MakeFile("op" + std::to_string(made++) + ".bin", 100000);
        ASSERT_TRUE(c.prepare(*file));
        EXPECT_FALSE(c.fail(*file));
        EXPECT_EQ(file->GetFault(3), (FileFault{c.code, c.operation, 3})) << file->GetErrorText();
        file->Close();
    }
}

TEST_F(DiskFileTest, LinkInPlaceOfTheFileIsNeverFollowed) {
    testsupport::CTempDir outside;
    const std::string target = outside / "victim";
    ASSERT_TRUE(WriteStringToFile(target, "precious"));
    auto file = MakeFile("link.bin", 1000);
    file->SetUnfinishedSuffix(true);
    ASSERT_EQ(::symlink(target.c_str(), file->GetCurrentPath().c_str()), 0);
    EXPECT_FALSE(file->OpenWrite());
    EXPECT_EQ(file->GetErrorCode(), StorageFault::kBadPath);
    EXPECT_FALSE(file->OpenRead());
    EXPECT_EQ(ReadAll(target), "precious");
}

// A file read directly still takes what the page cache holds from there
// (a file just made or written); a range it does not hold is left to the
// direct read, with nothing recorded.
TEST_F(DiskFileTest, ReadIfCachedTakesOnlyWhatThePageCacheHolds) {
    m_settings.Set(Setting::EnableSystemCache, 0);
    const int32_t size = 1048576;
    const std::string data = RandomBytes(size, 31);
    auto file = MakeFile("cached.bin", size);
    ASSERT_TRUE(WriteStringToFile(file->GetPath(), data));  // buffered: in the page cache
    ASSERT_TRUE(file->OpenRead());
    std::string out(65536, '\0');
    ASSERT_TRUE(file->ReadIfCached(out.data(), 4096, 65536));
    EXPECT_EQ(out, data.substr(4096, 65536));
    EXPECT_TRUE(file->ReadIfCached(out.data(), 1, 4095));  // unaligned: the cache does not mind
    EXPECT_EQ(out.substr(0, 4095), data.substr(1, 4095));
    EXPECT_FALSE(file->ReadIfCached(out.data(), size - 100, 200));  // beyond the file

    // Out of the page cache (written back, then dropped).
    {
        const int fd = ::open(file->GetPath().c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        // The system call itself: test.sh preloads eatmydata, whose
        // fdatasync does nothing, and dirty pages are not dropped.
        ASSERT_EQ(::syscall(SYS_fdatasync, fd), 0);
        ASSERT_EQ(::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED), 0);
        ::close(fd);
    }
    if (file->ReadIfCached(out.data(), 0, 65536)) {
        GTEST_SKIP() << "this file system keeps its pages in memory";
    }
    EXPECT_EQ(file->GetErrorCode(), StorageFault::kNone);
    ASSERT_TRUE(file->Read(out.data(), 0, 65536));
    EXPECT_EQ(out, data.substr(0, 65536));
}

// The growth target keeps new pieces near the end of the written part, with
// a step that depends on how fast files grow; the step is 64-bit for large
// pieces.
TEST_F(DiskFileTest, GrowthTargetStepsByTheGrowthRate) {
    platform::CFakeClock clock;
    platform::SetClock(&clock);
    clock.Advance(60000);  // whatever earlier growth there was is forgotten
    const int64_t mib = 1048576;
    auto file = MakeFile("grow.bin", 8000 * mib);
    ASSERT_TRUE(file->OpenWrite());
    EXPECT_EQ(file->GetGrowthTarget(16384, 0), 0);
    EXPECT_EQ(file->GetGrowthTarget(16384, 5 * mib), 5 * mib);
    EXPECT_EQ(file->GetGrowthTarget(16384, 100 * mib), 10 * mib);
    EXPECT_EQ(file->GetGrowthTarget(2 * static_cast<int32_t>(mib), 100 * mib), 16 * mib);
    EXPECT_EQ(file->GetGrowthTarget(512 * static_cast<int32_t>(mib), 5000 * mib), 4096 * mib);
    // One write far beyond the end: the files grow fast now.
    ASSERT_TRUE(file->Write("x", 600 * mib, 1, false));
    EXPECT_GT(CDiskFile::GetFileGrowthRate(), 2097152);
    auto other = MakeFile("other.bin", 8000 * mib);
    ASSERT_TRUE(other->OpenWrite());
    EXPECT_EQ(other->GetGrowthTarget(16384, 5 * mib), mib);
    EXPECT_EQ(other->GetGrowthTarget(2 * static_cast<int32_t>(mib), 100 * mib), 8 * mib);
    clock.Advance(60000);
    EXPECT_EQ(other->GetGrowthTarget(16384, 100 * mib), 10 * mib);
    file->Close();
    other->Close();
    platform::SetClock(nullptr);
}

// The disk-write worker writes while the engine thread reads the same file
// and asks about its written part, errors and growth.
TEST_F(DiskFileTest, WorkerWritesWhileTheEngineReads) {
    const int32_t blocks = 64;
    auto file = MakeFile("shared.bin", blocks * 16384);
    ASSERT_TRUE(file->OpenWrite());
    const std::string data = RandomBytes(blocks * 16384, 10);
    ASSERT_TRUE(file->Write(data.data(), 0, 16384, false));
    std::thread worker([&] {
        for (int32_t b = 1; b < blocks; ++b) {
            EXPECT_TRUE(file->Write(data.data() + b * 16384, b * 16384, 16384, false));
        }
    });
    char buffer[16384];
    for (int i = 0; i < 200; ++i) {
        EXPECT_TRUE(file->Read(buffer, 0, 16384));
        file->GetGrowthTarget(16384, file->GetWrittenExtent() + 16384);
        file->GetErrorText();
        EXPECT_EQ(file->GetErrorCode(), StorageFault::kNone);
    }
    worker.join();
    for (int32_t b = 0; b < blocks; ++b) {
        ASSERT_TRUE(file->Read(buffer, b * 16384, 16384));
        EXPECT_EQ(std::string(buffer, 16384), data.substr(b * 16384, 16384)) << b;
    }
}
