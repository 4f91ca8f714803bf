#pragma once
// The desktop program's objects around the main window: the event loop
// inside the GTK main loop, the settings and the engine, the window, its
// controller and the services the engine reaches the window through. Start
// makes them in the order the program starts; the GTK loop then runs until
// the controller asks it to quit, and Finish takes the rest down.
#include <functional>
#include <memory>

#include "platform/event_loop.h"
#include "platform/glib_source.h"
#include "shell/open_dialogs.h"
#include "ui/desktop_ui_services.h"

class CEngine;
class CFrameSeams;
class CMainFrame;
class CSettings;
class CShellController;
class CShellEngine;
class CShellTimers;

class CDesktopApp {
public:
    // onQuit: the controller is done; the caller ends the GTK loop.
    explicit CDesktopApp(std::function<void()> onQuit);
    ~CDesktopApp();
    CDesktopApp(const CDesktopApp&) = delete;
    CDesktopApp& operator=(const CDesktopApp&) = delete;

    bool Start();
    void Finish();

    CMainFrame* GetFrame() const { return m_frame; }
    CShellController* GetController() const { return m_controller.get(); }
    CFrameSeams* GetSeams() const { return m_seams.get(); }
    platform::CEventLoop& GetLoop() { return m_loop; }
    // A dropped or opened file.
    void OpenDocumentFile(const std::string& path);

private:
    std::function<void()> m_onQuit;
    platform::CEventLoop m_loop;
    std::unique_ptr<platform::CGlibSource> m_source;
    CDesktopUiServices m_ui;
    std::unique_ptr<CSettings> m_settings;
    std::unique_ptr<CEngine> m_engine;
    CMainFrame* m_frame = nullptr;
    std::unique_ptr<CFrameSeams> m_seams;
    std::unique_ptr<CShellTimers> m_timers;
    std::unique_ptr<CShellEngine> m_shellEngine;
    CEmptyOpenDialogs m_dialogs;
    std::unique_ptr<CShellController> m_controller;
};
