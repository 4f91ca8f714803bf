/*
 * Ties the controller's own timer ids to the loop's handles, so that callers deal only in the
 * former.
 */
#pragma once
// The controller's timers on the program's event loop.
#include <functional>
#include <map>

#include "platform/event_loop.h"
#include "shell/shell_controller.h"

class CShellTimers : public IShellTimers {
public:
    CShellTimers(platform::CEventLoop& loop, std::function<void(int id)> onTimer);
    ~CShellTimers() override;
    CShellTimers(const CShellTimers&) = delete;
    CShellTimers& operator=(const CShellTimers&) = delete;

    void StartTimer(int id, uint32_t periodMs) override;
    void StopTimer(int id) override;

private:
    // Held by reference: the loop must outlive this object, whose destructor still stops timers on
    // it.
    platform::CEventLoop& m_loop;
    std::function<void(int)> m_onTimer;
    std::map<int, platform::TimerId> m_timers;
};
