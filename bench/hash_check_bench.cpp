// Hash-check throughput over a 2 GiB file that lies in the page cache,
// against the raw single-core SHA-1 speed of Crypto++ on the same machine.
// The check runs once through the page cache (EnableSystemCache = 1, so the
// check itself is measured) and once with the default direct I/O; the
// ratios to the raw speed are printed at the end. The last case checks the
// same amount in 2,000 files.
//
//   bench/hash_check_bench [--benchmark_filter=...]
// The file is made under $TMPDIR (or /tmp) and removed afterwards.
#include <benchmark/benchmark.h>
#include <cryptopp/sha.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/bencode_map.h"
#include "core/crypto_helpers.h"
#include "core/password_protector.h"
#include "core/settings.h"
#include "storage/storage_owner.h"
#include "storage/torrent_storage.h"

namespace {

// 2 GiB is exactly 2048 pieces of 1 MiB. BenchFile relies on a whole number of pieces, since it
// writes nothing shorter.
constexpr int64_t kFileSize = 2LL << 30;
constexpr int32_t kPieceLength = 1 << 20;

// Drops the storage's error reports; RunCheck notices a failure by Open's result and by the count
// of missing pieces.
class CQuietOwner : public IStorageOwner {
public:
    void SetTaskError(MetainfoError) override {}
    void ShowStorageMessage(const std::string&) override {}
};

// Writes the data file and hashes the same buffers for the metainfo of a single-file torrent, so
// the two agree piece by piece.
struct BenchFile {
    std::string folder;
    std::string path;
    std::string metainfo;

    BenchFile() {
        const char* tmp = std::getenv("TMPDIR");
        folder = std::string(tmp != nullptr ? tmp : "/tmp") + "/halvern-hash-bench";
        std::filesystem::create_directories(folder);
        path = folder + "/data.bin";
        // Random pieces (no zero shortcut), written once and flushed: the
        // page cache keeps a copy, but a direct read must not have to write
        // the data back first (that would time the disk's writes).
        std::string pieces;
        std::vector<uint8_t> piece(kPieceLength);
        std::mt19937_64 random(1);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        for (int64_t at = 0; at < kFileSize; at += kPieceLength) {
            // Each 64-bit draw fills eight bytes, so the piece length must be a multiple of 8 or
            // the last copy would pass the end.
            for (size_t i = 0; i < piece.size(); i += 8) {
                const uint64_t v = random();
                std::memcpy(&piece[i], &v, 8);
            }
            if (fd >= 0 && ::write(fd, piece.data(), piece.size()) != kPieceLength) break;
            pieces += Sha1Digest(piece.data(), piece.size());
        }
        if (fd >= 0) {
            ::fdatasync(fd);
            ::close(fd);
        }
        // Bencoded by hand, with the keys in sorted order as the format requires. The 8 before
        // data.bin is the name's length and must change with it. 2048 digests of 20 bytes make a
        // pieces string of 40960 bytes.
        metainfo = "d4:infod6:lengthi" + std::to_string(kFileSize) +
                   "e4:name8:data.bin12:piece lengthi" + std::to_string(kPieceLength) +
                   "e6:pieces" + std::to_string(pieces.size()) + ":" + pieces + "ee";
    }
    ~BenchFile() { std::filesystem::remove_all(folder); }
};

// Built on first use, so a filter that leaves out the checks writes no 2 GiB file. The static is
// destroyed after main returns, which is when the folder goes.
BenchFile& File() {
    static BenchFile file;
    return file;
}

// The same 2 GiB cut into 2,000 files of uneven lengths (so file ends fall
// anywhere in a piece), as a multi-file torrent.
struct BenchFiles {
    static constexpr int kCount = 2000;
    std::string folder;
    std::string metainfo;

