/*
 * Drives the shell controller without a window system: each thing it talks to is a fake that
 * counts or stores the calls. Settings and fakes are prepared first, because the controller is
 * created and started on first use and reads some of them then. Time moves only when a test
 * advances the fake clock and fires the timer, so waits of minutes run at once. A test that needs
 * a second start replaces the contents of the fakes in place and drops the controller; the next
 * use builds a new one on the same objects.
 */
#include "shell/shell_controller.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <set>

#include "core/paths.h"
#include "core/profile_document.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "shell/favourites.h"
#include "shell/open_dialogs.h"
#include "shell/web_links.h"
#include "tests/support/env_guard.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_settings.h"

namespace {

// Starting a running timer again only replaces its period. A stop is noted only if the timer was
// running, so killed holds real stops and not harmless repeats.
struct FakeTimers : IShellTimers {
    std::map<int, uint32_t> running;
    std::vector<int> killed;
    void StartTimer(int id, uint32_t periodMs) override { running[id] = periodMs; }
    void StopTimer(int id) override {
        if (running.erase(id)) killed.push_back(id);
    }
};

struct FakeEngine : IShellEngine {
    // Stands for the engine, its core and its task manager together; Destroy clears it, and after
    // that the controller has to treat all three as gone.
    bool exists = true;
    int ticks = 0;
    bool autoRunPending = false;
    bool activeTasks = false;
    int autoRuns = 0;
    bool allFinished = false;
    int makerProgress = -1;
    int destroyed = 0;
    bool portBusy = false;
    bool stopAnnounces = false;
    int endStopAnnounces = 0;
    std::vector<uint32_t> releases;
    int pauses = 0, resumes = 0, makes = 0, makerStops = 0;

    bool Exists() const override { return exists; }
    bool HasCore() const override { return exists; }
    void Tick() override { ++ticks; }
    std::string FormatTitle() const override { return "Down 1 KB/s"; }
    std::string FormatStatusText() const override { return "1 KB/s"; }
    bool GetAutoRunPending() const override { return autoRunPending; }
    void SetAutoRunPending(bool pending) override { autoRunPending = pending; }
    bool HasTaskManager() const override { return exists; }
    bool HasActiveTasks() const override { return exists && activeTasks; }
    void StartAutoRunTasks() override { ++autoRuns; }
    // Reading the flag clears it, so one raise can lead to one countdown at most.
    bool TakeAllFinished() override { return std::exchange(allFinished, false); }
    void PauseAll() override { ++pauses; }
    void ResumeAll() override { ++resumes; }
    void RequestMakeTorrent() override { ++makes; }
    int MakerProgress() const override { return makerProgress; }
    bool StopMakerTask() override { return ++makerStops, true; }
    void Destroy() override {
        ++destroyed;
        exists = false;
    }
    bool IsPortMappingBusy() const override { return portBusy; }
    bool HasPendingStopAnnounces() const override { return stopAnnounces; }
    void EndStopAnnounces() override { ++endStopAnnounces; }
    bool ReleasePortMappings(uint32_t timeoutMs) override {
        releases.push_back(timeoutMs);
        return true;
    }
    int notices = 0;
    void HandleNotify(const EngineNotice&) override { ++notices; }
};

struct FakeFrame : IShellFrame {
    bool visible = true, minimised = false, maximized = false, leftColumn = true;
    std::vector<std::string> titles, statusTexts;
    int updatePosts = 0, closePosts = 0, destroyed = 0, quits = 0, restores = 0, minimizes = 0;
    std::vector<int> commands;
    std::vector<std::string> calls;

