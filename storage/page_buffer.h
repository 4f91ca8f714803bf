#pragma once
// Page buffers: reference-counted, page-aligned blocks of memory taken
// straight from the system, which hold a whole piece or a single block. The
// disk cache, the hash jobs and the write jobs share them; the last release,
// on whichever thread, gives the pages back, or keeps them a short while as
// a spare for the next buffer of the same size. The process-wide total of
// their bytes tells how much the queued jobs hold (the write backlog); the
// spares are not in it.
#include <atomic>
#include <cstdint>
#include <utility>

class CPageBuffer {
public:
    // Spare pages kept at most, in all.
    static constexpr int64_t kMostSpareBytes = 8 << 20;
    // How long a spare may wait for its next use.
    static constexpr uint32_t kSpareIdleMs = 2000;

    // A buffer of `bytes` rounded up to pages, count 1; nullptr when the
    // pages cannot be had. Its bytes are not cleared: a spare holds what its
    // last buffer held.
    static CPageBuffer* Create(int32_t bytes);

    void AddRef();
    // The thread that takes the count to 0 frees the buffer.
    void Release();
    int32_t GetRefCount() const { return m_count.load(std::memory_order_acquire); }

    uint8_t* GetData() const { return m_data; }
    // The rounded size.
    int32_t GetSize() const { return m_size; }

    // Bytes of all live page buffers.
    static int64_t GetTotalBytes();

    // Gives back the spares that waited `idleMs` or longer (the engine's
    // tick calls it, so an idle program holds none); 0 gives back all.
    static void TrimSpares(uint32_t now, uint32_t idleMs = kSpareIdleMs);
    static int64_t GetSpareBytes();
    // Live buffers and spares together keep within `bytes` (the disk cache's
    // largest size): a spare is kept only while there is room for it.
    static void SetRoom(int64_t bytes);

private:
    CPageBuffer(int32_t size, uint8_t* data) : m_size(size), m_data(data) {}
    ~CPageBuffer();

    int32_t m_size;
    uint8_t* m_data;
    std::atomic<int32_t> m_count{1};
};

// Holds one count of a page buffer; copying takes another.
class CPageBufferRef {
public:
    CPageBufferRef() = default;
    // Takes over a count the caller holds (as Create returns it).
    static CPageBufferRef Adopt(CPageBuffer* buffer) {
        CPageBufferRef ref;
        ref.m_buffer = buffer;
        return ref;
    }
    CPageBufferRef(const CPageBufferRef& other) : m_buffer(other.m_buffer) {
        if (m_buffer != nullptr) m_buffer->AddRef();
    }
    CPageBufferRef(CPageBufferRef&& other) noexcept
        : m_buffer(std::exchange(other.m_buffer, nullptr)) {}
    CPageBufferRef& operator=(CPageBufferRef other) noexcept {
        std::swap(m_buffer, other.m_buffer);
        return *this;
    }
    ~CPageBufferRef() { Reset(); }

    void Reset() {
        if (m_buffer != nullptr) std::exchange(m_buffer, nullptr)->Release();
    }
    CPageBuffer* Get() const { return m_buffer; }
    uint8_t* GetData() const { return m_buffer != nullptr ? m_buffer->GetData() : nullptr; }
    explicit operator bool() const { return m_buffer != nullptr; }

private:
    CPageBuffer* m_buffer = nullptr;
};
