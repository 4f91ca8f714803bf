#include "ui/desktop_app.h"

#include <gtk/gtk.h>
#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/image.h>

#include "core/settings.h"
#include "dialogs/open_dialog_set_model.h"
#include "shell/app_icon.h"
#include "shell/favourites.h"
#include "shell/launcher.h"
#include "shell/session_service.h"
#include "shell/shell_controller.h"
#include "shell/shell_engine.h"
#include "shell/shell_timers.h"
#include "shell/window_engine.h"
#include "ui/hot_key.h"
#include "ui/main_frame.h"
#include "ui/system_tray.h"

namespace {

// Ends every modal box and dialog that is open, as if it were cancelled: a
// modal loop must not hold back a termination signal. The program's own
// boxes are wx dialogs; the toolkit's native ones (the usage box, file
// choosers) are GTK dialogs run in a loop of their own.
// True when one was open.
bool EndModalBoxes() {
    bool ended = false;
    for (wxWindow* window : wxTopLevelWindows) {
        auto* dialog = wxDynamicCast(window, wxDialog);
        if (dialog && dialog->IsModal()) {
            dialog->EndModal(wxID_CANCEL);
            ended = true;
        }
    }
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item; item = item->next) {
        if (GTK_IS_DIALOG(item->data) && gtk_window_get_modal(GTK_WINDOW(item->data))) {
            gtk_dialog_response(GTK_DIALOG(item->data), GTK_RESPONSE_DELETE_EVENT);
            ended = true;
        }
    }
    g_list_free(windows);
    return ended;
}

}  // namespace

CDesktopApp::CDesktopApp(std::vector<std::string> args, std::string workingFolder,
                         std::string activationToken, std::function<void()> onQuit)
    : m_onQuit(std::move(onQuit)), m_ui(DesktopFolders::FromEnvironment(), &m_loop) {
    m_app = std::make_unique<CClientApp>(m_loop, *this, m_ui, std::move(args),
                                         std::move(workingFolder), std::move(activationToken));
}

CDesktopApp::~CDesktopApp() { Finish(); }

bool CDesktopApp::Start() {
    if (!m_loop.IsValid()) {
        m_exitCode = 1;
        return false;
    }
    m_started = true;
    platform::SetMainLoop(&m_loop);
    m_loop.SetNoticeSink<EngineNotice>([this](const EngineNotice& notice) {
        if (m_controller) {
            m_controller->OnEngineNotify(notice);
        } else {
            HandleEngineNotice(notice);
        }
    });
    m_source = std::make_unique<platform::CGlibSource>(m_loop);
    InstallFlowWindows(&m_ui, &m_ui);
    if (!m_app->InitInstance()) {
        m_exitCode = m_app->ExitCode();
        return false;
    }
    if (m_app->IsStartCancelled()) {
        // The signal came after the start's last box: the window closes as
        // for a signal once the main loop runs (it cannot be ended before).
        m_loop.Post([this] { OnTerminationSignal(); });
    }
    m_session = std::make_unique<CSessionService>();
    m_sessionTimer = m_loop.StartTimer(1000, [this] {
        if (m_session && m_app->GetEngine()) m_session->Recheck();
    });
    m_controller->Start();
    return true;
}

wxIconBundle AppIconBundle() {
    wxIconBundle bundle;
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
    for (const AppIconImage& image : AppIconPngs()) {
        const wxBitmap bitmap = wxBitmap::NewFromPNGData(image.png.data(), image.png.size());
        if (!bitmap.IsOk()) continue;
        wxIcon icon;
        icon.CopyFromBitmap(bitmap);
        bundle.AddIcon(icon);
    }
    return bundle;
}

