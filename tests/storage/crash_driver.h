#pragma once
// Kills a downloading child process at random moments and checks, after
// each restart, that the status file never claims a piece whose data on disk
// is wrong, and that what a completed save claimed is still had (apart from
// pieces a move had in flight, which the journal names).
//
// The child (a fork of the test, which has no other threads) feeds blocks
// from the test's data in random order through the real storage, with a
// small disk cache so that evictions, direct writes and piece moves happen,
// and saves its status file every few pieces; after each save it tells the
// parent through a pipe what that file claims.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "core/bencode_map.h"
#include "core/crypto_helpers.h"
#include "core/encoding.h"
#include "core/paths.h"
#include "platform/atomic_file.h"
#include "storage/storage_workers.h"
#include "storage/torrent_storage.h"
#include "tests/storage/fake_storage_owner.h"
#include "tests/storage/test_data.h"
#include "tests/storage/test_settings.h"
#include "tests/storage/torrent_builder.h"
#include "tests/support/temp_dir.h"

namespace storagetest {

class CCrashDriver {
public:
    static constexpr int32_t kPieceLength = 262144;

    CCrashDriver() {
        m_data = RandomBytes(24 * 1048576, 77);
        CTorrentBuilder builder;
        builder.Name("crash").PieceLength(kPieceLength);
        std::string hashes;
        for (size_t at = 0; at < m_data.size(); at += kPieceLength) {
            hashes += Sha1Digest(m_data.substr(at, kPieceLength));
        }
        builder.Pieces(hashes);
        builder.AddFile({"a"}, 5 * 1048576);
        builder.AddFile({"b"}, 7 * 1048576 + 123);
        builder.AddFile({"c"}, 12 * 1048576 - 123);
        m_metainfoText = builder.Encode();
        EXPECT_TRUE(m_metainfo.Parse(m_metainfoText, BencodeMode::kStrict));
        m_pieceCount = static_cast<int32_t>(hashes.size() / 20);
    }

    // `kills` runs, each killed after a random time (a run that finishes
    // first is checked too, and the next one starts from nothing).
    void Run(int kills, uint32_t seed) {
        std::mt19937 random(seed);
        int killed = 0;
        int completed = 0;
        for (int run = 0; killed < kills && run < kills * 4; ++run) {
            int fds[2];
            ASSERT_EQ(::pipe(fds), 0);
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                ::close(fds[0]);
                ::_exit(ChildMain(fds[1], random()));
            }
            ::close(fds[1]);
            const auto delay = std::chrono::milliseconds(30 + random() % 400);
            std::this_thread::sleep_for(delay);
            const bool wasKilled = ::kill(child, SIGKILL) == 0;
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            const std::string lastSaved = LastSavedClaim(fds[0]);
            ::close(fds[0]);
            const bool finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
            ASSERT_TRUE(finished || (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL))
                << "child ended with status " << status;
            killed += wasKilled && !finished;
            const bool complete = CheckRestart(lastSaved);
            if (HasFatalFailure() || HasFailure()) return;
            if (complete) {
                // Start over from nothing.
                ++completed;
                std::filesystem::remove_all(m_dir.Path() + "/crash");
                DeleteFileSafe(StatusPath());
                DeleteFileSafe(StatusPath() + ".journal");
            }
        }
        EXPECT_EQ(killed, kills);
        ::testing::Test::RecordProperty("completed", completed);
    }

private:
    static bool HasFailure() { return ::testing::Test::HasFailure(); }
    static bool HasFatalFailure() { return ::testing::Test::HasFatalFailure(); }

    std::string StatusPath() const { return m_dir / "status.xml"; }
    std::string SaveLocation() const { return m_dir / "crash"; }

