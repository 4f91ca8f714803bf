// The flat model of a bencoded value: every leaf stored under its path of dictionary keys and
// list indexes joined with "-" (announce-list-0-0, info-files-3-path-0, peers-7-ip), strings
// and integers in two ordered maps, and the info hash taken over the raw bytes of the
// top-level "info" value while decoding. Plus the encoders the writers use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

enum class BencodeMode {
    // Tracker replies and peer messages: input that ends inside an open dictionary or list
    // counts as if the closing "e" stood there.
    kLenient,
    // .torrent files: every dictionary and list must be closed, and the top-level dictionary
    // may hold "info" once, so the info hash is the one every other client computes.
    kStrict,
};

enum class BencodeError {
    kNone,
    kEmpty,            // no value at all
    kUnexpectedEnd,    // the input ends inside a key, string or integer
    kBadString,        // a byte string without its ":" (or with a non-digit in its length)
    kStringPastEnd,    // a string length beyond the end of the input
    kBadInteger,       // an integer with a byte other than digits and "-"
    kIntegerOverflow,  // an integer outside the signed 64-bit range
    kTooDeep,          // dictionaries and lists nested deeper than kMaxBencodeDepth
    kTooLarge,         // the key paths would take far more memory than the input
    kUnterminated,     // strict mode: a dictionary or list without its "e"
    kDuplicateInfo,    // strict mode: a second top-level "info" key
};

// Torrents nest about five levels; anything near this is hostile.
inline constexpr int kMaxBencodeDepth = 100;

class CBencodeMap {
public:
    static constexpr const char* kInfoHashKey = "__InfoHash__";
    static constexpr const char* kInfoHashHexKey = "__InfoHashHex__";

    // Decodes the first complete value of the input into the maps; bytes after it are
    // ignored. The maps are not emptied first (a second Parse adds to and replaces entries of
    // the first); on failure they keep what was stored before it. Callers make one object
    // per input.
    bool Parse(const char* data, size_t length, BencodeMode mode = BencodeMode::kLenient);
    bool Parse(std::string_view data, BencodeMode mode = BencodeMode::kLenient) {
        return Parse(data.data(), data.size(), mode);
    }

    // What made the last Parse fail, and the input offset where it did.
    BencodeError GetError() const { return m_error; }
    size_t GetErrorOffset() const { return m_errorOffset; }

    // False with `out` untouched when the path is absent.
    bool GetString(const std::string& path, std::string& out) const;
    bool GetInt64(const std::string& path, int64_t& out) const;
    bool GetInt32(const std::string& path, int32_t& out) const;  // the low 32 bits
    // The path's text in the ANSI code page: path + ".utf-8" converted from UTF-8 when
    // present, else the path's own bytes converted from codePage (0: taken as they are).
    bool GetText(const std::string& path, std::string& out, uint32_t codePage) const;

    // Where the top-level "info" value lies in the last input that had one (0 and 0 before).
    bool HasInfoHash() const { return m_hasInfo; }
    size_t GetInfoStart() const { return m_infoStart; }
    size_t GetInfoLength() const { return m_infoLength; }

    // Where each value of a top-level dictionary lies in the last input (offset, length), by
    // key: a writer that rewrites a file copies the keys it does not know byte for byte.
    const std::map<std::string, std::pair<size_t, size_t>>& TopLevelSpans() const {
        return m_topSpans;
    }

    const std::map<std::string, std::string>& Strings() const { return m_strings; }
    const std::map<std::string, int64_t>& Integers() const { return m_integers; }

private:
    bool ParseValue(int depth);
    bool ParseStringAt(std::string_view& out);
    bool ParseInteger(int64_t& out);
    bool Fail(BencodeError error);
    bool ChargePath();
    void PushPath(std::string_view part);
    void PopPath();
    void StoreString(std::string_view value);
    void StoreInteger(int64_t value);

    std::map<std::string, std::string> m_strings;
    std::map<std::string, int64_t> m_integers;
    std::map<std::string, std::pair<size_t, size_t>> m_topSpans;
    bool m_hasInfo = false;
    size_t m_infoStart = 0;
    size_t m_infoLength = 0;

    // Valid only while Parse runs.
    const char* m_input = nullptr;
    size_t m_length = 0;
    size_t m_cursor = 0;
    BencodeMode m_mode = BencodeMode::kLenient;
    bool m_sawTopInfo = false;
    size_t m_pathBudget = 0;
    // The open paths as one string; m_pathEnds holds where each level's path ends.
    std::string m_path;
    std::vector<size_t> m_pathEnds;

    BencodeError m_error = BencodeError::kNone;
    size_t m_errorOffset = 0;
};

// Encoders: each returns a new bencoded byte string.
std::string BencodeString(std::string_view bytes);
std::string BencodeInt(int64_t value);
// "l", the already encoded values in order, "e".
std::string BencodeList(const std::vector<std::string>& encodedValues);
// "d", each key as a string followed by its already encoded value, keys in ascending
// byte-wise order (std::map<std::string> orders bytes as unsigned values), "e".
std::string BencodeDict(const std::map<std::string, std::string>& encodedValues);
