// The worker queue: jobs of several owners, collection by owner, waiting,
// and a stop that never drops queued jobs.
// ctest-labels: tsan
#include "storage/worker_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "storage/page_buffer.h"
#include "storage/storage_workers.h"

namespace {

struct TestJob {
    const void* owner = nullptr;
    int32_t piece = -1;
    CPageBufferRef buffer;
    int32_t result = 0;
};

platform::CEvent g_gate(true, true);
std::atomic<int> g_done{0};

void Work(TestJob& job) {
    g_gate.Wait();
    job.result = job.piece * 10;
    ++g_done;
}

class WorkerQueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_gate.Set();
        g_done = 0;
    }
    void TearDown() override { g_gate.Set(); }

    CWorkerQueue<TestJob> m_queue{"test worker", Work};
    const int m_a = 0;
    const int m_b = 0;
};

}  // namespace

TEST_F(WorkerQueueTest, EachOwnerCollectsItsOwnJobsInTheOrderTheyFinished) {
    ASSERT_TRUE(m_queue.Start());
    for (int32_t i = 0; i < 6; ++i) {
        ASSERT_TRUE(m_queue.Push({i % 2 ? static_cast<const void*>(&m_b) : &m_a, i, {}, 0}));
    }
    m_queue.WaitForJobs(&m_a, -1);
    m_queue.WaitForJobs(&m_b, -1);
    std::vector<int32_t> a;
    TestJob job;
    while (m_queue.TakeFinished(&m_a, job)) a.push_back(job.result);
    EXPECT_EQ(a, (std::vector<int32_t>{0, 20, 40}));
    EXPECT_EQ(m_queue.GetFinishedCount(), 3u);
    EXPECT_TRUE(m_queue.HasJobsFor(&m_b, 3, true));
    while (m_queue.TakeFinished(&m_b, job)) {
    }
    EXPECT_EQ(m_queue.GetFinishedCount(), 0u);
}

TEST_F(WorkerQueueTest, TheJobInWorkCountsAsQueuedAndItsBufferGoesAfterTheWork) {
    ASSERT_TRUE(m_queue.Start());
    g_gate.Reset();
    const int64_t before = CPageBuffer::GetTotalBytes();
    TestJob job{&m_a, 7, CPageBufferRef::Adopt(CPageBuffer::Create(4096)), 0};
    ASSERT_TRUE(m_queue.Push(std::move(job)));
    EXPECT_TRUE(m_queue.HasJobsFor(&m_a, 7));
    EXPECT_TRUE(m_queue.HasJobsFor(&m_a, -1));
    EXPECT_FALSE(m_queue.HasJobsFor(&m_a, 8));
    EXPECT_FALSE(m_queue.HasJobsFor(&m_b, -1));
    g_gate.Set();
    m_queue.WaitForJobs(&m_a, -1);
    EXPECT_FALSE(m_queue.HasJobsFor(&m_a, 7));
    EXPECT_EQ(CPageBuffer::GetTotalBytes(), before);
}

TEST_F(WorkerQueueTest, StoppingFinishesTheQueuedJobsAndThenRefusesNewOnes) {
    ASSERT_TRUE(m_queue.Start());
    g_gate.Reset();
    for (int32_t i = 0; i < 5; ++i) ASSERT_TRUE(m_queue.Push({&m_a, i, {}, 0}));
    std::thread release([] { g_gate.Set(); });
    m_queue.Stop();
    release.join();
    EXPECT_EQ(g_done.load(), 5);
    EXPECT_FALSE(m_queue.Push({&m_a, 9, {}, 0}));
    EXPECT_FALSE(m_queue.IsRunning());
    // It can be started again.
    ASSERT_TRUE(m_queue.Start());
    EXPECT_TRUE(m_queue.Push({&m_a, 9, {}, 0}));
    m_queue.WaitForJobs(&m_a, 9);
    EXPECT_EQ(g_done.load(), 6);
}

