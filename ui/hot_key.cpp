#include "ui/hot_key.h"

#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_X11
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#endif

#include "core/engine_log.h"

namespace {

#ifdef GDK_WINDOWING_X11
// Num Lock is Mod2 on every common layout.
constexpr unsigned kLockVariants[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
#endif

}  // namespace

CHotKey::CHotKey(std::function<void()> pressed) : m_pressed(std::move(pressed)) {
#ifdef GDK_WINDOWING_X11
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return;
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    m_keycode = XKeysymToKeycode(x, XK_grave);
    if (m_keycode == 0) return;
    const Window root = DefaultRootWindow(x);
    gdk_x11_display_error_trap_push(display);
    for (unsigned lock : kLockVariants) {
        XGrabKey(x, m_keycode, Mod1Mask | lock, root, True, GrabModeAsync, GrabModeAsync);
    }
    XSync(x, False);
    if (gdk_x11_display_error_trap_pop(display) != 0) {
        // Another program holds the key.
        AppendEngineLog("The hot key Alt+` is taken by another program");
        return;
    }
    gdk_window_add_filter(nullptr, reinterpret_cast<GdkFilterFunc>(&CHotKey::Filter), this);
    m_active = true;
#endif
}

CHotKey::~CHotKey() {
#ifdef GDK_WINDOWING_X11
    if (!m_active) return;
    gdk_window_remove_filter(nullptr, reinterpret_cast<GdkFilterFunc>(&CHotKey::Filter), this);
    GdkDisplay* display = gdk_display_get_default();
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    gdk_x11_display_error_trap_push(display);
    for (unsigned lock : kLockVariants) {
        XUngrabKey(x, m_keycode, Mod1Mask | lock, DefaultRootWindow(x));
    }
    XSync(x, False);
    gdk_x11_display_error_trap_pop_ignored(display);
#endif
}

int CHotKey::Filter(void* xevent, void*, void* self) {
#ifdef GDK_WINDOWING_X11
    auto* hotKey = static_cast<CHotKey*>(self);
    const XEvent* event = static_cast<const XEvent*>(xevent);
    if (event->type == KeyPress && int(event->xkey.keycode) == hotKey->m_keycode &&
        (event->xkey.state & Mod1Mask)) {
        if (hotKey->m_pressed) hotKey->m_pressed();
        return GDK_FILTER_REMOVE;
    }
#endif
    return GDK_FILTER_CONTINUE;
}
