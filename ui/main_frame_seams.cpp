// The controller's seams over the main window.
#include <gtk/gtk.h>

#include "dialogs/message_box.h"
#include "ui/main_frame.h"
#include "ui/main_status_bar.h"
#include "ui/menu_builder.h"
#include "ui/view_splitter.h"
#include "ui/view_torrent_list.h"

// --- CFrameSeams ---

bool CFrameSeams::IsVisible() const {
    // Both tests are needed: Hide() below hides only the GTK widget, after which IsShown() still
    // answers true and just the GTK test tells that the window is gone from the screen.
    return Alive() && m_frame->IsShown() && gtk_widget_get_visible(m_frame->GetHandle());
}
bool CFrameSeams::IsMinimised() const { return Alive() && m_frame->IsIconized(); }
bool CFrameSeams::IsMaximized() const { return Alive() && m_frame->IsMaximized(); }
WindowRect CFrameSeams::GetNormalRect() const { return m_frame->GetNormalRect(); }
bool CFrameSeams::IsLeftColumnShown() const {
    // Pane 0 of the main splitter is the navigator column.
    return Alive() && !m_frame->GetMainSplitter()->IsPaneHidden(0);
}
void CFrameSeams::SetTitle(const std::string& title) {
    if (Alive()) m_frame->SetTitle(wxString::FromUTF8(title));
}
void CFrameSeams::SetStatusText(const std::string& text) {
    if (Alive() && m_frame->GetMainStatusBar()) m_frame->GetMainStatusBar()->SetMessage(text);
}
void CFrameSeams::PostUpdateAllViews() {
    if (!Alive()) return;
    // The update runs on a later turn of the event loop, so the destroyed mark and the controller
    // are tested again there. The lambda takes the frame's pointer and not this, so a queued call
    // doesn't depend on the seams object.
    m_frame->CallAfter([frame = m_frame] {
        if (!frame->IsMarkedDestroyed() && frame->GetController()) {
            frame->GetController()->OnUpdateAllViews();
        }
    });
}
void CFrameSeams::PostClose() {
    if (!Alive()) return;
    m_frame->CallAfter([frame = m_frame] {
        // The controller is read when the queued call runs, not when it is posted, so one that has
        // been reset to null by then is skipped.
        if (frame->GetController()) frame->GetController()->OnClose();
    });
}
void CFrameSeams::PostCommand(int id) {
    if (!Alive()) return;
    wxCommandEvent command(wxEVT_MENU, WxId(id));
    // wxPostEvent queues a copy, so the local event may end here; the command then arrives as a
    // menu choice would, after the caller has returned.
    wxPostEvent(m_frame, command);
}
// GTK's own hide and show: wx's Show(false) would end a modal dialog the
// window runs, and the hot key hides the window with its dialogs open.
void CFrameSeams::Show() {
    if (!Alive()) return;
    // wx counts the window as hidden before its first show and after AnimateToTray(), and then wx
    // itself must show it to keep its state right. After Hide() wx still counts it as shown and
    // Show(true) would change nothing, so GTK is asked directly.
    if (!m_frame->IsShown()) {
        m_frame->wxFrame::Show(true);
        return;
    }
    gtk_widget_show(m_frame->GetHandle());
}
void CFrameSeams::Hide() {
    if (Alive()) gtk_widget_hide(m_frame->GetHandle());
}
void CFrameSeams::Restore() {
    if (Alive()) m_frame->Iconize(false);
}
void CFrameSeams::Minimize() {
    if (Alive()) m_frame->Iconize(true);
}
void CFrameSeams::AnimateToTray() {
    // Here wx does the hiding, unlike in Hide(), so IsShown() turns false and a later Show() takes
    // its wx branch.
    if (Alive()) m_frame->wxFrame::Show(false);
}
void CFrameSeams::AnimateFromTray() {
    if (!Alive()) return;
    // The window may have been hidden either way: the GTK call undoes Hide(), and wx's Show(true)
    // undoes AnimateToTray(). It is raised last, once it is shown and no longer minimised.
    gtk_widget_show(m_frame->GetHandle());
    m_frame->wxFrame::Show(true);
    m_frame->Iconize(false);
    m_frame->Raise();
}
void CFrameSeams::Destroy() {
    // Only the mark is set and the window object stays. From then on Alive() is false, so a second
    // call does nothing.
    if (Alive()) m_frame->MarkDestroyed();
}
void CFrameSeams::Quit() {
    // Not tied to Alive(), because the program's end may be asked for after Destroy() has marked
    // the window.
    if (m_quit) m_quit();
}