bool CDesktopApp::CreateFrame(bool maximized) {
    // The favourites, web links and update notice beside the engine (its
    // end deletes them); the navigator reads the favourites at its fill.
    CreateShellHolders();
    m_frame = new CMainFrame;
    m_seams = std::make_unique<CFrameSeams>(m_frame, [this] {
        if (m_onQuit) m_onQuit();
    });
    m_timers = std::make_unique<CShellTimers>(m_loop, [this](int id) {
        if (m_controller) m_controller->OnTimer(id);
    });
    CSystemTray::Hooks hooks;
    hooks.command = [this](int id) {
        if (m_seams) m_seams->PostCommand(id);
    };
    hooks.hostChanged = [this](bool present) {
        if (!m_controller) return;
        if (present) {
            // A notification area that restarted shows the icon again; one
            // that comes while the window is not in the tray has nothing to show.
            if (m_controller->IsInTray()) m_controller->OnTrayHostStarted();
        } else {
            m_controller->OnTrayHostLost();
        }
    };
    hooks.isChecked = [this](int id) { return m_controller && m_controller->IsCommandChecked(id); };
    m_tray = std::make_unique<CSystemTray>(std::move(hooks));
    m_frame->SetTrayMenuRebuild([this] { m_tray->RebuildMenu(); });
    m_shellEngine = std::make_unique<CShellEngine>([this] {
        if (m_session) m_session->Release();
        m_app->DeleteEngine();
    });
    ShellServices services;
    services.runPendingCommandLine = [this] { m_app->RunPendingCommandLine(); };
    services.shutdownComputer = [this] {
        if (!m_session) return false;
        m_session->ShutdownComputer();
        return true;
    };
    services.openUrl = [](const std::string& url) { return OpenUrlOrTell(url) > 32; };
    m_controller = std::make_unique<CShellController>(ShellControllerSeams{
        *m_timers, *m_shellEngine, *m_seams, *m_seams, *m_tray, *m_seams, OpenDialogSet(), services});
    m_frame->SetController(m_controller.get());
    m_frame->SetOpenFiles([this](const std::string& path) { m_app->OpenDocumentFile(path); });
    m_ui.SetWindow(m_frame, m_controller.get());
    m_hotKey = std::make_unique<CHotKey>([this] {
        if (m_controller && m_frame && !m_frame->IsMarkedDestroyed()) m_controller->OnHotKey();
    });
    m_frame->SetIcons(AppIconBundle());
    // Laid out and realized at its own size before the first show: the
    // toolkit's first show under a window manager would otherwise allocate
    // the window at a placeholder size of a few pixels while it waits for
    // the frame extents, and the bars warn of negative widths.
    m_frame->SendSizeEvent();
    gtk_widget_realize(m_frame->GetHandle());
    // Placed before it is mapped: a window manager takes the position of a
    // new window from its hints and ignores most moves once it has placed it.
    if (m_placement) {
        m_frame->ApplyPlacement(m_placement->left, m_placement->top, m_placement->right,
                                m_placement->bottom);
    }
    m_frame->Show(true);
    if (maximized) m_frame->Maximize(true);
    m_frame->ApplyStoredBars();
    return true;
}

void CDesktopApp::ApplyPlacement(int64_t left, int64_t top, int64_t right, int64_t bottom) {
    if (m_frame) {
        m_frame->ApplyPlacement(left, top, right, bottom);
    } else {
        m_placement = WindowRect{left, top, right, bottom};
    }
}

void CDesktopApp::MinimizeToTray() {
    if (m_controller) m_controller->MinimizeToTray();
}

bool CDesktopApp::IsMinimizedToTray() const { return m_controller && m_controller->IsInTray(); }

void CDesktopApp::RestoreFromTray() {
    if (m_controller) m_controller->RestoreFromTray();
}

void CDesktopApp::RaiseWindow(const std::string& activationToken) {
    if (!m_frame || m_frame->IsMarkedDestroyed()) return;
    if (m_controller && m_controller->IsInTray()) return;
    if (m_frame->IsIconized()) m_frame->Iconize(false);
    // The second start's token (X11 startup id or Wayland activation
    // token) is what lets the desktop give this window the focus.
    if (!activationToken.empty())
        gtk_window_set_startup_id(GTK_WINDOW(m_frame->GetHandle()), activationToken.c_str());
    m_frame->Raise();
}

void CDesktopApp::OnTerminationSignal() {
    const bool boxEnded = EndModalBoxes();
    if (!m_controller && m_app && !m_app->IsStartCancelled() && m_started && !m_finished) {
        // During the start: its box (if any) is ended above, and the start stops.
        m_app->CancelStart();
        return;
    }
    if (boxEnded) {
        // The window closes once the box's loop has returned: what opened
        // the box must not find the window and the engine gone under it.
        m_loop.Post([this] { OnTerminationSignal(); });
        return;
    }
    if (m_signalled || !m_controller) {
        if (m_onQuit) m_onQuit();
        return;
    }
    m_signalled = true;
    m_controller->CloseApplication();
}

int CDesktopApp::Finish() {
    if (m_finished) return m_exitCode;
    m_finished = true;
    if (m_sessionTimer) m_loop.StopTimer(m_sessionTimer);
    m_ui.SetWindow(nullptr, nullptr);
    m_hotKey.reset();
    m_controller.reset();
    if (m_session) m_session->Release();
    if (m_started && m_app) {
        const int code = m_app->ExitInstance();
        if (m_exitCode == 0) m_exitCode = code;
    }
    if (m_frame) {
        m_frame->SetController(nullptr);
        m_frame->wxWindow::Destroy();
        m_frame = nullptr;
    }
    m_seams.reset();
    m_tray.reset();
    m_timers.reset();
    m_shellEngine.reset();
    m_session.reset();
    m_app.reset();
    if (GetUiServices() == &m_ui) InstallFlowWindows(nullptr, nullptr);
    m_source.reset();
    if (platform::MainLoop() == &m_loop) platform::SetMainLoop(nullptr);
    return m_exitCode;
}
