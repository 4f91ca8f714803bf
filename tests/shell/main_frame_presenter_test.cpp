/*
 * Checks the presenter that remembers which pane fills the upper and the lower row, the task-list
 * mode and the navigator column, and that derives a command's enabled and checked state from them.
 * A test first feeds it through OnPaneShown, SetTaskListMode and SetNavigatorState, then asks for
 * the result. For command states it also hands Update a FakeSources, which answers for the parts
 * the presenter does not own. The commands the window handles itself, and the column kept over a
 * visit to web mode, are tested apart from the state table.
 */
#include "shell/main_frame_presenter.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>

#include "core/language.h"
#include "shell/main_toolbar_layout.h"
#include "shell/search_pane_model.h"
#include "shell/shell_controller.h"
#include "shell/task_list_presenter.h"

namespace {

// What the window would read: its bars, the lists' and web mode's own
// answers, the controller's checks and the loaded language.
class FakeSources : public IFrameCommandSources {
public:
    // The defaults describe an ordinary running window: both bars shown, a controller present, no
    // list claiming a command and no language loaded. A table row then changes only the part it is
    // about.
    bool toolBar = true;
    bool statusBar = true;
    // An id missing from this map means the list has no answer and the next part is asked. An id
    // mapped to false is an answer, and it disables the command.
    std::map<int, bool> taskList;
    std::map<int, bool> detailList;
    // Unset means there is no web mode to ask yet; an empty map means web mode is there and
    // refuses every id. New Tab shows the difference: it is enabled in the first state and
    // disabled in the second.
    std::optional<std::map<int, bool>> webMode;
    bool controller = true;
    std::set<int> controllerChecked;
    std::optional<std::string> language;

    bool IsToolBarVisible() override { return toolBar; }
    bool IsStatusBarVisible() override { return statusBar; }
    std::optional<bool> TaskListEnables(int id) override { return Find(taskList, id); }
    std::optional<bool> DetailListEnables(int id) override { return Find(detailList, id); }
    std::optional<bool> WebModeEnables(int id) override {
        // Only the unset map gives "no answer". Once the map is set, value_or(false) turns an id
        // it does not list into a refusal, so the presenter cannot fall back to its own default.
        if (!webMode) return std::nullopt;
        return Find(*webMode, id).value_or(false);
    }
    bool HasController() override { return controller; }
    bool IsControllerChecked(int id) override { return controllerChecked.count(id) != 0; }
    std::optional<std::string> LoadedLanguage() override { return language; }

private:
    // Keeps "not listed" apart from "listed as false". Returning a plain bool here would lose
    // that, and a list could no longer pass a command on to the next part.
    static std::optional<bool> Find(const std::map<int, bool>& answers, int id) {
        const auto found = answers.find(id);
        if (found == answers.end()) return std::nullopt;
        return found->second;
    }
};

// The window as it starts: the task list above, the detail list below, the
// navigator in the left column.
CMainFramePresenter StartedFrame() {
    // A new presenter has kNone in both rows, so each row has to be reported once. The task-list
    // mode is not set here, yet the first test finds the task list shown at once: the starting
    // mode already counts as task-list mode.
    CMainFramePresenter presenter;
    presenter.OnPaneShown(PaneKind::kTaskList);
    presenter.OnPaneShown(PaneKind::kDetailList);
    return presenter;
}

// The rows below put this id only in the detail list's answers, so when it comes out enabled, the
// answer came from there.
constexpr int kCmdListReport = 59411;

// This helper and the ones below fill CommandUpdate in the order enable, check,
// checkOnlyCheckable. An unset check means the update says nothing about the mark, which is a
// different result from a check of false.
CommandUpdate Enable(bool enabled) {
    return {enabled, std::nullopt, false};
}
CommandUpdate Check(bool checked) {
    return {std::nullopt, checked, false};
}
// Neither half is set, so the item keeps whatever state it has. This differs from Enable(false),
// which greys it.
CommandUpdate Leave() {
    return {};
}
CommandUpdate Both(bool enabled, bool checked) {
    return {enabled, checked, false};
}
// A web command's: the check only where the item can carry one.
CommandUpdate Web(bool enabled, std::optional<bool> checked) {
    return {enabled, checked, true};
}

}  // namespace

