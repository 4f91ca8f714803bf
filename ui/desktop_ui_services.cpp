/*
 * Answers requests for user interface, through the main window while there is one and through
 * m_shell otherwise. The two sheets go to one or the other, whereas messages, added tasks and
 * completed tasks go to m_shell first and are then shown on screen as well. SetWindow switches
 * between the two states; the application calls it with null pointers before it takes down the
 * controller and the window.
 */
#include "ui/desktop_ui_services.h"

#include <wx/msgdlg.h>

#include "core/settings.h"
#include "dialogs/desktop_sheets.h"
#include "dialogs/message_box.h"
#include "shell/shell_controller.h"
#include "shell/tray_texts.h"
#include "shell/window_engine.h"
#include "ui/main_frame.h"
#include "ui/view_torrent_list.h"

CDesktopUiServices::CDesktopUiServices(DesktopFolders folders, platform::CEventLoop* loop)
    : m_shell(std::move(folders), loop) {}

CDesktopUiServices::~CDesktopUiServices() = default;

void CDesktopUiServices::SetWindow(CMainFrame* frame, CShellController* controller) {
    // The list holds a plain pointer to the sheets, so it is cleared before m_sheets is reset
    // below.
    if (m_frame && !frame && m_frame->GetTaskList()) m_frame->GetTaskList()->SetSheets(nullptr);
    m_frame = frame;
    m_controller = controller;
    m_sheets.reset();
    if (!frame) return;
    m_sheets = std::make_unique<CDesktopSheets>(frame, OpenDialogSet());
    // The list only borrows the sheets; this object keeps ownership.
    if (frame->GetTaskList()) frame->GetTaskList()->SetSheets(m_sheets.get());
}

bool CDesktopUiServices::RunTaskPropertySheet(const std::string& taskId,
                                              const std::string& torrentFolder,
                                              int32_t& addPaused) {
    // Sheets exist only between a SetWindow call with a frame and the next call without one.
    if (!m_sheets) return m_shell.RunTaskPropertySheet(taskId, torrentFolder, addPaused);
    return m_sheets->RunTaskPropertySheet(taskId, torrentFolder, addPaused);
}

bool CDesktopUiServices::RunTorrentMakerSheet(const std::string& source,
                                              const std::string& target) {
    if (!m_sheets) return m_shell.RunTorrentMakerSheet(source, target);
    return m_sheets->RunTorrentMakerSheet(source, target);
}

// A top-level window is destroyed with a delay, so the pointer can still be set while the frame is
// already on its way out; that counts as no window.
bool CDesktopUiServices::HasWindow() const { return m_frame && !m_frame->IsMarkedDestroyed(); }

void CDesktopUiServices::ShowMessage(const std::string& text, MessageKind kind) {
    m_shell.ShowMessage(text, kind);
    // A kind that is neither a warning nor an error keeps this icon.
    MessageBoxIcon icon = MessageBoxIcon::kInformation;
    if (kind == MessageKind::kWarning) icon = MessageBoxIcon::kWarning;
    if (kind == MessageKind::kError) icon = MessageBoxIcon::kError;
    ShowNoticeBox(HasWindow() ? m_frame : nullptr, "Halvern", text, icon);
}

void CDesktopUiServices::ShowCommandLineText(const std::string& text) {
    // The usage box: the program's name as caption, OK, no icon, in front.
    wxMessageDialog dialog(HasWindow() ? m_frame : nullptr, wxString::FromUTF8(text),
                           wxS("halvern"), wxOK | wxICON_NONE | wxSTAY_ON_TOP | wxCENTRE);
    dialog.ShowModal();
}

void CDesktopUiServices::ShowAddedTask(const std::string& taskId) {
    // The engine log keeps the line as well.
    m_shell.ShowAddedTask(taskId);
    if (!HasWindow()) return;
    // The transfer view as its command shows it: from web mode the bands
    // and the web toolbar go too.
    m_frame->ShowTaskList();
    CView_TorrentList* list = m_frame->GetTaskList();
    // The list is brought up to date before the selection, so that the new task can have a row to
    // select.
    list->OnUpdate();
    if (HasTaskManager()) list->SelectTask(CurrentListRowOf(taskId));
}

void CDesktopUiServices::NotifyTaskComplete(const std::string& taskId) {
    m_shell.NotifyTaskComplete(taskId);
    if (!m_controller) return;
    // Filled in by MakeTaskCompletionBalloon; when that returns false, no balloon is requested.
    TrayBalloon balloon;
    // The controller decides whether the balloon can be seen.
    if (MakeTaskCompletionBalloon(taskId, balloon)) {
        m_controller->ShowCompletionBalloon(balloon.title, balloon.text);
    }
}

void CDesktopUiServices::PostUpdateAllViews() {
    // Without a controller the request is dropped, not kept for later.
    if (m_controller) m_controller->PostUpdateAllViews();
}

void CDesktopUiServices::RegisterDesktopIntegration(const std::string& unfinishedFileType,
                                                    bool makeVerbs, const std::string& fileVerb,
                                                    const std::string& folderVerb) {
    // Desktop integration needs no window, so both calls go straight to m_shell.
    m_shell.RegisterDesktopIntegration(unfinishedFileType, makeVerbs, fileVerb, folderVerb);
}

void CDesktopUiServices::RestoreDesktopIntegration(bool removeMakeVerbs, bool restoreFileType,
                                                   bool runAtStartup) {
    m_shell.RestoreDesktopIntegration(removeMakeVerbs, restoreFileType, runAtStartup);
}
