#include "core/crypto_helpers.h"

#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/aes.h>
#include <cryptopp/filters.h>
#include <cryptopp/gzip.h>
#include <cryptopp/hex.h>
#include <cryptopp/md5.h>
#include <cryptopp/modes.h>
#include <cryptopp/osrng.h>
#include <cryptopp/sha.h>
#include <cryptopp/zinflate.h>
#include <cryptopp/zlib.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

using CryptoPP::byte;

const byte* Bytes(const void* p) {
    return static_cast<const byte*>(p);
}
const byte* Bytes(std::string_view s) {
    return reinterpret_cast<const byte*>(s.data());
}
byte* Bytes(std::string& s) {
    return reinterpret_cast<byte*>(s.data());
}

template <class Hash>
std::string Digest(const void* data, size_t length) {
    Hash hash;
    std::string out(Hash::DIGESTSIZE, '\0');
    hash.CalculateDigest(Bytes(out), Bytes(data), length);
    return out;
}

// SHA-1 of 2^16 .. 2^20 zero bytes.
struct ZeroDigest {
    size_t length;
    const char* hex;
};
constexpr ZeroDigest kZeroDigests[] = {
    {65536, "1adc95bebe9eea8c112d40cd04ab7a8d75c4f961"},
    {131072, "67dfd19f3eb3649d6f3f6631e44d0bd36b8d8d19"},
    {262144, "2e000fa7e85759c7f4c254d4d9c33ef481e459a7"},
    {524288, "6a521e1d2a632c26e53b83d2cc4b0edecfc1e68c"},
    {1048576, "3b71f43ff30f4b15b5cd85dd9e95ebc7e84eb5a3"},
};

// Decoded once, before any worker thread can ask (a function-local static is thread-safe).
const std::array<std::string, std::size(kZeroDigests)>& ZeroDigestBytes() {
    static const auto table = [] {
        std::array<std::string, std::size(kZeroDigests)> t;
        for (size_t i = 0; i < t.size(); ++i) {
            CryptoPP::StringSource(kZeroDigests[i].hex, true,
                                   new CryptoPP::HexDecoder(new CryptoPP::StringSink(t[i])));
        }
        return t;
    }();
    return table;
}

bool AllZero(const byte* p, size_t n) {
    // Compare word by word; pieces are large and mostly not zero, so the first word decides.
    size_t i = 0;
    for (; i + sizeof(uint64_t) <= n; i += sizeof(uint64_t)) {
        uint64_t w;
        std::memcpy(&w, p + i, sizeof w);
        if (w != 0) return false;
    }
    for (; i < n; ++i)
        if (p[i] != 0) return false;
    return true;
}

// A sink that refuses to grow past a cap, so a decompression bomb stops as soon as it
// passes it rather than after it has filled memory.
struct OutputCapExceeded {};

class CCappedStringSink : public CryptoPP::Bufferless<CryptoPP::Sink> {
public:
    CCappedStringSink(std::string& out, size_t cap) : m_out(out), m_cap(cap) {}
    size_t Put2(const byte* in, size_t length, int, bool) override {
        if (length > m_cap - m_out.size()) throw OutputCapExceeded();
        m_out.append(reinterpret_cast<const char*>(in), length);
        return 0;
    }

private:
    std::string& m_out;
    size_t m_cap;
};

// Runs one decompressor over the data into a capped buffer.
template <class Decompressor>
bool Decompress(std::string& out, std::string_view data, size_t maxOutput, bool* overCap) {
    if (data.empty()) return false;
    std::string result;
    try {
        Decompressor filter(new CCappedStringSink(result, maxOutput));
        filter.Put(Bytes(data), data.size());
        filter.MessageEnd();
    } catch (const OutputCapExceeded&) {
        if (overCap) *overCap = true;
        return false;
    } catch (...) {
        return false;
    }
    if (result.empty()) return false;
    out.swap(result);
    return true;
}

// A zlib header: compression method 8, a window of at most 2^15, no preset dictionary and a
// check value that makes the two bytes a multiple of 31 (RFC 1950).
bool LooksLikeZlib(std::string_view data) {
    if (data.size() < 2) return false;
    unsigned cmf = static_cast<unsigned char>(data[0]);
    unsigned flg = static_cast<unsigned char>(data[1]);
    return (cmf & 0x0F) == 8 && (cmf >> 4) <= 7 && (flg & 0x20) == 0 && (cmf * 256 + flg) % 31 == 0;
}

constexpr size_t kSaltLength = 8;

