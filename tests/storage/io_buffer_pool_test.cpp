// The I/O buffer arena: page-aligned blocks, one at a time, in stack order;
// and page buffers with their counts and the process-wide total.
// ctest-labels: tsan
#include "storage/io_buffer_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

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