bool CFrameSeams::HasView(ShellView view) const { return Alive() && m_frame->HasView(view); }
void CFrameSeams::Update(ShellView view) {
    if (Alive()) m_frame->UpdateView(view);
}
PaneKind CFrameSeams::LowerPaneKind() const { return m_frame->GetLowerPaneKind(); }
void CFrameSeams::ScrollTaskListToEnd() {
    if (Alive()) m_frame->GetTaskList()->ScrollToEnd();
}
void CFrameSeams::ShowTaskList() {
    if (Alive()) m_frame->ShowPane(PaneKind::kTaskList);
}
void CFrameSeams::SaveLayout() {
    if (Alive()) m_frame->SaveLayout();
}
void CFrameSeams::ShowMakerProgress(int permille, bool show) {
    if (Alive()) m_frame->ShowMakerProgress(permille, show);
}

QuestionAnswer CFrameSeams::AskExit(const std::string& text, int timeoutSeconds,
                                    bool& dontAskAgain) {
    MessageBoxRequest request;
    request.caption = "Halvern";
    request.text = text;
    // The buttons carry QuestionAnswer values as their ids, so the box's result turns back into an
    // answer by a plain cast. The timeout's result is a value of the same enum.
    request.buttons = {{int(QuestionAnswer::kYes), "Yes"}, {int(QuestionAnswer::kNo), "No"}};
    request.checkBoxText = "Don't ask me again";
    request.timeoutSeconds = timeoutSeconds;
    request.timeoutResult = int(QuestionAnswer::kTimedOut);
    // A window marked destroyed is hidden and can't serve as the parent, so the box then gets
    // none.
    const MessageBoxAnswer answer = RunMessageBox(Alive() ? m_frame : nullptr, request);
    // Written whatever the answer was, so the caller sees the tick after No or a timeout as well.
    dontAskAgain = answer.checked;
    return QuestionAnswer(answer.result);
}

QuestionAnswer CFrameSeams::AskShutdownCountdown(const std::string& text,
                                                 const std::string& cancelText,
                                                 int timeoutSeconds) {
    MessageBoxRequest request;
    request.caption = "Halvern";
    request.text = text;
    // The single button gives kCustom, which tells the user's cancel from the countdown running
    // out, kTimedOut.
    request.buttons = {{int(QuestionAnswer::kCustom), cancelText}};
    request.timeoutSeconds = timeoutSeconds;
    request.timeoutResult = int(QuestionAnswer::kTimedOut);
    return QuestionAnswer(RunMessageBox(Alive() ? m_frame : nullptr, request).result);
}

QuestionAnswer CFrameSeams::AskUpdateNotice(const std::string& text, bool& dontTellAgain) {
    MessageBoxRequest request;
    request.caption = "Halvern";
    request.text = text;
    request.buttons = {{int(QuestionAnswer::kYes), "Yes"}, {int(QuestionAnswer::kNo), "No"}};
    request.checkBoxText = "Don't tell me again";
    // No timeout is set in this request, so its fields keep their defaults.
    const MessageBoxAnswer answer = RunMessageBox(Alive() ? m_frame : nullptr, request);
    dontTellAgain = answer.checked;
    return QuestionAnswer(answer.result);
}
