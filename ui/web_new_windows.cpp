#include "ui/web_new_windows.h"

#include <dlfcn.h>
#include <glib-object.h>

namespace {

using RequestOf = void* (*)(void* navigationAction);
using UriOf = const char* (*)(void* request);

using Callback = std::function<void(const std::string&)>;

std::string RequestedAddress(void* navigationAction) {
    // Looked up in the WebKit library wx's web view loaded.
    static auto requestOf =
        reinterpret_cast<RequestOf>(dlsym(RTLD_DEFAULT, "webkit_navigation_action_get_request"));
    static auto uriOf = reinterpret_cast<UriOf>(dlsym(RTLD_DEFAULT, "webkit_uri_request_get_uri"));
    if (!navigationAction || !requestOf || !uriOf) return std::string();
    void* request = requestOf(navigationAction);
    const char* uri = request ? uriOf(request) : nullptr;
    return uri ? std::string(uri) : std::string();
}

GObject* OnCreate(GObject*, void* navigationAction, gpointer data) {
    if (auto* callback = static_cast<Callback*>(data); callback && *callback)
        (*callback)(RequestedAddress(navigationAction));
    return nullptr;  // no view: the page's window.open gets null
}

void DeleteCallback(gpointer data, GClosure*) {
    delete static_cast<Callback*>(data);
}

}  // namespace

void RefuseScriptWindows(wxWebView* web, std::function<void(const std::string&)> onRequest) {
    auto* view = static_cast<GObject*>(web ? web->GetNativeBackend() : nullptr);
    if (!view || !G_IS_OBJECT(view)) return;
    const guint signal = g_signal_lookup("create", G_OBJECT_TYPE(view));
    if (signal == 0) return;
    // Every handler of the signal (wx's only); matching by the signal alone
    // takes a find, as the disconnect-by-match calls want a function or data.
    while (const gulong handler = g_signal_handler_find(view, G_SIGNAL_MATCH_ID, signal, 0,
                                                        nullptr, nullptr, nullptr))
        g_signal_handler_disconnect(view, handler);
    g_signal_connect_data(view, "create", G_CALLBACK(OnCreate), new Callback(std::move(onRequest)),
                          &DeleteCallback, GConnectFlags(0));
}
