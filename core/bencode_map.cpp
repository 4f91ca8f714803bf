/*
 * Decodes one bencoded value by recursive descent and flattens it into maps from path to leaf.
 * Parse resets the per-run state and calls ParseValue, which moves one shared cursor through the
 * input, pushes a key or list index onto the path before each child and pops it afterwards. Each
 * leaf is charged against a path budget and then stored under the path as it stands at that
 * moment. Fail records the first failure, which travels up the recursion as false. The getters
 * read the maps, and the free functions at the end build bencoded text.
 */
#include "core/bencode_map.h"

#include <charconv>
#include <limits>

#include "core/crypto_helpers.h"
#include "core/encoding.h"
#include "core/string_utils.h"

namespace {

// One more than INT64_MAX, so it needs the unsigned type.
constexpr uint64_t kInt64Magnitude = uint64_t{1} << 63;  // |INT64_MIN|

// The bytes of key paths copied into the maps may reach this many times the input length
// (plus a fixed allowance): far above any real torrent, far below what a long key repeated
// over a million nested leaves would take.
constexpr size_t kPathBytesPerInputByte = 16;
constexpr size_t kPathBytesAllowance = 1 << 20;

// Plain comparisons ignore the locale and, unlike std::isdigit, are defined for negative char
// values.
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

bool CBencodeMap::Parse(const char* data, size_t length, BencodeMode mode) {
    m_input = data;
    m_length = length;
    m_cursor = 0;
    m_mode = mode;
    m_sawTopInfo = false;
    m_path.clear();
    m_pathEnds.clear();
    m_error = BencodeError::kNone;
    m_errorOffset = 0;
    // The division tests whether the product and sum would wrap before they are computed. A
    // 100-byte input gets 100 * 16 + 1048576 = 1050176 bytes.
    m_pathBudget = length <= (std::numeric_limits<size_t>::max() - kPathBytesAllowance) /
                                 kPathBytesPerInputByte
                       ? length * kPathBytesPerInputByte + kPathBytesAllowance
                       : std::numeric_limits<size_t>::max();

    // The root value has an empty path, so a bare i5e is stored under "".
    const bool ok = length == 0 ? Fail(BencodeError::kEmpty) : ParseValue(0);
    m_input = nullptr;
    // A failed ParseValue returns without popping, so the path may still hold open levels here.
    m_path.clear();
    m_pathEnds.clear();
    return ok;
}

bool CBencodeMap::Fail(BencodeError error) {
    if (m_error == BencodeError::kNone) {
        m_error = error;
        m_errorOffset = m_cursor;
    }
    return false;
}

// Expects the cursor on the first byte of a value and, on success, leaves it just past the last.
// In d1:ai5ee the key moves it from 1 to 4, the integer to 7 and the closing "e" to 8; 5 is stored
// under "a", whose top-level span is (4, 3).
bool CBencodeMap::ParseValue(int depth) {
    if (m_cursor >= m_length) return Fail(BencodeError::kUnexpectedEnd);
    const char type = m_input[m_cursor];

    if (type == 'd' || type == 'l') {
        // The root has depth 0, so 100 nested containers pass and the 101st fails. This bounds the
        // recursion and with it the stack.
        if (depth >= kMaxBencodeDepth) return Fail(BencodeError::kTooDeep);
        ++m_cursor;
        for (size_t index = 0;; ++index) {
            // Lenient mode forgives an end between elements: li1e stores 1 under "0". An end right
            // after a key still fails, because the nested ParseValue finds no byte.
            if (m_cursor >= m_length) {
                if (m_mode == BencodeMode::kStrict) return Fail(BencodeError::kUnterminated);
                break;  // the input ran out: taken as closed
            }
            if (m_input[m_cursor] == 'e') {
                ++m_cursor;
                break;
            }
            if (type == 'l') {
                // Room for the 20 digits of the largest 64-bit index, so to_chars cannot run out
                // of space.
                char digits[24];
                auto end = std::to_chars(digits, digits + sizeof digits, index).ptr;
                PushPath(std::string_view(digits, end - digits));
                if (!ParseValue(depth + 1)) return false;
                PopPath();
                continue;
            }
            std::string_view key;
            if (!ParseStringAt(key)) return false;
            // Only the top-level "info" is the torrent's info dictionary; a key of that name
            // deeper down is just data.
            const bool isInfo = depth == 0 && key == "info";
            // Checked before the second value is parsed, so the first one's hash and span stay in
            // place.
            if (isInfo && m_sawTopInfo && m_mode == BencodeMode::kStrict)
                return Fail(BencodeError::kDuplicateInfo);
            // Taken after the key, so the span covers the raw value alone, with its own "d" and
            // "e".
            const size_t start = m_cursor;
            PushPath(key);
            if (!ParseValue(depth + 1)) return false;
            PopPath();
            if (depth == 0 && type == 'd') {
                m_topSpans.insert_or_assign(std::string(key),
                                            std::make_pair(start, m_cursor - start));
            }
            if (isInfo) {
                m_sawTopInfo = true;
                m_hasInfo = true;
                m_infoStart = start;
                m_infoLength = m_cursor - start;  // the cursor never passes the end
                std::string hash = Sha1Digest(m_input + start, m_infoLength);
                // The hex form must come first, since the next line moves the digest away.
                m_strings[kInfoHashHexKey] = HexEncode(hash);
                m_strings[kInfoHashKey] = std::move(hash);
            }
        }
        return true;
    }

    if (type == 'i') {
        int64_t value;
        // Charging comes before storing, so a leaf that exceeds the budget never reaches the map.
        if (!ParseInteger(value) || !ChargePath()) return false;
        StoreInteger(value);
        return true;
    }

    std::string_view bytes;
    if (!ParseStringAt(bytes) || !ChargePath()) return false;
    StoreString(bytes);
    return true;
}

// The result is a view into the input, not a copy; it stays valid as long as the caller's buffer
// does.
bool CBencodeMap::ParseStringAt(std::string_view& out) {
    if (m_cursor >= m_length) return Fail(BencodeError::kUnexpectedEnd);
    uint64_t length = 0;
    for (;;) {
        if (m_cursor >= m_length) return Fail(BencodeError::kUnexpectedEnd);
        const char c = m_input[m_cursor];
        if (!IsDigit(c)) break;
        length = length * 10 + static_cast<unsigned>(c - '0');
        // Past the input length no string can fit; stopping here also keeps the
        // multiplication from overflowing.
        if (length > m_length) return Fail(BencodeError::kStringPastEnd);
        ++m_cursor;
    }
    if (m_input[m_cursor] != ':') return Fail(BencodeError::kBadString);
    const size_t colon = m_cursor;
    // Only m_length - colon - 1 bytes follow the colon, hence ">=". For 3:abc the test is 3 >= 4
    // and passes on; for 4:abc it is 4 >= 4 and fails.
    if (length >= m_length - colon) return Fail(BencodeError::kStringPastEnd);
    out = std::string_view(m_input + colon + 1, static_cast<size_t>(length));
    m_cursor = colon + 1 + static_cast<size_t>(length);
    return true;
}

bool CBencodeMap::ParseInteger(int64_t& out) {
    ++m_cursor;  // the "i"
    uint64_t magnitude = 0;
    bool negative = false;
    for (;;) {
        if (m_cursor >= m_length) return Fail(BencodeError::kUnexpectedEnd);
        const char c = m_input[m_cursor];
        if (c == 'e') break;
        if (c == '-') {
            negative = true;  // anywhere, any number of times
        } else if (IsDigit(c)) {
            // With 922337203685477580 read so far, a final 8 is allowed, as (2^63 - 8) / 10 is
            // that same number; a 9 lowers the limit to ...579 and fails.
            const unsigned digit = static_cast<unsigned>(c - '0');
            // The sign may still come, so allow up to |INT64_MIN| until the "e".
            if (magnitude > (kInt64Magnitude - digit) / 10)
                return Fail(BencodeError::kIntegerOverflow);
            magnitude = magnitude * 10 + digit;
        } else {
            return Fail(BencodeError::kBadInteger);
        }
        ++m_cursor;
    }
    if (!negative && magnitude == kInt64Magnitude) return Fail(BencodeError::kIntegerOverflow);
    // Negating as unsigned avoids signed overflow: 0 - 2^63 wraps to 2^63, which converts to
    // INT64_MIN.
    out = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
    ++m_cursor;  // the "e"
    return true;
}

// Remembers the old length so that PopPath can cut back to it: pushing "3" onto "info-files"
// records 10 and gives "info-files-3". The separator depends on the level count, not on the text,
// so an empty first key followed by "a" gives "-a".
void CBencodeMap::PushPath(std::string_view part) {
    m_pathEnds.push_back(m_path.size());
    if (m_pathEnds.size() > 1) m_path += '-';
    m_path.append(part);
}

void CBencodeMap::PopPath() {
    m_path.resize(m_pathEnds.back());
    m_pathEnds.pop_back();
}

// Comparing before subtracting keeps the unsigned budget from wrapping.
bool CBencodeMap::ChargePath() {
    if (m_path.size() > m_pathBudget) return Fail(BencodeError::kTooLarge);
    m_pathBudget -= m_path.size();
    return true;
}

void CBencodeMap::StoreString(std::string_view value) {
    // The info hash keys are ours alone: a leaf of the same path must not forge them.
    if (m_path == kInfoHashKey || m_path == kInfoHashHexKey) return;
    m_strings.insert_or_assign(m_path, std::string(value));
}

// Needs no check for the info hash keys, because those live in the string map.
void CBencodeMap::StoreInteger(int64_t value) {
    m_integers.insert_or_assign(m_path, value);
}

bool CBencodeMap::GetString(const std::string& path, std::string& out) const {
    auto it = m_strings.find(path);
    if (it == m_strings.end()) return false;
    out = it->second;
    return true;
}

bool CBencodeMap::GetInt64(const std::string& path, int64_t& out) const {
    auto it = m_integers.find(path);
    if (it == m_integers.end()) return false;
    out = it->second;
    return true;
}

// Larger values wrap rather than fail: 4294967295 comes out as -1.
bool CBencodeMap::GetInt32(const std::string& path, int32_t& out) const {
    int64_t value;
    if (!GetInt64(path, value)) return false;
    out = static_cast<int32_t>(static_cast<uint32_t>(value));
    return true;
}

// The suffix extends the last key, so "info-name" first looks for the sibling "info-name.utf-8".
bool CBencodeMap::GetText(const std::string& path, std::string& out, uint32_t codePage) const {
    auto it = m_strings.find(path + ".utf-8");
    if (it != m_strings.end()) {
        out = ConvertToAnsi(it->second, 65001);
        return true;
    }
    it = m_strings.find(path);
    if (it == m_strings.end()) return false;
    out = ConvertToAnsi(it->second, codePage);
    return true;
}

// The prefix counts bytes, not characters, so binary data works too: "spam" becomes 4:spam.
std::string BencodeString(std::string_view bytes) {
    std::string out = UInt64ToString(bytes.size());
    out += ':';
    out.append(bytes);
    return out;
}

std::string BencodeInt(int64_t value) {
    return Concat("i", Int64ToString(value), "e");
}

// Values are joined unchecked, so each must already be encoded; an empty vector gives "le".
std::string BencodeList(const std::vector<std::string>& encodedValues) {
    std::string out = "l";
    for (const auto& value : encodedValues) out += value;
    out += 'e';
    return out;
}

std::string BencodeDict(const std::map<std::string, std::string>& encodedValues) {
    std::string out = "d";
    for (const auto& [key, value] : encodedValues) {
        out += BencodeString(key);
        out += value;
    }
    out += 'e';
    return out;
}