    bool IsVisible() const override { return visible; }
    bool IsMinimised() const override { return minimised; }
    bool IsMaximized() const override { return maximized; }
    // In the order left, top, right, bottom; the test of the window profile expects 10 and 620
    // from here.
    WindowRect GetNormalRect() const override { return {10, 20, 810, 620}; }
    bool IsLeftColumnShown() const override { return leftColumn; }
    void SetTitle(const std::string& title) override { titles.push_back(title); }
    void SetStatusText(const std::string& text) override { statusTexts.push_back(text); }
    void PostUpdateAllViews() override { ++updatePosts; }
    // Only counted. A close the controller posts to itself does not happen unless the test calls
    // OnClose.
    void PostClose() override { ++closePosts; }
    void PostCommand(int id) override { commands.push_back(id); }
    void Show() override { visible = true, calls.push_back("show"); }
    void Hide() override { visible = false, calls.push_back("hide"); }
    // Touches the minimised state only; a hidden window stays hidden.
    void Restore() override { minimised = false, ++restores; }
    void Minimize() override { minimised = true, ++minimizes; }
    // Sets the visibility as well as noting the call, so a test can tell a move to the tray from a
    // plain Hide, which leaves a different entry.
    void AnimateToTray() override { visible = false, calls.push_back("to tray"); }
    void AnimateFromTray() override { visible = true, calls.push_back("from tray"); }
    void Destroy() override { visible = false, ++destroyed; }
    void Quit() override { ++quits; }
};

struct FakeViews : IShellViews {
    // All six views exist, so a view missing from the updated list was left out by the
    // controller's choice and not for want of a view.
    std::set<ShellView> present{ShellView::kTaskList, ShellView::kDetailTree, ShellView::kMainTree,
                                ShellView::kLog,      ShellView::kDetailList, ShellView::kChat};
    std::vector<ShellView> updated;
    PaneKind lowerKind = PaneKind::kDetailList;
    int scrolls = 0, layoutsSaved = 0, taskListShown = 0;
    std::vector<std::pair<int, bool>> makerProgress;

    bool HasView(ShellView view) const override { return present.count(view) != 0; }
    void Update(ShellView view) override { updated.push_back(view); }
    PaneKind LowerPaneKind() const override { return lowerKind; }
    void ScrollTaskListToEnd() override { ++scrolls; }
    void ShowTaskList() override { ++taskListShown; }
    void SaveLayout() override { ++layoutsSaved; }
    void ShowMakerProgress(int permille, bool show) override {
        makerProgress.emplace_back(permille, show);
    }
};

struct FakeTray : IShellTray {
    bool host = true, shown = false;
    std::vector<std::string> tips;
    std::vector<std::string> balloons;
    uint32_t balloonTimeout = 0;
    int menuRefreshes = 0;
    bool HasHost() const override { return host; }
    void ShowIcon() override { shown = true; }
    void HideIcon() override { shown = false; }
    bool IsIconShown() const override { return shown; }
    void SetTip(const std::string& tip) override { tips.push_back(tip); }
    // Keeps the title and the last time-out; the text of the balloon is dropped, so the tests
    // cannot tell two texts apart.
    void PopBalloon(const std::string& title, const std::string&, uint32_t timeoutMs) override {
        balloons.push_back(title);
        balloonTimeout = timeoutMs;
    }
    void RefreshMenuStates() override { ++menuRefreshes; }
};

struct FakeQuestions : IShellQuestions {
    QuestionAnswer answer = QuestionAnswer::kYes;
    bool tick = false;
    int exitAsked = 0, countdownAsked = 0, noticeAsked = 0;
    std::string cancelText;
    // Runs inside AskExit, before it returns, the way events still arrive while a modal question
    // is on screen.
    std::function<void()> whileAsked;  // what happens while the question is up
    QuestionAnswer AskExit(const std::string&, int timeoutSeconds, bool& dontAskAgain) override {
        // Checked at each call, so every test that reaches the question also checks its 10
        // seconds; the countdown below does the same with 600.
        EXPECT_EQ(timeoutSeconds, 10);
        ++exitAsked;
        if (whileAsked) whileAsked();
        dontAskAgain = tick;
        return answer;
    }
    QuestionAnswer AskShutdownCountdown(const std::string&, const std::string& cancel,
                                        int timeoutSeconds) override {
        EXPECT_EQ(timeoutSeconds, 600);
        ++countdownAsked;
        cancelText = cancel;
        return answer;
    }
    QuestionAnswer AskUpdateNotice(const std::string&, bool& dontTellAgain) override {
        ++noticeAsked;
        dontTellAgain = tick;
        return answer;
    }
};

struct FakeDialogs : IOpenDialogs {
    int open = 0;
    int closeAsked = 0, hidden = 0, shown = 0;
    bool closeOnAsk = false;
    bool IsEmpty() const override { return open == 0; }
    // Asking does not close anything by default: the dialogs stay open until the test sets open to
    // 0, which makes the controller wait.
    void CloseAll() override {
        ++closeAsked;
        if (closeOnAsk) open = 0;
    }
    void HideAll() override { ++hidden; }
    void ShowAll() override { ++shown; }
};

class ShellControllerTest : public ::testing::Test {
protected:
    // The home directory is redirected and the fake clock installed before a controller exists, so
    // its start already uses both.
    ShellControllerTest() {
        m_env.Set("HALVERN_HOME", m_home.Path().c_str());
        platform::SetClock(&clock);
    }
    // Takes the fake clock out before it is destroyed with the other members.
    ~ShellControllerTest() override { platform::SetClock(nullptr); }

