// The I/O buffer arena: page-aligned blocks, one at a time, in stack order;
// and page buffers with their counts and the process-wide total.
// ctest-labels: tsan
#include "storage/io_buffer_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/virtual_memory.h"
#include "storage/disk_file.h"
#include "storage/page_buffer.h"
#include "tests/storage/test_data.h"
#include "tests/storage/test_settings.h"
#include "tests/support/temp_dir.h"

TEST(IoBufferPool, BlocksArePageAlignedAndGoBackWhole) {
    const auto page = static_cast<int32_t>(platform::GetPageSize());
    EXPECT_EQ(RoundUpToPage(1), page);
    EXPECT_EQ(RoundUpToPage(page), page);
    EXPECT_EQ(RoundUpToPage(0), 0);
    CIoBufferPool pool;
    ASSERT_TRUE(pool.IsValid());
    EXPECT_EQ(pool.GetReservedSize(), RoundUpToPage(CIoBufferPool::kArenaSize));
    IoBlock block = pool.Acquire(5000);
    ASSERT_NE(block.address, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block.address) % page, 0u);
    EXPECT_EQ(block.size, RoundUpToPage(5000));
    EXPECT_EQ(pool.GetCommittedSize(), block.size);
    std::memset(block.address, 0xab, static_cast<size_t>(block.size));
    pool.Release(block);
    EXPECT_EQ(block.address, nullptr);
    EXPECT_EQ(pool.GetCommittedSize(), 0);
    // Decommitted pages come back as zeros: nothing of an earlier block leaks.
    IoBlock again = pool.Acquire(page);
    ASSERT_NE(again.address, nullptr);
    EXPECT_EQ(again.address[0], 0);
    pool.Release(again);
}

// Blocks of every size after one another, below, at and beyond the pages the
// arena keeps committed between blocks: each is writable to its end and
// comes out zeroed, whatever the one before held.
TEST(IoBufferPool, BlocksOfAnySizeComeOutWritableAndZeroed) {
    const auto page = static_cast<int32_t>(platform::GetPageSize());
    CIoBufferPool pool;
    const int32_t sizes[] = {page,
                             CIoBufferPool::kKeptBytes,
                             100,
                             CIoBufferPool::kKeptBytes + page,
                             pool.GetReservedSize(),
                             3 * page + 1,
                             CIoBufferPool::kKeptBytes - 1};
    uint8_t fill = 1;
    for (const int32_t size : sizes) {
        SCOPED_TRACE(size);
        IoBlock block = pool.Acquire(size);
        ASSERT_NE(block.address, nullptr);
        ASSERT_EQ(block.size, RoundUpToPage(size));
        bool zero = true;
        for (int32_t i = 0; i < block.size; i += 512) zero &= block.address[i] == 0;
        zero &= block.address[block.size - 1] == 0;
        EXPECT_TRUE(zero);
        std::memset(block.address, fill++, static_cast<size_t>(block.size));
        pool.Release(block);
        EXPECT_EQ(pool.GetCommittedSize(), 0);
    }
}

TEST(IoBufferPool, ARequestLargerThanTheArenaFailsAndLeavesTheLock) {
    CIoBufferPool pool;
    IoBlock big = pool.Acquire(CIoBufferPool::kArenaSize + 1);
    EXPECT_EQ(big.address, nullptr);
    pool.Release(big);  // nothing to give back
    IoBlock whole = pool.Acquire(pool.GetReservedSize());
    EXPECT_NE(whole.address, nullptr);
    pool.Release(whole);
}

TEST(IoBufferPool, OneBlockIsOutAtATime) {
    CIoBufferPool pool;
    std::atomic<int> out{0};
    std::atomic<int> most{0};
    auto use = [&] {
        for (int i = 0; i < 200; ++i) {
            CIoBlockGuard block(pool, 8192);
            ASSERT_TRUE(block);
            const int now = ++out;
            most = std::max(most.load(), now);
            block.Data()[0] = 1;
            --out;
        }
    };
    std::thread a(use);
    std::thread b(use);
    a.join();
    b.join();
    EXPECT_EQ(most.load(), 1);
    EXPECT_EQ(pool.GetCommittedSize(), 0);
}

TEST(PageBuffer, CountsAndTotalFollowTheReferences) {
    const int64_t before = CPageBuffer::GetTotalBytes();
    CPageBuffer* raw = CPageBuffer::Create(10000);
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(raw->GetSize(), RoundUpToPage(10000));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(raw->GetData()) % platform::GetPageSize(), 0u);
    EXPECT_EQ(CPageBuffer::GetTotalBytes() - before, raw->GetSize());
    CPageBufferRef owner = CPageBufferRef::Adopt(raw);
    {
        CPageBufferRef copy = owner;
        EXPECT_EQ(raw->GetRefCount(), 2);
        // The last count may go on another thread.
        std::thread other([moved = std::move(copy)]() mutable { moved.Reset(); });
        other.join();
    }
    EXPECT_EQ(raw->GetRefCount(), 1);
    owner.Reset();
    EXPECT_EQ(CPageBuffer::GetTotalBytes(), before);
}

