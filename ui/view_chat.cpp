/*
 * Builds the chat panel and carries events between its controls and the presenter, which calls
 * back through the sink methods. Output text takes a path of its own: AppendOutput puts it in
 * m_buffer, a posted Flush or the timer takes it out, and InsertAtEnd writes it to the GTK text
 * view. A reader at the end follows the new text, while one who has scrolled up or selected
 * something keeps their place. The layout is computed by hand from the client size and
 * m_memberWidth, which the drag handle changes.
 */
#include "ui/view_chat.h"

#include <gtk/gtk.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/dataview.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/tglbtn.h>
#include <wx/time.h>

#include "core/language.h"
#include "dialogs/message_box.h"
#include "ui/menu_builder.h"
#include "ui/popup_menus.h"
#include "ui/rows_model.h"

namespace {

constexpr int kInputLimit = 5120;
// Stays at the end of the output (right gravity): where a reader at the end is taken.
constexpr const char* kEndMark = "halvern-end";
// A drag of the handle counts only this long after the press.
constexpr long kHandleDragMs = 500;

GtkTextView* TextViewOf(const wxTextCtrl* control) {
    // A multi-line wxTextCtrl on GTK is a scrolled window around the text view.
    GtkWidget* scrolled = control->GetHandle();
    return GTK_TEXT_VIEW(gtk_bin_get_child(GTK_BIN(scrolled)));
}

}  // namespace

CView_Chat::CView_Chat(wxWindow* parent, IChatViewSource& source) : wxPanel(parent) {
    m_output = new wxTextCtrl(this, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize,
                              wxTE_MULTILINE | wxTE_READONLY);
    {
        GtkTextBuffer* buffer = gtk_text_view_get_buffer(TextViewOf(m_output));
        GtkTextIter end;
        gtk_text_buffer_get_end_iter(buffer, &end);
        gtk_text_buffer_create_mark(buffer, kEndMark, &end, FALSE);
        // wx sets no margins on a multi-line control here; the output keeps 5 pixels.
        gtk_text_view_set_left_margin(TextViewOf(m_output), 5);
    }
    m_input = new wxTextCtrl(this, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize,
                             wxTE_PROCESS_ENTER);
    m_input->SetMaxLength(kInputLimit);
    m_members = new wxDataViewListCtrl(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                       wxDV_SINGLE | wxDV_ROW_LINES);
    // The check box is column 0 and the name column 1; OnMemberToggled, SetMemberRows and
    // ReloadTexts reach them by these numbers, so a column added in front would break all three.
    m_members->AppendToggleColumn(wxString(), wxDATAVIEW_CELL_ACTIVATABLE, 18);
    m_members->AppendTextColumn(wxString::FromUTF8(LanguageText(TextKey::Chat_OnlineUsers)),
                                wxDATAVIEW_CELL_INERT, 80, wxALIGN_LEFT);
    m_send =
        new wxButton(this, wxID_ANY, wxString::FromUTF8(LanguageText(TextKey::Chat_ButtonSend)));
    m_pm = new wxToggleButton(this, wxID_ANY, wxString::FromUTF8(LanguageText(TextKey::Chat_PM)));
    m_target = new wxStaticText(this, wxID_ANY, wxString());
    m_handle = new wxWindow(this, wxID_ANY);
    m_handle->SetCursor(wxCursor(wxCURSOR_SIZEWE));

    m_send->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { m_presenter->Send(); });
    m_input->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent&) { m_presenter->Send(); });
    // Ctrl+A is handled here and goes no further; every other key is skipped so that the control
    // still gets it and typing works.
    m_input->Bind(wxEVT_KEY_DOWN, [this](wxKeyEvent& e) {
        if (e.GetModifiers() == wxMOD_CONTROL && e.GetKeyCode() == 'A') {
            m_input->SelectAll();
            m_input->ShowPosition(m_input->GetLastPosition());
            return;
        }
        e.Skip();
    });
    m_pm->Bind(wxEVT_TOGGLEBUTTON, [this](wxCommandEvent&) { m_presenter->OnPmClicked(m_pm->GetValue()); });
    // The output's own menu (Copy, Clear) in place of the text view's.
    m_output->Bind(wxEVT_CONTEXT_MENU, [this](wxContextMenuEvent&) {
        ShowDocumentPopup(*m_output, CChatViewPresenter::kOutputPopupPath,
                          CChatViewPresenter::OutputPopupItems());
    });
    for (int command : {CChatViewPresenter::kCmdCopy, CChatViewPresenter::kCmdClear}) {
        Bind(wxEVT_MENU, [this](wxCommandEvent& e) { m_presenter->OnOutputCommand(CommandId(e.GetId())); },
             WxId(command));
    }
    m_members->Bind(wxEVT_DATAVIEW_ITEM_VALUE_CHANGED, &CView_Chat::OnMemberToggled, this);
    m_members->Bind(wxEVT_DATAVIEW_ITEM_ACTIVATED, &CView_Chat::OnMemberActivated, this);
    m_handle->Bind(wxEVT_LEFT_DOWN, &CView_Chat::OnHandleDown, this);
    m_handle->Bind(wxEVT_MOTION, &CView_Chat::OnHandleMove, this);
    m_handle->Bind(wxEVT_LEFT_UP, &CView_Chat::OnHandleUp, this);
    // wx has already taken the capture away when this comes, so only the flag is cleared. A window
    // that captures the mouse has to handle this event, or wx asserts.
    m_handle->Bind(wxEVT_MOUSE_CAPTURE_LOST,
                   [this](wxMouseCaptureLostEvent&) { m_handlePressed = false; });
    Bind(wxEVT_SIZE, [this](wxSizeEvent&) { Layout2(); });
    // The timer runs only while the buffer wants it: it stops itself here, and Flush starts it
    // again.
    m_flushTimer.Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
        const std::string text = m_buffer.OnTimer();
        if (!text.empty()) InsertAtEnd(text);
        if (!m_buffer.TimerWanted()) m_flushTimer.Stop();
    });

    // Comes after all the controls, because the presenter gets this panel as its sink and may call
    // the sink methods, which use the controls without a null check.
    m_presenter = std::make_unique<CChatViewPresenter>(source, *this);
    m_presenter->Initialise();
}