    // Created on first use, so a test can still change settings and fakes beforehand. After
    // m_controller.reset() the next call starts a fresh one, which is how a test repeats a start.
    CShellController& Controller() {
        if (!m_controller) {
            ShellServices services;
            services.runPendingCommandLine = [this] { ++commandLineRuns; };
            services.shutdownComputer = [this] { return ++shutdowns, true; };
            services.openUrl = [this](const std::string& url) { return urls.push_back(url), true; };
            // The seams refer to the members of the fixture. Assigning a new FakeEngine to engine
            // therefore resets the state the controller sees, and the object stays the same.
            m_controller = std::make_unique<CShellController>(ShellControllerSeams{
                timers, engine, frame, views, tray, questions, dialogs, services});
            m_controller->Start();
        }
        return *m_controller;
    }
    // The one-second timer firing n times.
    void Seconds(int n) {
        // Makes sure the controller has started; before that no timer would be running and the
        // loop would only move the clock.
        Controller();
        for (int i = 0; i < n; ++i) {
            clock.Advance(1000);
            // Asked anew each round, because an exit can stop the timer in the middle of the loop;
            // a stopped timer must not fire.
            if (timers.running.count(kSecondTimer)) Controller().OnTimer(kSecondTimer);
        }
    }

    testsupport::CTempDir m_home{"halvern-shell"};
    testsupport::CEnvGuard m_env;
    testsupport::CTestSettings settings;
    platform::CFakeClock clock;
    FakeTimers timers;
    FakeEngine engine;
    FakeFrame frame;
    FakeViews views;
    FakeTray tray;
    FakeQuestions questions;
    FakeDialogs dialogs;
    int commandLineRuns = 0;
    int shutdowns = 0;
    std::vector<std::string> urls;
    // Declared last and so destroyed first, while the fakes it refers to still exist.
    std::unique_ptr<CShellController> m_controller;
};

TEST_F(ShellControllerTest, TimersRunWithTheirPeriodsAndTheCommandLineRunsOnce) {
    Controller();
    // The whole map is compared, so an extra timer or a changed period fails here.
    EXPECT_EQ(timers.running, (std::map<int, uint32_t>{{0, 100}, {1, 1000}, {3, 3000}}));
    Controller().OnTimer(kEngineTickTimer);
    Controller().OnTimer(kEngineTickTimer);
    EXPECT_EQ(engine.ticks, 2);
    // The engine's tick does not start the pending command line; the one-second timer does, and
    // once only although it fires three times.
    EXPECT_EQ(commandLineRuns, 0);
    Seconds(3);
    EXPECT_EQ(commandLineRuns, 1);
}

TEST_F(ShellControllerTest, AutoRunTimerFiresOnceEitherWay) {
    // Without a setting of its own, the tasks marked to run start again.
    Controller();
    EXPECT_TRUE(engine.autoRunPending);
    Controller().OnTimer(kAutoRunTimer);
    EXPECT_EQ(engine.autoRuns, 1);
    for (int on : {0, 1}) {
        SCOPED_TRACE(on);
        // Has to be set before the new controller starts, since the pending mark is already
        // decided at that point.
        settings.Set(Setting::StartupAutoRunTask, on);
        engine = FakeEngine();
        timers = FakeTimers();
        m_controller.reset();
        Controller();
        EXPECT_EQ(engine.autoRunPending, on == 1);
        Controller().OnTimer(kAutoRunTimer);
        EXPECT_EQ(engine.autoRuns, on);
        // The mark is cleared with the setting on and off alike.
        EXPECT_FALSE(engine.autoRunPending);  // the shutdown then keeps the run marks
        EXPECT_EQ(timers.running.count(kAutoRunTimer), 0u);
        // The timer stops itself on its first firing, which makes a periodic timer run once.
        EXPECT_EQ(timers.killed, std::vector<int>{kAutoRunTimer});
    }
}

TEST_F(ShellControllerTest, ManyPostsCostOneRefreshOfTheShownViewsOnly) {
    // The first call posts and marks a refresh as pending; the other four see the mark and post
    // nothing. OnUpdateAllViews clears the mark, so the next call posts again.
    for (int i = 0; i < 5; ++i) Controller().PostUpdateAllViews();
    EXPECT_EQ(frame.updatePosts, 1);
    views.lowerKind = PaneKind::kChat;
    Controller().OnUpdateAllViews();
    // Only the view in the lower pane is refreshed: with the chat there, the log and the detail
    // list are left out although both exist.
    EXPECT_EQ(views.updated, (std::vector<ShellView>{ShellView::kTaskList, ShellView::kDetailTree,
                                                     ShellView::kMainTree, ShellView::kChat}));
    EXPECT_EQ(views.scrolls, 1);
    EXPECT_FALSE(Controller().IsViewsUpdatePending());
    Controller().PostUpdateAllViews();
    EXPECT_EQ(frame.updatePosts, 2);
    Controller().OnUpdateAllViews();
    EXPECT_EQ(views.scrolls, 1);  // the first refresh only

    // Maker progress shows while the maker hashes.
    engine.makerProgress = 420;
    Controller().OnUpdateAllViews();
    // The progress is in thousandths, 420 of 1000; -1 means that no maker is running and hides the
    // display.
    EXPECT_EQ(views.makerProgress.back(), std::make_pair(420, true));
    engine.makerProgress = -1;
    Controller().OnUpdateAllViews();
    EXPECT_FALSE(views.makerProgress.back().second);

    // Without an engine nothing is posted; a post that outlived its engine
    // leaves nothing pending for the next one.
    Controller().PostUpdateAllViews();
    EXPECT_EQ(frame.updatePosts, 3);
    engine.exists = false;
    Controller().OnUpdateAllViews();
    // The mark must be cleared even though there is no engine to refresh from. Left set, it would
    // swallow all posts once an engine exists again.
    EXPECT_FALSE(Controller().IsViewsUpdatePending());
    Controller().PostUpdateAllViews();
    EXPECT_EQ(frame.updatePosts, 3);
    EXPECT_FALSE(Controller().IsViewsUpdatePending());
    engine.exists = true;
    Controller().PostUpdateAllViews();
    EXPECT_EQ(frame.updatePosts, 4);
}

TEST_F(ShellControllerTest, EachSecondSetsTitleAndTipButAHiddenWindowOnlyTheTip) {
    Controller();
    Seconds(1);
    EXPECT_EQ(tray.tips.size(), 1u);
    EXPECT_EQ(frame.titles, std::vector<std::string>{"Down 1 KB/s"});
    // The status bar's message pane shows the rates with the title.
    EXPECT_EQ(frame.statusTexts, std::vector<std::string>{"1 KB/s"});
    EXPECT_EQ(frame.updatePosts, 1);
    // Clears the pending mark. Otherwise the count would stay at 1 in the next step for that
    // reason, and not because the window is minimised.
    Controller().OnUpdateAllViews();

    frame.minimised = true;  // minimised: the title still, no refresh
    Seconds(1);
    EXPECT_EQ(frame.titles.size(), 2u);
    EXPECT_EQ(frame.statusTexts.size(), 2u);
    EXPECT_EQ(frame.updatePosts, 1);

    frame.minimised = false;
    frame.visible = false;  // hidden: the tip only
    views.updated.clear();
    Seconds(3);
    // 1 from the first second, 1 while minimised and 3 while hidden: the tip is set in each of
    // them.
    EXPECT_EQ(tray.tips.size(), 5u);
    EXPECT_EQ(frame.titles.size(), 2u);
    EXPECT_EQ(frame.updatePosts, 1);
    Controller().PostUpdateAllViews();  // engine code asks anyway
    Controller().OnUpdateAllViews();
    // A request made for a hidden window updates no view, yet it still has to clear the mark.
    EXPECT_TRUE(views.updated.empty());
    EXPECT_FALSE(Controller().IsViewsUpdatePending());
}

// handled is what OnSysCommand returns: true if the controller did the work itself, false if the
// window system should carry on as usual. startInTray puts the window into the tray before the
// command is sent.
struct SysCase {
    const char* name;
    int minimizeToTray, closeToTray;
    bool startInTray, host;
    SysCommand command;
    bool handled, inTray;
    int minimizes;
};

TEST_F(ShellControllerTest, MinimiseCloseAndRestoreDecisions) {
    const SysCase cases[] = {
        {"minimise to tray", 1, 0, false, true, SysCommand::kMinimize, true, true, 0},
        {"minimise as the system", 0, 0, false, true, SysCommand::kMinimize, false, false, 0},
        {"close as the system", 1, 0, false, true, SysCommand::kClose, false, false, 0},
        {"close to tray", 0, 1, false, true, SysCommand::kClose, true, true, 0},
        {"restore from tray", 1, 0, true, true, SysCommand::kRestore, true, false, 0},
        {"restore when shown", 1, 0, false, true, SysCommand::kRestore, false, false, 0},
        {"minimise in tray", 1, 0, true, true, SysCommand::kMinimize, false, true, 0},
        // Without a notification area the window would be lost: it is minimised.
        {"no tray host, minimise", 1, 0, false, false, SysCommand::kMinimize, true, false, 1},
        {"no tray host, close", 0, 1, false, false, SysCommand::kClose, true, false, 1},
    };
    for (const SysCase& c : cases) {
        SCOPED_TRACE(c.name);
        settings.Set(Setting::MinimizeToTray, c.minimizeToTray);
        settings.Set(Setting::CloseToTray, c.closeToTray);
        // Replaced before the new controller starts, so counts and visibility of the case before
        // do not leak in.
        frame = FakeFrame();
        tray = FakeTray();
        tray.host = c.host;
        m_controller.reset();
        if (c.startInTray) Controller().MinimizeToTray();
        ASSERT_EQ(Controller().IsInTray(), c.startInTray);
        EXPECT_EQ(Controller().OnSysCommand(c.command), c.handled);
        EXPECT_EQ(Controller().IsInTray(), c.inTray);
        // The icon is shown exactly while the window is in the tray, and the window is visible
        // exactly while it is not.
        EXPECT_EQ(tray.shown, c.inTray);
        EXPECT_EQ(frame.visible, !c.inTray);
        EXPECT_EQ(frame.minimizes, c.minimizes);
    }
}

TEST_F(ShellControllerTest, RestoreFromTrayHidesTheIconAndRefreshes) {
    Controller().MinimizeToTray();
    Controller().MinimizeToTray();  // already there
    // The second call is ignored, so there is one animation only.
    EXPECT_EQ(frame.calls, std::vector<std::string>{"to tray"});
    EXPECT_TRUE(Controller().OnCommand(kCmdRestoreWindow));
    EXPECT_FALSE(Controller().IsInTray());
    EXPECT_FALSE(tray.shown);
    // No refresh is made for a window in the tray, so coming back has to ask for one or the views
    // would show old data.
    EXPECT_EQ(frame.updatePosts, 1);
    // The notification area going away while the window is in it brings it back.
    Controller().MinimizeToTray();
    // Without the icon the user would have no way back to the window, so the controller restores
    // it unasked.
    Controller().OnTrayHostLost();
    EXPECT_FALSE(Controller().IsInTray());
    EXPECT_TRUE(frame.visible);
}

TEST_F(ShellControllerTest, HotKeyHidesAndShowsWindowAndDialogsOrOnlyTheIconInTheTray) {
    Controller().OnHotKey();
    EXPECT_FALSE(frame.visible);
    EXPECT_EQ(dialogs.hidden, 1);
    Controller().OnHotKey();
    EXPECT_TRUE(frame.visible);
    EXPECT_EQ(dialogs.shown, 1);

    Controller().MinimizeToTray();
    // Emptied so that the check below covers the hot key alone: in the tray it switches the icon
    // and neither shows nor hides the window.
    frame.calls.clear();
    Controller().OnHotKey();
    EXPECT_FALSE(tray.shown);
    Controller().OnHotKey();
    EXPECT_TRUE(tray.shown);
    EXPECT_TRUE(frame.calls.empty());
    // Still the 1 from the first press: the dialogs are left alone too while the window is in the
    // tray.
    EXPECT_EQ(dialogs.hidden, 1);
}

TEST_F(ShellControllerTest, TrayHostRestartPutsTheIconBackAndBalloonsFollowTheSetting) {
    Controller().OnTrayHostStarted();
    EXPECT_TRUE(tray.shown);

    // Told with the window open and no icon shown as well (a notification).
    tray.shown = false;
    Controller().ShowCompletionBalloon("Done", "a");
    EXPECT_EQ(tray.balloons, std::vector<std::string>{"Done"});
    tray.balloons.clear();
    Controller().MinimizeToTray();
    settings.Set(Setting::TrayBalloonTimeOut, 4);
    Controller().ShowCompletionBalloon("Done", "a");
    EXPECT_EQ(tray.balloons, std::vector<std::string>{"Done"});
    // The setting is in seconds and the tray takes milliseconds, so 4 becomes 4000.
    EXPECT_EQ(tray.balloonTimeout, 4000u);
    // Balloons are on without a setting. The command turns them off, marks the setting as changed,
    // and the next completion adds no balloon.
    EXPECT_TRUE(Controller().IsCommandChecked(kCmdEnableBalloon));
    Controller().OnCommand(kCmdEnableBalloon);
    EXPECT_FALSE(Controller().IsCommandChecked(kCmdEnableBalloon));
    // The tray menu's check follows.
    EXPECT_EQ(tray.menuRefreshes, 1);
    EXPECT_TRUE(settings.Store().IsChanged(Setting::TrayBalloonNotify));
    Controller().ShowCompletionBalloon("Done", "b");
    EXPECT_EQ(tray.balloons.size(), 1u);
}

TEST_F(ShellControllerTest, WidgetFreeCommands) {
    Controller().OnCommand(kCmdPauseAll);
    Controller().OnCommand(kCmdResumeAll);
    Controller().OnCommand(kCmdMakeTorrent);
    Controller().OnCommand(kCmdStopMaker);
    EXPECT_EQ(engine.pauses, 1);
    EXPECT_EQ(engine.resumes, 1);
    EXPECT_EQ(engine.makes, 1);
    EXPECT_EQ(engine.makerStops, 1);
    EXPECT_EQ(views.makerProgress.back().second, false);
    // An unknown id returns false, which leaves the command to others.
    EXPECT_FALSE(Controller().OnCommand(12345));

    // Web links: the empty record opens nothing; a filled one opens its address.
    CreateShellHolders();
    // Counts as handled even though there is nothing to open yet.
    EXPECT_TRUE(Controller().OnCommand(kCmdWebLinkFirst));
    g_webLinks->entries = {{0, "", ""}, {0, "https://example.org/", ""}};
    Controller().OnCommand(kCmdWebLinkFirst);
    Controller().OnCommand(kCmdWebLinkFirst + 1);
    // One past the last entry: the index is checked against the list, and nothing is opened. The
    // empty address of the first entry opens nothing either, so one address remains.
    Controller().OnCommand(kCmdWebLinkFirst + 2);
    EXPECT_EQ(urls, std::vector<std::string>{"https://example.org/"});

    // The update notice: No with the box ticked remembers the version.
    questions.answer = QuestionAnswer::kNo;
    questions.tick = true;
    Controller().OnCommand(kCmdUpdateNotice);
    EXPECT_TRUE(frame.commands.empty());
    questions.answer = QuestionAnswer::kYes;
    // The notice comes up again although the box was ticked before, and Yes posts the command for
    // the home page instead of opening it directly.
    Controller().OnCommand(kCmdUpdateNotice);
    EXPECT_EQ(frame.commands, std::vector<int>{kCmdHomePage});
    DeleteShellHolders();
}

TEST_F(ShellControllerTest, NoActiveTaskClosesWithoutAQuestion) {
    // With nothing to wait for, the whole exit runs inside this one call: the engine, the window
    // and then the quit.
    Controller().OnClose();
    EXPECT_EQ(questions.exitAsked, 0);
    EXPECT_EQ(engine.destroyed, 1);
    EXPECT_EQ(frame.destroyed, 1);
    EXPECT_EQ(frame.quits, 1);
    EXPECT_TRUE(Controller().IsFinished());
    // Late notices and timers after the engine has gone do nothing, but the
    // file a fetched torrent's notice owns is deleted all the same.
    testsupport::CTempDir dir;
    const std::string fetched = dir / "fetched.torrent";
    ASSERT_TRUE(WriteStringToFile(fetched, "d4:infodee"));
    Controller().OnEngineNotify(DownloadComplete{std::string(40, 'a')});
    Controller().OnEngineNotify(OpenTorrentFile{fetched});
    Controller().OnTimer(kEngineTickTimer);
    Controller().PostUpdateAllViews();
    EXPECT_EQ(engine.notices, 0);
    // The notice owns the file, so it has to be deleted even when no engine is left to take it;
    // nobody else would remove it.
    EXPECT_FALSE(FileExists(fetched));
    EXPECT_EQ(engine.ticks, 0);
    EXPECT_EQ(frame.updatePosts, 0);
}

TEST_F(ShellControllerTest, ExitQuestionAnswers) {
    struct Case {
        QuestionAnswer answer;
        bool tick;
        bool closes;
        // The box counts only together with Yes. Ticked with No it must not switch the question
        // off, or the next close would end the program unasked.
        int confirmExitAfter;
    };
    const Case cases[] = {
        {QuestionAnswer::kTimedOut, false, true, 1},
        {QuestionAnswer::kYes, true, true, 0},
        {QuestionAnswer::kYes, false, true, 1},
        {QuestionAnswer::kNo, true, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.answer));
        // Set again for each case, because the second one turns it off.
        settings.Set(Setting::ConfirmExit, 1);
        engine = FakeEngine();
        engine.activeTasks = true;
        frame = FakeFrame();
        tray = FakeTray();
        m_controller.reset();
        // Starts in the tray so that both outcomes can be told apart: No leaves the window there,
        // while a close takes it out.
        Controller().MinimizeToTray();
        questions.answer = c.answer;
        questions.tick = c.tick;
        Controller().OnClose();
        EXPECT_EQ(engine.destroyed, c.closes ? 1 : 0);
        EXPECT_EQ(settings.GetInt(Setting::ConfirmExit), c.confirmExitAfter);
        // No changes nothing: still in the tray, still running.
        EXPECT_EQ(Controller().IsInTray(), !c.closes);
        EXPECT_EQ(Controller().IsExiting(), c.closes);
    }
    EXPECT_EQ(questions.exitAsked, 4);
}

