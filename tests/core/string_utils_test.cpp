// ctest-labels: tsan
#include "core/string_utils.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/clock.h"

namespace {

TEST(StringUtils, StringToIntReadsTheLeadingNumberAndSaturates) {
    const struct {
        const char* text;
        int32_t value;
    } cases[] = {
        {"", 0},
        {"abc", 0},
        {"  \t42", 42},
        {"-17x9", -17},
        {"+5", 5},
        {"- 5", 0},
        {"2147483647", INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"2147483648", INT32_MAX},
        {"-2147483649", INT32_MIN},
        {"99999999999999999999999", INT32_MAX},
        {"000000000000000000000012", 12},
    };
    for (const auto& c : cases) EXPECT_EQ(StringToInt(c.text), c.value) << c.text;
    EXPECT_EQ(StringToInt64("9223372036854775807"), INT64_MAX);
    EXPECT_EQ(StringToInt64("-9223372036854775808"), INT64_MIN);
    EXPECT_EQ(StringToInt64("123456789012345678901"), INT64_MAX);
    EXPECT_EQ(StringToInt64("-123456789012345678901"), INT64_MIN);
}

TEST(StringUtils, DecimalTexts) {
    EXPECT_EQ(IntToString(INT32_MIN), "-2147483648");
    EXPECT_EQ(Int64ToString(INT64_MIN), "-9223372036854775808");
    EXPECT_EQ(UInt64ToString(UINT64_MAX), "18446744073709551615");
}

TEST(StringUtils, FormatThousands) {
    EXPECT_EQ(FormatThousands(0), "0");
    EXPECT_EQ(FormatThousands(999), "999");
    EXPECT_EQ(FormatThousands(1000), "1,000");
    EXPECT_EQ(FormatThousands(1234567), "1,234,567");
    EXPECT_EQ(FormatThousands(UINT32_MAX), "4,294,967,295");
}

TEST(StringUtils, FormatByteSize) {
    const struct {
        int64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0 B"},
        {1000, "1,000 B"},
        {1023, "1,023 B"},
        {1024, "1 KB"},
        {1025, "1 KB"},
        {1536, "1.50 KB"},
        {1048575, "1,023.99 KB"},
        {1048576, "1 MB"},
        {1073741823, "1,023.99 MB"},
        {3LL << 30, "3 GB"},
        {(5LL << 30) + (1LL << 29), "5.50 GB"},
        {1000LL << 30, "1,000 GB"},
        {INT64_MAX, "8,589,934,591.99 GB"},
        {-1536, "-1.50 KB"},
        {INT64_MIN, "-8,589,934,592 GB"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatByteSize(c.bytes), c.text) << c.bytes;
}

TEST(StringUtils, FormatPermilleDurationAndOneDecimal) {
    EXPECT_EQ(FormatPermille(1000), "100%");
    EXPECT_EQ(FormatPermille(999), "99.9%");
    EXPECT_EQ(FormatPermille(995), "99.5%");
    EXPECT_EQ(FormatPermille(5), "0.5%");
    EXPECT_EQ(FormatPermille(0), "0.0%");
    EXPECT_EQ(FormatPermille(-5), "-0.5%");

    EXPECT_EQ(FormatDuration(3661), "01:01:01");
    EXPECT_EQ(FormatDuration(0), "00:00:00");
    EXPECT_EQ(FormatDuration(100 * 3600 - 1), "99:59:59");
    EXPECT_EQ(FormatDuration(100 * 3600), "99:99:99");
    EXPECT_EQ(FormatDuration(-1), "99:99:99");
    EXPECT_EQ(FormatDuration(INT64_MAX), "99:99:99");

    EXPECT_EQ(FormatOneDecimal(12.38f), "12.3");
    EXPECT_EQ(FormatOneDecimal(0.7f), "0.7");
    EXPECT_EQ(FormatOneDecimal(2.0f), "2.0");
    EXPECT_EQ(FormatOneDecimal(0.0f), "0.0");
    EXPECT_EQ(FormatOneDecimal(-1.5f), "-1.5");
}

TEST(StringUtils, LocalTimeTextsAndSecondsSince) {
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(FormatDateTime(1700000000), "2023-11-14 22:13");
    EXPECT_EQ(FormatTimeOfDay(1700000000), "22:13");
    EXPECT_EQ(FormatDateTime(0), "1970-01-01 00:00");

    platform::CFakeClock clock(1000, 1700000100);
    platform::SetClock(&clock);
    EXPECT_EQ(SecondsSince(1700000000), 100);
    EXPECT_EQ(SecondsSince(1700000200), -100);
    platform::SetClock(nullptr);
}

TEST(StringUtils, ByteStringHelpers) {
    const struct {
        const char* in;
        const char* out;
    } crlf[] = {
        {"", ""},
        {"\n", "\r\n"},
        {"a\r\nb", "a\r\nb"},
        {"a\nb\n\n", "a\r\nb\r\n\r\n"},
        {"\r\r\n\n", "\r\r\n\r\n"},
    };
    for (const auto& c : crlf) EXPECT_EQ(LfToCrLf(c.in), c.out) << c.in;

    EXPECT_EQ(ToLowerAscii("HTTP://Tracker.ORG/X.TXT @[`{"), "http://tracker.org/x.txt @[`{");
    EXPECT_EQ(ToLowerAscii("\xC3\x84\xC0\xDA"), "\xC3\x84\xC0\xDA");
}

TEST(StringUtils, GetLastErrorText) {
    EXPECT_FALSE(GetLastErrorText(ENOENT).empty());
    EXPECT_EQ(GetLastErrorText(0), "");
    errno = EACCES;
    EXPECT_EQ(GetLastErrorText(), GetLastErrorText(EACCES));
}

TEST(StringUtils, CriticalSectionGuardReleasesEarlyOnce) {
    std::mutex mutex;
    {
        CriticalSectionGuard guard(mutex);
        EXPECT_FALSE(mutex.try_lock());
        guard.Release();
        ASSERT_TRUE(mutex.try_lock());
        mutex.unlock();
    }  // the destructor must not unlock again
    ASSERT_TRUE(mutex.try_lock());
    mutex.unlock();
}

TEST(StringUtils, LockGuardsExcludeEachOther) {
    SpinLockWord word{0};
    std::mutex mutex;
    int spinCounter = 0, mutexCounter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                {
                    SpinLockGuard guard(word);
                    ++spinCounter;
                }
                CriticalSectionGuard guard(mutex);
                ++mutexCounter;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(spinCounter, 80000);
    EXPECT_EQ(mutexCounter, 80000);
    EXPECT_EQ(word.load(), 0u);
}

}  // namespace