    BenchFiles() {
        const char* tmp = std::getenv("TMPDIR");
        folder = std::string(tmp != nullptr ? tmp : "/tmp") + "/halvern-hash-bench-files";
        std::filesystem::create_directories(folder + "/many");
        std::mt19937_64 random(3);
        std::vector<int64_t> lengths(kCount);
        int64_t left = kFileSize;
        for (int i = 0; i < kCount; ++i) {
            // Each length but the last lies between about half and one and a half times the mean
            // of what is left. For the first file the mean is 2147483648 / 2000 = 1073741, so it
            // gets 536870 to 1610610 bytes. While two or more files remain, that is less than what
            // is left, so the last file gets a positive rest and the sum is exactly kFileSize.
            const int64_t mean = left / (kCount - i);
            lengths[size_t(i)] =
                i + 1 == kCount ? left : mean / 2 + int64_t(random() % uint64_t(mean));
            left -= lengths[size_t(i)];
        }
        std::string pieces, fileList;
        std::vector<uint8_t> piece(kPieceLength);
        // Carries over from file to file, because pieces run across file ends. With 700000 bytes
        // filled, a file of 500000 first gives 348576 to complete the piece, which is hashed, and
        // its other 151424 start the next one.
        size_t filled = 0;
        for (int i = 0; i < kCount; ++i) {
            const std::string name = "f" + std::to_string(i) + ".bin";
            const int fd =
                ::open((folder + "/many/" + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            for (int64_t at = 0; at < lengths[size_t(i)];) {
                const size_t n =
                    std::min<size_t>(piece.size() - filled, size_t(lengths[size_t(i)] - at));
                for (size_t k = 0; k < n; ++k) piece[filled + k] = uint8_t(random());
                if (fd >= 0 && ::write(fd, piece.data() + filled, n) != ssize_t(n)) break;
                filled += n;
                at += int64_t(n);
                if (filled == piece.size()) {
                    pieces += Sha1Digest(piece.data(), piece.size());
                    filled = 0;
                }
            }
            if (fd >= 0) {
                ::fdatasync(fd);
                ::close(fd);
            }
            // The name's length is computed here, as it runs from 6 for f0.bin to 9 for f1999.bin.
            fileList += "d6:lengthi" + std::to_string(lengths[size_t(i)]) + "e4:pathl" +
                        std::to_string(name.size()) + ":" + name + "ee";
        }
        // A shorter last piece is hashed over its filled bytes only. With 2048 whole pieces,
        // filled is 0 here after complete writes.
        if (filled > 0) pieces += Sha1Digest(piece.data(), filled);
        metainfo = "d4:infod5:filesl" + fileList + "e4:name4:many12:piece lengthi" +
                   std::to_string(kPieceLength) + "e6:pieces" + std::to_string(pieces.size()) +
                   ":" + pieces + "ee";
    }
    ~BenchFiles() { std::filesystem::remove_all(folder); }
};

BenchFiles& Files() {
    static BenchFiles files;
    return files;
}

// Bytes per second, handed from the cases to the summary in main. 0 means no usable result, and
// main leaves that line out.
double g_rawRate = 0;
double g_cachedRate = 0;
double g_directRate = 0;
double g_manyFilesRate = 0;

// Hashes one 1 MiB buffer 256 times per iteration and keeps its own time, since main needs the
// rate after the run. The library may call this several times while it looks for an iteration
// count; the last call's rate stays.
void BM_RawSha1(benchmark::State& state) {
    std::vector<uint8_t> data(kPieceLength);
    std::mt19937 random(2);
    for (auto& b : data) b = static_cast<uint8_t>(random());
    CryptoPP::SHA1 sha;
    uint8_t digest[CryptoPP::SHA1::DIGESTSIZE];
    int64_t bytes = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (int i = 0; i < 256; ++i) {
            sha.CalculateDigest(digest, data.data(), data.size());
            benchmark::DoNotOptimize(digest);
        }
        bytes += 256LL * kPieceLength;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    g_rawRate = static_cast<double>(bytes) / seconds;
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_RawSha1)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Times whole hash checks of one torrent, with a fresh storage per iteration, and leaves the bytes
// per second in rate. Opening and closing lie outside the timed part.
void RunCheck(benchmark::State& state, int systemCache, double& rate, bool manyFiles = false) {
    const std::string& torrent = manyFiles ? Files().metainfo : File().metainfo;
    // For the many files this is the torrent's own folder, not its parent: the last part matches
    // the name in the metainfo.
    const std::string location = manyFiles ? Files().folder + "/many" : File().path;
    CSettings settings(std::make_shared<CPasswordProtector>("/nonexistent", false));
    g_settings = &settings;
    settings.SetInt(Setting::EnableSystemCache, systemCache);
    settings.SetInt(Setting::HashThreadLowPriority, 0);
    CBencodeMap metainfo;
    if (!metainfo.Parse(torrent, BencodeMode::kStrict)) {
        state.SkipWithError("metainfo");
        return;
    }
    int64_t bytes = 0;
    double seconds = 0;
    for (auto _ : state) {
        // Declared before the storage that is given its address, so it is destroyed after it.
        CQuietOwner owner;
        CTorrentStorage storage(&owner);
        storage.GetStore().InitFromMetainfo(metainfo, true);
        storage.SetSaveLocation(location);
        if (!storage.Open()) {
            state.SkipWithError("open");
            break;
        }
        // The wait below polls every millisecond, so the time can run over by about that much:
        // around 0.1% for a check of one second.
        const auto start = std::chrono::steady_clock::now();
        storage.StartHashCheck();
        while (storage.IsChecking()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(elapsed);
        seconds += elapsed;
        // A check that rejects pieces has no meaningful speed. When this happens in the first
        // iteration, bytes is still 0, so rate becomes 0.
        if (storage.GetStore().GetWantedMissingCount() != 0) {
            state.SkipWithError("the check missed pieces");
            break;
        }
        storage.Close();
        bytes += kFileSize;
    }
    g_settings = nullptr;
    rate = seconds > 0 ? static_cast<double>(bytes) / seconds : 0;
    state.SetBytesProcessed(bytes);
}

void BM_HashCheckPageCache(benchmark::State& state) {
    RunCheck(state, 1, g_cachedRate);
}
BENCHMARK(BM_HashCheckPageCache)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

void BM_HashCheckDirectIo(benchmark::State& state) {
    RunCheck(state, 0, g_directRate);
}
BENCHMARK(BM_HashCheckDirectIo)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

void BM_HashCheckManyFilesDirectIo(benchmark::State& state) {
    RunCheck(state, 0, g_manyFilesRate, true);
}
BENCHMARK(BM_HashCheckManyFilesDirectIo)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const double mib = 1048576.0;
    // The percentages need the raw rate, so a filter that skips BM_RawSha1 suppresses the whole
    // summary. A check at 1900 MiB/s against a raw 2000 prints as 95.0%.
    if (g_rawRate > 0) {
        std::printf("raw SHA-1 (Crypto++, one core): %.0f MiB/s\n", g_rawRate / mib);
        if (g_cachedRate > 0) {
            std::printf("hash check, page cache:          %.0f MiB/s = %.1f%% of raw\n",
                        g_cachedRate / mib, 100.0 * g_cachedRate / g_rawRate);
        }
        if (g_directRate > 0) {
            std::printf("hash check, direct I/O:          %.0f MiB/s = %.1f%% of raw\n",
                        g_directRate / mib, 100.0 * g_directRate / g_rawRate);
        }
        if (g_manyFilesRate > 0) {
            std::printf("hash check, 2,000 files, direct: %.0f MiB/s = %.1f%% of raw\n",
                        g_manyFilesRate / mib, 100.0 * g_manyFilesRate / g_rawRate);
        }
    }
    return 0;
}
