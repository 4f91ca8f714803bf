// The torrent storage facade: progress before and after the metainfo, block
// counts, hash groups from peers, and the write backlog.
#include "storage/torrent_storage.h"

#include <gtest/gtest.h>

#include "storage/disk_cache.h"
#include "tests/storage/storage_io_fixture.h"

using storagetest::CFakeStorageOwner;
using storagetest::CTorrentBuilder;
using storagetest::RandomBytes;

namespace {

// Builds storages from generated metainfo, or from saved sizes alone, and checks what the facade
// answers, without writing a block or starting the storage workers. Loaded encodes and parses the
// builder's torrent, then loads the piece store from it. It uses EXPECT, since gtest's ASSERT
// macros need a function returning void, so a failed load is reported but the storage is still
// returned. Tests declare the owner before the storages that get its address, so it is destroyed
// after them. The backlog tests need no torrent: they hold page buffers of chosen sizes, which
// count process-wide.
std::unique_ptr<CTorrentStorage> Loaded(CFakeStorageOwner& owner, const CTorrentBuilder& torrent) {
    auto storage = std::make_unique<CTorrentStorage>(&owner);
    CBencodeMap map;
    EXPECT_TRUE(torrent.Parse(map));
    EXPECT_TRUE(storage->GetStore().InitFromMetainfo(map, true));
    return storage;
}

}  // namespace

TEST(TorrentStorage, ProgressComesFromTheSavedSizesUntilTheMetainfoIsLoaded) {
    CFakeStorageOwner owner;
    CTorrentStorage storage(&owner);
    EXPECT_EQ(storage.GetProgress(), 0);
    // The arguments are left, total and selected size. Progress is in thousandths of the selected
    // size, not the total: (1000 - 250) / 1000 gives 750.
    storage.SetCachedSizes(250, 2000, 1000);
    EXPECT_EQ(storage.GetProgress(), 750);
    EXPECT_EQ(storage.GetTotalSize(), 2000);
    EXPECT_EQ(storage.GetLeftSize(), 250);
    EXPECT_EQ(storage.GetSelectedSize(), 1000);
    EXPECT_EQ(storage.GetBlockCount(0), 1);
    EXPECT_EQ(storage.GetPieceLength(0), 0);
    // A hand-edited list never gives a progress outside 0 to 1000.
    storage.SetCachedSizes(5000, 2000, 1000);
    EXPECT_EQ(storage.GetProgress(), 0);
    // With -5 left, the plain formula would give 1005.
    storage.SetCachedSizes(-5, 2000, 1000);
    EXPECT_EQ(storage.GetProgress(), 1000);
    // A loaded torrent that wants nothing is done; its own sizes count.
    auto loaded = Loaded(owner, CTorrentBuilder().PieceLength(16384).AddFile({"a"}, 50000));
    loaded->SetCachedSizes(1, 2, 3);
    EXPECT_EQ(loaded->GetTotalSize(), 50000);
    // Skipping the only file leaves a selected size of zero, which counts as complete.
    loaded->SetFilePriority(0, 0, CDiskFile::kPrioritySkip);
    EXPECT_EQ(loaded->GetProgress(), 1000);
}

TEST(TorrentStorage, BlockCountsOfShortAndExactPieces) {
    CFakeStorageOwner owner;
    // The second piece holds the remaining 16385 bytes: one full block of 16384 and one of a
    // single byte, so the count rounds up.
    auto storage = Loaded(owner, CTorrentBuilder().PieceLength(32768).SingleFile(32768 + 16385));
    EXPECT_EQ(storage->GetBlockCount(0), 2);
    EXPECT_EQ(storage->GetBlockCount(1), 2);  // 16385 bytes
    auto exact = Loaded(owner, CTorrentBuilder().PieceLength(16384).SingleFile(16384));
    EXPECT_EQ(exact->GetBlockCount(0), 1);
}

