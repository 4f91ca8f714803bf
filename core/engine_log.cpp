/*
 * Holds a bounded queue of lines behind one mutex. Append drops the line while the log is closed;
 * otherwise it hands it to the tap, stores it and trims the queue from the front. Copy and Take
 * read the queue out under the same mutex. The source of the limit is an atomic function pointer,
 * so it can be installed without the mutex.
 */
#include "core/engine_log.h"

#include <iterator>

CEngineLog& EngineLog() {
    // Never destroyed: threads still running at exit may append.
    static CEngineLog* const log = new CEngineLog;
    return *log;
}

void CEngineLog::Open() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_open = true;
}

void CEngineLog::Close() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_open = false;
    m_lines.clear();
}

bool CEngineLog::IsOpen() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_open;
}

void CEngineLog::Append(std::string line) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_open) return;
    // The tap comes first because the move below gives the text away.
    if (m_tap) m_tap(line);
    m_lines.push_back(std::move(line));
    const LineLimitSource source = m_lineLimit.load(std::memory_order_acquire);
    const int lines = source ? source() : kDefaultLineLimit;
    const size_t limit = lines > 0 ? size_t(lines) : 0;
    while (m_lines.size() > limit) m_lines.pop_front();
}

void CEngineLog::SetLineLimitSource(LineLimitSource source) {
    m_lineLimit.store(source, std::memory_order_release);
}

void CEngineLog::SetTap(LineTap tap) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_tap = tap;
}

std::vector<std::string> CEngineLog::Copy() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return {m_lines.begin(), m_lines.end()};
}

std::vector<std::string> CEngineLog::Take() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The strings are moved out, so the deque must be cleared before the lock is released.
    std::vector<std::string> lines(std::make_move_iterator(m_lines.begin()),
                                   std::make_move_iterator(m_lines.end()));
    m_lines.clear();
    return lines;
}
