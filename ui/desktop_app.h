#pragma once
// The desktop program's objects around the main window: the event loop
// inside the GTK main loop, the application object (single instance,
// settings, engine), the window with its controller, and the services the
// engine reaches the window through. Start runs the application's start-up,
// which creates the window through this object's frame seam; the GTK loop
// then runs until the controller asks it to quit, and Finish takes the rest
// down.
#include <wx/iconbndl.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/event_loop.h"
#include "platform/glib_source.h"
#include "shell/client_app.h"
#include "shell/open_dialogs.h"
#include "shell/shell_controller.h"
#include "ui/desktop_ui_services.h"

class CFrameSeams;
class CMainFrame;
class CSessionService;
class CShellController;
class CShellEngine;
class CShellTimers;
class CSystemTray;
class CHotKey;

// The program's icon at every size it comes in, for its windows.
wxIconBundle AppIconBundle();

class CDesktopApp : public IAppFrame {
public:
    // onQuit: the controller is done; the caller ends the GTK loop.
    CDesktopApp(std::vector<std::string> args, std::string workingFolder,
                std::string activationToken, std::function<void()> onQuit);
    ~CDesktopApp() override;
    CDesktopApp(const CDesktopApp&) = delete;
    CDesktopApp& operator=(const CDesktopApp&) = delete;

    // False: the process ends with ExitCode() (a hand-over, help, a failure).
    bool Start();
    int ExitCode() const { return m_exitCode; }
    // After the GTK loop: the engine (if still there), the window, the
    // settings. Returns the exit code.
    int Finish();

    CMainFrame* GetFrame() const { return m_frame; }
    CShellController* GetController() const { return m_controller.get(); }
    CSystemTray* GetTray() const { return m_tray.get(); }
    CHotKey* GetHotKey() const { return m_hotKey.get(); }
    platform::CEventLoop& GetLoop() { return m_loop; }
    // A termination signal: the exit without the question; a second one
    // ends the waits.
    void OnTerminationSignal();

private:
    // IAppFrame
    bool CreateFrame(bool maximized) override;
    void ApplyPlacement(int64_t left, int64_t top, int64_t right, int64_t bottom) override;
    void ShowWelcomePage() override {}
    void MinimizeToTray() override;
    bool IsMinimizedToTray() const override;
    void RestoreFromTray() override;
    void RaiseWindow(const std::string& activationToken) override;

    // A placement given before the window exists, applied before it shows.
    std::optional<WindowRect> m_placement;
    std::function<void()> m_onQuit;
    platform::CEventLoop m_loop;
    std::unique_ptr<platform::CGlibSource> m_source;
    CDesktopUiServices m_ui;
    std::unique_ptr<CClientApp> m_app;
    std::unique_ptr<CSessionService> m_session;
    CMainFrame* m_frame = nullptr;
    std::unique_ptr<CFrameSeams> m_seams;
    std::unique_ptr<CShellTimers> m_timers;
    std::unique_ptr<CSystemTray> m_tray;
    std::unique_ptr<CHotKey> m_hotKey;
    std::unique_ptr<CShellEngine> m_shellEngine;
    std::unique_ptr<CShellController> m_controller;
    platform::TimerId m_sessionTimer{};
    int m_exitCode = 0;
    bool m_started = false;
    bool m_finished = false;
    bool m_signalled = false;
};
