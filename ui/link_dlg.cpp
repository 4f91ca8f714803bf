#include "ui/link_dlg.h"

#include <gtk/gtk.h>
#include <wx/dialog.h>
#include <wx/settings.h>
#include <wx/sizer.h>

#include "ui/press_watch.h"
#include "ui/view_html.h"
#include "ui/web_new_windows.h"

namespace {

// The popup's size in dialog units.
constexpr int kWidthDu = 156, kHeightDu = 165;

guint PressSignal() {
    return g_signal_lookup("button-press-event", GTK_TYPE_WIDGET);
}
guint KeySignal() {
    return g_signal_lookup("key-press-event", GTK_TYPE_WIDGET);
}

// Every press and key of every widget passes here, before the widget's own
// handlers; the hook stays installed (TRUE).
gboolean OnNativeEvent(GSignalInvocationHint* hint, guint count, const GValue* values,
                       gpointer data) {
    auto* popup = static_cast<CLinkDlg*>(data);
    if (count < 2) return TRUE;
    // Every press, also while hidden: each tells whether it hid the popup.
    if (hint->signal_id == PressSignal()) {
        popup->OnNativePress(g_value_get_object(&values[0]));
    } else if (!popup->IsPopupVisible()) {
        return TRUE;
    } else if (const auto* key = static_cast<const GdkEventKey*>(g_value_get_boxed(&values[1]))) {
        if (key->keyval == GDK_KEY_Escape) popup->HidePopup();
    }
    return TRUE;
}

}  // namespace

CLinkDlg::CLinkDlg(wxWindow* parent, LinkDlgCallbacks callbacks)
    : wxFrame(parent, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize,
              wxBORDER_SIMPLE | wxFRAME_NO_TASKBAR | wxFRAME_TOOL_WINDOW | wxSTAY_ON_TOP),
      m_callbacks(std::move(callbacks)) {
    SetClientSize(ConvertDialogToPixels(wxSize(kWidthDu, kHeightDu)));
    // The thin border: the window manager draws none for a window without
    // a caption, so the frame's own colour shows around the page.
    SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNSHADOW));
    SetSizer(new wxBoxSizer(wxVERTICAL));
    Bind(wxEVT_CLOSE_WINDOW, &CLinkDlg::OnCloseRequest, this);
    Bind(wxEVT_SHOW, &CLinkDlg::OnShown, this);
    wxEvtHandler::AddFilter(this);
    // The server's presses reach it before the toolkit drops one (on a
    // disabled button) or a widget takes it; elsewhere the widgets' own.
    m_pressWatch = std::make_unique<CPressWatch>([this] { OnServerPress(); });
    if (!m_pressWatch->IsActive())
        m_pressHook = g_signal_add_emission_hook(PressSignal(), 0, OnNativeEvent, this, nullptr);
    m_keyHook = g_signal_add_emission_hook(KeySignal(), 0, OnNativeEvent, this, nullptr);
}

CLinkDlg::~CLinkDlg() {
    m_pressWatch.reset();
    if (m_pressHook) g_signal_remove_emission_hook(PressSignal(), m_pressHook);
    if (m_keyHook) g_signal_remove_emission_hook(KeySignal(), m_keyHook);
    wxEvtHandler::RemoveFilter(this);
    StopWatchingMainFrameCommands(m_web, m_commandWatch);
}

void CLinkDlg::OnNativePress(void* widget) {
    m_hidOnButton = false;
    if (!m_model.IsVisible()) return;
    // A press on the popup's own page is a click on a bookmark: hiding the
    // window under it would lose the click; the opened bookmark hides it.
    if (!widget || !GTK_IS_WIDGET(widget)) return;
    if (gtk_widget_get_toplevel(GTK_WIDGET(widget)) == GetHandle()) return;
    // The Web button's arrow then asks to show it: that press closes it.
    m_hidOnButton =
        m_callbacks.webButton && m_callbacks.webButton().Contains(wxGetMousePosition());
    OnMousePress();
}

