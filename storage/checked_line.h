#pragma once
// The lines of the piece store's own small files beside the status file
// (the record of verified pieces, the placement journal): "<checksum>
// <text>\n", the checksum being the first 16 hex digits of the SHA-1 of the
// text. A line cut short, damaged or written by something else fails it,
// and a reader stops there.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The whole line for `text` (which holds no newline).
std::string MakeCheckedLine(std::string_view text);
// The text of the line that starts at `at`, when that line ends in a
// newline and its checksum holds; `at` then moves past it. False at the
// end, and at a line that is not whole or fails its check (`at` stays).
bool ReadCheckedLine(std::string_view file, size_t& at, std::string_view& text);

// The items of `text` between the separators; an empty text gives none.
std::vector<std::string_view> SplitItems(std::string_view text, char separator);
// Decimal digits only, at most 18 of them.
bool IsDecimalNumber(std::string_view text);
// "a<mark>b" with both decimal numbers.
bool ParseNumberPair(std::string_view item, char mark, int64_t& a, int64_t& b);
