// A volume that fills up while a torrent is written: the file that fails
// carries the disk-full error, the store shows it and logs it once, never
// counts the task complete and asks peers for nothing more, and every piece
// counted as had is on disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "core/bencode_map.h"
#include "core/crypto_helpers.h"
#include "core/engine_log.h"
#include "platform/file_handle.h"
#include "storage/bit_field.h"
#include "storage/piece_store.h"
#include "tests/storage/fake_storage_owner.h"
#include "tests/storage/test_data.h"
#include "tests/storage/test_settings.h"
#include "tests/storage/tmpfs_mount.h"
#include "tests/storage/torrent_builder.h"
#include "tests/support/required_tool.h"
#include "tests/support/temp_dir.h"

using storagetest::CFakeStorageOwner;
using storagetest::CTorrentBuilder;
using storagetest::RandomBytes;

namespace {

constexpr int64_t kKiB = 1024;
constexpr int64_t kMiB = 1024 * kKiB;
constexpr int32_t kPieceLength = 256 * kKiB;
// Two files of about 3 MiB, with a piece shared between them.
constexpr int64_t kSizeA = 3 * kMiB + 100 * kKiB;
constexpr int64_t kSizeB = 3 * kMiB - 100 * kKiB;

// Writes of b.bin beyond its first MiB find the disk full.
int FillUpAfterOneMiB(platform::FileFaultOp op, const std::string& path, int64_t offset,
                      int64_t length) {
    const bool isB = path.find("/b.bin") != std::string::npos;
    if (op == platform::FileFaultOp::Write && isB && offset + length > kMiB) return ENOSPC;
    return 0;
}

// One torrent written onto a volume.
class CTorrentRun {
public:
    // Loads the torrent, lays its files out below `save` and writes every
    // wanted piece as the block writer would: a piece whose write failed makes
    // the files in error unwanted; a piece that was stored counts as had.
    void Write(const std::string& save) {
        EngineLog().Take();
        m_data = RandomBytes(static_cast<size_t>(kSizeA + kSizeB), 5);
        CBencodeMap map;
        ASSERT_TRUE(CTorrentBuilder()
                        .Name("full")
                        .PieceLength(kPieceLength)
                        .AddFile({"a.bin"}, kSizeA)
                        .AddFile({"b.bin"}, kSizeB)
                        .HashesOf(m_data)
                        .Parse(map));
        ASSERT_TRUE(m_store.InitFromMetainfo(map, true));
        CFileSet& files = m_store.GetFileSet();
        files.SetSaveLocation(save);
        files.PrepareFileNames();
        ASSERT_TRUE(files.PrepareFiles());
        ASSERT_TRUE(m_store.Open());
        for (int32_t piece = 0; piece < m_store.GetPieceCount(); ++piece) {
            if (!IsPieceMissing(m_store.GetPieceState(piece))) continue;
            const int64_t offset = m_store.GetSlotOffset(piece);
            const int32_t length = m_store.GetPieceLength(piece);
            if (files.WriteRange(m_data.data() + offset, offset, length, false)) {
                m_store.SetPieceStatus(piece, piece_state::kHave);
                m_store.OnPieceWritten(piece);
                m_stored.insert(piece);
            } else {
                m_store.SkipFilesWithErrors();
            }
        }
    }

