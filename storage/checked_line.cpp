// Checked lines: what the record of verified pieces and the placement
// journal share, so both files are judged by the same rule.
#include "storage/checked_line.h"

#include "core/crypto_helpers.h"
#include "core/encoding.h"
#include "core/string_utils.h"

namespace {

std::string ChecksumOf(std::string_view text) {
    // Cut before encoding: 8 digest bytes become the 16 hex digits.
    return HexEncode(Sha1Digest(text).substr(0, 8));
}

}  // namespace

std::string MakeCheckedLine(std::string_view text) {
    std::string line = ChecksumOf(text);
    line += ' ';
    line += text;
    line += '\n';
    return line;
}

bool ReadCheckedLine(std::string_view file, size_t& at, std::string_view& text) {
    if (at >= file.size()) return false;
    const size_t end = file.find('\n', at);
    if (end == std::string_view::npos) return false;
    const std::string_view line = file.substr(at, end - at);
    // The first space ends the checksum, so the text may hold spaces of its own.
    const size_t space = line.find(' ');
    if (space == std::string_view::npos ||
        line.substr(0, space) != ChecksumOf(line.substr(space + 1)))
        return false;
    // The text is a view into `file`, which must outlive it.
    text = line.substr(space + 1);
    at = end + 1;
    return true;
}

std::vector<std::string_view> SplitItems(std::string_view text, char separator) {
    std::vector<std::string_view> items;
    size_t at = 0;
    // Empty items between separators are kept, but a trailing separator adds none: "a,,b" gives
    // three items, "a," one.
    while (at < text.size()) {
        size_t end = text.find(separator, at);
        if (end == std::string_view::npos) end = text.size();
        items.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return items;
}

bool IsDecimalNumber(std::string_view text) {
    // Eighteen digits always fit an int64_t, while nineteen may not. Signs and spaces are refused.
    return !text.empty() && text.size() <= 18 &&
           text.find_first_not_of("0123456789") == std::string_view::npos;
}

bool ParseNumberPair(std::string_view item, char mark, int64_t& a, int64_t& b) {
    const size_t at = item.find(mark);
    // With ':' as the mark, "3:7" gives 3 and 7, but "3:7:1" fails because "7:1" is no number. On
    // failure a and b stay untouched.
    if (at == std::string_view::npos || !IsDecimalNumber(item.substr(0, at)) ||
        !IsDecimalNumber(item.substr(at + 1))) {
        return false;
    }
    a = StringToInt64(item.substr(0, at));
    b = StringToInt64(item.substr(at + 1));
    return true;
}
