/*
 * Formats numbers, sizes, times and error numbers as text, parses integers, and implements the
 * locking and unlocking of the two guards. One template does the parsing for both integer widths,
 * and the byte-size formatter splits off the sign so that its helpers work on unsigned magnitudes.
 * A time that cannot be converted, or an error number of 0, gives an empty string. Each guard
 * keeps a pointer to what it must release and clears it on release, so releasing twice is
 * harmless.
 */
#include "core/string_utils.h"

#include <sched.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <limits>

#include "platform/clock.h"

namespace {

bool IsBlank(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The leading decimal integer, clamped to [min, max].
template <typename T>
T ParseLeadingInteger(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && IsBlank(text[i])) ++i;
    bool negative = false;
    // The index moves past one sign of either kind. A second sign is not a digit, so "--5" gives
    // 0.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // Accumulate the magnitude in unsigned arithmetic and stop growing once it
    // passes the limit, so long digit runs saturate.
    using U = std::make_unsigned_t<T>;
    // The negative side reaches one further: for int32_t the limits are 2147483647 and 2147483648.
    const U limit =
        negative ? U(std::numeric_limits<T>::max()) + 1u : U(std::numeric_limits<T>::max());
    U magnitude = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        U digit = U(text[i] - '0');
        // Asks whether magnitude * 10 + digit would pass the limit without computing it, as that
        // could wrap. For int32_t with 214748364 read so far, a 7 still fits because (2147483647 -
        // 7) / 10 is 214748364, while an 8 gives 214748363 and saturates.
        if (magnitude > (limit - digit) / 10u) {
            magnitude = limit;
            break;
        }
        magnitude = magnitude * 10u + digit;
    }
    if (!negative) return T(magnitude);
    // The magnitude of the minimum does not fit in T, so it cannot be negated there.
    if (magnitude == limit) return std::numeric_limits<T>::min();
    return T(-T(magnitude));
}

std::string FormatThousands64(uint64_t value) {
    std::string digits = std::to_string(value);
    std::string out;
    out.reserve(digits.size() + digits.size() / 3);
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes where the digits left are a multiple of three: 1234567 gets one before the
        // 2 and one before the 5.
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

std::string FormatUnsignedByteSize(uint64_t b) {
    if (b < 1024) return FormatThousands64(b) + " B";
    uint64_t unit;
    const char* suffix;
    if (b < (uint64_t(1) << 20)) {
        unit = uint64_t(1) << 10;
        suffix = "KB";
    } else if (b < (uint64_t(1) << 30)) {
        unit = uint64_t(1) << 20;
        suffix = "MB";
    } else {
        unit = uint64_t(1) << 30;
        suffix = "GB";
    }
    // The hundredths from (b % unit) rather than b x 100, which could overflow;
    // both give (b x 100 / unit) mod 100.
    unsigned hundredths = unsigned((b % unit) * 100 / unit);
    char tail[16];
    snprintf(tail, sizeof tail, ".%02u %s", hundredths, suffix);
    std::string text = FormatThousands64(b / unit) + tail;
    // A zero fraction is dropped, so 2048 reads "2 KB". Fractions are cut, not rounded: 1048575
    // stays "1,023.99 KB".
    for (size_t pos; (pos = text.find(".00")) != std::string::npos;) text.erase(pos, 3);
    return text;
}

bool LocalTime(time_t time, tm& out) {
    return localtime_r(&time, &out) != nullptr;
}

}  // namespace

std::string IntToString(int32_t value) {
    return std::to_string(value);
}
std::string Int64ToString(int64_t value) {
    return std::to_string(value);
}
std::string UInt64ToString(uint64_t value) {
    return std::to_string(value);
}

int32_t StringToInt(std::string_view text) {
    return ParseLeadingInteger<int32_t>(text);
}
int64_t StringToInt64(std::string_view text) {
    return ParseLeadingInteger<int64_t>(text);
}

std::string FormatThousands(uint32_t value) {
    return FormatThousands64(value);
}

std::vector<std::string> SplitAtAny(const std::string& text, const std::string& separators,
                                    bool keepLast) {
    std::vector<std::string> pieces;
    std::string piece;
    for (char c : text) {
        if (separators.find(c) != std::string::npos) {
            if (!piece.empty()) pieces.push_back(piece);
            piece.clear();
        } else {
            piece += c;
        }
    }
    // With keepLast, "a,,b," cut at commas gives "a", "b" and an empty piece, and an empty text
    // gives one empty piece.
    if (!piece.empty() || keepLast) pieces.push_back(piece);
    return pieces;
}