TEST(TorrentStorage, GroupHashesFromPeersEnterOnlyWhenTheyMatchTheGroup) {
    // 51 pieces: two groups, the second holding one hash.
    const std::string data = RandomBytes(51 * 16384, 8);
    const std::string pieces = storagetest::PieceHashesOf(data, 16384);
    CPieceHashTable table;
    table.SetFromBytes(pieces);
    CFakeStorageOwner owner;
    // CompactPieces also leaves out the plain hash list, so the storage starts with group hashes
    // only and no piece hash is known yet.
    auto storage = Loaded(owner, CTorrentBuilder()
                                     .PieceLength(16384)
                                     .SingleFile(51 * 16384)
                                     .CompactPieces(table.GetGroupHashes()));
    EXPECT_TRUE(storage->IsValidHashGroup(1));
    EXPECT_FALSE(storage->IsValidHashGroup(2));
    EXPECT_FALSE(storage->IsValidHashGroup(-1));
    EXPECT_FALSE(storage->HasPieceHash(0));
    const auto* bytes = reinterpret_cast<const uint8_t*>(pieces.data());
    // The wrong length for the group is refused.
    EXPECT_FALSE(storage->SetGroupHashes(1, bytes + 50 * 20, 40));
    // Hashes that do not match: accepted as an answer, but not taken.
    std::string forged = pieces.substr(0, 1000);
    // One flipped bit keeps the length right, so only the comparison with the group hash can turn
    // these down.
    forged[3] ^= 1;
    // The return value tells whether the group and length fit, not whether the hashes were taken;
    // HasPieceHash shows that.
    EXPECT_TRUE(storage->SetGroupHashes(0, reinterpret_cast<const uint8_t*>(forged.data()), 1000));
    EXPECT_FALSE(storage->HasPieceHash(0));
    EXPECT_EQ(storage->GetStore().GetPieceHashes().GetHash(0), std::string(20, '\0'));
    uint8_t out[1000];
    EXPECT_FALSE(storage->CopyGroupHashes(0, out, 1000));
    // The true ones are.
    EXPECT_TRUE(storage->SetGroupHashes(0, bytes, 1000));
    EXPECT_TRUE(storage->HasPieceHash(49));
    // A group covers 50 pieces, 1000 bytes of 20-byte hashes: group 0 ends at piece 49, and piece
    // 50 is alone in group 1.
    EXPECT_FALSE(storage->HasPieceHash(50));
    EXPECT_TRUE(storage->SetGroupHashes(1, bytes + 1000, 20));
    EXPECT_TRUE(storage->HasPieceHash(50));
    ASSERT_TRUE(storage->CopyGroupHashes(0, out, 1000));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 1000), pieces.substr(0, 1000));
    // Group 1 is known by now, but it holds 20 bytes, so a request for 1000 fails.
    EXPECT_FALSE(storage->CopyGroupHashes(1, out, 1000));
    // Later forged ones do not replace them.
    EXPECT_TRUE(storage->SetGroupHashes(0, reinterpret_cast<const uint8_t*>(forged.data()), 1000));
    EXPECT_TRUE(storage->HasPieceHash(0));
    EXPECT_EQ(storage->GetPieceHashes(), pieces);
    // Not grouped: refused.
    auto plain = Loaded(owner, CTorrentBuilder().PieceLength(16384).SingleFile(16384));
    EXPECT_FALSE(plain->SetGroupHashes(0, bytes, 20));
    EXPECT_TRUE(plain->HasPieceHash(0));
}

TEST(TorrentStorage, AboveTheCacheSizeTheWriteBacklogIsLowOnlyUpToTwoMebibytes) {
    constexpr int64_t kMiB = 1048576;
    storagetest::CTestSettings settings;
    struct Case {
        int32_t cacheMiB;
        int64_t backlog;  // page buffers outside the (empty) cache
        bool low;
    } cases[] = {
        {50, 30 * kMiB, true},      // all of it within the cache's size
        {50, 30 * kMiB + 1, false}, // never more than 30 MiB
        {4, 4 * kMiB, true},
        {4, 4 * kMiB + 4096, false},
        {1, 2 * kMiB, true},        // a small backlog keeps the writer busy
        {1, 2 * kMiB + 4096, false},
        {0, 2 * kMiB, true},
    };
    ASSERT_EQ(CDiskCache::GetCachedBytes(), 0);
    const int64_t base = CPageBuffer::GetTotalBytes();
    // Keeps every buffer size below positive: the smallest backlog is 2 MiB, and base is
    // subtracted from it.
    ASSERT_LT(base, kMiB);
    for (const Case& c : cases) {
        settings.Set(Setting::DiskCacheMaxSizeMB, c.cacheMiB);
        // Tops the total up to exactly c.backlog. The reference ends with each round, so the next
        // case starts from base again.
        CPageBufferRef held =
            CPageBufferRef::Adopt(CPageBuffer::Create(static_cast<int32_t>(c.backlog - base)));
        ASSERT_TRUE(held);
        EXPECT_EQ(IsWriteBacklogLow(), c.low) << c.cacheMiB << " MiB, " << c.backlog;
    }
}

// No settings store is installed here, and the limit is 30 MiB, 31457280 bytes.
TEST(TorrentStorage, TheWriteBacklogIsLowUpToThirtyMebibytes) {
    // Cached pages are not part of the backlog, so they are subtracted rather than required to be
    // absent.
    const int64_t base = CPageBuffer::GetTotalBytes() - CDiskCache::GetCachedBytes();
    ASSERT_LT(base, 31457280);
    CPageBufferRef held =
        CPageBufferRef::Adopt(CPageBuffer::Create(static_cast<int32_t>(31457280 - base)));
    ASSERT_TRUE(held);
    EXPECT_TRUE(IsWriteBacklogLow());
    // A single byte over the limit is enough, as long as the first buffer is still held.
    CPageBufferRef more = CPageBufferRef::Adopt(CPageBuffer::Create(1));
    EXPECT_FALSE(IsWriteBacklogLow());
}