// Each call names only a pane kind; the presenter picks the row from it. Task list and web share
// the upper row, detail list and chat the lower one, so showing one kind replaces its neighbour in
// that row only.
TEST(MainFramePresenterPanes, KindsGoToTheirRowAndAShownKindNeedsNoSwitch) {
    CMainFramePresenter presenter;
    EXPECT_EQ(presenter.GetUpperPane(), PaneKind::kNone);
    EXPECT_EQ(presenter.GetLowerPane(), PaneKind::kNone);
    // Assigning a fresh presenter replaces the whole state, so the kNone checks above have no
    // effect on what follows.
    presenter = StartedFrame();
    EXPECT_FALSE(presenter.NeedsSwitch(PaneKind::kTaskList));
    EXPECT_FALSE(presenter.NeedsSwitch(PaneKind::kDetailList));
    EXPECT_TRUE(presenter.NeedsSwitch(PaneKind::kWeb));
    EXPECT_TRUE(presenter.NeedsSwitch(PaneKind::kChat));
    EXPECT_TRUE(presenter.IsTaskListShown());
    EXPECT_TRUE(presenter.IsDetailListShown());

    // The web in the upper row leaves the lower row alone, and the reverse.
    presenter.OnPaneShown(PaneKind::kWeb);
    // With web already above, chat below pushes out the detail list. Both "is shown" answers must
    // now be false, each because of its own row.
    presenter.OnPaneShown(PaneKind::kChat);
    EXPECT_EQ(presenter.GetUpperPane(), PaneKind::kWeb);
    EXPECT_EQ(presenter.GetLowerPane(), PaneKind::kChat);
    EXPECT_FALSE(presenter.IsTaskListShown());
    EXPECT_FALSE(presenter.IsDetailListShown());

    // Back to the task list: the Transfer check also needs the task-list mode.
    presenter.OnPaneShown(PaneKind::kTaskList);
    // The pane is the task list again, but mode 0 alone is enough to make IsTaskListShown false.
    // Pane and mode are separate conditions and both must hold.
    presenter.SetTaskListMode(0);
    EXPECT_FALSE(presenter.IsTaskListShown());
    presenter.SetTaskListMode(1);
    EXPECT_TRUE(presenter.IsTaskListShown());

    // The lower row's alternatives are numbered 0 to 2. A kind that belongs to the upper row gets
    // -1, so the result must be checked before it is used as an index.
    EXPECT_EQ(LowerPaneView(PaneKind::kLog), 0);
    EXPECT_EQ(LowerPaneView(PaneKind::kDetailList), 1);
    EXPECT_EQ(LowerPaneView(PaneKind::kChat), 2);
    EXPECT_EQ(LowerPaneView(PaneKind::kWeb), -1);
}

