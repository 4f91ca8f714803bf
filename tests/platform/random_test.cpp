/*
 * Exercises three sources of random numbers: seedable generator objects, the process-wide
 * generator and secure random bytes. The seeded ones are checked by replaying a seed and comparing
 * the output, and by range checks over many draws. Secure bytes cannot be replayed, so those
 * checks are statistical and accept a tiny chance of a false failure.
 */
#include "platform/random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <numeric>
#include <vector>

using platform::CRandom;

TEST(Random, SeedGivesARepeatableSequenceAndSeedsDiffer) {
    CRandom a(42), b(42), c(43);
    std::vector<uint32_t> sa, sb, sc;
    for (int i = 0; i < 16; ++i) {
        sa.push_back(a.Next());
        sb.push_back(b.Next());
        sc.push_back(c.Next());
    }
    EXPECT_EQ(sa, sb);
    EXPECT_NE(sa, sc);
    // Seeding after 16 draws must restart the sequence, with no trace of the earlier state.
    a.Seed(42);
    EXPECT_EQ(a.Next(), sa[0]);
}

TEST(Random, BelowStaysInRangeAndReachesEveryValue) {
    CRandom r(7);
    // An empty range has no valid result; the rule is to return 0.
    EXPECT_EQ(r.Below(0), 0u);
    EXPECT_EQ(r.Below(1), 0u);
    // The last bound lies just above 2^31, where results no longer fit a signed 32-bit integer.
    for (uint32_t n : {2u, 7u, 20767u, 0x80000001u}) {
        // Counts cover at most the first 64 values, so the two large bounds are checked for range
        // only.
        std::vector<int> seen(std::min<uint32_t>(n, 64), 0);
        for (int i = 0; i < 20000; ++i) {
            const uint32_t v = r.Below(n);
            ASSERT_LT(v, n);
            if (v < seen.size()) seen[v]++;
        }
        // For n = 7, 20000 draws give about 2857 hits per value, so a zero count means a value
        // cannot be reached.
        if (n <= 64) {
            for (uint32_t v = 0; v < n; ++v) EXPECT_GT(seen[v], 0) << "n=" << n << " v=" << v;
        }
    }
}

TEST(Random, WorksWithStandardShuffle) {
    std::vector<int> v(50);
    std::iota(v.begin(), v.end(), 0);
    auto w = v;
    CRandom r1(5), r2(5);
    std::shuffle(v.begin(), v.end(), r1);
    std::shuffle(w.begin(), w.end(), r2);
    EXPECT_EQ(v, w);  // same seed, same order
    std::vector<int> sorted = v;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_NE(v, sorted);
}

TEST(Random, ProcessGeneratorKeepsTheClassicRangeAndCanBeSeeded) {
    platform::SeedRand(123);
    std::vector<int> first;
    int highest = 0;
    for (int i = 0; i < 5000; ++i) {
        const int v = platform::Rand();
        ASSERT_GE(v, 0);
        ASSERT_LE(v, platform::kRandMax);
        highest = std::max(highest, v);
        if (i < 8) first.push_back(v);
    }
    EXPECT_GT(highest, 30000);  // the whole 15-bit range is used
    platform::SeedRand(123);
    for (int v : first) EXPECT_EQ(platform::Rand(), v);
    EXPECT_LT(platform::RandBelow(10), 10u);
}

TEST(Random, SecureBytesDifferAndFillLargeBuffers) {
    std::array<unsigned char, 32> a{}, b{};
    ASSERT_TRUE(platform::SecureRandomBytes(a.data(), a.size()));
    ASSERT_TRUE(platform::SecureRandomBytes(b.data(), b.size()));
    EXPECT_NE(a, b);

    // Larger than one getrandom call is guaranteed to return at once.
    std::vector<unsigned char> big(1 << 20, 0);
    ASSERT_TRUE(platform::SecureRandomBytes(big.data(), big.size()));
    const auto zeros = std::count(big.begin(), big.end(), 0);
    EXPECT_LT(zeros, 8192);  // about 4096 expected; an unfilled tail would show
    // Looks at the last 64 bytes separately, as a short unfilled tail would hardly move the total
    // count.
    EXPECT_NE(std::count(big.end() - 64, big.end(), 0), 64);

    EXPECT_TRUE(platform::SecureRandomBytes(nullptr, 0));
    EXPECT_NE(platform::SecureRandomUInt32(), platform::SecureRandomUInt32());  // 2^-32 flake
}
