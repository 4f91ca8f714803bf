/*
 * Hooks a filter into GDK's stream of X events and reports button presses through a callback,
 * letting every event go on to the toolkit. The filter keeps a raw pointer to the watch, so the
 * destructor must remove it with the same function and data.
 */
#include "ui/press_watch.h"

// Xlib's macros (None, Bool) come last.
#include <X11/Xlib.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>

namespace {

constexpr int kInputButtonPress = 4;  // XI_ButtonPress

GdkFilterReturn OnServerEvent(GdkXEvent* native, GdkEvent*, gpointer data) {
    auto* watch = static_cast<CPressWatch*>(data);
    const auto* event = static_cast<const XEvent*>(native);
    // A press comes as a core event or as a generic event of the input extension. The cookie's
    // extension and type can be read without fetching its data.
    const bool press = event->type == ButtonPress ||
                       (event->type == GenericEvent && watch->InputOpcode() >= 0 &&
                        event->xcookie.extension == watch->InputOpcode() &&
                        event->xcookie.evtype == kInputButtonPress);
    if (press) watch->OnPress();
    return GDK_FILTER_CONTINUE;
}

}  // namespace

CPressWatch::CPressWatch(std::function<void()> pressed) : m_pressed(std::move(pressed)) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return;
    int event = 0, error = 0;
    if (!XQueryExtension(GDK_DISPLAY_XDISPLAY(display), "XInputExtension", &m_inputOpcode, &event,
                         &error))
        m_inputOpcode = -1;
    // A null window makes the filter see the events of all windows.
    gdk_window_add_filter(nullptr, &OnServerEvent, this);
    m_active = true;
}

CPressWatch::~CPressWatch() {
    if (m_active) gdk_window_remove_filter(nullptr, &OnServerEvent, this);
}