namespace {

// Jobs of one owner whose pieces are equal conflict.
bool SamePiece(const TestJob& earlier, const TestJob& later) {
    return earlier.owner == later.owner && earlier.piece == later.piece;
}

std::atomic<int> g_inWork{0};
std::atomic<int> g_mostInWork{0};
std::mutex g_orderLock;
std::vector<int32_t> g_order;

void WorkSideBySide(TestJob& job) {
    int now = ++g_inWork;
    for (int most = g_mostInWork; now > most && !g_mostInWork.compare_exchange_weak(most, now);) {
    }
    g_gate.Wait();
    {
        std::lock_guard<std::mutex> guard(g_orderLock);
        g_order.push_back(job.result);
    }
    --g_inWork;
}

}  // namespace

// Several threads take jobs that conflict with nothing queued before them;
// a job waits for the earlier ones it conflicts with, in their order, and a
// stop still finishes every job.
TEST_F(WorkerQueueTest, ThreadsWorkSideBySideButConflictingJobsKeepTheirOrder) {
    g_inWork = 0;
    g_mostInWork = 0;
    g_order.clear();
    CWorkerQueue<TestJob> queue("test workers", WorkSideBySide, 3);
    queue.SetConflictTest(SamePiece);
    ASSERT_TRUE(queue.Start());
    g_gate.Reset();
    // Pieces 1, 2, 1, 3, 1: the three jobs of piece 1 go one after another.
    const int32_t pieces[] = {1, 2, 1, 3, 1};
    for (int32_t i = 0; i < 5; ++i) ASSERT_TRUE(queue.Push({&m_a, pieces[i], {}, i}));
    // Three are taken at once (1, 2 and 3); the second 1 waits for the first.
    while (g_inWork < 3) std::this_thread::yield();
    EXPECT_TRUE(queue.HasJobsFor(&m_a, 1));
    std::thread release([] { g_gate.Set(); });
    queue.Stop();
    release.join();
    EXPECT_EQ(g_mostInWork.load(), 3);
    ASSERT_EQ(g_order.size(), 5u);
    std::vector<int32_t> ones;
    for (const int32_t i : g_order)
        if (pieces[i] == 1) ones.push_back(i);
    EXPECT_EQ(ones, (std::vector<int32_t>{0, 2, 4}));
    TestJob job;
    int finished = 0;
    while (queue.TakeFinished(&m_a, job)) ++finished;
    EXPECT_EQ(finished, 5);
}

// Writes of one torrent wait for the earlier ones that share a file with
// them; where the files are not known, for those they overlap.
TEST(WritesConflictTest, SameTorrentAndASharedFileOrAnOverlap) {
    const int a = 0;
    const int b = 0;
    struct Case {
        const char* what;
        const void* owner;
        int64_t offset;
        int32_t length;
        int32_t firstFile;
        int32_t lastFile;
        bool conflicts;  // with a write of `a` at 1000+1000 in files 2-3
    };
    const Case cases[] = {
        {"another file", &a, 5000, 1000, 4, 4, false},
        {"the last file shared", &a, 1900, 1000, 3, 5, true},
        {"the first file shared", &a, 0, 100, 0, 2, true},
        {"another torrent, same files", &b, 1000, 1000, 2, 3, false},
        {"files not known, apart", &a, 2000, 10, -1, -1, false},
        {"files not known, overlapping", &a, 1999, 10, -1, -1, true},
    };
    WriteJob earlier;
    earlier.owner = static_cast<const CFileSet*>(static_cast<const void*>(&a));
    earlier.offset = 1000;
    earlier.length = 1000;
    earlier.firstFile = 2;
    earlier.lastFile = 3;
    for (const Case& c : cases) {
        WriteJob later;
        later.owner = static_cast<const CFileSet*>(c.owner);
        later.offset = c.offset;
        later.length = c.length;
        later.firstFile = c.firstFile;
        later.lastFile = c.lastFile;
        EXPECT_EQ(WritesConflict(earlier, later), c.conflicts) << c.what;
    }
}
