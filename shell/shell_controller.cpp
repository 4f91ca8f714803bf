/*
 * Runs the main window's life from timers, commands and window events, reaching engine, frame,
 * tray and dialogs through the seams it is given. The one-second timer is the main pulse: it
 * refreshes the title, runs the pending command line once, asks the all-finished question and
 * retries an unfinished close. Closing goes from OnClose through CloseApplication and AfterDestroy
 * to CheckAfterDestroyWaits, which quits. m_exiting says that closing is under way, m_destroyed
 * that the frame is gone. View refreshes are merged by m_viewsUpdatePending, set when one is
 * posted and cleared when it has been handled.
 */
#include "shell/shell_controller.h"

#include "core/engine_log.h"
#include "core/paths.h"
#include "core/profile_document.h"
#include "core/settings.h"
#include "platform/clock.h"
#include "shell/exit_machine.h"
#include "shell/open_dialogs.h"
#include "shell/update_notice.h"
#include "shell/web_links.h"

namespace {

constexpr const char kWindowSection[] = "AppWindow";

}  // namespace

CShellController::CShellController(ShellControllerSeams seams) : m_seams(std::move(seams)) {}

void CShellController::Start() {
    m_seams.timers.StartTimer(kEngineTickTimer, kEngineTickMs);
    m_seams.timers.StartTimer(kSecondTimer, kSecondMs);
    m_seams.timers.StartTimer(kAutoRunTimer, kAutoRunMs);
    // Only marks the automatic start as pending; OnAutoRun carries it out when its timer fires.
    if (SettingFlag<Setting::StartupAutoRunTask>() && m_seams.engine.Exists()) {
        m_seams.engine.SetAutoRunPending(true);
    }
}

void CShellController::OnTimer(int id) {
    switch (id) {
        case kEngineTickTimer:
            if (!m_destroyed && m_seams.engine.HasCore()) m_seams.engine.Tick();
            break;
        case kAutoRunTimer:
            OnAutoRun();
            break;
        case kSecondTimer:
            OnSecond();
            break;
        default:
            break;
    }
}

// Runs once, as it stops its own timer at the end. The setting is read again here, so switching it
// off after Start still prevents the automatic start.
void CShellController::OnAutoRun() {
    IShellEngine& engine = m_seams.engine;
    if (engine.Exists()) {
        if (SettingFlag<Setting::StartupAutoRunTask>() && engine.HasTaskManager() &&
            engine.GetAutoRunPending()) {
            engine.StartAutoRunTasks();
        }
        // Cleared even when nothing was started, so the request cannot linger past this one
        // chance.
        engine.SetAutoRunPending(false);
    }
    m_seams.timers.StopTimer(kAutoRunTimer);
}

void CShellController::OnSecond() {
    // With the frame gone, this timer has one job left: asking again whether the last waits are
    // over.
    if (m_destroyed) {
        CheckAfterDestroyWaits();
        return;
    }
    if (!m_commandLineDone) {
        // Set before the call, so that a tick arriving while the command line is being handled
        // does not run it a second time.
        m_commandLineDone = true;
        if (m_seams.services.runPendingCommandLine) m_seams.services.runPendingCommandLine();
    }
    // An earlier close had to wait for the port mapping or for dialogs; each tick tries again.
    if (m_exiting) {
        CloseApplication();
        return;
    }
    IShellEngine& engine = m_seams.engine;
    if (!engine.Exists()) return;
    const std::string title = engine.FormatTitle();
    m_seams.tray.SetTip(title);
    if (m_seams.frame.IsVisible()) {
        m_seams.frame.SetTitle(title);
        m_seams.frame.SetStatusText(engine.FormatStatusText());
        // A minimised window still gets its title and status text, but no view refresh.
        if (!m_seams.frame.IsMinimised()) PostUpdateAllViews();
    }
    if (engine.TakeAllFinished() && !m_countdownRunning) {
        // The question runs a nested loop in which this timer keeps firing.
        m_countdownRunning = true;
        const bool shutDown = ShutdownCountdownQuestion(engine, m_seams.frame, m_seams.questions);
        m_countdownRunning = false;
        if (shutDown) {
            if (m_seams.services.shutdownComputer) m_seams.services.shutdownComputer();
            // Posted, so the close is handled after this tick and not inside it.
            m_seams.frame.PostClose();
        }
    }
}

// Merges requests: three calls before the frame delivers the first one lead to a single refresh.
// The flag must be cleared on every way out of OnUpdateAllViews, or no refresh would be posted
// again.
void CShellController::PostUpdateAllViews() {
    IShellEngine& engine = m_seams.engine;
    if (m_destroyed || !engine.Exists() || m_viewsUpdatePending) return;
    m_viewsUpdatePending = true;
    m_seams.frame.PostUpdateAllViews();
}

