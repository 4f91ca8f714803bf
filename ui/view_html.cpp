#include "ui/view_html.h"

#include <dlfcn.h>
#include <gio/gio.h>
#include <glib.h>
#include <wx/sizer.h>

#include <memory>

#include "shell/web_addresses.h"
#include "ui/web_new_windows.h"

namespace {

// WebKitGTK's scheme calls, looked up in the library wx's web view loaded
// (its development headers are not needed for four functions).
using SchemeCallback = void (*)(void* request, void* data);
using GetDefaultContext = void* (*)();
using RegisterScheme = void (*)(void* context, const char* scheme, SchemeCallback callback,
                                void* data, void (*destroy)(void*));
using FinishError = void (*)(void* request, GError* error);
using Finish = void (*)(void* request, GInputStream* stream, gint64 length, const gchar* type);
using GetUri = const gchar* (*)(void* request);

FinishError g_finishError = nullptr;
Finish g_finish = nullptr;
GetUri g_getUri = nullptr;

// "app:" addresses are commands, except the program's own pages, which are
// made here from memory.
void ServeAppScheme(void* request, void*) {
    const gchar* uri = g_getUri ? g_getUri(request) : nullptr;
    const std::string html = uri ? OwnPageHtml(uri) : std::string();
    if (!html.empty() && g_finish) {
        GBytes* bytes = g_bytes_new(html.data(), html.size());
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        g_finish(request, stream, gint64(html.size()), "text/html");
        g_object_unref(stream);
        g_bytes_unref(bytes);
        return;
    }
    GError* error = g_error_new_literal(g_quark_from_static_string("halvern-app-scheme"), 1,
                                        "app: addresses are commands, not pages");
    if (g_finishError) g_finishError(request, error);
    g_error_free(error);
}

void RegisterAppScheme() {
    static bool done = false;
    if (done) return;
    done = true;
    auto context = reinterpret_cast<GetDefaultContext>(dlsym(RTLD_DEFAULT, "webkit_web_context_get_default"));
    auto reg = reinterpret_cast<RegisterScheme>(dlsym(RTLD_DEFAULT, "webkit_web_context_register_uri_scheme"));
    g_finishError = reinterpret_cast<FinishError>(dlsym(RTLD_DEFAULT, "webkit_uri_scheme_request_finish_error"));
    g_finish = reinterpret_cast<Finish>(dlsym(RTLD_DEFAULT, "webkit_uri_scheme_request_finish"));
    g_getUri = reinterpret_cast<GetUri>(dlsym(RTLD_DEFAULT, "webkit_uri_scheme_request_get_uri"));
    if (context && reg && g_finishError) reg(context(), "app", &ServeAppScheme, nullptr, nullptr);
}

}  // namespace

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
        m_web->RunScriptAsync(
            "if (document.body) { document.body.setAttribute('scroll', 'yes');"
            " document.body.style.overflow = 'auto'; }");
    }
}

void CView_HTML::OnError(wxWebViewEvent&) {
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