TEST_F(ShellControllerTest, ASecondCloseWhileTheExitQuestionIsUpAsksNothing) {
    settings.Set(Setting::ConfirmExit, 1);
    engine.activeTasks = true;
    // No comes first because the same controller is used for both rounds, and Yes ends it. The
    // second round also shows that the guard against a second question is lifted after No.
    for (const QuestionAnswer answer : {QuestionAnswer::kNo, QuestionAnswer::kYes}) {
        SCOPED_TRACE(static_cast<int>(answer));
        engine.destroyed = 0;
        questions.exitAsked = 0;
        questions.answer = answer;
        // Closes again from inside the open question. Without a guard this would call itself over
        // and over.
        questions.whileAsked = [this] { Controller().OnClose(); };
        Controller().OnClose();
        questions.whileAsked = nullptr;
        EXPECT_EQ(questions.exitAsked, 1);
        EXPECT_EQ(engine.destroyed, answer == QuestionAnswer::kYes ? 1 : 0);
    }
}

TEST_F(ShellControllerTest, OpenDialogOrBusyPortMappingHidesAndClosesAfter) {
    dialogs.open = 1;
    Controller().OnClose();
    // The engine goes at once, but the window is only hidden: an open dialog still depends on it,
    // so it is destroyed later by the one-second timer.
    EXPECT_EQ(engine.destroyed, 1);
    EXPECT_FALSE(frame.visible);
    EXPECT_TRUE(Controller().IsExiting());
    EXPECT_EQ(frame.destroyed, 0);
    EXPECT_EQ(dialogs.closeAsked, 1);
    Seconds(2);
    EXPECT_EQ(frame.destroyed, 0);
    dialogs.open = 0;  // the sheet has gone
    Seconds(1);
    EXPECT_EQ(frame.destroyed, 1);
    EXPECT_EQ(frame.quits, 1);
    // Finishing the delayed exit must not destroy the engine a second time.
    EXPECT_EQ(engine.destroyed, 1);

    // Busy port mapping: the dialogs are not asked; closes once it is idle.
    engine = FakeEngine();
    frame = FakeFrame();
    dialogs = FakeDialogs();
    timers = FakeTimers();
    m_controller.reset();
    // The mapping is set busy after the new start and before the close, which is when the
    // controller looks at it.
    engine.portBusy = true;
    Controller().OnClose();
    EXPECT_FALSE(frame.visible);
    EXPECT_EQ(dialogs.closeAsked, 0);
    Seconds(1);
    engine.portBusy = false;
    Seconds(1);
    EXPECT_EQ(frame.destroyed, 1);
    // A further close while gone does nothing.
    Controller().OnClose();
    EXPECT_EQ(frame.destroyed, 1);
}