    void ExpectDiskFullShownAndHadPiecesOnDisk() {
        EXPECT_TRUE(m_owner.messages.empty());
        CFileSet& files = m_store.GetFileSet();
        CDiskFile* b = files.GetFile(1);
        EXPECT_EQ(b->GetErrorCode(), StorageFault::kDiskFull);
        EXPECT_FALSE(b->GetErrorText().empty());
        EXPECT_EQ(files.GetFile(0)->GetErrorCode(), StorageFault::kNone);
        EXPECT_EQ(m_store.GetFileFault().code, StorageFault::kDiskFull);
        EXPECT_FALSE(m_store.IsComplete());
        EXPECT_LT(m_stored.size(), static_cast<size_t>(m_store.GetPieceCount()));
        // What could not be stored is still wanted and left to fetch, but no
        // peer is asked for it while the disk is full.
        for (int32_t piece = 0; piece < m_store.GetPieceCount(); ++piece) {
            if (m_stored.count(piece) == 0) {
                EXPECT_TRUE(IsPieceMissing(m_store.GetPieceState(piece))) << piece;
            }
        }
        EXPECT_GT(m_store.GetLeftBytes(), 0);
        CBitField seed(m_store.GetPieceCount());
        for (int32_t piece = 0; piece < seed.GetCount(); ++piece) seed.Set(piece);
        m_store.GetPicker().AddPeerBitField(seed);
        BlockRequest request;
        EXPECT_FALSE(m_store.GetPicker().HasWantedPiece(seed));
        EXPECT_FALSE(m_store.GetPicker().PickRequest(seed, -1, request));
        // Told once, with the cause and the file.
        const auto log = EngineLog().Take();
        EXPECT_EQ(std::count_if(log.begin(), log.end(),
                                [](const std::string& line) {
                                    return line.rfind("Disk Full: b.bin: ", 0) == 0;
                                }),
                  1)
            << ::testing::PrintToString(log);
        // Had exactly the pieces stored, each of them whole on disk.
        files.CloseFiles();
        files.PrepareFiles();
        for (int32_t piece = 0; piece < m_store.GetPieceCount(); ++piece) {
            const bool had = IsPieceHad(m_store.GetPieceState(piece));
            EXPECT_EQ(had, m_stored.count(piece) == 1) << piece;
            if (!had) continue;
            const int64_t offset = m_store.GetSlotOffset(piece);
            const int32_t length = m_store.GetPieceLength(piece);
            std::string back(static_cast<size_t>(length), '\0');
            ASSERT_TRUE(files.ReadRange(back.data(), offset, length)) << piece;
            EXPECT_EQ(Sha1Digest(back),
                      m_store.GetPieceHashes().GetHash(static_cast<size_t>(piece)))
                << piece;
        }
        // A file is finished exactly when all of it was stored.
        for (int32_t i = 0; i < files.GetFileCount(); ++i) {
            const CDiskFile* file = files.GetFile(i);
            EXPECT_EQ(file->HasUnfinishedSuffix(), file->GetDoneBytes() != file->GetSize()) << i;
        }
        EXPECT_GE(files.GetFile(0)->GetDoneBytes(), 3 * kMiB);
        files.CloseFiles();
        m_store.Close();
    }

private:
    CFakeStorageOwner m_owner;
    CPieceStore m_store{&m_owner};
    std::string m_data;
    std::set<int32_t> m_stored;
};

class DiskFullTest : public ::testing::Test {
protected:
    void SetUp() override { EngineLog().Open(); }
    void TearDown() override {
        platform::SetFileFaultHookForTest(nullptr);
        EngineLog().Close();
    }

    storagetest::CTestSettings m_settings;
};

}  // namespace

TEST_F(DiskFullTest, InjectedFullDiskStopsTheFileAndTheTask) {
    testsupport::CTempDir dir;
    CTorrentRun run;
    platform::SetFileFaultHookForTest(FillUpAfterOneMiB);
    run.Write(dir / "save");
    platform::SetFileFaultHookForTest(nullptr);
    run.ExpectDiskFullShownAndHadPiecesOnDisk();
}

TEST_F(DiskFullTest, SmallVolumeFillsUp) {
    for (bool allocate : {false, true}) {
        SCOPED_TRACE(allocate ? "allocated" : "sparse");
        testsupport::CTempDir dir;
        const std::string volume = dir / "volume";
        storagetest::CTmpfsMount mount(volume, "4m");
        if (!mount.IsMounted()) HALVERN_SKIP_OR_FAIL("cannot mount a tmpfs: " << mount.GetError());
        m_settings.Set(Setting::AllocateBeforeDownload, allocate);
        CTorrentRun run;
        run.Write(volume + "/save");
        run.ExpectDiskFullShownAndHadPiecesOnDisk();
    }
}
