#include "storage/page_buffer.h"

#include <new>

#include "platform/virtual_memory.h"
#include "storage/io_buffer_pool.h"

namespace {

std::atomic<int64_t> g_totalBytes{0};

}  // namespace

CPageBuffer* CPageBuffer::Create(int32_t bytes) {
    const int32_t size = RoundUpToPage(bytes > 0 ? bytes : 1);
    void* pages = platform::AllocatePages(static_cast<size_t>(size));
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
    platform::FreePages(m_data, static_cast<size_t>(m_size));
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
