#pragma once
// The program's global hot key, Alt+` (the key left of 1), on X11: the key
// is grabbed on the root window (also with Caps Lock and Num Lock on, which
// X counts as modifiers) and its presses are taken out of GDK's event stream.
// Wayland gives programs no global keys, so there it is off.
#include <functional>

union _XEvent;
typedef union _XEvent XEvent;

// The display is an X11 one (not Wayland).
bool IsX11Display();

class CHotKey {
public:
    explicit CHotKey(std::function<void()> pressed);
    ~CHotKey();
    CHotKey(const CHotKey&) = delete;
    CHotKey& operator=(const CHotKey&) = delete;

    bool IsActive() const { return m_active; }

private:
    static int Filter(void* xevent, void* event, void* self);

    std::function<void()> m_pressed;
    bool m_active = false;
    int m_keycode = 0;
};