// A download makes and frees a piece buffer per piece: the pages of one
// released serve the next buffer of their size (no fresh pages to fault
// in), count in no total, are capped, and go after an idle while.
TEST(PageBuffer, ReleasedPagesServeTheNextBufferOfTheirSizeForAWhile) {
    constexpr int32_t kMiB = 1048576;
    CPageBuffer::TrimSpares(0, 0);
    ASSERT_EQ(CPageBuffer::GetSpareBytes(), 0);
    const int64_t before = CPageBuffer::GetTotalBytes();
    CPageBuffer* first = CPageBuffer::Create(kMiB);
    ASSERT_NE(first, nullptr);
    uint8_t* pages = first->GetData();
    first->Release();
    EXPECT_EQ(CPageBuffer::GetTotalBytes(), before);
    EXPECT_EQ(CPageBuffer::GetSpareBytes(), kMiB);

    CPageBufferRef block = CPageBufferRef::Adopt(CPageBuffer::Create(16384));
    EXPECT_NE(block.GetData(), pages);  // another size: fresh pages
    CPageBufferRef again = CPageBufferRef::Adopt(CPageBuffer::Create(kMiB));
    EXPECT_EQ(again.GetData(), pages);
    EXPECT_EQ(CPageBuffer::GetSpareBytes(), 0);
    EXPECT_EQ(CPageBuffer::GetTotalBytes() - before, kMiB + 16384);
    block.Reset();
    again.Reset();

    // More than the most: the oldest spares are given back.
    std::vector<CPageBufferRef> many;
    for (int i = 0; i < 12; ++i) many.push_back(CPageBufferRef::Adopt(CPageBuffer::Create(kMiB)));
    many.clear();
    EXPECT_EQ(CPageBuffer::GetSpareBytes(), CPageBuffer::kMostSpareBytes);
    // A buffer larger than the most is never kept.
    CPageBufferRef::Adopt(CPageBuffer::Create(int32_t(CPageBuffer::kMostSpareBytes) + 4096));
    EXPECT_EQ(CPageBuffer::GetSpareBytes(), CPageBuffer::kMostSpareBytes);

    // Spares keep within the room beside the live buffers.
    CPageBuffer::TrimSpares(0, 0);
    CPageBufferRef live = CPageBufferRef::Adopt(CPageBuffer::Create(kMiB));
    CPageBuffer::SetRoom(CPageBuffer::GetTotalBytes() + 2 * kMiB);
    for (int i = 0; i < 3; ++i) many.push_back(CPageBufferRef::Adopt(CPageBuffer::Create(kMiB)));
    many.clear();
    EXPECT_EQ(CPageBuffer::GetSpareBytes(), 2 * kMiB);
    CPageBuffer::SetRoom(INT64_MAX);
    for (int i = 0; i < 12; ++i) many.push_back(CPageBufferRef::Adopt(CPageBuffer::Create(kMiB)));
    many.clear();

    const uint32_t now = platform::GetTickCount();
    CPageBuffer::TrimSpares(now);
    EXPECT_EQ(CPageBuffer::GetSpareBytes(), CPageBuffer::kMostSpareBytes);
    CPageBuffer::TrimSpares(now + CPageBuffer::kSpareIdleMs);
    EXPECT_EQ(CPageBuffer::GetSpareBytes(), 0);
}

TEST(IoBufferPool, RangesLargerThanTheArenaBounceInChunks) {
    // Direct I/O (the default) with memory that is not aligned: the middle
    // of the range goes through arena blocks, 10 MiB at most each.
    storagetest::CTestSettings settings;
    testsupport::CTempDir dir("halvern-arena");
    CDiskFile file;
    file.SetRelativeName("big");
    file.SetFolder(dir.Path());
    const int32_t length = 3 * CIoBufferPool::kArenaSize / 2 + 3;
    file.SetSize(length + 1);
    ASSERT_TRUE(file.OpenWrite());
    const std::string data = storagetest::RandomBytes(static_cast<size_t>(length) + 1, 5);
    // One byte in: neither the memory nor the file offset is aligned.
    ASSERT_TRUE(file.Write(data.data() + 1, 1, length, true));
    std::string back(static_cast<size_t>(length) + 1, '\0');
    ASSERT_TRUE(file.Read(back.data() + 1, 1, length));
    EXPECT_EQ(back.substr(1), data.substr(1));
    EXPECT_EQ(GetIoBufferPool().GetCommittedSize(), 0);
}