CView_Chat::~CView_Chat() {
    m_flushTimer.Stop();
    // wx asserts when a window is destroyed while it still holds the mouse capture, as it would if
    // the panel closed in the middle of a drag.
    if (m_handle->HasCapture()) m_handle->ReleaseMouse();
}

void CView_Chat::ReloadTexts() {
    m_send->SetLabel(wxString::FromUTF8(LanguageText(TextKey::Chat_ButtonSend)));
    m_pm->SetLabel(wxString::FromUTF8(LanguageText(TextKey::Chat_PM)));
    if (wxDataViewColumn* column = m_members->GetColumn(1))
        column->SetTitle(wxString::FromUTF8(LanguageText(TextKey::Chat_OnlineUsers)));
    // The prompt while chat is off, and the target label.
    m_presenter->Initialise();
}

// Splits the client area by fixed heights and the member width. With 400 x 300 and a member width
// of 100, the output is 300 x 240, the handle covers x 300 to 302, the members get the remaining
// 97 pixels, the PM row starts at y 242, and the input and Send start at y 263 with a height of
// 37. The max calls keep the sizes from going negative in a small window.
void CView_Chat::Layout2() {
    const wxSize r = GetClientSize();
    const int outputRight = std::max(0, r.x - m_memberWidth);
    const int outputBottom = std::max(0, r.y - 60);
    m_output->SetSize(0, 0, outputRight, outputBottom);
    m_handle->SetSize(outputRight, 0, 3, outputBottom);
    m_members->SetSize(outputRight + 3, 0, std::max(0, r.x - outputRight - 3), outputBottom);
    m_pm->SetSize(10, outputBottom + 2, 100, 20);
    m_target->SetSize(120, outputBottom + 2, 150, 20);
    m_input->SetSize(0, outputBottom + 23, std::max(0, r.x - 100),
                     std::max(0, r.y - outputBottom - 23));
    m_send->SetSize(std::max(0, r.x - 100), outputBottom + 23, 100,
                    std::max(0, r.y - outputBottom - 23));
}

