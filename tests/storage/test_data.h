#pragma once
// Test data: repeatable random bytes, and whole files read back.
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/paths.h"
#include "storage/checked_line.h"
#include "storage/disk_file.h"

namespace storagetest {

inline std::string RandomBytes(size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(gen());
    return s;
}

// A file of the given size in a folder, not yet opened.
inline std::unique_ptr<CDiskFile> MakeDiskFile(const std::string& folder, const std::string& name,
                                               int64_t size) {
    auto file = std::make_unique<CDiskFile>();
    file->SetRelativeName(name);
    file->SetSize(size);
    file->SetFolder(folder);
    return file;
}

// The file's content; empty when it cannot be read.
inline std::string ReadAll(const std::string& path) {
    std::string out;
    ReadFileToString(path, out);
    return out;
}

// The texts of a file's checked lines (the placement journal, the record
// of verified pieces) up to the first that is not whole, which ends it as
// "(not whole)".
inline std::vector<std::string> CheckedLines(const std::string& path) {
    const std::string file = ReadAll(path);
    std::vector<std::string> lines;
    size_t at = 0;
    for (std::string_view text; ReadCheckedLine(file, at, text);) lines.emplace_back(text);
    if (at != file.size()) lines.emplace_back("(not whole)");
    return lines;
}

}  // namespace storagetest
