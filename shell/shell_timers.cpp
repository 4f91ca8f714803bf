/*
 * Keeps at most one loop timer per controller id and stops those left over on destruction.
 */
#include "shell/shell_timers.h"

CShellTimers::CShellTimers(platform::CEventLoop& loop, std::function<void(int id)> onTimer)
    : m_loop(loop), m_onTimer(std::move(onTimer)) {}

CShellTimers::~CShellTimers() {
    for (const auto& [id, timer] : m_timers) m_loop.StopTimer(timer);
}

void CShellTimers::StartTimer(int id, uint32_t periodMs) {
    // Without this, a second start would overwrite the loop's handle and the first timer could no
    // longer be stopped.
    StopTimer(id);
    m_timers[id] = m_loop.StartTimer(periodMs, [this, id] { m_onTimer(id); });
}

void CShellTimers::StopTimer(int id) {
    auto found = m_timers.find(id);
    if (found == m_timers.end()) return;
    m_loop.StopTimer(found->second);
    m_timers.erase(found);
}
