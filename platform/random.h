#pragma once
// Two random sources. CRandom is a fast seeded generator for shuffles, jitter
// and other choices where predictability does no harm (tests seed it to get a
// fixed sequence). SecureRandomBytes reads the kernel's cryptographic source
// and is the one to use for anything an attacker must not guess.
#include <cstddef>
#include <cstdint>

namespace platform {

// xoshiro256** seeded through splitmix64. Meets UniformRandomBitGenerator,
// so it works with std::shuffle and the <random> distributions. Not
// thread-safe; each owner keeps its own or uses the process-wide one below.
class CRandom {
public:
    using result_type = uint32_t;
    explicit CRandom(uint64_t seed = 0) { Seed(seed); }

    void Seed(uint64_t seed);
    uint32_t Next();             // 32 uniform bits
    uint64_t Next64();           // 64 uniform bits
    uint32_t Below(uint32_t n);  // uniform in [0, n); 0 when n is 0

    static constexpr result_type min() { return 0; }
    static constexpr result_type max() { return UINT32_MAX; }
    result_type operator()() { return Next(); }

private:
    uint64_t m_s[4];
};

// The largest value Rand() gives; the classic rand() range the stored
// settings (announce key, random port) were designed around.
constexpr int kRandMax = 0x7FFF;

// The process-wide non-security generator behind rand()-style calls. It is
// seeded from the secure source on first use; SeedRand makes it repeatable.
// Both are safe to call from any thread.
int Rand();                      // 0 .. kRandMax
uint32_t Rand32();               // 32 uniform bits
uint32_t RandBelow(uint32_t n);  // uniform in [0, n); 0 when n is 0
void SeedRand(uint64_t seed);

// Fills the buffer from getrandom(2). False only when the kernel source is
// unusable (then the buffer content is unspecified and must not be used).
bool SecureRandomBytes(void* buffer, size_t length);
// Four bytes from SecureRandomBytes. Aborts the process when the kernel
// source is unusable: handing out a guessable value silently would be worse.
uint32_t SecureRandomUInt32();

}  // namespace platform
