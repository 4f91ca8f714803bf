#include "shell/shell_timers.h"

CShellTimers::CShellTimers(platform::CEventLoop& loop, std::function<void(int id)> onTimer)
    : m_loop(loop), m_onTimer(std::move(onTimer)) {}

CShellTimers::~CShellTimers() {
    for (const auto& [id, timer] : m_timers) m_loop.KillTimer(timer);
}

void CShellTimers::SetTimer(int id, uint32_t periodMs) {
    KillTimer(id);
    m_timers[id] = m_loop.SetTimer(periodMs, [this, id] { m_onTimer(id); });
}

void CShellTimers::KillTimer(int id) {
    auto found = m_timers.find(id);
    if (found == m_timers.end()) return;
    m_loop.KillTimer(found->second);
    m_timers.erase(found);
}
