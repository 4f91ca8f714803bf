#pragma once
// Number, size, share, duration and time formatting, a few byte-string
// helpers, the last system error's text, and the two lock guards of the
// worker hand-offs. Byte strings are in the system code page (UTF-8).
#include <atomic>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// Decimal conversions.
// Joins the pieces into one string sized once (short pieces glued with + cost
// a copy each).
template <class... Parts>
std::string Concat(const Parts&... parts) {
    std::string out;
    out.reserve((std::string_view(parts).size() + ...));
    (out.append(std::string_view(parts)), ...);
    return out;
}

// Cuts text at every character of separators, dropping empty pieces; with
// keepLast the piece after the last separator is kept even when empty.
std::vector<std::string> SplitAtAny(const std::string& text, const std::string& separators,
                                    bool keepLast = false);

std::string IntToString(int32_t value);
std::string Int64ToString(int64_t value);
std::string UInt64ToString(uint64_t value);
// The leading decimal integer: blanks skipped, an optional sign, digits up to
// the first other byte; 0 when there are none. Saturates at the type's limits
// instead of overflowing on long digit runs.
int32_t StringToInt(std::string_view text);
int64_t StringToInt64(std::string_view text);

// Display formatting.
std::string FormatThousands(uint32_t value);   // "1,234,567"
std::string FormatByteSize(int64_t bytes);     // "1,023 B", "1.50 KB", "3 GB"
std::string FormatPermille(int32_t permille);  // "100%", "99.9%", "0.5%"
std::string FormatDuration(int64_t seconds);   // "01:01:01"; "99:99:99" when out of range
std::string FormatOneDecimal(float value);     // "12.3" for 12.38 (truncated)
std::string FormatDateTime(time_t time);       // local "YYYY-MM-DD hh:mm"
std::string FormatTimeOfDay(time_t time);      // local "hh:mm"
// The current time minus the given time, in seconds.
int32_t SecondsSince(time_t time);

// Byte-string helpers.
// Puts "\r" before every "\n" that does not already follow one.
std::string LfToCrLf(std::string_view text);
// Lowers "A" to "Z" only; every other byte stays as it is.
std::string ToLowerAscii(std::string_view text);

// The system's message text for the calling thread's last error (errno), or
// for the given error number; empty when there is none.
std::string GetLastErrorText();
std::string GetLastErrorText(int error);

// Holds a mutex for the length of a scope.
class CriticalSectionGuard {
public:
    explicit CriticalSectionGuard(std::mutex* mutex);
    explicit CriticalSectionGuard(std::mutex& mutex) : CriticalSectionGuard(&mutex) {}
    ~CriticalSectionGuard() { Release(); }
    CriticalSectionGuard(const CriticalSectionGuard&) = delete;
    CriticalSectionGuard& operator=(const CriticalSectionGuard&) = delete;

    // Leaves the mutex early; the destructor then does nothing.
    void Release();

private:
    std::mutex* m_mutex;
};

// The lock word of a spin lock: 0 free, 1 held.
using SpinLockWord = std::atomic<uint32_t>;

// Holds a spin lock for the length of a scope. It never blocks in the system:
// it yields the rest of its time slice between tries, so its users hold it
// only around a few updates of lists and counts.
class SpinLockGuard {
public:
    SpinLockGuard() = default;
    explicit SpinLockGuard(SpinLockWord* word) { Acquire(word); }
    explicit SpinLockGuard(SpinLockWord& word) { Acquire(&word); }
    ~SpinLockGuard() { Release(); }
    SpinLockGuard(const SpinLockGuard&) = delete;
    SpinLockGuard& operator=(const SpinLockGuard&) = delete;

    void Acquire(SpinLockWord* word);
    // Releases the lock if this guard holds it.
    void Release();

private:
    SpinLockWord* m_word = nullptr;
};
