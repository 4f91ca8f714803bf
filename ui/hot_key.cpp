/*
 * Places a key grab on the X server when the object is built and receives its presses through a
 * filter that GDK runs on incoming X events. The active flag is set only after the grabs went
 * through without an error and the filter is in place, and the destructor relies on it.
 */
#include "ui/hot_key.h"

#include "core/engine_log.h"

// GDK here is always built with its X11 backend; whether the display is an
// X11 one is asked at run time. Xlib's macros (None, Bool) come last.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>

namespace {

// Num Lock is Mod2 on every common layout.
constexpr unsigned kLockVariants[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

}  // namespace

bool IsX11Display() {
    GdkDisplay* display = gdk_display_get_default();
    return display && GDK_IS_X11_DISPLAY(display);
}

CHotKey::CHotKey(std::function<void()> pressed) : m_pressed(std::move(pressed)) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return;
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    m_keycode = XKeysymToKeycode(x, XK_grave);
    // Zero means no key on this keyboard carries the symbol; XGrabKey would read it as AnyKey.
    if (m_keycode == 0) return;
    const Window root = DefaultRootWindow(x);
    gdk_x11_display_error_trap_push(display);
    for (unsigned lock : kLockVariants) {
        XGrabKey(x, m_keycode, Mod1Mask | lock, root, True, GrabModeAsync, GrabModeAsync);
    }
    // XGrabKey only queues a request, so the sync makes a refusal arrive while the trap is still
    // set.
    XSync(x, False);
    if (gdk_x11_display_error_trap_pop(display) != 0) {
        // Another program holds the key.
        AppendEngineLog("The hot key Alt+` is taken by another program");
        return;
    }
    gdk_window_add_filter(nullptr, reinterpret_cast<GdkFilterFunc>(&CHotKey::Filter), this);
    m_active = true;
}

CHotKey::~CHotKey() {
    if (!m_active) return;
    // GDK matches the function and data pair given when adding; a filter left behind would be
    // called with a destroyed object.
    gdk_window_remove_filter(nullptr, reinterpret_cast<GdkFilterFunc>(&CHotKey::Filter), this);
    GdkDisplay* display = gdk_display_get_default();
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    gdk_x11_display_error_trap_push(display);
    for (unsigned lock : kLockVariants) {
        XUngrabKey(x, m_keycode, Mod1Mask | lock, DefaultRootWindow(x));
    }
    XSync(x, False);
    gdk_x11_display_error_trap_pop_ignored(display);
}

int CHotKey::Filter(void* xevent, void*, void* self) {
    auto* hotKey = static_cast<CHotKey*>(self);
    const XEvent* event = static_cast<const XEvent*>(xevent);
    // Testing just the Alt bit ignores the locks: with Caps Lock the state is 8 | 2 = 10, and 10 &
    // 8 is still nonzero.
    if (event->type == KeyPress && int(event->xkey.keycode) == hotKey->m_keycode &&
        (event->xkey.state & Mod1Mask)) {
        if (hotKey->m_pressed) hotKey->m_pressed();
        return GDK_FILTER_REMOVE;
    }
    return GDK_FILTER_CONTINUE;
}
