#pragma once
// The main window's logic without its widgets: the three timers that drive
// the engine and the refresh, the coalesced view update, the minimise, close
// and restore decisions with the tray and the hot key, the commands that need
// no widget, and the exit: the question, the profile writes, the deferred
// close and the bounded waits after the window is gone.
//
// The window, the tray icon, the views, the questions, the engine and the
// desktop services are reached through small interfaces (below and in
// shell/shell_seams.h), so the whole of it runs headless in tests.
// User-interface thread only.
#include <cstdint>
#include <functional>
#include <string>

#include "shell/command_ids.h"
#include "shell/pane_kind.h"
#include "shell/shell_seams.h"

class IOpenDialogs;

// Timer ids and periods.
inline constexpr int kEngineTickTimer = 0;
inline constexpr int kSecondTimer = 1;
inline constexpr int kAutoRunTimer = 3;
inline constexpr uint32_t kEngineTickMs = 100;
inline constexpr uint32_t kSecondMs = 1000;
inline constexpr uint32_t kAutoRunMs = 3000;

// How long the exit waits for what may never end.
inline constexpr uint32_t kCloseWaitMs = 15000;        // busy port mapping, open dialogs
inline constexpr uint32_t kPortReleaseWaitMs = 10000;  // releasing the port mappings
inline constexpr uint32_t kStopAnnounceWaitLimitMs = 120000;

class IShellTimers {
public:
    virtual ~IShellTimers() = default;
    // A periodic timer; the owner calls CShellController::OnTimer(id).
    virtual void StartTimer(int id, uint32_t periodMs) = 0;
    virtual void StopTimer(int id) = 0;
};

// The views of the panes.
enum class ShellView { kTaskList, kDetailTree, kBrowser, kMainTree, kLog, kDetailList, kChat };

class IShellViews {
public:
    virtual ~IShellViews() = default;
    virtual bool HasView(ShellView view) const = 0;
    virtual void Update(ShellView view) = 0;
    virtual PaneKind LowerPaneKind() const = 0;
    virtual void ScrollTaskListToEnd() = 0;
    // The task list back in the upper pane.
    virtual void ShowTaskList() = 0;
    // The views write their columns and widths into the layout document.
    virtual void SaveLayout() = 0;
    virtual void ShowMakerProgress(int permille, bool show) = 0;
};

class IShellTray {
public:
    virtual ~IShellTray() = default;
    // A notification area that can show the icon is there.
    virtual bool HasHost() const = 0;
    virtual void ShowIcon() = 0;
    virtual void HideIcon() = 0;
    virtual bool IsIconShown() const = 0;
    virtual void SetTip(const std::string& tip) = 0;
    virtual void PopBalloon(const std::string& title, const std::string& text,
                            uint32_t timeoutMs) = 0;
    // A check item of the menu changed its state.
    virtual void RefreshMenuStates() {}
};

// Desktop services the other parts of the program provide.
struct ShellServices {
    // Runs the command line the program was started with (once).
    std::function<void()> runPendingCommandLine;
    // True when the system accepted the request.
    std::function<bool()> shutdownComputer;
    std::function<bool(const std::string& url)> openUrl;
};

struct ShellControllerSeams {
    IShellTimers& timers;
    IShellEngine& engine;
    IShellFrame& frame;
    IShellViews& views;
    IShellTray& tray;
    IShellQuestions& questions;
    IOpenDialogs& dialogs;
    ShellServices services;
};

enum class SysCommand { kMinimize, kClose, kRestore, kOther };

class CShellController {
public:
    explicit CShellController(ShellControllerSeams seams);
    CShellController(const CShellController&) = delete;
    CShellController& operator=(const CShellController&) = delete;

    // The window's client area exists: timers on, auto-run armed.
    void Start();

    void OnTimer(int id);
    // Engine code wants a refresh: at most one is posted until it has run.
    void PostUpdateAllViews();
    void OnUpdateAllViews();
    bool IsViewsUpdatePending() const { return m_viewsUpdatePending; }

    // False: the system's own handling of the command (the frame's
    // SystemDefault) is wanted; true: handled here.
    bool OnSysCommand(SysCommand command);
    void OnHotKey();
    // The notification area came (back): the icon is put there again.
    void OnTrayHostStarted();
    // It went: a window hidden in the tray would be lost, so it comes back.
    void OnTrayHostLost();
    void MinimizeToTray();
    void RestoreFromTray();
    // A task completed: the balloon, when it is wanted and can be seen.
    void ShowCompletionBalloon(const std::string& title, const std::string& text);

    // A notice the engine posted; one that arrives after the engine has
    // gone does nothing but delete the file a fetched torrent's notice owns.
    void OnEngineNotify(const EngineNotice& notice);

    // True when the command is one of the controller's.
    bool OnCommand(int id);
    bool IsCommandChecked(int id) const;

    void OnClose();
    void CloseApplication();

    bool IsInTray() const { return m_inTray; }
    bool IsExiting() const { return m_exiting; }
    // The window is gone and the last waits are done.
    bool IsFinished() const { return m_finished; }
    bool HiddenByHotKey() const { return m_hiddenByHotKey; }

    void SetToolBarVisible(bool visible) { m_toolBarVisible = visible; }
    void SetStatusBarVisible(bool visible) { m_statusBarVisible = visible; }

private:
    void OnSecond();
    void OnAutoRun();
    void WriteWindowProfile();
    void AfterDestroy();
    void CheckAfterDestroyWaits();
    void StopTimers();

    ShellControllerSeams m_seams;
    bool m_commandLineDone = false;
    bool m_inTray = false;
    bool m_exiting = false;
    bool m_destroyed = false;
    // A views update is posted and not yet run: more posts add nothing.
    bool m_viewsUpdatePending = false;
    bool m_finished = false;
    bool m_maximizedBeforeMinimize = false;
    bool m_hiddenByHotKey = false;
    bool m_toolBarVisible = true;
    bool m_statusBarVisible = true;
    bool m_scrollTaskListToEnd = true;
    bool m_countdownRunning = false;
    bool m_inCloseApplication = false;
    // The exit question is up: a second close waits for its answer.
    bool m_askingExit = false;
    uint32_t m_exitingSince = 0;
    uint32_t m_destroyedAt = 0;
};