void CShellController::OnUpdateAllViews() {
    IShellEngine& engine = m_seams.engine;
    if (m_destroyed || !engine.Exists()) {
        // The engine that was to be shown is gone; a new one posts afresh.
        m_viewsUpdatePending = false;
        return;
    }
    // A hidden or minimised window costs no view work; restoring posts a
    // refresh of its own.
    if (m_seams.frame.IsVisible() && !m_seams.frame.IsMinimised()) {
        IShellViews& views = m_seams.views;
        for (ShellView view : {ShellView::kTaskList, ShellView::kDetailTree, ShellView::kBrowser,
                               ShellView::kMainTree}) {
            if (views.HasView(view)) views.Update(view);
        }
        ShellView lower = ShellView::kDetailList;
        bool lowerShown = true;
        switch (views.LowerPaneKind()) {
            case PaneKind::kLog:
                lower = ShellView::kLog;
                break;
            case PaneKind::kDetailList:
                lower = ShellView::kDetailList;
                break;
            case PaneKind::kChat:
                lower = ShellView::kChat;
                break;
            // Any other kind of pane has no lower view to update.
            default:
                lowerShown = false;
                break;
        }
        if (lowerShown && views.HasView(lower)) views.Update(lower);
        // Done after the task list's own update, so that rows just added are counted. While the
        // window is hidden the wish stays set and is met at the first visible refresh.
        if (m_scrollTaskListToEnd) {
            views.ScrollTaskListToEnd();
            m_scrollTaskListToEnd = false;
        }
        const int progress = engine.MakerProgress();
        // A negative progress means there is nothing to show: -1 becomes 0 with the bar hidden,
        // while 0 and 40 are passed on with the bar shown.
        views.ShowMakerProgress(progress < 0 ? 0 : progress, progress >= 0);
    }
    // Cleared last, so requests made by the views during their own update are absorbed and do not
    // start another round.
    m_viewsUpdatePending = false;
}

// Works out whether the window should be in the tray and acts only if that differs from now; false
// means the command was not used up here. Minimising with MinimizeToTray on and an engine present
// goes to the tray and returns true. With the setting off it returns false, as does restoring a
// window that is not in the tray.
bool CShellController::OnSysCommand(SysCommand command) {
    bool wantTray = m_inTray;
    const bool closeToTray = command == SysCommand::kClose && SettingFlag<Setting::CloseToTray>();
    if (command == SysCommand::kMinimize || closeToTray) {
        if (closeToTray) wantTray = true;
        // Must be noted before the window changes, because WriteWindowProfile can no longer see it
        // once the window is minimised.
        m_maximizedBeforeMinimize = m_seams.frame.IsMaximized();
        if (!wantTray && m_seams.engine.Exists() && SettingFlag<Setting::MinimizeToTray>()) {
            wantTray = true;
        }
    }
    if (command == SysCommand::kRestore) wantTray = false;
    if (wantTray == m_inTray) return false;
    if (wantTray) {
        MinimizeToTray();
        return true;
    }
    RestoreFromTray();
    return true;
}

void CShellController::MinimizeToTray() {
    if (m_inTray) return;
    if (!m_seams.tray.HasHost()) {
        // Without a notification area the icon could never bring it back.
        m_seams.frame.Minimize();
        return;
    }
    m_inTray = true;
    m_seams.frame.AnimateToTray();
    m_seams.tray.ShowIcon();
}

void CShellController::RestoreFromTray() {
    if (!m_inTray) return;
    m_inTray = false;
    m_seams.frame.AnimateFromTray();
    if (m_seams.tray.IsIconShown()) m_seams.tray.HideIcon();
    // Refreshes were skipped while the window was hidden, so the views may be out of date.
    PostUpdateAllViews();
}

// Switches between hidden and shown. In the tray only the icon is visible, so only the icon is
// hidden; otherwise the window and its dialogs go together. m_inTray itself is left alone, so the
// second press brings back the right one.
void CShellController::OnHotKey() {
    if (!m_hiddenByHotKey) {
        m_hiddenByHotKey = true;
        if (m_inTray) {
            m_seams.tray.HideIcon();
        } else {
            m_seams.frame.Hide();
            m_seams.dialogs.HideAll();
        }
        return;
    }
    m_hiddenByHotKey = false;
    if (m_inTray) {
        m_seams.tray.ShowIcon();
    } else {
        m_seams.frame.Show();
        m_seams.dialogs.ShowAll();
    }
}

