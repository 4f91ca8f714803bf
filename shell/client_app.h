#pragma once
// The application object: what the program does before its main window
// exists and after it is gone. InitInstance makes sure this is the only
// instance on the profile (else it hands its command line over and the
// process ends), creates the settings and the engine, then the frame, and
// keeps its own parsed command line for the frame's first one-second tick.
// Files dropped on the window arrive through OpenDocumentFile; requests of
// later starts through the instance service. User-interface thread only.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/command_line.h"
#include "engine/ui_services.h"
#include "shell/instance_service.h"

class CEngine;
class CSettings;
class CShownTasks;

// What the application object needs of the main window.
class IAppFrame {
public:
    virtual ~IAppFrame() = default;
    // Creates and shows the main window, maximised or normal. False when it
    // cannot be made.
    virtual bool CreateFrame(bool maximized) = 0;
    // The window's normal rectangle; given before CreateFrame, it is applied
    // before the window shows.
    virtual void ApplyPlacement(int64_t left, int64_t top, int64_t right, int64_t bottom) = 0;
    virtual void ShowWelcomePage() = 0;
    virtual void MinimizeToTray() = 0;
    virtual bool IsMinimizedToTray() const = 0;
    virtual void RestoreFromTray() = 0;
    // Brings the window to the front; the token (may be empty) lets the
    // desktop allow the activation.
    virtual void RaiseWindow(const std::string& activationToken) = 0;
};

// A frame without a window, for the program while it has none.
class CNoWindowFrame : public IAppFrame {
public:
    bool CreateFrame(bool) override { return true; }
    void ApplyPlacement(int64_t, int64_t, int64_t, int64_t) override {}
    void ShowWelcomePage() override {}
    void MinimizeToTray() override { m_inTray = true; }
    bool IsMinimizedToTray() const override { return m_inTray; }
    void RestoreFromTray() override { m_inTray = false; }
    void RaiseWindow(const std::string&) override {}

private:
    bool m_inTray = false;
};

class CClientApp {
public:
    // args: the process's arguments, the program first; workingFolder: where
    // relative names on them lie; activationToken: the desktop's token of
    // this start (handed over with the arguments).
    // ui: what the engine tells (the windows, or their headless stand-ins);
    // the adds ask the installed flow windows (engine/flow_windows.h).
    CClientApp(platform::CEventLoop& loop, IAppFrame& frame, IUiServices& ui,
               std::vector<std::string> args, std::string workingFolder,
               std::string activationToken = {});
    virtual ~CClientApp();
    CClientApp(const CClientApp&) = delete;
    CClientApp& operator=(const CClientApp&) = delete;

    // False ends the process with ExitCode(): 0 after a hand-over or help,
    // 1 when the start failed, 2 for a command line that does not parse.
    bool InitInstance();
    int ExitCode() const { return m_exitCode; }
    // A termination signal while the start is under way (a box of it may be
    // open): the start goes no further than the step it is in.
    void CancelStart() { m_startCancelled = true; }
    bool IsStartCancelled() const { return m_startCancelled; }
    // Deletes the engine if it still exists, then the settings.
    int ExitInstance();

    // Defaults only; the engine start-up reads the settings file.
    virtual void CreateSettings();
    // Engine shutdown of an existing engine, then a new engine.
    void CreateEngine();
    // The main window's close: the engine goes and later starts are no
    // longer answered (they wait for this process to end).
    void DeleteEngine();
    CEngine* GetEngine() const { return m_engine.get(); }

    // A file or folder dropped on the window.
    void OpenDocumentFile(const std::string& path);

    // The frame's one-second tick: runs this start's own request, once; a
    // "dummy" request does nothing.
    void RunPendingCommandLine();

    // A later start's request, after its acknowledgement.
    void OnHandOver(const CommandLineRequest& request, const std::string& activationToken,
                    const std::string& torrentCopy);

    CInstanceService& GetInstanceService() { return m_instance; }
    // The stop announces still on their way after DeleteEngine.
    static bool HasPendingStopAnnounces();

private:
    platform::CEventLoop& m_loop;
    IAppFrame& m_frame;
    IUiServices& m_ui;
    std::vector<std::string> m_args;
    std::string m_workingFolder;
    std::string m_activationToken;
    CommandLineRequest m_request;
    bool m_commandLineDone = false;
    int m_exitCode = 0;
    bool m_startCancelled = false;
    CInstanceService m_instance;
    std::unique_ptr<CSettings> m_settings;
    std::unique_ptr<CEngine> m_engine;
    // The task list as shown, made and dropped with the engine.
    std::unique_ptr<CShownTasks> m_shownTasks;
};

// The window's placement in the profile.
inline constexpr const char kAppWindowSection[] = "AppWindow";