    // The have bit field of the last status file the child finished.
    static std::string LastSavedClaim(int fd) {
        std::string all;
        char buffer[4096];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof(buffer))) > 0;) all.append(buffer, n);
        std::string last;
        size_t at = 0;
        for (size_t end; (end = all.find('\n', at)) != std::string::npos; at = end + 1) {
            last = all.substr(at, end - at);
        }
        return last;
    }

    // Loads the status file as a restarted task does. Nothing is announced
    // while the files are opened.
    bool LoadAndOpen(CTorrentStorage& storage) {
        CPieceStore& store = storage.GetStore();
        store.GetPlacement().SetStatusFilePath(StatusPath());
        bool loaded = false;
        if (FileExists(StatusPath())) {
            CXmlDocument doc;
            if (!doc.Load(StatusPath())) return false;
            loaded = storage.LoadResumeData(doc, SaveLocation(), m_metainfo);
            if (!loaded) return false;
        }
        if (!store.InitFromMetainfo(m_metainfo, !loaded)) return false;
        storage.SetSaveLocation(SaveLocation());
        return storage.Open();
    }

    // The parent's restart: every piece claimed had must hold its data;
    // every piece the last finished save claimed must still be had unless
    // the journal named it. True when the torrent is complete.
    bool CheckRestart(const std::string& lastSaved) {
        // Every piece its entry lines name ("piece@slot" or "piece").
        std::set<int32_t> journalled;
        for (const std::string& line : CheckedLines(StatusPath() + ".journal")) {
            if (line.empty() || !std::isdigit(static_cast<unsigned char>(line[0]))) continue;
            for (const std::string_view item : SplitItems(line, ',')) {
                journalled.insert(std::stoi(std::string(item.substr(0, item.find('@')))));
            }
        }
        CFakeStorageOwner owner;
        CTorrentStorage storage(&owner);
        EXPECT_TRUE(LoadAndOpen(storage)) << "the status file could not be used";
        CPieceStore& store = storage.GetStore();
        std::string claimed;
        if (!lastSaved.empty()) {
            EXPECT_TRUE(HexDecode(lastSaved.substr(2), claimed));
        }
        int32_t had = 0;
        for (int32_t p = 0; p < m_pieceCount; ++p) {
            const bool isHad = GetPieceStatus(store.GetPieceState(p)) == piece_state::kHave;
            EXPECT_NE(GetPieceStatus(store.GetPieceState(p)), piece_state::kHaveUnchecked) << p;
            if (isHad) {
                ++had;
                std::string bytes(static_cast<size_t>(store.GetPieceLength(p)), '\0');
                EXPECT_TRUE(store.ReadPieceData(p, reinterpret_cast<uint8_t*>(bytes.data()), 0,
                                                static_cast<int32_t>(bytes.size())));
                EXPECT_EQ(Sha1Digest(bytes), store.GetPieceHashes().GetHash(p))
                    << "piece " << p << " is claimed but its data is wrong";
            }
            const bool wasClaimed = static_cast<size_t>(p / 8) < claimed.size() &&
                                    (static_cast<uint8_t>(claimed[p / 8]) & (0x80u >> (p % 8)));
            if (wasClaimed && !isHad) {
                EXPECT_TRUE(journalled.count(p)) << "piece " << p << " was saved had and is lost";
            }
        }
        storage.Close();
        return had == m_pieceCount;
    }

    int ChildMain(int pipe, uint32_t seed) {
        CTestSettings settings;
        // A small cache: pieces are evicted, written block by block, moved.
        settings.Set(Setting::DiskCacheMinSizeMB, 1);
        settings.Set(Setting::DiskCacheMaxSizeMB, 2);
        if (!StartStorageWorkers()) return 2;
        CFakeStorageOwner owner;
        CTorrentStorage storage(&owner);
        if (!LoadAndOpen(storage)) return 3;
        CPieceStore& store = storage.GetStore();
        std::vector<int32_t> order;
        for (int32_t p = 0; p < m_pieceCount; ++p) {
            if (!IsPieceHad(store.GetPieceState(p))) order.push_back(p);
        }
        std::mt19937 random(seed);
        std::shuffle(order.begin(), order.end(), random);
        auto save = [&] {
            CXmlDocument doc;
            doc.LoadXml("<Varnowen/>");
            storage.SaveResumeData(doc, doc.GetRootElement());
            XmlNode have;
            std::string text;
            doc.SelectSingleNode("//Varnowen[0]/BitFieldStatus[0]/BitField[0]", have);
            XmlGetText(have, text);
            if (storage.WriteStatusFile(doc)) {
                const std::string line = "S " + text + "\n";
                if (::write(pipe, line.data(), line.size()) < 0) return;
            }
        };
        // Several pieces at a time, their blocks interleaved, as from peers.
        constexpr size_t kInFlight = 4;
        for (size_t first = 0; first < order.size(); first += kInFlight) {
            const size_t last = std::min(order.size(), first + kInFlight);
            for (size_t k = first; k < last; ++k) {
                CPieceBlocks* blocks = store.CreateBlockMap(order[k]);
                for (int32_t b = 0; b < blocks->GetBlockCount(); ++b) {
                    if (!CPieceBlocks::HasData(blocks->GetState(b))) {
                        blocks->SetState(b, CPieceBlocks::kRequested);
                    }
                }
                store.SetPieceStatus(order[k], piece_state::kDownloading);
            }
            for (int32_t offset = 0; offset < kPieceLength; offset += kBlockSize) {
                for (size_t k = first; k < last; ++k) {
                    const int32_t piece = order[k];
                    const auto* data = reinterpret_cast<const uint8_t*>(m_data.data()) +
                                       static_cast<size_t>(piece) * kPieceLength + offset;
                    store.WriteBlock(data, piece, offset, kBlockSize,
                                     static_cast<int32_t>(random() % 100000));
                }
            }
            store.SubmitPendingVerifications();
            store.CollectHashResults();
            store.CollectWriteResults();
            save();
        }
        storage.Close();
        save();
        StopStorageWorkers();
        return 0;
    }

    testsupport::CTempDir m_dir{"halvern-crash"};
    std::string m_data;
    std::string m_metainfoText;
    CBencodeMap m_metainfo;
    int32_t m_pieceCount = 0;
};

}  // namespace storagetest
