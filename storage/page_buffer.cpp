#include "storage/page_buffer.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <vector>

#include "platform/clock.h"
#include "platform/virtual_memory.h"
#include "storage/io_buffer_pool.h"

namespace {

std::atomic<int64_t> g_totalBytes{0};
std::atomic<int64_t> g_room{INT64_MAX};

// Pages of released buffers, kept a short while for the next buffer of the
// same size. A download makes and frees one piece buffer per piece: fresh
// pages cost a fault each at their first touch, and every unmap stops the
// other threads' cores to flush their address translations.
struct Spare {
    int32_t size;
    uint8_t* data;
    uint32_t since;
};

struct SparePages {
    std::mutex lock;
    std::vector<Spare> list;  // oldest first
    int64_t bytes = 0;
};

SparePages& Spares() {
    static auto* spares = new SparePages();
    return *spares;
}

uint8_t* TakeSpare(int32_t size) {
    SparePages& s = Spares();
    std::lock_guard<std::mutex> guard(s.lock);
    // The newest is the likeliest to be in the processor's caches still.
    for (auto it = s.list.rbegin(); it != s.list.rend(); ++it) {
        if (it->size != size) continue;
        uint8_t* data = it->data;
        s.bytes -= size;
        s.list.erase(std::next(it).base());
        return data;
    }
    return nullptr;
}

// The oldest spare leaves the list, to be given back by the caller.
void TakeOldest(SparePages& s, std::vector<Spare>& freed) {
    freed.push_back(s.list.front());
    s.bytes -= s.list.front().size;
    s.list.erase(s.list.begin());
}

// Keeps the pages as a spare, or gives them back when they do not fit.
void PutSpare(int32_t size, uint8_t* data) {
    std::vector<Spare> freed;
    {
        SparePages& s = Spares();
        std::lock_guard<std::mutex> guard(s.lock);
        // Spares and live buffers stay within the room given, as the live
        // ones alone do.
        const int64_t most =
            std::min<int64_t>(CPageBuffer::kMostSpareBytes, g_room.load(std::memory_order_relaxed) -
                                                                CPageBuffer::GetTotalBytes());
        if (size > most) {
            freed.push_back({size, data, 0});
        } else {
            while (s.bytes + size > most) TakeOldest(s, freed);
            s.list.push_back({size, data, platform::GetTickCount()});
            s.bytes += size;
        }
    }
    for (const Spare& spare : freed) platform::FreePages(spare.data, size_t(spare.size));
}

}  // namespace

CPageBuffer* CPageBuffer::Create(int32_t bytes) {
    const int32_t size = RoundUpToPage(bytes > 0 ? bytes : 1);
    uint8_t* pages = TakeSpare(size);
    if (pages == nullptr) pages = static_cast<uint8_t*>(platform::AllocatePages(size_t(size)));
    if (pages == nullptr) return nullptr;
    auto* buffer = new (std::nothrow) CPageBuffer(size, pages);
    if (buffer == nullptr) {
        PutSpare(size, pages);
        return nullptr;
    }
    g_totalBytes.fetch_add(size, std::memory_order_relaxed);
    return buffer;
}

CPageBuffer::~CPageBuffer() {
    g_totalBytes.fetch_sub(m_size, std::memory_order_relaxed);
    PutSpare(m_size, m_data);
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

void CPageBuffer::SetRoom(int64_t bytes) {
    g_room.store(bytes, std::memory_order_relaxed);
}

void CPageBuffer::TrimSpares(uint32_t now, uint32_t idleMs) {
    std::vector<Spare> freed;
    {
        SparePages& s = Spares();
        std::lock_guard<std::mutex> guard(s.lock);
        while (!s.list.empty() && now - s.list.front().since >= idleMs) TakeOldest(s, freed);
    }
    for (const Spare& spare : freed) platform::FreePages(spare.data, size_t(spare.size));
}

int64_t CPageBuffer::GetSpareBytes() {
    SparePages& s = Spares();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.bytes;
}
