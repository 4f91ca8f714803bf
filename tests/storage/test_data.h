#pragma once
// Test data: repeatable random bytes, and whole files read back.
#include <cstdint>
#include <random>
#include <string>

#include "core/paths.h"

namespace storagetest {

inline std::string RandomBytes(size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(gen());
    return s;
}

// The file's content; empty when it cannot be read.
inline std::string ReadAll(const std::string& path) {
    std::string out;
    ReadFileToString(path, out);
    return out;
}

}  // namespace storagetest