TEST_F(ShellControllerTest, EveryExitWaitIsBounded) {
    engine.portBusy = true;
    dialogs.open = 1;
    Controller().OnClose();
    // The window waits for dialogs and port mapping for 15 seconds: after 14 it is still there,
    // and the next second destroys it although both are still in the way.
    Seconds(14);
    EXPECT_EQ(frame.destroyed, 0);
    Seconds(1);
    EXPECT_EQ(frame.destroyed, 1);
    // Giving up on the port mapping is written to the log, so a forced close can be told from a
    // normal one.
    const std::vector<std::string> log = CopyEngineLog();
    EXPECT_NE(std::find(log.begin(), log.end(), "Closing although the port mapping is still busy"),
              log.end());

    // After the window: stop announces at most 120 s, then the release, 10 s.
    engine = FakeEngine();
    frame = FakeFrame();
    dialogs = FakeDialogs();
    timers = FakeTimers();
    m_controller.reset();
    settings.Set(Setting::ReleasePortMappingOnExit, 1);
    engine.stopAnnounces = true;
    Controller().OnClose();
    // Stop announces do not hold the window back, only the end of the program: the window is gone,
    // but Quit has not been called.
    EXPECT_EQ(frame.destroyed, 1);
    EXPECT_EQ(frame.quits, 0);
    // The engine's tick stops with the window while the one-second timer has to run on, since it
    // counts the wait.
    EXPECT_EQ(timers.running.count(kEngineTickTimer), 0u);
    Seconds(119);
    EXPECT_EQ(frame.quits, 0);
    EXPECT_TRUE(engine.releases.empty());
    // Second 120 ends the wait, and the rest follows at once in a fixed order: the announces are
    // ended, the mappings released with 10000 ms to do it, then the quit. The release must not
    // start earlier, as the empty list after 119 seconds shows.
    Seconds(1);
    EXPECT_EQ(engine.endStopAnnounces, 1);
    EXPECT_EQ(engine.releases, std::vector<uint32_t>{10000});
    EXPECT_EQ(frame.quits, 1);
    EXPECT_TRUE(timers.running.empty());
}

