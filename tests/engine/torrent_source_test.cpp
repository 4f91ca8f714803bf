/*
 * Checks which inputs a torrent source refuses and when it touches the disk. A table of paths,
 * from a valid file to a device and a pipe, is compared by error, parsed map and raw bytes. A
 * second test changes the file after construction and deletes it after the first query, which
 * shows that the content is taken at that query and kept for later ones.
 */
#include "engine/torrent_source.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/paths.h"
#include "tests/engine/task_fakes.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(TorrentSource, ErrorsOfTheRead) {
    testsupport::CTempDir dir{"halvern-source"};
    const std::string good = enginetest::TorrentBytes(enginetest::InfoDict("name", 1000));
    const std::string large = dir / "large.torrent";
    ASSERT_TRUE(WriteStringToFile(large, ""));
    // Grows the empty file without writing data. A size equal to the limit is already refused, so
    // the largest accepted file is smaller than that.
    ASSERT_EQ(truncate(large.c_str(), CTorrentSource::kMaxTorrentFileSize), 0);
    const std::string fifo = dir / "fifo.torrent";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string path;
        std::string bytes;  // written to the path unless the path is special
        MetainfoError error;
    };
    const Case cases[] = {
        {dir / "good.torrent", good, MetainfoError::kNone},
        {dir / "garbage.torrent", "d4:infoi1e", MetainfoError::kDecodeFailed},  // unterminated
        {dir / "missing.torrent", "", MetainfoError::kUnreadable},
        {large, "", MetainfoError::kTooLarge},
        // Never ending, or blocking: refused, not read.
        {"/dev/zero", "", MetainfoError::kUnreadable},
        {fifo, "", MetainfoError::kUnreadable},
        {"", "", MetainfoError::kDecodeFailed},  // no torrent file at all
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Empty bytes leave the path alone: the missing file must stay missing, and opening the
        // pipe for writing would block with no reader.
        if (!c.bytes.empty()) {
            ASSERT_TRUE(WriteStringToFile(c.path, c.bytes));
        }
        CTorrentSource source(c.path);
        EXPECT_EQ(source.GetError(), c.error);
        // The garbage file can be read, yet after its decode error neither a map nor its bytes are
        // handed out.
        EXPECT_EQ(source.GetMetainfo() != nullptr, c.error == MetainfoError::kNone);
        EXPECT_EQ(source.GetBytes(), c.error == MetainfoError::kNone ? c.bytes : std::string());
    }
}

TEST(TorrentSource, ReadsTheFileOnceOnFirstNeed) {
    testsupport::CTempDir dir{"halvern-source"};
    const std::string path = dir / "t.torrent";
    const std::string info = enginetest::InfoDict("name", 1000);
    ASSERT_TRUE(WriteStringToFile(path, enginetest::TorrentBytes(info)));
    CTorrentSource source(path);
    // Nothing is read before a step asks.
    ASSERT_TRUE(WriteStringToFile(path, enginetest::TorrentBytes(info, {{"comment", "4:late"}})));
    const CBencodeMap* metainfo = source.GetMetainfo();
    ASSERT_NE(metainfo, nullptr);
    ASSERT_EQ(unlink(path.c_str()), 0);
    // With the file gone, the same pointer shows that the parsed map was kept rather than built
    // again.
    EXPECT_EQ(source.GetMetainfo(), metainfo);
    std::string comment;
    EXPECT_TRUE(metainfo->GetString("comment", comment));
    EXPECT_EQ(comment, "late");
    // The info range is an offset and length into GetBytes(), and must cut out the dictionary byte
    // for byte, since a torrent's info hash is taken over exactly those bytes.
    EXPECT_EQ(source.GetBytes().substr(metainfo->GetInfoStart(), metainfo->GetInfoLength()), info);
}

}  // namespace