void CView_Chat::OnHandleDown(wxMouseEvent&) {
    m_handlePressed = true;
    m_pressTime = wxGetLocalTimeMillis();
    m_handle->CaptureMouse();
}

void CView_Chat::OnHandleMove(wxMouseEvent& event) {
    // Once the time is up further motion is ignored, but the capture stays until the button is
    // released.
    if (!m_handlePressed || wxGetLocalTimeMillis() - m_pressTime >= kHandleDragMs) return;
    // The position is relative to the handle, which itself moves with each Layout2, so it is
    // converted to the view's coordinates first.
    const wxPoint inView = ScreenToClient(m_handle->ClientToScreen(event.GetPosition()));
    // In a view 400 wide a pointer at x 250 gives 400 - 250 + 4 = 154, which puts the handle's
    // left edge at 246. A pointer far to the right gives 0, not a negative width.
    m_memberWidth = std::max(0, GetClientSize().x - inView.x + 4);
    Layout2();
}

void CView_Chat::OnHandleUp(wxMouseEvent&) {
    m_handlePressed = false;
    if (m_handle->HasCapture()) m_handle->ReleaseMouse();
}

void CView_Chat::OnMemberToggled(wxDataViewEvent& event) {
    if (m_updating) return;
    const int row = m_members->ItemToRow(event.GetItem());
    if (row >= 0)
        m_presenter->OnMemberChecked(size_t(row), m_members->GetToggleValue(unsigned(row), 0));
}

void CView_Chat::OnMemberActivated(wxDataViewEvent& event) {
    const int row = m_members->ItemToRow(event.GetItem());
    // ItemToRow gives a negative number for an item that has no row; the cast to size_t would turn
    // that into a huge index.
    if (row >= 0) m_presenter->OnMemberDoubleClicked(size_t(row));
}

// Tells whether the reader should follow new text. Without the focus only the scroll position
// counts, with one pixel of tolerance: an upper bound of 1000 and a page of 200 make 799 the
// lowest value that counts as the bottom. With the focus the caret must also be at the end with
// nothing selected, so a selection is never pulled away.
bool CView_Chat::OutputAtEnd() const {
    GtkTextView* view = TextViewOf(m_output);
    GtkAdjustment* adj = gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(view));
    const bool bottom = gtk_adjustment_get_value(adj) >=
                        gtk_adjustment_get_upper(adj) - gtk_adjustment_get_page_size(adj) - 1;
    if (!m_output->HasFocus()) return bottom;
    long from = 0, to = 0;
    m_output->GetSelection(&from, &to);
    const long end = m_output->GetLastPosition();
    return from == end && to == end && bottom;
}

