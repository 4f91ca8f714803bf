// Digests, random bytes, gzip/inflate and the text scrambler. Every other part of the
// engine reaches the cryptographic library through these functions (and the RSA ones in
// core/rsa_key_pair.h); no library exception ever leaves them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace CryptoPP {
class RandomNumberGenerator;
}

// The auto-seeded random pool (32 bytes from the system's non-blocking source). Each thread
// gets a pool of its own, so a worker (key generation) never races the engine thread.
CryptoPP::RandomNumberGenerator& GetRandomPool();

// Resizes `out` to n bytes, all drawn from the pool.
void RandomBytes(std::string& out, size_t n);

// Raw digests: 20 bytes for SHA-1, 32 for SHA-256, 16 for MD5.
// With zeroHint set, a buffer of 64 KiB, 128 KiB, ... 1 MiB that holds only zero bytes is
// answered from a stored digest without hashing (the file check meets many such pieces).
std::string Sha1Digest(const void* data, size_t length, bool zeroHint = false);
inline std::string Sha1Digest(std::string_view data) {
    return Sha1Digest(data.data(), data.size());
}
std::string Sha256Digest(const void* data, size_t length);
inline std::string Sha256Digest(std::string_view data) {
    return Sha256Digest(data.data(), data.size());
}
std::string Md5Digest(const void* data, size_t length);
inline std::string Md5Digest(std::string_view data) {
    return Md5Digest(data.data(), data.size());
}

// Largest output GunzipString and InflateString produce unless the caller names another cap.
// Compressed data comes from peers and web servers; a few KiB can expand to gigabytes.
inline constexpr size_t kDefaultInflateCap = 16 * 1024 * 1024;

// gzip stream of the input (window 2^15) at deflate level 1..9. False for empty input or a
// level out of range; `out` is written only on success.
bool GzipString(std::string& out, int level, std::string_view input);

// Decompresses a gzip stream. False for empty input, damaged or truncated data, a stream
// that decompresses to nothing, and output beyond maxOutput bytes (then *overCap, when
// given, is set); `out` is written only on success.
bool GunzipString(std::string& out, std::string_view data, size_t maxOutput = kDefaultInflateCap,
                  bool* overCap = nullptr);

// The same for a "deflate" body: raw deflate data or deflate data in a zlib wrapper (servers
// send both under that name).
bool InflateString(std::string& out, std::string_view data, size_t maxOutput = kDefaultInflateCap,
                   bool* overCap = nullptr);

// AES-256-CFB scrambler for small texts under a caller's key text. The result is the random
// prefix and the text enciphered, followed by an 8-byte salt: 11 + a multiple of 15 bytes, at
// least 26. There is no integrity check.
void ScrambleString(std::string_view keyText, std::string& text);

// Reverses ScrambleString in place. False, data unchanged, for 25 bytes or fewer. A wrong key
// text still gives true with meaningless bytes: the caller must check what it gets (parse
// it, compare it) before it trusts it.
[[nodiscard]] bool DescrambleString(std::string_view keyText, std::string& data);
