#include "ui/view_html.h"

#include <dlfcn.h>
#include <gio/gio.h>
#include <glib-object.h>
#include <glib.h>
#include <wx/sizer.h>

#include <memory>

#include "shell/web_addresses.h"
#include "shell/window_engine.h"
#include "ui/web_new_windows.h"

namespace {

// WebKitGTK's calls, looked up in the library wx's web view loaded (its
// development headers are not needed for these few).
using SchemeCallback = void (*)(void* request, void* data);
using GetDefaultContext = void* (*)();
using RegisterScheme = void (*)(void* context, const char* scheme, SchemeCallback callback,
                                void* data, void (*destroy)(void*));
using FinishScheme = void (*)(void* request, void* stream, gint64 length, const char* type);
using GetRequest = void* (*)(void* decision);
using GetUri = const char* (*)(void* request);
using IsMainFrame = gboolean (*)(void* decision);
using Decide = void (*)(void* decision);

FinishScheme g_finish = nullptr;
GetUri g_schemeUri = nullptr;

template <class F>
F Lookup(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
}

// The program's own pages are made here from memory. Any other "app:"
// address is a command: it gets an empty page, and WebKit then asks whether
// to take it, and that question (unlike the one before the navigation) says
// whether the main frame asked.
void ServeAppScheme(void* request, void*) {
    const char* uri = g_schemeUri ? g_schemeUri(request) : nullptr;
    const std::string html = uri ? OwnPageHtml(uri) : std::string();
    GBytes* bytes = g_bytes_new(html.data(), html.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_finish(request, stream, gint64(html.size()), html.empty() ? "text/plain" : "text/html");
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

void RegisterAppScheme() {
    static bool done = false;
    if (done) return;
    done = true;
    auto context = Lookup<GetDefaultContext>("webkit_web_context_get_default");
    auto reg = Lookup<RegisterScheme>("webkit_web_context_register_uri_scheme");
    g_finish = Lookup<FinishScheme>("webkit_uri_scheme_request_finish");
    g_schemeUri = Lookup<GetUri>("webkit_uri_scheme_request_get_uri");
    if (context && reg && g_finish && g_schemeUri)
        reg(context(), "app", &ServeAppScheme, nullptr, nullptr);
}

constexpr int kResponseDecision = 2;  // WEBKIT_POLICY_DECISION_TYPE_RESPONSE

using CommandCallback = std::function<void(const std::string&)>;

// The answer to an "app:" address never loads; the main frame's is its
// page command.
gboolean OnDecidePolicy(void*, void* decision, int type, gpointer data) {
    if (type != kResponseDecision) return FALSE;
    static auto requestOf = Lookup<GetRequest>("webkit_response_policy_decision_get_request");
    static auto uriOf = Lookup<GetUri>("webkit_uri_request_get_uri");
    static auto isMain =
        Lookup<IsMainFrame>("webkit_response_policy_decision_is_main_frame_main_resource");
    static auto ignore = Lookup<Decide>("webkit_policy_decision_ignore");
    if (!requestOf || !uriOf || !isMain || !ignore) return FALSE;
    void* request = requestOf(decision);
    const char* uri = request ? uriOf(request) : nullptr;
    if (!uri || !IsPageCommandAddress(uri)) return FALSE;
    const bool mainFrame = isMain(decision);
    ignore(decision);
    auto* callback = static_cast<CommandCallback*>(data);
    if (mainFrame && callback && *callback) (*callback)(uri);
    return TRUE;
}

void DeleteCommandCallback(gpointer data, GClosure*) {
    delete static_cast<CommandCallback*>(data);
}

using TorrentCallback = std::function<void(const std::string&, const std::string&)>;
using GetResponse = void* (*)(void* decision);
using GetResponseText = const char* (*)(void* response);
using IsTypeShown = gboolean (*)(void* decision);

// A torrent the main frame was about to receive: WebKit would save it as a
// download nobody sees; the program takes its address instead.
gboolean OnDecideTorrent(void*, void* decision, int type, gpointer data) {
    if (type != kResponseDecision) return FALSE;
    static auto requestOf = Lookup<GetRequest>("webkit_response_policy_decision_get_request");
    static auto responseOf = Lookup<GetResponse>("webkit_response_policy_decision_get_response");
    static auto requestUri = Lookup<GetUri>("webkit_uri_request_get_uri");
    static auto responseUri = Lookup<GetResponseText>("webkit_uri_response_get_uri");
    static auto typeOf = Lookup<GetResponseText>("webkit_uri_response_get_mime_type");
    static auto shown = Lookup<IsTypeShown>("webkit_response_policy_decision_is_mime_type_supported");
    static auto isMain =
        Lookup<IsMainFrame>("webkit_response_policy_decision_is_main_frame_main_resource");
    static auto ignore = Lookup<Decide>("webkit_policy_decision_ignore");
    if (!requestOf || !responseOf || !requestUri || !responseUri || !typeOf || !shown || !isMain ||
        !ignore)
        return FALSE;
    // A frame's torrent is no link the user followed.
    if (!isMain(decision)) return FALSE;
    void* response = responseOf(decision);
    const char* uri = response ? responseUri(response) : nullptr;
    const char* mime = response ? typeOf(response) : nullptr;
    if (!uri || !IsTorrentResponse(mime ? mime : "", uri, shown(decision))) return FALSE;
    void* request = requestOf(decision);
    const char* asked = request ? requestUri(request) : nullptr;
    const std::string address = uri, first = asked ? asked : uri;
    ignore(decision);
    auto* callback = static_cast<TorrentCallback*>(data);
    if (callback && *callback) (*callback)(address, first);
    return TRUE;
}

void DeleteTorrentCallback(gpointer data, GClosure*) {
    delete static_cast<TorrentCallback*>(data);
}

using AsyncReady = void (*)(GObject* source, GAsyncResult* result, gpointer data);
using RunJavascript = void (*)(void* view, const char* script, GCancellable* cancellable,
                               AsyncReady ready, gpointer data);
using FinishJavascript = void* (*)(void* view, GAsyncResult* result, GError** error);
using UnrefJavascriptResult = void (*)(void* result);

// The result (or the error of a view that went) is taken and dropped; the
// asynchronous result holds the web engine's view alive until then.
void DropScriptResult(GObject* source, GAsyncResult* result, gpointer) {
    static auto finish = Lookup<FinishJavascript>("webkit_web_view_run_javascript_finish");
    static auto unref = Lookup<UnrefJavascriptResult>("webkit_javascript_result_unref");
    if (!finish || !unref) return;
    GError* error = nullptr;
    if (void* value = finish(source, result, &error)) unref(value);
    if (error) g_error_free(error);
}

}  // namespace

void RunScriptAndForget(wxWebView* web, const std::string& script) {
    static auto run = Lookup<RunJavascript>("webkit_web_view_run_javascript");
    auto* native = static_cast<GObject*>(web ? web->GetNativeBackend() : nullptr);
    if (!run || !native || !G_IS_OBJECT(native)) return;
    run(native, script.c_str(), nullptr, &DropScriptResult, nullptr);
}

unsigned long WatchMainFrameCommands(wxWebView* web,
                                     std::function<void(const std::string&)> onCommand) {
    auto* native = static_cast<GObject*>(web ? web->GetNativeBackend() : nullptr);
    if (!native || !G_IS_OBJECT(native)) return 0;
    return g_signal_connect_data(native, "decide-policy", G_CALLBACK(OnDecidePolicy),
                                 new CommandCallback(std::move(onCommand)), &DeleteCommandCallback,
                                 GConnectFlags(0));
}

void StopWatchingMainFrameCommands(wxWebView* web, unsigned long watch) {
    auto* native = static_cast<GObject*>(web ? web->GetNativeBackend() : nullptr);
    if (watch && native && G_IS_OBJECT(native)) g_signal_handler_disconnect(native, watch);
}

wxWebView* CreateWebView(wxWindow* parent) {
    wxWebView* web = wxWebView::New(parent, wxID_ANY, kBlankPage);
    RegisterAppScheme();
    web->EnableContextMenu(true);
    return web;
}

CView_HTML::CView_HTML(wxWindow* parent, CBrowserTabsModel& tabs, int32_t viewId,
                       IPageCommandTarget& commands,
                       std::function<void(const std::string&)> openNewWindow)
    : m_tabs(tabs), m_viewId(viewId), m_commands(commands),
      m_openNewWindow(std::move(openNewWindow)) {
    // Made hidden: a background view never shows, even for a moment, until
    // its tab is activated (WebKit left a new view's page on screen).
    Hide();
    Create(parent);
    m_web = CreateWebView(this);
    // A page's window.open becomes a background tab like a target=_blank
    // link; the toolkit's own answer (the same view) aborts the web engine.
    RefuseScriptWindows(m_web, [this](const std::string& address) {
        if (!address.empty() && m_openNewWindow) m_openNewWindow(address);
    });
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(m_web, 1, wxEXPAND);
    SetSizer(sizer);
    m_web->Bind(wxEVT_WEBVIEW_NAVIGATING, &CView_HTML::OnNavigating, this);
    m_web->Bind(wxEVT_WEBVIEW_NAVIGATED, &CView_HTML::OnNavigated, this);
    m_web->Bind(wxEVT_WEBVIEW_LOADED, &CView_HTML::OnLoaded, this);
    m_web->Bind(wxEVT_WEBVIEW_ERROR, &CView_HTML::OnError, this);
    m_web->Bind(wxEVT_WEBVIEW_TITLE_CHANGED, &CView_HTML::OnTitle, this);
    m_web->Bind(wxEVT_WEBVIEW_NEWWINDOW, &CView_HTML::OnNewWindow, this);
    // wx tells a frame's own navigation from the page's by nothing: a page
    // command is run only from the answer, which says who asked.
    m_commandWatch = WatchMainFrameCommands(m_web, [this](const std::string& address) {
        if (BrowserView* view = Model()) m_tabs.OnBeforeNavigate(*view, address, m_commands);
    });
    if (auto* native = static_cast<GObject*>(m_web->GetNativeBackend());
        native && G_IS_OBJECT(native)) {
        m_torrentWatch = g_signal_connect_data(
            native, "decide-policy", G_CALLBACK(OnDecideTorrent),
            new TorrentCallback([this](const std::string& address, const std::string& asked) {
                OnTorrentLink(address, asked);
            }),
            &DeleteTorrentCallback, GConnectFlags(0));
    }
}

void CView_HTML::OnTorrentLink(const std::string& address, const std::string& asked) {
    // The page stays: the navigation ends here, and its failure report is
    // no failure of the page's.
    m_withdrawn = {address, asked};
    if (BrowserView* view = Model()) view->gate.OnNavigationWithdrawn();
    // The engine fetches it and adds it as any fetched torrent.
    FetchTorrentUrl(address);
}

CView_HTML::~CView_HTML() {
    StopWatchingMainFrameCommands(m_web, m_commandWatch);
    StopWatchingMainFrameCommands(m_web, m_torrentWatch);
}

void CView_HTML::NavigateTo(const std::string& address) {
    // The model adds a view's tab at its first navigation and expects it
    // at once (callers select the new tab next); WebKit reports the
    // navigation only later, so the view tells the model now.
    BrowserView* view = Model();
    if (view && view->tabPending && m_tabs.OnBeforeNavigate(*view, address, m_commands)) return;
    m_started = true;
    m_web->LoadURL(wxString::FromUTF8(address));
}

void CView_HTML::OnNavigating(wxWebViewEvent& event) {
    BrowserView* view = Model();
    if (!view || !m_started) return;
    const std::string address = event.GetURL().utf8_string();
    // Only the page's own navigation moves the gate; a frame's does not.
    if (!event.GetTarget().empty()) {
        if (IsPageCommandAddress(address)) event.Veto();
        return;
    }
    if (IsPageCommandAddress(address)) {
        // This may be a frame's: one the gate would refuse anyway stops
        // here, any other goes on to the app scheme's empty answer, where
        // only the main frame's runs (WatchMainFrameCommands).
        if (!view->gate.AllowsCommands() ||
            ParsePageCommand(address).kind == PageCommandKind::None) {
            event.Veto();
        }
        return;
    }
    if (m_tabs.OnBeforeNavigate(*view, address, m_commands))
        event.Veto();
    else
        m_loaded = false;
}

void CView_HTML::OnNavigated(wxWebViewEvent&) {
    if (BrowserView* view = Model())
        m_tabs.OnCommandState(*view, m_web->CanGoBack(), m_web->CanGoForward());
}

void CView_HTML::OnLoaded(wxWebViewEvent&) {
    BrowserView* view = Model();
    if (!view || !m_started) return;
    const std::string location = m_web->GetCurrentURL().utf8_string();
    // The widget's own first blank page may finish after the view was told
    // to go elsewhere: it is no page of the tab's, and gives no command.
    if (location == kBlankPage && view->address != kBlankPage) {
        view->gate.OnPageLoaded(location);
        return;
    }
    m_tabs.OnCommandState(*view, m_web->CanGoBack(), m_web->CanGoForward());
    // The title may have come before the load was reported; the caption
    // takes it first, then the loaded image.
    const std::string title = m_web->GetCurrentTitle().utf8_string();
    if (!title.empty()) m_tabs.OnTitleChanged(*view, title);
    m_tabs.OnDocumentComplete(*view, location);
    m_loaded = true;
    // A page meant for a window of its own may hide its scroll bars; in a
    // tab it scrolls. A page without a body is left as it is.
    if (view->openedAsNewWindow && m_tabs.FindTab(view) >= 0) {
        RunScriptAndForget(m_web,
                           "if (document.body) { document.body.setAttribute('scroll', 'yes');"
                           " document.body.style.overflow = 'auto'; }");
    }
}

void CView_HTML::OnError(wxWebViewEvent& event) {
    // A page command's answer was refused on purpose: the page stays.
    const std::string address = event.GetURL().utf8_string();
    if (IsPageCommandAddress(address)) return;
    if (!m_withdrawn.first.empty() &&
        (address == m_withdrawn.first || address == m_withdrawn.second)) {
        m_withdrawn = {};
        m_loaded = true;
        return;
    }
    m_loaded = false;
    if (BrowserView* view = Model()) m_tabs.OnNavigationFailed(*view);
}

void CView_HTML::OnTitle(wxWebViewEvent& event) {
    BrowserView* view = Model();
    if (!view || !m_started) return;
    m_tabs.OnTitleChanged(*view, event.GetString().utf8_string());
    // WebKit may report the title after the load; the tab stays loaded.
    if (m_loaded) m_tabs.OnDocumentComplete(*view, m_web->GetCurrentURL().utf8_string());
}

void CView_HTML::OnNewWindow(wxWebViewEvent& event) {
    // wx gives only the address: the opener and any POST body are lost.
    const std::string address = event.GetURL().utf8_string();
    if (!address.empty() && m_openNewWindow) m_openNewWindow(address);
}