void CView_Chat::InsertAtEnd(const std::string& text) {
    // Has to be asked before the insertion: the new text moves the end, and a reader who was there
    // would no longer seem to be.
    const bool follow = OutputAtEnd();
    GtkTextView* view = TextViewOf(m_output);
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(view);
    GtkAdjustment* adj = gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(view));
    const double scrolled = gtk_adjustment_get_value(adj);
    // Inserting at the end iterator moves neither the selection marks nor
    // the scroll position; the reader at the end follows the new text.
    GtkTextIter end;
    gtk_text_buffer_get_end_iter(buffer, &end);
    gtk_text_buffer_insert(buffer, &end, text.data(), int(text.size()));
    if (follow) {
        // Queued until the new lines are laid out, so the end is reached.
        if (m_output->HasFocus()) {
            // Puts the caret at the new end, where OutputAtEnd looks for it at the next insertion;
            // a caret left behind would end the following.
            gtk_text_buffer_get_end_iter(buffer, &end);
            gtk_text_buffer_place_cursor(buffer, &end);
        }
        gtk_text_view_scroll_to_mark(view, gtk_text_buffer_get_mark(buffer, kEndMark), 0.0, TRUE,
                                     0.0, 1.0);
        // The view lays long text out in idle steps and its height grows
        // with them; once that is done the bottom is where the end is.
        g_idle_add_full(
            G_PRIORITY_LOW,
            [](gpointer data) -> gboolean {
                // The source owns a reference to the adjustment, released when the source is
                // removed, so the pointer is valid even if the view is gone by then. It runs once.
                GtkAdjustment* a = GTK_ADJUSTMENT(data);
                gtk_adjustment_set_value(
                    a, gtk_adjustment_get_upper(a) - gtk_adjustment_get_page_size(a));
                return G_SOURCE_REMOVE;
            },
            g_object_ref(adj), g_object_unref);
    } else {
        // Puts a reader who is not following back at the scroll value read before the insertion.
        gtk_adjustment_set_value(adj, scrolled);
    }
}

void CView_Chat::Flush(bool forced) {
    // A posted flush tells the buffer whether the reader is at the end, so the buffer can decide
    // what to hand over; a forced one takes the text as the timer does.
    const std::string text = forced ? m_buffer.OnTimer() : m_buffer.OnPostedFlush(OutputAtEnd());
    if (!text.empty()) InsertAtEnd(text);
    // A running timer is left alone, since Start would begin its period anew and put off the text
    // already waiting.
    if (m_buffer.TimerWanted() && !m_flushTimer.IsRunning())
        m_flushTimer.Start(int(CChatOutputBuffer::kFlushPeriodMs));
}

void CView_Chat::CopyOutputSelection() {
    m_output->Copy();
}

void CView_Chat::ClearOutput() {
    m_output->Clear();
}

void CView_Chat::AppendOutput(const std::string& text) {
    // The flush runs from the event loop and not inside this call, so further text appended by the
    // same handler can join the batch.
    if (m_buffer.Append(text)) CallAfter([this] { Flush(false); });
}

std::string CView_Chat::GetInput() {
    return m_input->GetValue().utf8_string();
}

void CView_Chat::ClearInput() {
    m_input->Clear();
}

void CView_Chat::SetMemberRows(const std::vector<ChatMemberRow>& rows) {
    // Setting rows may raise value-changed events; the flag makes OnMemberToggled ignore them, so
    // the presenter does not take its own rows for user clicks. It must be cleared on every way
    // out.
    m_updating = true;
    m_members->DeleteAllItems();
    for (const ChatMemberRow& row : rows) {
        wxVector<wxVariant> values;
        values.push_back(wxVariant(row.checked));
        values.push_back(wxVariant(wxString::FromUTF8(row.text)));
        m_members->AppendItem(values);
    }
    // A member's name and share are shown whole ("tester1[100%]").
    if (wxDataViewColumn* names = m_members->GetColumn(1)) {
        int widest = 0;
        for (const ChatMemberRow& row : rows)
            widest = std::max(widest, CellWidthFor(*m_members, wxString::FromUTF8(row.text)));
        // The column only grows here: from 80 it goes to 120 for a name that needs 120, and stays
        // there when shorter names follow.
        if (widest > names->GetWidth()) names->SetWidth(widest);
    }
    m_updating = false;
}

void CView_Chat::SetTargetLabel(const std::string& text) {
    m_target->SetLabel(wxString::FromUTF8(text));
}

void CView_Chat::SetPmChecked(bool checked) {
    m_pm->SetValue(checked);
}

void CView_Chat::ShowMessage(const std::string& text) {
    ShowNoticeBox(this, wxTheApp ? wxTheApp->GetAppDisplayName().utf8_string() : std::string(),
                  text, MessageBoxIcon::kInformation);
}
