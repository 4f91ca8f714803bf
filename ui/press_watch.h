#pragma once
// Every mouse button press the X server sends to any window of the
// program, seen before the toolkit drops it (a press on a disabled button
// reaches no widget) or a widget takes it. Nothing on a display that is no
// X11 one (IsActive() says so).
#include <functional>

class CPressWatch {
public:
    explicit CPressWatch(std::function<void()> pressed);
    ~CPressWatch();
    CPressWatch(const CPressWatch&) = delete;
    CPressWatch& operator=(const CPressWatch&) = delete;

    bool IsActive() const { return m_active; }
    // From the filter.
    void OnPress() { m_pressed(); }
    int InputOpcode() const { return m_inputOpcode; }

private:
    std::function<void()> m_pressed;
    int m_inputOpcode = -1;  // the input extension's events (GTK selects those)
    bool m_active = false;
};
