#pragma once
// The application's profile: small per-user values such as the main window's
// placement, kept between runs. They live in a key store file of the profile
// folder ("Profile.xml"), one element per section and one per entry, every
// value a text. Each call reads or rewrites the file; nothing is cached. User-
// interface thread only.
//
// Section and entry names are the program's own identifiers and must be XML
// names; any other name reads as missing and is never written.
#include <cstdint>
#include <string>

// Value kinds and their text forms:
//   text       as it is; the default when the entry is missing
//   64-bit     "%lld"; the default when missing or empty, else the leading
//              decimal integer of the text (0 when it has none)
//   yes/no     "true" or "false"; the default when missing or empty, else
//              true exactly for "true"
bool WriteProfileText(const std::string& section, const std::string& entry,
                      const std::string& text);
bool WriteProfileInt64(const std::string& section, const std::string& entry, int64_t value);
bool WriteProfileBool(const std::string& section, const std::string& entry, bool value);

std::string GetProfileText(const std::string& section, const std::string& entry,
                           const std::string& defaultText);
int64_t GetProfileInt64(const std::string& section, const std::string& entry, int64_t defaultValue);
bool GetProfileBool(const std::string& section, const std::string& entry, bool defaultValue);

// The key store's file name inside the profile folder.
inline constexpr const char kProfileFileName[] = "Profile.xml";
