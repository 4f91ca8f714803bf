// The bencode decoder reads torrents, tracker replies and peer messages: any bytes must
// decode or fail cleanly, and what it reports must be consistent.
// fuzz-libs: core
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/bencode_map.h"
#include "core/crypto_helpers.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* input = reinterpret_cast<const char*>(data);
    bool strictOk = false;
    for (BencodeMode mode : {BencodeMode::kStrict, BencodeMode::kLenient}) {
        CBencodeMap map;
        const bool ok = map.Parse(input, size, mode);
        Check(ok == (map.GetError() == BencodeError::kNone));
        Check(map.GetErrorOffset() <= size);
        if (mode == BencodeMode::kStrict) strictOk = ok;
        if (mode == BencodeMode::kLenient && strictOk) Check(ok);  // strict only refuses more

        std::string hash;
        const bool hasHash = map.GetString(CBencodeMap::kInfoHashKey, hash);
        Check(hasHash == map.HasInfoHash());
        if (hasHash) {
            Check(map.GetInfoStart() <= size && map.GetInfoLength() <= size - map.GetInfoStart());
            Check(hash == Sha1Digest(input + map.GetInfoStart(), map.GetInfoLength()));
        }
        for (const auto& [path, value] : map.Integers()) {
            int32_t low;
            Check(map.GetInt32(path, low) && low == static_cast<int32_t>(value));
        }
    }
    return 0;
}
