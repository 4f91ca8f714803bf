#pragma once
// Lets a GLib main context (the desktop program's GUI loop) drive a CEventLoop: the
// loop's epoll fd becomes one GSource, so timers, posts and sockets keep running while
// the GUI waits, modal dialogs and menus included. The source may recurse, because a
// modal loop can be started from inside an engine handler.
struct _GMainContext;
struct _GSource;

namespace platform {

class CEventLoop;

class CGlibSource {
public:
    // context nullptr: the default main context. The loop must outlive this object.
    explicit CGlibSource(CEventLoop& loop, _GMainContext* context = nullptr);
    ~CGlibSource();  // detaches the source
    CGlibSource(const CGlibSource&) = delete;
    CGlibSource& operator=(const CGlibSource&) = delete;

    bool IsAttached() const { return m_source != nullptr; }

private:
    _GSource* m_source = nullptr;
};

}  // namespace platform
