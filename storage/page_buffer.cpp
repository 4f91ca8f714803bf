#include "storage/page_buffer.h"

#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "platform/virtual_memory.h"
#include "storage/io_buffer_pool.h"

namespace {

std::atomic<int64_t> g_totalBytes{0};

// Pages of released buffers kept for the next buffer of the same size: a
// download takes and gives back one piece buffer after another, and fresh
// pages from the system cost a fault, a clearing and a charge each, and an
// unmapping at the end. Only a few are kept, so the resident memory stays
// that of the live buffers plus this much.
constexpr size_t kKeptBytes = 4u << 20;

struct KeptPages {
    int32_t size;
    void* pages;
};

struct KeptList {
    // Room for every entry up front: keeping pages never allocates.
    KeptList() { kept.reserve(kKeptBytes / 4096); }
    std::mutex lock;
    std::vector<KeptPages> kept;
    size_t bytes = 0;
};

// Never destroyed: a buffer may be released on a worker while the process ends.
KeptList& Kept() {
    static KeptList* list = new KeptList();
    return *list;
}

void* TakeKeptPages(int32_t size) {
    KeptList& list = Kept();
    std::lock_guard<std::mutex> guard(list.lock);
    for (size_t i = list.kept.size(); i-- > 0;) {
        if (list.kept[i].size != size) continue;
        void* pages = list.kept[i].pages;
        list.kept.erase(list.kept.begin() + static_cast<std::ptrdiff_t>(i));
        list.bytes -= static_cast<size_t>(size);
        return pages;
    }
    return nullptr;
}

bool KeepPages(void* pages, int32_t size) {
    KeptList& list = Kept();
    std::lock_guard<std::mutex> guard(list.lock);
    if (list.bytes + static_cast<size_t>(size) > kKeptBytes) return false;
    list.kept.push_back({size, pages});
    list.bytes += static_cast<size_t>(size);
    return true;
}

}  // namespace

CPageBuffer* CPageBuffer::Create(int32_t bytes) {
    const int32_t size = RoundUpToPage(bytes > 0 ? bytes : 1);
    void* pages = TakeKeptPages(size);
    if (pages != nullptr) {
        // As zeroed as the system's own fresh pages.
        std::memset(pages, 0, static_cast<size_t>(size));
    } else {
        pages = platform::AllocatePages(static_cast<size_t>(size));
    }
    if (pages == nullptr) return nullptr;
    auto* buffer = new (std::nothrow) CPageBuffer(size, static_cast<uint8_t*>(pages));
    if (buffer == nullptr) {
        platform::FreePages(pages, static_cast<size_t>(size));
        return nullptr;
    }
    g_totalBytes.fetch_add(size, std::memory_order_relaxed);
    return buffer;
}

CPageBuffer::~CPageBuffer() {
    if (!KeepPages(m_data, m_size)) platform::FreePages(m_data, static_cast<size_t>(m_size));
    g_totalBytes.fetch_sub(m_size, std::memory_order_relaxed);
}

void CPageBuffer::AddRef() {
    m_count.fetch_add(1, std::memory_order_relaxed);
}

void CPageBuffer::Release() {
    // The decrement and the test for zero are one step.
    if (m_count.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

int64_t CPageBuffer::GetTotalBytes() {
    return g_totalBytes.load(std::memory_order_relaxed);
}
