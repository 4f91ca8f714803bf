/*
 * Stores bits lowest first in 32-bit words, while the wire form runs highest first in bytes, so
 * the two conversions go bit by bit. Set and Clear touch the count only when a bit really flips,
 * which keeps it exact without recounting.
 */
#include "storage/bit_field.h"

#include <algorithm>

// Later initialisers use m_count, so it must stay declared first. For 33 bits there are two words.
CBitField::CBitField(int32_t count)
    : m_count(count > 0 ? count : 0),
      m_words((static_cast<size_t>(m_count) + 31) / 32, 0),
      m_clearCount(m_count) {}

bool CBitField::AssignFromBytes(std::string_view bytes) {
    if (bytes.size() < BitFieldByteCount(m_count)) return false;
    std::fill(m_words.begin(), m_words.end(), 0);
    int32_t set = 0;
    for (int32_t i = 0; i < m_count; ++i) {
        const auto byte = static_cast<uint8_t>(bytes[static_cast<size_t>(i) / 8]);
        // Bit 10 is mask 0x20 of byte 1 here, and lands in bit 10 of word 0.
        if (byte & (0x80u >> (i % 8))) {
            m_words[static_cast<size_t>(i) / 32] |= 1u << (i % 32);
            ++set;
        }
    }
    m_clearCount = m_count - set;
    return true;
}

std::string CBitField::ToBytes() const {
    std::string out(BitFieldByteCount(m_count), '\0');
    for (int32_t i = 0; i < m_count; ++i) {
        if (Test(i)) out[static_cast<size_t>(i) / 8] |= static_cast<char>(0x80u >> (i % 8));
    }
    return out;
}

bool CBitField::Test(int32_t i) const {
    if (!InRange(i)) return false;
    return (m_words[static_cast<size_t>(i) / 32] >> (i % 32)) & 1u;
}

bool CBitField::Set(int32_t i) {
    if (!InRange(i) || Test(i)) return false;
    m_words[static_cast<size_t>(i) / 32] |= 1u << (i % 32);
    --m_clearCount;
    return true;
}

bool CBitField::Clear(int32_t i) {
    if (!InRange(i) || !Test(i)) return false;
    m_words[static_cast<size_t>(i) / 32] &= ~(1u << (i % 32));
    ++m_clearCount;
    return true;
}