// The scrambler's cipher, keyed by SHA-256 of the key text, with an IV folded from SHA-256
// of the salt.
template <class Mode>
void ScrambleCipher(std::string_view keyText, const byte* salt, byte* data, size_t length) {
    std::string key = Sha256Digest(keyText.data(), keyText.size());
    std::string h = Sha256Digest(salt, kSaltLength);
    byte iv[CryptoPP::AES::BLOCKSIZE];
    for (size_t i = 0; i < sizeof iv; ++i) iv[i] = static_cast<byte>(h[i] ^ h[i + 16]);
    Mode cipher(Bytes(key), key.size(), iv);  // CFB with full-block (16-byte) feedback
    cipher.ProcessData(data, data, length);
}

}  // namespace

CryptoPP::RandomNumberGenerator& GetRandomPool() {
    thread_local std::unique_ptr<CryptoPP::AutoSeededRandomPool> pool;
    if (!pool) {
        try {
            pool = std::make_unique<CryptoPP::AutoSeededRandomPool>(false, 32);
        } catch (...) {
            // Without the system's random source every key and id would be guessable.
            std::fputs("halvern: the system random source is unusable\n", stderr);
            std::abort();
        }
    }
    return *pool;
}

void RandomBytes(std::string& out, size_t n) {
    out.resize(n);
    if (n != 0) GetRandomPool().GenerateBlock(Bytes(out), n);
}

std::string Sha1Digest(const void* data, size_t length, bool zeroHint) {
    if (zeroHint) {
        for (size_t i = 0; i < std::size(kZeroDigests); ++i) {
            if (kZeroDigests[i].length == length) {
                if (AllZero(Bytes(data), length)) return ZeroDigestBytes()[i];
                break;
            }
        }
    }
    return Digest<CryptoPP::SHA1>(data, length);
}

std::string Sha256Digest(const void* data, size_t length) {
    return Digest<CryptoPP::SHA256>(data, length);
}

std::string Md5Digest(const void* data, size_t length) {
    return Digest<CryptoPP::Weak::MD5>(data, length);
}

bool GzipString(std::string& out, int level, std::string_view input) {
    if (input.empty() || level < 1 || level > 9) return false;
    std::string result;
    try {
        CryptoPP::Gzip gzip(new CryptoPP::StringSink(result), static_cast<unsigned>(level), 15);
        gzip.Put(Bytes(input), input.size());
        gzip.MessageEnd();
    } catch (...) {
        return false;
    }
    out.swap(result);
    return true;
}

bool GunzipString(std::string& out, std::string_view data, size_t maxOutput, bool* overCap) {
    return Decompress<CryptoPP::Gunzip>(out, data, maxOutput, overCap);
}

bool InflateString(std::string& out, std::string_view data, size_t maxOutput, bool* overCap) {
    // A raw stream can begin with two bytes that pass the zlib header check, so a failed
    // zlib attempt falls back to raw deflate.
    if (LooksLikeZlib(data) &&
        Decompress<CryptoPP::ZlibDecompressor>(out, data, maxOutput, overCap))
        return true;
    return Decompress<CryptoPP::Inflator>(out, data, maxOutput, overCap);
}

void ScrambleString(std::string_view keyText, std::string& text) {
    // n from 1 to 15 (a multiple of 15 still gets 15); prefix P of n + 3 bytes whose first
    // low nibble holds n.
    const size_t n = 15 - text.size() % 15;
    std::string prefix;
    RandomBytes(prefix, n + 3);
    const auto r = static_cast<unsigned char>(prefix[0]);
    prefix[0] = static_cast<char>((((r >> 4) ^ (r & 0x0F)) << 4) | n);
    std::string salt;
    RandomBytes(salt, kSaltLength);

    std::string result;
    result.reserve(prefix.size() + text.size() + kSaltLength);
    result.append(prefix).append(text);
    ScrambleCipher<CryptoPP::CFB_Mode<CryptoPP::AES>::Encryption>(keyText, Bytes(salt),
                                                                  Bytes(result), result.size());
    result.append(salt);
    text.swap(result);
}

bool DescrambleString(std::string_view keyText, std::string& data) {
    if (data.size() <= 25) return false;
    const size_t body = data.size() - kSaltLength;
    std::string plain(data, 0, body);
    ScrambleCipher<CryptoPP::CFB_Mode<CryptoPP::AES>::Decryption>(
        keyText, Bytes(std::string_view(data).substr(body)), Bytes(plain), body);
    // The prefix is 3 + the low nibble of its first byte: at most 18, and the body has at
    // least 18 bytes, so even a wrong key cannot point past the end.
    const size_t skip = (static_cast<unsigned char>(plain[0]) & 0x0F) + 3u;
    data.assign(plain, skip, std::string::npos);
    return true;
}