void CLinkDlg::OnServerPress() {
    m_hidOnButton = false;
    if (!m_model.IsVisible()) return;
    const wxPoint at = wxGetMousePosition();
    // A press on the popup's own page is a click on a bookmark: hiding the
    // window under it would lose the click; the opened bookmark hides it.
    if (IsShown() && GetScreenRect().Contains(at)) return;
    // The Web button's arrow then asks to show it: that press closes it.
    m_hidOnButton = m_callbacks.webButton && m_callbacks.webButton().Contains(at);
    OnMousePress();
}

bool CLinkDlg::TakeHidingPressOnButton() {
    const bool hid = m_hidOnButton;
    m_hidOnButton = false;
    return hid;
}

void CLinkDlg::OnCloseRequest(wxCloseEvent& event) {
    // The window manager's close: the popup lives until the process ends.
    if (!event.CanVeto()) {
        event.Skip();
        return;
    }
    event.Veto();
    HidePopup();
}

void CLinkDlg::OnShown(wxShowEvent& event) {
    event.Skip();
    // The map of a show that was taken back before the server made it
    // arrives late and marks the window shown again: hidden it stays.
    if (event.IsShown() && !m_model.IsVisible()) CallAfter([this] { SyncShown(); });
}

void CLinkDlg::HidePopup() {
    m_model.Hide();
    SyncShown();
}

void CLinkDlg::MakeWebView() {
    m_web = CreateWebView(this);
    RefuseScriptWindows(m_web);
    // The page's own context menu stays.
    GetSizer()->Add(m_web, 1, wxEXPAND | wxALL, 1);
    Layout();
    m_web->Bind(wxEVT_WEBVIEW_NAVIGATING, &CLinkDlg::OnNavigating, this);
    m_commandWatch = WatchMainFrameCommands(m_web, [this](const std::string& address) {
        m_model.OnBeforeNavigate(address, *this);
        SyncShown();
    });
    m_web->Bind(wxEVT_WEBVIEW_LOADED, &CLinkDlg::OnLoaded, this);
    m_web->Bind(wxEVT_WEBVIEW_ERROR, &CLinkDlg::OnError, this);
    m_web->Bind(wxEVT_WEBVIEW_NEWWINDOW, &CLinkDlg::OnNewWindow, this);
}

void CLinkDlg::ShowUnder(const wxRect& button) {
    std::string firstPage;
    if (!m_model.Show(firstPage)) return;
    if (!m_web) MakeWebView();
    // Loaded once: later showings keep whatever the page is.
    if (!firstPage.empty()) m_web->LoadURL(wxString::FromUTF8(firstPage));
    Move(wxPoint(button.x, button.y + button.height));
    SyncShown();
}

bool CLinkDlg::OnHover(const wxRect& button) {
    if (!button.Contains(wxGetMousePosition())) return false;
    ShowUnder(button);
    return true;
}

void CLinkDlg::OnMousePress() {
    m_model.OnMousePress();
    SyncShown();
}

void CLinkDlg::SyncShown() {
    if (m_model.IsVisible() == IsShown()) return;
    if (m_model.IsVisible())
        ShowWithoutActivating();
    else
        Hide();
}

void CLinkDlg::HideScrollBars() {
    if (!m_web) return;
    // Failures (no document yet, a page that refuses) change nothing.
    RunScriptAndForget(m_web,
                       "document.documentElement.style.overflow = 'hidden';"
                       "if (document.body) { document.body.style.overflow = 'hidden';"
                       " document.body.setAttribute('scroll', 'no'); }");
}

void CLinkDlg::OnNavigating(wxWebViewEvent& event) {
    const std::string address = event.GetURL().utf8_string();
    HideScrollBars();
    // A frame's navigation neither moves the gate nor gives commands.
    if (!event.GetTarget().empty()) {
        if (IsPageCommandAddress(address)) event.Veto();
        return;
    }
    if (IsPageCommandAddress(address)) {
        // Perhaps a frame's: judged when the answer says who asked.
        if (!m_model.AllowsCommands() || ParsePageCommand(address).kind == PageCommandKind::None)
            event.Veto();
        return;
    }
    if (m_model.OnBeforeNavigate(address, *this)) event.Veto();
    SyncShown();
}

