/*
 * Implements a custom GSource whose callbacks forward to a CEventLoop. GLib calls Prepare before
 * its poll and Check after it; when either reports work, DispatchSource passes control to
 * ProcessEvents.
 */
#include "platform/glib_source.h"

#include <glib.h>

#include "platform/event_loop.h"

namespace platform {
namespace {

// GLib allocates the whole struct but deals in GSource pointers, so `base` must stay the first
// member for the casts to hold.
struct LoopSource {
    GSource base;
    CEventLoop* loop;
    gpointer fdTag;
};

gboolean Prepare(GSource* source, gint* timeout) {
    // The epoll fd tells GLib of new events; work already queued needs no waiting.
    *timeout = -1;
    return reinterpret_cast<LoopSource*>(source)->loop->HasPendingWork();
}

gboolean Check(GSource* source) {
    auto* self = reinterpret_cast<LoopSource*>(source);
    return (g_source_query_unix_fd(source, self->fdTag) & G_IO_IN) != 0 ||
           self->loop->HasPendingWork();
}

gboolean DispatchSource(GSource* source, GSourceFunc, gpointer) {
    reinterpret_cast<LoopSource*>(source)->loop->ProcessEvents(0);
    return G_SOURCE_CONTINUE;
}

GSourceFuncs g_funcs = {Prepare, Check, DispatchSource, nullptr, nullptr, nullptr};

}  // namespace

CGlibSource::CGlibSource(CEventLoop& loop, GMainContext* context) {
    // An invalid loop leaves m_source null, which IsAttached reports and the destructor accepts.
    if (!loop.IsValid()) return;
    GSource* source = g_source_new(&g_funcs, sizeof(LoopSource));
    auto* self = reinterpret_cast<LoopSource*>(source);
    self->loop = &loop;
    self->fdTag = g_source_add_unix_fd(source, loop.Fd(), G_IO_IN);
    g_source_set_can_recurse(source, TRUE);  // modal loops run from inside handlers
    g_source_set_name(source, "engine event loop");
    g_source_attach(source, context);
    // This keeps the reference from g_source_new; the context holds its own, hence both destroy
    // and unref in the destructor.
    m_source = source;
}

CGlibSource::~CGlibSource() {
    if (!m_source) return;
    g_source_destroy(m_source);
    g_source_unref(m_source);
}

}  // namespace platform