TEST_F(ShellControllerTest, WindowProfileWrittenAtExit) {
    // Maximised, then minimised: it starts maximised next time.
    settings.Set(Setting::MinimizeToTray, 0);
    frame.maximized = true;
    // The controller has to note the maximised state at this moment, because a minimised window no
    // longer reports it.
    Controller().OnSysCommand(SysCommand::kMinimize);
    frame.maximized = false;
    frame.minimised = true;
    Controller().SetStatusBarVisible(false);
    Controller().OnClose();
    EXPECT_TRUE(GetProfileBool("AppWindow", "Maximized", false));
    // No rectangle is stored for a window that was maximised; "none" is the fallback passed in.
    EXPECT_EQ(GetProfileText("AppWindow", "left", "none"), "none");
    EXPECT_EQ(GetProfileText("AppWindow", "StatusBar", ""), "false");
    EXPECT_EQ(GetProfileText("AppWindow", "ToolBar", ""), "true");
    EXPECT_EQ(GetProfileText("AppWindow", "FavSite", ""), "true");
    EXPECT_EQ(views.layoutsSaved, 1);
    EXPECT_EQ(views.taskListShown, 1);

    // A normal window keeps its rectangle.
    engine = FakeEngine();
    frame = FakeFrame();
    m_controller.reset();
    Controller().OnClose();
    // The fallback is true here, the opposite of what is expected, so a missing entry would fail
    // as well as a wrong one.
    EXPECT_FALSE(GetProfileBool("AppWindow", "Maximized", true));
    EXPECT_EQ(GetProfileInt64("AppWindow", "left", 0), 10);
    EXPECT_EQ(GetProfileInt64("AppWindow", "bottom", 0), 620);
}