void CLinkDlg::OnLoaded(wxWebViewEvent&) {
    m_model.OnDocumentComplete(m_web->GetCurrentURL().utf8_string());
    HideScrollBars();
}

void CLinkDlg::OnError(wxWebViewEvent& event) {
    // A page command's answer was refused on purpose: the page stays.
    if (IsPageCommandAddress(event.GetURL().utf8_string())) return;
    m_model.OnNavigationFailed();
}

void CLinkDlg::OnNewWindow(wxWebViewEvent&) {
    // Refused: the popup never opens windows (not handing the event on
    // leaves WebKit without one).
}

void CLinkDlg::OpenAddress(const std::string& address) {
    if (m_callbacks.openAddress) m_callbacks.openAddress(address);
}

int CLinkDlg::FilterEvent(wxEvent& event) {
    const wxEventType type = event.GetEventType();
    if (!m_model.IsVisible()) return Event_Skip;
    if (type == wxEVT_CHAR_HOOK && static_cast<wxKeyEvent&>(event).GetKeyCode() == WXK_ESCAPE) {
        HidePopup();
        return Event_Skip;
    }
    // A question or a dialog of the program's comes in front: the popup,
    // which stays on top, would hide it.
    if (type == wxEVT_SHOW && static_cast<wxShowEvent&>(event).IsShown() &&
        wxDynamicCast(event.GetEventObject(), wxDialog)) {
        HidePopup();
        return Event_Skip;
    }
    const bool press = type == wxEVT_LEFT_DOWN || type == wxEVT_RIGHT_DOWN ||
                       type == wxEVT_MIDDLE_DOWN || type == wxEVT_LEFT_DCLICK ||
                       type == wxEVT_RIGHT_DCLICK || type == wxEVT_MIDDLE_DCLICK;
    if (!press) return Event_Skip;
    // A press on the popup's own page is a click on a bookmark: hiding the
    // window under it would lose the click; the opened bookmark hides it.
    auto* window = wxDynamicCast(event.GetEventObject(), wxWindow);
    if (window && wxGetTopLevelParent(window) == this) return Event_Skip;
    OnMousePress();
    return Event_Skip;
}

wxRect ToolScreenRect(wxToolBar* bar, int toolId) {
    const int position = bar ? bar->GetToolPos(toolId) : wxNOT_FOUND;
    if (position == wxNOT_FOUND) return wxRect();
    // wx puts the GTK bar in an event box; its items are wx's tools in
    // order, separators too.
    GtkWidget* outer = bar->GetHandle();
    GtkWidget* inner = GTK_IS_BIN(outer) ? gtk_bin_get_child(GTK_BIN(outer)) : outer;
    if (!inner || !GTK_IS_TOOLBAR(inner)) return wxRect();
    GtkToolItem* item = gtk_toolbar_get_nth_item(GTK_TOOLBAR(inner), position);
    if (!item || !gtk_widget_get_realized(GTK_WIDGET(item))) return wxRect();
    int x = 0, y = 0;
    if (!gtk_widget_translate_coordinates(GTK_WIDGET(item), outer, 0, 0, &x, &y)) return wxRect();
    return wxRect(bar->ClientToScreen(wxPoint(x, y)),
                  wxSize(gtk_widget_get_allocated_width(GTK_WIDGET(item)),
                         gtk_widget_get_allocated_height(GTK_WIDGET(item))));
}

CLinkPopupHover::CLinkPopupHover(std::function<void()> onRest) : m_onRest(std::move(onRest)) {
    m_timer.Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
        if (m_onRest) m_onRest();
    });
}

CLinkPopupHover::~CLinkPopupHover() {
    m_timer.Stop();
}

void CLinkPopupHover::OnEnter() {
    m_timer.StartOnce(int(CLinkPopupModel::kHoverDelayMs));
}

void CLinkPopupHover::OnLeave() {
    m_timer.Stop();
}
