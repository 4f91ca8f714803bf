#pragma once
// The engine log: a bounded list of text lines, oldest first, shown by the log
// view. Any thread may append. Lines are kept only while the engine's core
// object exists (it opens the log when it is made and closes it when it goes);
// what is appended outside that time is dropped.
//
// Appending: AppendEngineLog("UPnP: port 6881 mapped"). A line is stored as
// given: no level, no time stamp. Never put a password or other secret in it.
//
// The log object lives for the whole process and is never destroyed, so a
// worker that appends while the engine shuts down (or after) never touches
// freed memory: it finds the log closed and its line is dropped.
#include <atomic>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

class CEngineLog {
public:
    // Starts keeping lines (the core object was made).
    void Open();
    // Drops every line and keeps no more (the core object is going).
    void Close();
    bool IsOpen() const;

    // Appends one line, then drops the oldest while more than the effective
    // LogGlobalLines remain (a negative value counts as 0). Without a
    // settings store the default of 100 applies.
    void Append(std::string line);

    // Where LogGlobalLines is read: installed by the settings store when one
    // is made, so the log stays below the settings that log into it. Until
    // then the limit is kDefaultLineLimit, LogGlobalLines' own default.
    using LineLimitSource = int (*)();
    void SetLineLimitSource(LineLimitSource source);
    static constexpr int kDefaultLineLimit = 100;
    // Every line, oldest first, copied under the lock.
    std::vector<std::string> Copy() const;
    // Every line, oldest first, leaving the log empty (and still open).
    std::vector<std::string> Take();

    // Also hands every line appended while open to `tap` (the headless program
    // prints them), on the appending thread and under the lock, so lines
    // arrive in order; the tap must not append. Set it before the engine
    // starts; nullptr removes it.
    using LineTap = void (*)(const std::string& line);
    void SetTap(LineTap tap);

private:
    // A leaf lock: nothing else is taken while it is held, apart from the
    // lock-free read of the line limit.
    mutable std::mutex m_mutex;
    std::deque<std::string> m_lines;
    bool m_open = false;
    LineTap m_tap = nullptr;
    std::atomic<LineLimitSource> m_lineLimit{nullptr};
};

// The one log of the process.
CEngineLog& EngineLog();

inline void AppendEngineLog(std::string line) {
    EngineLog().Append(std::move(line));
}
inline std::vector<std::string> CopyEngineLog() {
    return EngineLog().Copy();
}