TEST_F(ShellControllerTest, ShutdownCountdown) {
    settings.Set(Setting::ShutdownWhenAllFinished, 1);
    // Cancelled: no shutdown, nothing closes.
    questions.answer = QuestionAnswer::kCustom;
    // Raised by hand for one second. The timer takes the flag, so the second after it asks
    // nothing.
    engine.allFinished = true;
    Seconds(1);
    EXPECT_EQ(questions.countdownAsked, 1);
    EXPECT_EQ(questions.cancelText, "&Cancel shutdown");
    EXPECT_EQ(shutdowns, 0);
    EXPECT_EQ(frame.closePosts, 0);
    Seconds(1);
    EXPECT_EQ(questions.countdownAsked, 1);  // only when the flag is raised again

    // Timed out: shut down, then the window is closed.
    questions.answer = QuestionAnswer::kTimedOut;
    // The question would not be seen in a minimised window; the one restore counted below belongs
    // to this.
    frame.minimised = true;
    engine.allFinished = true;
    Seconds(1);
    EXPECT_EQ(shutdowns, 1);
    // The close is posted and not carried out, so the same controller goes on with the next step.
    EXPECT_EQ(frame.closePosts, 1);
    EXPECT_EQ(frame.restores, 1);

    // A task became active again: no question at all.
    engine.activeTasks = true;
    engine.allFinished = true;
    Seconds(1);
    // Still the 2 from the cancelled and the timed-out countdown: active tasks win over the raised
    // flag.
    EXPECT_EQ(questions.countdownAsked, 2);
    EXPECT_EQ(shutdowns, 1);
}

}  // namespace
