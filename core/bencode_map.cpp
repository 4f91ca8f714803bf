#include "core/bencode_map.h"

#include <charconv>
#include <limits>

#include "core/crypto_helpers.h"
#include "core/encoding.h"
#include "core/string_utils.h"

namespace {

constexpr uint64_t kInt64Magnitude = uint64_t{1} << 63;  // |INT64_MIN|

// The bytes of key paths copied into the maps may reach this many times the input length
// (plus a fixed allowance): far above any real torrent, far below what a long key repeated
// over a million nested leaves would take.
constexpr size_t kPathBytesPerInputByte = 16;
constexpr size_t kPathBytesAllowance = 1 << 20;

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

bool CBencodeMap::Parse(const char* data, size_t length, BencodeMode mode) {
    input_ = data;
    length_ = length;
    cursor_ = 0;
    mode_ = mode;
    sawTopInfo_ = false;
    path_.clear();
    pathEnds_.clear();
    error_ = BencodeError::kNone;
    errorOffset_ = 0;
    pathBudget_ = length <= (std::numeric_limits<size_t>::max() - kPathBytesAllowance) /
                                kPathBytesPerInputByte
                      ? length * kPathBytesPerInputByte + kPathBytesAllowance
                      : std::numeric_limits<size_t>::max();

    const bool ok = length == 0 ? Fail(BencodeError::kEmpty) : ParseValue(0);
    input_ = nullptr;
    path_.clear();
    pathEnds_.clear();
    return ok;
}

bool CBencodeMap::Fail(BencodeError error) {
    if (error_ == BencodeError::kNone) {
        error_ = error;
        errorOffset_ = cursor_;
    }
    return false;
}

bool CBencodeMap::ParseValue(int depth) {
    if (cursor_ >= length_) return Fail(BencodeError::kUnexpectedEnd);
    const char type = input_[cursor_];

    if (type == 'd' || type == 'l') {
        if (depth >= kMaxBencodeDepth) return Fail(BencodeError::kTooDeep);
        ++cursor_;
        for (size_t index = 0;; ++index) {
            if (cursor_ >= length_) {
                if (mode_ == BencodeMode::kStrict) return Fail(BencodeError::kUnterminated);
                break;  // the input ran out: taken as closed
            }
            if (input_[cursor_] == 'e') {
                ++cursor_;
                break;
            }
            if (type == 'l') {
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
            if (isInfo && sawTopInfo_ && mode_ == BencodeMode::kStrict)
                return Fail(BencodeError::kDuplicateInfo);
            const size_t start = cursor_;
            PushPath(key);
            if (!ParseValue(depth + 1)) return false;
            PopPath();
            if (depth == 0 && type == 'd') {
                topSpans_.insert_or_assign(std::string(key),
                                           std::make_pair(start, cursor_ - start));
            }
            if (isInfo) {
                sawTopInfo_ = true;
                hasInfo_ = true;
                infoStart_ = start;
                infoLength_ = cursor_ - start;  // the cursor never passes the end
                std::string hash = Sha1Digest(input_ + start, infoLength_);
                strings_[kInfoHashHexKey] = HexEncode(hash);
                strings_[kInfoHashKey] = std::move(hash);
            }
        }
        return true;
    }

    if (type == 'i') {
        int64_t value;
        if (!ParseInteger(value) || !ChargePath()) return false;
        StoreInteger(value);
        return true;
    }

    std::string_view bytes;
    if (!ParseStringAt(bytes) || !ChargePath()) return false;
    StoreString(bytes);
    return true;
}

bool CBencodeMap::ParseStringAt(std::string_view& out) {
    if (cursor_ >= length_) return Fail(BencodeError::kUnexpectedEnd);
    uint64_t length = 0;
    for (;;) {
        if (cursor_ >= length_) return Fail(BencodeError::kUnexpectedEnd);
        const char c = input_[cursor_];
        if (!IsDigit(c)) break;
        length = length * 10 + static_cast<unsigned>(c - '0');
        // Past the input length no string can fit; stopping here also keeps the
        // multiplication from overflowing.
        if (length > length_) return Fail(BencodeError::kStringPastEnd);
        ++cursor_;
    }
    if (input_[cursor_] != ':') return Fail(BencodeError::kBadString);
    const size_t colon = cursor_;
    if (length >= length_ - colon) return Fail(BencodeError::kStringPastEnd);
    out = std::string_view(input_ + colon + 1, static_cast<size_t>(length));
    cursor_ = colon + 1 + static_cast<size_t>(length);
    return true;
}

bool CBencodeMap::ParseInteger(int64_t& out) {
    ++cursor_;  // the "i"
    uint64_t magnitude = 0;
    bool negative = false;
    for (;;) {
        if (cursor_ >= length_) return Fail(BencodeError::kUnexpectedEnd);
        const char c = input_[cursor_];
        if (c == 'e') break;
        if (c == '-') {
            negative = true;  // anywhere, any number of times
        } else if (IsDigit(c)) {
            const unsigned digit = static_cast<unsigned>(c - '0');
            // The sign may still come, so allow up to |INT64_MIN| until the "e".
            if (magnitude > (kInt64Magnitude - digit) / 10)
                return Fail(BencodeError::kIntegerOverflow);
            magnitude = magnitude * 10 + digit;
        } else {
            return Fail(BencodeError::kBadInteger);
        }
        ++cursor_;
    }
    if (!negative && magnitude == kInt64Magnitude) return Fail(BencodeError::kIntegerOverflow);
    out = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
    ++cursor_;  // the "e"
    return true;
}

void CBencodeMap::PushPath(std::string_view part) {
    pathEnds_.push_back(path_.size());
    if (pathEnds_.size() > 1) path_ += '-';
    path_.append(part);
}

void CBencodeMap::PopPath() {
    path_.resize(pathEnds_.back());
    pathEnds_.pop_back();
}

bool CBencodeMap::ChargePath() {
    if (path_.size() > pathBudget_) return Fail(BencodeError::kTooLarge);
    pathBudget_ -= path_.size();
    return true;
}

void CBencodeMap::StoreString(std::string_view value) {
    // The info hash keys are ours alone: a leaf of the same path must not forge them.
    if (path_ == kInfoHashKey || path_ == kInfoHashHexKey) return;
    strings_.insert_or_assign(path_, std::string(value));
}

void CBencodeMap::StoreInteger(int64_t value) {
    integers_.insert_or_assign(path_, value);
}

bool CBencodeMap::GetString(const std::string& path, std::string& out) const {
    auto it = strings_.find(path);
    if (it == strings_.end()) return false;
    out = it->second;
    return true;
}

bool CBencodeMap::GetInt64(const std::string& path, int64_t& out) const {
    auto it = integers_.find(path);
    if (it == integers_.end()) return false;
    out = it->second;
    return true;
}

bool CBencodeMap::GetInt32(const std::string& path, int32_t& out) const {
    int64_t value;
    if (!GetInt64(path, value)) return false;
    out = static_cast<int32_t>(static_cast<uint32_t>(value));
    return true;
}

bool CBencodeMap::GetText(const std::string& path, std::string& out, uint32_t codePage) const {
    auto it = strings_.find(path + ".utf-8");
    if (it != strings_.end()) {
        out = ConvertToAnsi(it->second, 65001);
        return true;
    }
    it = strings_.find(path);
    if (it == strings_.end()) return false;
    out = ConvertToAnsi(it->second, codePage);
    return true;
}

std::string BencodeString(std::string_view bytes) {
    std::string out = UInt64ToString(bytes.size());
    out += ':';
    out.append(bytes);
    return out;
}

std::string BencodeInt(int64_t value) {
    return Concat("i", Int64ToString(value), "e");
}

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