std::string FormatByteSize(int64_t bytes) {
    // Negating in unsigned arithmetic gives even the lowest int64_t its true magnitude.
    if (bytes < 0) return Concat("-", FormatUnsignedByteSize(0 - uint64_t(bytes)));
    return FormatUnsignedByteSize(uint64_t(bytes));
}

std::string FormatPermille(int32_t permille) {
    if (permille == 1000) return "100%";
    // The sign is printed apart because v / 10 would lose it for small values: -5 gives "-0.5%".
    const char* sign = permille < 0 ? "-" : "";
    uint32_t v = permille < 0 ? 0u - uint32_t(permille) : uint32_t(permille);
    char text[32];
    snprintf(text, sizeof text, "%s%u.%u%%", sign, v / 10, v % 10);
    return text;
}

std::string FormatDuration(int64_t seconds) {
    // The hours have two digits, so 359999 seconds is the longest duration shown, as "99:59:59".
    if (seconds < 0 || seconds / 3600 >= 100) return "99:99:99";
    int h = int(seconds / 3600);
    int m = int(seconds / 60 - 60 * h);
    int s = int(seconds - 60 * (seconds / 60));
    char text[16];
    snprintf(text, sizeof text, "%2.2d:%2.2d:%2.2d", h, m, s);
    return text;
}

std::string FormatOneDecimal(float value) {
    std::string sign;
    if (value < 0) {
        sign = "-";
        value = -value;
    }
    // Beyond this a float has no fractional digits left anyway.
    constexpr float kMax = 9.2e18f;
    if (!(value < kMax)) value = value > 0 ? kMax : 0.0f;  // also catches NaN
    int64_t whole = int64_t(value);
    // In float arithmetic, as the value is held: 0.7f x 10 rounds to 7.
    int tenth = int((value - float(whole)) * 10.0f);
    if (tenth > 9) tenth = 9;
    char text[40];
    snprintf(text, sizeof text, "%s%" PRId64 ".%d", sign.c_str(), whole, tenth);
    return text;
}

std::string FormatDateTime(time_t time) {
    tm t{};
    if (!LocalTime(time, t)) return std::string();
    char text[64];
    snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", t.tm_year + 1900, t.tm_mon + 1,
             t.tm_mday, t.tm_hour, t.tm_min);
    return text;
}

std::string FormatTimeOfDay(time_t time) {
    tm t{};
    if (!LocalTime(time, t)) return std::string();
    char text[16];
    snprintf(text, sizeof text, "%02d:%02d", t.tm_hour, t.tm_min);
    return text;
}

int32_t SecondsSince(time_t time) {
    return int32_t(platform::Time() - time);
}

std::string LfToCrLf(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (size_t i = 0; i < text.size(); ++i) {
        // Looks back in the input, not the output, so an existing "\r\n" passes unchanged.
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
        out += text[i];
    }
    return out;
}

std::string ToLowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    return out;
}

std::string GetLastErrorText() {
    return GetLastErrorText(errno);
}

std::string GetLastErrorText(int error) {
    if (error == 0) return std::string();
    char buffer[256];
    // The GNU form returns a pointer that may or may not be the buffer.
    const char* text = strerror_r(error, buffer, sizeof buffer);
    return text ? std::string(text) : std::string();
}

CriticalSectionGuard::CriticalSectionGuard(std::mutex* mutex) : m_mutex(mutex) {
    // A null mutex is accepted and leaves the guard with nothing to do.
    if (m_mutex) m_mutex->lock();
}

void CriticalSectionGuard::Release() {
    if (m_mutex) {
        m_mutex->unlock();
        m_mutex = nullptr;
    }
}

// The word must not be null, and the guard must not hold another one, whose pointer would be
// overwritten without a release. The exchange returns the earlier value, so a 0 means this call
// took the lock.
void SpinLockGuard::Acquire(SpinLockWord* word) {
    m_word = word;
    while (word->exchange(1, std::memory_order_acquire) == 1) sched_yield();
}

void SpinLockGuard::Release() {
    if (m_word) {
        // Takes the held 1 back to 0. Release order pairs with the acquire in the exchange, so the
        // next holder sees the writes made under the lock.
        m_word->fetch_sub(1, std::memory_order_release);
        m_word = nullptr;
    }
}