// Each row builds one window state and asks for one command. The rows follow the groups of
// commands, and several come in pairs that differ in a single input, so a failure points at the
// rule that input drives.
TEST(MainFramePresenterUpdate, StatesGiveTheirEnabledAndCheckedCommands) {
    struct Case {
        const char* what;
        PaneKind upper;
        PaneKind lower;
        int taskListMode;
        int navigator;
        // A plain function pointer, so the lambdas in the table must not capture anything; what a
        // row needs has to be written into the FakeSources it receives.
        void (*setUp)(FakeSources&);
        int id;
        CommandUpdate expected;
    };
    const auto none = [](FakeSources&) {};
    // Worked example: in "detail list's command, log shown" the detail list would enable the id,
    // but the log is in the lower row, so its answer is not used and the id ends as an unclaimed
    // command, Enable(false). Ids 40000 and 57603 end the same way, while 1000 lies outside the
    // command ranges and gives Leave(). A missing controller is not uniform either: Pause All is
    // disabled, but Stop Maker is left alone.
    const Case cases[] = {
        // The bars and the navigator column: checks only.
        {"tool bar hidden", PaneKind::kTaskList, PaneKind::kDetailList, 1, kColumnTree,
         [](FakeSources& s) { s.toolBar = false; }, kCmdViewToolBar, Check(false)},
        {"status bar shown", PaneKind::kTaskList, PaneKind::kDetailList, 1, kColumnTree, none,
         kCmdViewStatusBar, Check(true)},
        {"navigator shown", PaneKind::kTaskList, PaneKind::kDetailList, 1, kColumnTree, none,
         kCmdViewFavorite, Check(true)},
        {"search pane instead", PaneKind::kTaskList, PaneKind::kDetailList, 1, kColumnSearch, none,
         kCmdViewFavorite, Check(false)},
        {"search button", PaneKind::kTaskList, PaneKind::kDetailList, 1, kColumnSearch, none,
         kCmdToolbarSearch, Both(true, true)},
        {"search button, column hidden", PaneKind::kTaskList, PaneKind::kDetailList, 1,
         kColumnHidden, none, kCmdToolbarSearch, Both(true, false)},
        // Transfer is checked while the task list is up in task-list mode.
        {"transfer in task mode", PaneKind::kTaskList, PaneKind::kDetailList, 1, kColumnTree, none,
         kCmdTransfer, Check(true)},
        {"transfer in web mode", PaneKind::kWeb, PaneKind::kDetailList, 0, kColumnTree, none,
         kCmdTransfer, Check(false)},
        {"transfer, task list in mode 0", PaneKind::kTaskList, PaneKind::kDetailList, 0,
         kColumnTree, none, kCmdTransfer, Check(false)},
        // Web mode's commands: checks only where the item can carry one.
        {"web button in web mode", PaneKind::kWeb, PaneKind::kDetailList, 0, kColumnTree, none,
         kCmdToolbarWeb, Web(true, true)},
        {"web button in task mode", PaneKind::kTaskList, PaneKind::kDetailList, 1, kColumnTree,
         none, kCmdToolbarWeb, Web(true, false)},
        {"gaming never checked", PaneKind::kWeb, PaneKind::kDetailList, 0, kColumnTree, none,
         kCmdGaming, Web(true, false)},
        {"back before web mode", PaneKind::kTaskList, PaneKind::kDetailList, 1, kColumnTree, none,
         kCmdBack, Web(false, std::nullopt)},
        {"new tab before web mode", PaneKind::kTaskList, PaneKind::kDetailList, 1, kColumnTree,
         none, kCmdNewTab, Web(true, std::nullopt)},
        {"back as web mode says", PaneKind::kWeb, PaneKind::kDetailList, 0, kColumnTree,
         [](FakeSources& s) {
             // The map type is spelled out because it must fill the optional. Assigning a bare {}
             // would clear the optional instead, and the row would test the state before web mode.
             s.webMode = std::map<int, bool>{{kCmdBack, true}};
         },
         kCmdBack, Web(true, std::nullopt)},
        {"new tab as web mode says", PaneKind::kWeb, PaneKind::kDetailList, 0, kColumnTree,
         [](FakeSources& s) { s.webMode = std::map<int, bool>{}; }, kCmdNewTab,
         Web(false, std::nullopt)},
        // The language rows: the radio mark on the loaded one.
        {"loaded language", PaneKind::kTaskList, PaneKind::kDetailList, 1, kColumnTree,
         [](FakeSources& s) { s.language = GetLanguageRow(0).englishName; }, kLanguageMenuFirstId,
         Check(true)},
        {"another language", PaneKind::kTaskList, PaneKind::kDetailList, 1, kColumnTree,
         [](FakeSources& s) { s.language = GetLanguageRow(0).englishName; },
         kLanguageMenuFirstId + 1, Check(false)},
        {"no language object", PaneKind::kTaskList, PaneKind::kDetailList, 1, kColumnTree, none,
         kLanguageMenuFirstId, Check(false)},
        // The window's own commands are always enabled.
        {"open", PaneKind::kWeb, PaneKind::kLog, 0, kColumnHidden, none, kCmdFileOpen,
         Enable(true)},
        {"link popup", PaneKind::kTaskList, PaneKind::kDetailList, 1, kColumnTree, none,
         kCmdShowLinkPopup, Enable(true)},
        // The task list answers first, then the detail list while it is shown.
        {"task list's command", PaneKind::kTaskList, PaneKind::kDetailList, 1, kColumnTree,
         [](FakeSources& s) {
             // Both lists claim Start and disagree. The expected Enable(false) shows that the task
             // list's refusal is final and does not fall through to the detail list's true.
             s.taskList[CTaskListPresenter::kStart] = false;
             s.detailList[CTaskListPresenter::kStart] = true;
         },
         CTaskListPresenter::kStart, Enable(false)},
        {"detail list's command", PaneKind::kTaskList, PaneKind::kDetailList, 1, kColumnTree,
         [](FakeSources& s) { s.detailList[kCmdListReport] = true; }, kCmdListReport, Enable(true)},
        {"detail list's command, log shown", PaneKind::kTaskList, PaneKind::kLog, 1, kColumnTree,
         [](FakeSources& s) { s.detailList[kCmdListReport] = true; }, kCmdListReport,
         Enable(false)},
        // The controller's commands, with the balloon's check.
        {"pause all", PaneKind::kTaskList, PaneKind::kDetailList, 1, kColumnTree, none,
         kCmdPauseAll, Enable(true)},
        {"balloon on", PaneKind::kTaskList, PaneKind::kDetailList, 1, kColumnTree,
         [](FakeSources& s) { s.controllerChecked.insert(kCmdEnableBalloon); }, kCmdEnableBalloon,
         Both(true, true)},
        {"balloon off", PaneKind::kTaskList, PaneKind::kDetailList, 1, kColumnTree, none,
         kCmdEnableBalloon, Both(true, false)},
        {"stop maker", PaneKind::kTaskList, PaneKind::kDetailList, 1, kColumnTree, none,
         kCmdStopMaker, Enable(true)},
        {"web link", PaneKind::kTaskList, PaneKind::kDetailList, 1, kColumnTree, none,
         kCmdWebLinkLast, Enable(true)},
        {"pause all without controller", PaneKind::kTaskList, PaneKind::kDetailList, 1, kColumnTree,
         [](FakeSources& s) { s.controller = false; }, kCmdPauseAll, Enable(false)},
        {"stop maker without controller", PaneKind::kTaskList, PaneKind::kDetailList, 1,
         kColumnTree, [](FakeSources& s) { s.controller = false; }, kCmdStopMaker, Leave()},
        // What no part answers: disabled in the command ranges, else left alone.
        {"unknown command", PaneKind::kTaskList, PaneKind::kDetailList, 1, kColumnTree, none, 40000,
         Enable(false)},
        {"unknown framework command", PaneKind::kTaskList, PaneKind::kDetailList, 1, kColumnTree,
         none, 57603, Enable(false)},
        {"outside the ranges", PaneKind::kTaskList, PaneKind::kDetailList, 1, kColumnTree, none,
         1000, Leave()},
    };
    for (const Case& c : cases) {
        // Presenter and sources are new for each row, so no pane, mode or answer leaks from one
        // case into the next and the rows can be reordered freely.
        CMainFramePresenter presenter;
        presenter.OnPaneShown(c.upper);
        presenter.OnPaneShown(c.lower);
        presenter.SetTaskListMode(c.taskListMode);
        presenter.SetNavigatorState(c.navigator);
        FakeSources sources;
        // Has to run before Update, which reads the sources during the call.
        c.setUp(sources);
        const CommandUpdate update = presenter.Update(c.id, sources);
        // The three fields are compared one by one so that a failure names the field as well as
        // the row. Comparing the optionals also tells unset from false: the web button in task
        // mode must give a check of false, Back before web mode no check at all.
        EXPECT_EQ(update.enable, c.expected.enable) << c.what;
        EXPECT_EQ(update.check, c.expected.check) << c.what;
        EXPECT_EQ(update.checkOnlyCheckable, c.expected.checkOnlyCheckable) << c.what;
    }
}