void CShellController::OnTrayHostStarted() {
    if (m_seams.tray.IsIconShown()) m_seams.tray.HideIcon();
    m_seams.tray.ShowIcon();
}

void CShellController::OnTrayHostLost() {
    if (m_inTray) {
        AppendEngineLog("The notification area went away: the window is shown again");
        RestoreFromTray();
    }
}

void CShellController::ShowCompletionBalloon(const std::string& title, const std::string& text) {
    // A desktop notification: told with the window open too, and where no
    // tray shows the icon.
    if (!SettingFlag<Setting::TrayBalloonNotify>()) return;
    const int32_t seconds = SettingInt<Setting::TrayBalloonTimeOut>();
    // The setting is in seconds and the tray takes milliseconds: 5 becomes 5000. A negative value
    // becomes 0 first, as the unsigned cast would turn it into a huge time.
    m_seams.tray.PopBalloon(title, text, static_cast<uint32_t>(seconds < 0 ? 0 : seconds) * 1000u);
}

void CShellController::OnEngineNotify(const EngineNotice& notice) {
    if (!m_destroyed && m_seams.engine.Exists()) {
        m_seams.engine.HandleNotify(notice);
    } else if (const auto* open = std::get_if<OpenTorrentFile>(&notice)) {
        // With no engine to take the notice, the torrent file it names would be left behind on
        // disk, so it is deleted. Other notices are simply dropped.
        DeleteFileSafe(open->path);
    }
}

bool CShellController::OnCommand(int id) {
    IShellEngine& engine = m_seams.engine;
    // Both ends of the range belong to web links, and the first id stands for link 0. The command
    // counts as handled even when there is no address to open.
    if (id >= kCmdWebLinkFirst && id <= kCmdWebLinkLast) {
        const std::string* address =
            g_webLinks ? g_webLinks->LinkAddress(id - kCmdWebLinkFirst) : nullptr;
        if (address && m_seams.services.openUrl) m_seams.services.openUrl(*address);
        return true;
    }
    switch (id) {
        case kCmdMakeTorrent:
            if (engine.Exists()) engine.RequestMakeTorrent();
            return true;
        case kCmdRestoreWindow:
            RestoreFromTray();
            return true;
        case kCmdEnableBalloon:
            if (g_settings) {
                // Any value other than 0 counts as on and is switched to 0.
                g_settings->SetInt(Setting::TrayBalloonNotify,
                                   SettingInt<Setting::TrayBalloonNotify>() == 0 ? 1 : 0);
            }
            m_seams.tray.RefreshMenuStates();
            return true;
        case kCmdPauseAll:
            if (engine.HasTaskManager()) engine.PauseAll();
            return true;
        case kCmdResumeAll:
            if (engine.HasTaskManager()) engine.ResumeAll();
            return true;
        case kCmdStopMaker:
            if (engine.HasTaskManager()) engine.StopMakerTask();
            // The bar is hidden at once, without waiting for the next view refresh.
            m_seams.views.ShowMakerProgress(0, false);
            return true;
        case kCmdUpdateNotice: {
            bool dontTellAgain = false;
            const std::string text = g_updateNotice ? g_updateNotice->text : std::string();
            const QuestionAnswer answer = m_seams.questions.AskUpdateNotice(text, dontTellAgain);
            if (answer == QuestionAnswer::kYes) {
                // Yes opens the home page by way of its own command. Only a No with the box ticked
                // stores the version to keep quiet about; any other answer changes no setting.
                m_seams.frame.PostCommand(kCmdHomePage);
            } else if (answer == QuestionAnswer::kNo && dontTellAgain && g_settings) {
                g_settings->SetString(Setting::AutoUpdateVerDisableMsg,
                                      g_updateNotice ? g_updateNotice->version : std::string());
            }
            return true;
        }
        case kCmdExitApp:
            m_seams.frame.PostClose();
            return true;
        default:
            return false;
    }
}

bool CShellController::IsCommandChecked(int id) const {
    return id == kCmdEnableBalloon && SettingFlag<Setting::TrayBalloonNotify>();
}

void CShellController::OnClose() {
    if (m_destroyed) return;
    // The question is skipped when closing has already begun or there is no engine to ask about.
    if (m_exiting || !m_seams.engine.Exists()) {
        CloseApplication();
        return;
    }
    // The question can let further close requests in while it is open; they must not open a second
    // one.
    if (m_askingExit) return;
    m_askingExit = true;
    const bool confirmed = ConfirmExitQuestion(m_seams.engine, m_seams.frame, m_seams.questions);
    m_askingExit = false;
    // The frame may have been destroyed while the question was open, so the flag is read again
    // after it.
    if (!confirmed || m_destroyed) return;
    RestoreFromTray();
    CloseApplication();
}

