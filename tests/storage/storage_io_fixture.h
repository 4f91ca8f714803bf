#pragma once
// A torrent's storage with its files in a temporary folder and the two
// storage workers running: what the block I/O, cache, check and resume tests
// share. Blocks are "requested" here as the picker would, then fed in.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/bencode_map.h"
#include "core/crypto_helpers.h"
#include "storage/disk_cache.h"
#include "storage/storage_workers.h"
#include "storage/torrent_storage.h"
#include "tests/storage/fake_storage_owner.h"
#include "tests/storage/test_data.h"
#include "tests/storage/test_settings.h"
#include "tests/storage/torrent_builder.h"
#include "tests/support/temp_dir.h"

namespace storagetest {

// The storage workers for one test.
class CWorkersScope {
public:
    CWorkersScope() { EXPECT_TRUE(StartStorageWorkers()); }
    ~CWorkersScope() { StopStorageWorkers(); }
    CWorkersScope(const CWorkersScope&) = delete;
    CWorkersScope& operator=(const CWorkersScope&) = delete;
};

// The hashes of the data, piece by piece.
inline std::string PieceHashesOf(const std::string& data, int32_t pieceLength) {
    std::string hashes;
    for (size_t at = 0; at < data.size(); at += static_cast<size_t>(pieceLength)) {
        hashes += Sha1Digest(data.substr(at, static_cast<size_t>(pieceLength)));
    }
    return hashes;
}

class StorageIoTest : public ::testing::Test {
protected:
    ~StorageIoTest() override {
        // The storage goes before the workers it may still wait for.
        m_storage.reset();
    }

    // A torrent over `data`, cut into files of the given sizes (one size: a
    // single-file torrent), loaded and placed in the temporary folder.
    void MakeTorrent(const std::string& data, int32_t pieceLength, std::vector<int64_t> sizes) {
        m_data = data;
        m_pieceLength = pieceLength;
        CTorrentBuilder builder;
        builder.Name("t").PieceLength(pieceLength).Pieces(PieceHashesOf(data, pieceLength));
        if (sizes.size() == 1) {
            builder.SingleFile(sizes[0]);
        } else {
            for (size_t i = 0; i < sizes.size(); ++i) {
                builder.AddFile({"f" + std::to_string(i)}, sizes[i]);
            }
        }
        m_metainfoText = builder.Encode();
        ASSERT_TRUE(m_metainfo.Parse(m_metainfoText, BencodeMode::kStrict));
        NewStorage();
    }

    // A fresh storage object for the same torrent (as after a restart).
    void NewStorage(bool loadMetainfo = true) {
        m_storage.reset();
        m_owner = CFakeStorageOwner();
        m_storage = std::make_unique<CTorrentStorage>(&m_owner);
        if (loadMetainfo) {
            ASSERT_TRUE(Store().InitFromMetainfo(m_metainfo, true));
            m_storage->SetSaveLocation(SaveLocation());
        }
    }

    // The file of a single-file torrent, else the folder of the files.
    std::string SaveLocation() const { return m_dir / "t"; }

    CPieceStore& Store() const { return m_storage->GetStore(); }

    std::string PieceData(int32_t piece) const {
        return m_data.substr(static_cast<size_t>(piece) * static_cast<size_t>(m_pieceLength),
                             static_cast<size_t>(Store().GetPieceLength(piece)));
    }

    // Marks every block of the piece requested, as the picker does.
    void Request(int32_t piece) {
        CPieceBlocks* blocks = Store().CreateBlockMap(piece);
        for (int32_t b = 0; b < blocks->GetBlockCount(); ++b) {
            if (blocks->GetState(b) == CPieceBlocks::kFree) {
                blocks->SetState(b, CPieceBlocks::kRequested);
            }
        }
        Store().SetPieceStatus(piece, piece_state::kDownloading);
    }

    // Requests and stores every block of the piece (with `data` in place of
    // its true bytes when given); the results of the writes.
    std::vector<BlockWriteResult> Feed(int32_t piece, int32_t priority = 100000,
                                       const std::string* data = nullptr) {
        Request(piece);
        const std::string bytes = data != nullptr ? *data : PieceData(piece);
        std::vector<BlockWriteResult> codes;
        const int32_t length = Store().GetPieceLength(piece);
        for (int32_t offset = 0; offset < length; offset += kBlockSize) {
            const int32_t n = std::min(kBlockSize, length - offset);
            codes.push_back(
                Store().WriteBlock(reinterpret_cast<const uint8_t*>(bytes.data()) + offset, piece,
                                   offset, n, priority));
        }
        return codes;
    }

    // Everything queued is done and collected; without `fileJobs`, all but
    // the file worker's jobs (the record's batches).
    void Settle(bool fileJobs = true) {
        for (int round = 0; round < 3; ++round) {
            Store().WaitWriteJobs(-1);
            Store().SubmitPendingVerifications();
            Store().WaitHashJobs(-1);
            Store().CollectHashResults();
            Store().WaitWriteJobs(-1);
            Store().CollectWriteResults();
            if (fileJobs) Store().SettleFileJobs();
        }
    }

    PieceState Status(int32_t piece) const { return GetPieceStatus(Store().GetPieceState(piece)); }

    // The torrent's bytes as the files hold them, slot by slot.
    std::string ReadSlot(int32_t slot) {
        std::string out(static_cast<size_t>(Store().GetPieceLength(slot)), '\0');
        if (!Store().GetFileSet().ReadRange(out.data(), Store().GetSlotOffset(slot),
                                            static_cast<int32_t>(out.size()))) {
            return {};
        }
        return out;
    }

    CTestSettings m_settings;
    testsupport::CTempDir m_dir{"halvern-storage-io"};
    CWorkersScope m_workers;
    CFakeStorageOwner m_owner;
    std::unique_ptr<CTorrentStorage> m_storage;
    std::string m_data;
    int32_t m_pieceLength = 0;
    std::string m_metainfoText;
    CBencodeMap m_metainfo;
};

}  // namespace storagetest
