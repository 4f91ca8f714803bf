#pragma once
// Code-page conversion between byte text and UTF-16, over iconv. Code pages
// are the Windows numbers the stored data uses (a torrent's "encoding", the
// command line); the system's own ("ANSI") code page is UTF-8 here.
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

constexpr uint32_t kCodePageAnsi = 0;  // the system's code page: UTF-8
constexpr uint32_t kCodePageUtf8 = 65001;

// The iconv name for a Windows code page number, or nullptr when unknown.
const char* CodePageCharset(uint32_t codePage);

// Bytes in the given code page to UTF-16. Bytes that are not valid in the
// code page become U+FFFD. False (and an empty result) when the code page is
// unknown or the system refuses the conversion.
bool MultiByteToUtf16(std::string_view bytes, uint32_t codePage, std::u16string& out);

// UTF-16 to bytes in the given code page. Characters the code page cannot
// hold become "?" (U+FFFD for the UTF encodings). False (and an empty result)
// when the code page is unknown or the system refuses the conversion.
bool Utf16ToMultiByte(std::u16string_view text, uint32_t codePage, std::string& out);

}  // namespace platform