// Can be called many times: the first pass shuts the engine down, and later ones only check
// whether the window may go. The guard flag stops a call made from inside one of these steps.
void CShellController::CloseApplication() {
    if (m_destroyed || m_inCloseApplication) return;
    m_inCloseApplication = true;
    IShellEngine& engine = m_seams.engine;
    if (engine.Exists()) {
        // The layout is saved with the task list showing and before the engine is destroyed; a
        // later pass skips this block once the engine no longer exists.
        m_seams.views.ShowTaskList();
        m_seams.views.SaveLayout();
        engine.Destroy();
        WriteWindowProfile();
    }
    const bool portBusy = engine.IsPortMappingBusy();
    const bool dialogsOpen = !m_seams.dialogs.IsEmpty();
    bool close = !portBusy && !dialogsOpen;
    // The first pass cannot time out, because m_exiting is set only at its end. Later passes
    // measure from that moment and give up waiting after kCloseWaitMs.
    if (!close && m_exiting && platform::GetTickCount() - m_exitingSince >= kCloseWaitMs) {
        // Neither may keep a program the user asked to end running unseen.
        AppendEngineLog(portBusy ? "Closing although the port mapping is still busy"
                                 : "Closing although dialogs are still open");
        close = true;
    }
    if (close) {
        m_seams.frame.Destroy();
        m_inCloseApplication = false;
        AfterDestroy();
        return;
    }
    // Dialogs are left open while the port mapping is busy; a later tick closes them once it is
    // free.
    if (!portBusy) m_seams.dialogs.CloseAll();
    m_seams.frame.Hide();
    // The start time is taken once only. Renewing it on each retry would keep the time limit from
    // ever being reached.
    if (!m_exiting) {
        m_exiting = true;
        m_exitingSince = platform::GetTickCount();
    }
    m_inCloseApplication = false;
}

void CShellController::WriteWindowProfile() {
    IShellFrame& frame = m_seams.frame;
    if (frame.IsMaximized()) {
        WriteProfileBool(kWindowSection, "Maximized", true);
    } else if (frame.IsMinimised()) {
        // A window minimised from the maximised state is saved as maximised. The stored rectangle
        // is left untouched here and above, since only a normal window has a position worth
        // keeping.
        WriteProfileBool(kWindowSection, "Maximized", m_maximizedBeforeMinimize);
    } else {
        WriteProfileBool(kWindowSection, "Maximized", false);
        const WindowRect rect = frame.GetNormalRect();
        WriteProfileInt64(kWindowSection, "left", rect.left);
        WriteProfileInt64(kWindowSection, "top", rect.top);
        WriteProfileInt64(kWindowSection, "right", rect.right);
        WriteProfileInt64(kWindowSection, "bottom", rect.bottom);
    }
    WriteProfileBool(kWindowSection, "FavSite", frame.IsLeftColumnShown());
    WriteProfileBool(kWindowSection, "ToolBar", m_toolBarVisible);
    WriteProfileBool(kWindowSection, "StatusBar", m_statusBarVisible);
}

// The one-second timer is left running on purpose, as it repeats the check below. The first check
// is made at once, so an exit with nothing pending does not wait for a tick.
void CShellController::AfterDestroy() {
    m_destroyed = true;
    m_exiting = true;
    m_destroyedAt = platform::GetTickCount();
    m_seams.timers.StopTimer(kEngineTickTimer);
    m_seams.timers.StopTimer(kAutoRunTimer);
    CheckAfterDestroyWaits();
}

void CShellController::CheckAfterDestroyWaits() {
    if (m_finished) return;
    IShellEngine& engine = m_seams.engine;
    // Waits only while announces are pending and the limit has not been reached; at exactly the
    // limit it goes on.
    if (engine.HasPendingStopAnnounces() &&
        platform::GetTickCount() - m_destroyedAt < kStopAnnounceWaitLimitMs) {
        return;  // asked again by the one-second timer
    }
    engine.EndStopAnnounces();
    // The release is tried only when the setting asks for it, and a failure is logged without
    // holding up the exit.
    if (SettingFlag<Setting::ReleasePortMappingOnExit>() &&
        !engine.ReleasePortMappings(kPortReleaseWaitMs)) {
        AppendEngineLog("The port mappings were not all released in time");
    }
    StopTimers();
    // Set before Quit, so that a late call returns at the top and does not release or quit twice.
    m_finished = true;
    m_seams.frame.Quit();
}

void CShellController::StopTimers() {
    m_seams.timers.StopTimer(kEngineTickTimer);
    m_seams.timers.StopTimer(kSecondTimer);
    m_seams.timers.StopTimer(kAutoRunTimer);
}