// These questions are static: they depend on the id alone, not on panes or mode. HandlesCommand
// covers more than IsWebCommand, as the link popup's command shows.
TEST(MainFramePresenterCommands, WebAndLanguageCommandsAreTheWindowsOwn) {
    for (int id : {kCmdToolbarWeb, kCmdToggleWeb, kCmdCopy, kCmdNextTab, kCmdHomePage, kCmdGaming})
        EXPECT_TRUE(CMainFramePresenter::IsWebCommand(id)) << id;
    // The link popup's command is the window's, not web mode's.
    EXPECT_FALSE(CMainFramePresenter::IsWebCommand(kCmdShowLinkPopup));
    EXPECT_TRUE(CMainFramePresenter::HandlesCommand(kCmdShowLinkPopup));
    EXPECT_TRUE(CMainFramePresenter::IsLanguageCommand(kLanguageMenuFirstId));
    // The language ids form a half-open range: the first id plus kLanguageRowCount - 1 is the last
    // one inside, and one further is already outside.
    EXPECT_TRUE(
        CMainFramePresenter::IsLanguageCommand(kLanguageMenuFirstId + kLanguageRowCount - 1));
    EXPECT_FALSE(CMainFramePresenter::IsLanguageCommand(kLanguageMenuFirstId + kLanguageRowCount));
    EXPECT_TRUE(CMainFramePresenter::HandlesCommand(kLanguageMenuFirstId));
    // Pause All belongs to the controller and Start to the task list. Update still gives both a
    // state, so having a state does not mean the window handles the command.
    EXPECT_FALSE(CMainFramePresenter::HandlesCommand(kCmdPauseAll));
    EXPECT_FALSE(CMainFramePresenter::HandlesCommand(CTaskListPresenter::kStart));
}

