#pragma once
// A fixed-size bit set that keeps the number of its clear bits, so "has every
// piece" (a seed) is one comparison. The wire form puts bit 0 in the high bit
// of the first byte, as the BITFIELD message and the status files do.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class CBitField {
public:
    // All bits clear. A negative count is taken as 0.
    explicit CBitField(int32_t count);

    int32_t GetCount() const { return m_count; }
    int32_t GetClearCount() const { return m_clearCount; }
    bool IsFull() const { return m_clearCount == 0; }

    // False, with nothing changed, when `bytes` is shorter than the bits need;
    // otherwise every bit is taken from the wire form and the clear bits are
    // recounted. Extra bytes and the spare bits of the last byte are ignored.
    bool AssignFromBytes(std::string_view bytes);
    // The wire form: ceil(count / 8) bytes, spare bits 0.
    std::string ToBytes() const;

    // The caller keeps i inside 0..count-1; an index outside reads as clear
    // and changes nothing.
    bool Test(int32_t i) const;
    // True, and one clear bit fewer, only when the bit was clear.
    bool Set(int32_t i);
    // True, and one clear bit more, only when the bit was set.
    bool Clear(int32_t i);

private:
    bool InRange(int32_t i) const { return i >= 0 && i < m_count; }

    int32_t m_count;
    std::vector<uint32_t> m_words;  // bit i is bit i % 32 of word i / 32
    int32_t m_clearCount;
};

// Bytes needed for `count` bits in wire form.
inline size_t BitFieldByteCount(int32_t count) {
    return count > 0 ? (static_cast<size_t>(count) + 7) / 8 : 0;
}
