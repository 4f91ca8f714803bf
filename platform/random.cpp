/*
 * Provides a seeded xoshiro256** generator, one shared instance of it behind a mutex, and a reader
 * of the kernel's random source. The free Rand functions take the mutex and then draw through
 * Locked, which seeds the instance on first use.
 */
#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace platform {
namespace {

uint64_t SplitMix64(uint64_t& x) {
    uint64_t z = (x += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// k must lie in 1 to 63, because a shift by 64 is undefined.
uint64_t Rotl(uint64_t x, int k) {
    return (x << k) | (x >> (64 - k));
}

struct SharedGenerator {
    std::mutex mutex;
    CRandom random;
    bool seeded = false;

    // The caller must hold `mutex`, which guards both the state and the `seeded` flag.
    CRandom& Locked() {
        if (!seeded) {
            uint64_t seed = 0;
            SecureRandomBytes(&seed, sizeof seed);  // on failure 0 is as good as any
            random.Seed(seed);
            seeded = true;
        }
        return random;
    }
};

SharedGenerator& Shared() {
    static SharedGenerator g;
    return g;
}

}  // namespace

void CRandom::Seed(uint64_t seed) {
    // splitmix64 never yields four zero words, the one state xoshiro must avoid.
    for (auto& s : m_s) s = SplitMix64(seed);
}

uint64_t CRandom::Next64() {
    // The output is taken from the state as it stands before the update below.
    const uint64_t result = Rotl(m_s[1] * 5, 7) * 9;
    const uint64_t t = m_s[1] << 17;
    m_s[2] ^= m_s[0];
    m_s[3] ^= m_s[1];
    m_s[1] ^= m_s[2];
    m_s[0] ^= m_s[3];
    m_s[2] ^= t;
    m_s[3] = Rotl(m_s[3], 45);
    return result;
}

uint32_t CRandom::Next() {
    return uint32_t(Next64() >> 32);
}

uint32_t CRandom::Below(uint32_t n) {
    if (n == 0) return 0;
    // Lemire's multiply-and-reject: no modulo bias.
    uint64_t m = uint64_t(Next()) * n;
    uint32_t low = uint32_t(m);
    if (low < n) {
        // This is 2^32 mod n, always below n, so the division is skipped when low >= n. For n = 6
        // it is 4: a draw of 0x80000000 gives low = 0 and is repeated, while 0xC0000000 gives low
        // = 0x80000000 and returns 4.
        const uint32_t threshold = uint32_t(-n) % n;
        while (low < threshold) {
            m = uint64_t(Next()) * n;
            low = uint32_t(m);
        }
    }
    return uint32_t(m >> 32);
}

int Rand() {
    auto& g = Shared();
    std::lock_guard lock(g.mutex);
    return int(g.Locked().Next() >> 17);  // 15 bits
}

uint32_t Rand32() {
    auto& g = Shared();
    std::lock_guard lock(g.mutex);
    return g.Locked().Next();
}

uint32_t RandBelow(uint32_t n) {
    auto& g = Shared();
    std::lock_guard lock(g.mutex);
    return g.Locked().Below(n);
}

void SeedRand(uint64_t seed) {
    auto& g = Shared();
    std::lock_guard lock(g.mutex);
    g.random.Seed(seed);
    // Without this the next draw would go through Locked and replace the chosen seed.
    g.seeded = true;
}

bool SecureRandomBytes(void* buffer, size_t length) {
    auto* p = static_cast<unsigned char*>(buffer);
    while (length > 0) {
        // getrandom may deliver fewer bytes than asked, so the loop moves on by what came.
        const ssize_t n = getrandom(p, length, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        length -= size_t(n);
    }
    return true;
}

uint32_t SecureRandomUInt32() {
    uint32_t v = 0;
    if (!SecureRandomBytes(&v, sizeof v)) {
        std::fputs("halvern: the kernel random source is unusable\n", stderr);
        std::abort();
    }
    return v;
}

}  // namespace platform