// The navigator column that entering web mode changed comes back at the
// Transfer command, once; not when the user set the column meanwhile, and
// not from an older visit to the web pane.
TEST(MainFramePresenterPanes, TheColumnWebModeChangedComesBackWithTheTaskList) {
    struct Case {
        const char* what;
        int before;     // the column when the Web command runs
        int leftByWeb;  // what its Favourites command made of it
        int userSets;   // the user's own choice in web mode, or -1
        // Unset means there is nothing to put back and the column stays as it is.
        std::optional<int> restored;
    };
    const Case cases[] = {
        {"tree hidden by web mode", kColumnTree, kColumnHidden, -1, kColumnTree},
        {"search pane turned into the tree", kColumnSearch, kColumnTree, -1, kColumnSearch},
        {"the user showed the tree again", kColumnTree, kColumnHidden, kColumnTree, std::nullopt},
        {"the user opened the search pane", kColumnTree, kColumnHidden, kColumnSearch,
         std::nullopt},
    };
    for (const Case& c : cases) {
        CMainFramePresenter presenter = StartedFrame();
        presenter.SetNavigatorState(c.before);
        presenter.OnPaneShown(PaneKind::kWeb);
        presenter.SetTaskListMode(0);
        presenter.SetNavigatorState(c.leftByWeb);
        // The note comes after web mode's own change of the column. The last two rows show that a
        // change made after the note cancels it, so the order separates what web mode did from
        // what the user chose.
        presenter.NoteColumnBeforeWebMode(c.before);
        // -1 skips the step. In the first row the column goes from tree to hidden and tree is
        // handed back; in the third the user's own choice of the tree follows the note, and
        // nothing is handed back although the value is the same.
        if (c.userSets >= 0) presenter.SetNavigatorState(c.userSets);
        // Taking the column also forgets it, so the second call must come back empty. Otherwise a
        // later Transfer command would undo a choice made since.
        EXPECT_EQ(presenter.TakeColumnBeforeWebMode(), c.restored) << c.what;
        EXPECT_EQ(presenter.TakeColumnBeforeWebMode(), std::nullopt) << c.what << ", again";
    }

    // A visit left by another way keeps nothing for the next one, which
    // found the column hidden and changed nothing.
    CMainFramePresenter presenter = StartedFrame();
    presenter.OnPaneShown(PaneKind::kWeb);
    presenter.SetNavigatorState(kColumnHidden);
    // Noted but not taken: the task list comes back through OnPaneShown alone, without
    // TakeColumnBeforeWebMode. After the second visit begins the note must be gone, or the tree
    // would reappear over a column that this visit did not touch.
    presenter.NoteColumnBeforeWebMode(kColumnTree);
    presenter.OnPaneShown(PaneKind::kTaskList);
    presenter.OnPaneShown(PaneKind::kWeb);
    EXPECT_EQ(presenter.TakeColumnBeforeWebMode(), std::nullopt);
}
