// ctest-labels: gui
// ctest-serial
// ctest-timeout: 180
#include "ui/main_frame.h"

#include <gtk/gtk.h>
#include <wx/checkbox.h>
#include <wx/dataview.h>
#include <wx/dialog.h>
#include <wx/dnd.h>
#include <wx/filedlg.h>
#include <wx/menu.h>
#include <wx/modalhook.h>
#include <wx/textctrl.h>

#include <filesystem>
#include <fstream>

#include "core/crypto_helpers.h"
#include "core/language.h"
#include "core/profile_document.h"
#include "core/settings.h"
#include "dialogs/dialog_tips.h"
#include "dialogs/wx_dialog_handle.h"
#include "engine/task.h"
#include "engine/task_manager.h"
#include "engine/task_peers.h"
#include "engine/task_snapshot.h"
#include "peer/chat_room.h"
#include "shell/command_ids.h"
#include "shell/shown_tasks.h"
#include "shell/task_list_presenter.h"
#include "tests/ui/main_frame_fixture.h"
#include "ui/desktop_app.h"
#include "ui/hot_key.h"
#include "ui/main_status_bar.h"
#include "ui/main_tool_bar.h"
#include "ui/menu_builder.h"
#include "ui/popup_menus.h"
#include "ui/view_chat.h"
#include "ui/view_detail_list.h"
#include "ui/view_navigators.h"
#include "ui/view_splitter.h"
#include "ui/view_torrent_list.h"

namespace {

using uitest::RunFor;
using uitest::RunUntil;

using uitest::MainFrameTest;

// The modal dialogs open now, the innermost last (the native file chooser is
// no top-level window of its own).
class CModalDialogs : public wxModalDialogHook {
public:
    // The hook lives exactly as long as this object, so a test declares it before the command that
    // opens the dialogs; a dialog already modal by then is not in the list.
    CModalDialogs() { Register(); }
    ~CModalDialogs() override { Unregister(); }
    // Null while no dialog is modal, which a timer tick can well meet, so callers test it first.
    wxDialog* Top() const { return m_open.empty() ? nullptr : m_open.back(); }

protected:
    // wxID_NONE lets the dialog run as usual; another value would become the result of ShowModal
    // without the dialog being shown.
    int Enter(wxDialog* dialog) override {
        m_open.push_back(dialog);
        return wxID_NONE;
    }
    // Erased by value and not popped from the end, so the list stays right whatever order the
    // dialogs close in.
    void Exit(wxDialog* dialog) override { std::erase(m_open, dialog); }

private:
    std::vector<wxDialog*> m_open;
};

// Save Torrent As offers the torrent type and every file, as Open does.
TEST_F(MainFrameTest, SaveTorrentAsOffersTorrentsAndAllFiles) {
    auto app = StartApp();
    CMainFrame* frame = app->GetFrame();
    ASSERT_NO_FATAL_FAILURE(AddPausedTasks(frame, {"first"}));
    CView_TorrentList* list = frame->GetTaskList();
    list->SelectTask(0);
    // This hook plays the user: it notes the filter of the file dialog and cancels it before it is
    // shown, so the test needs neither a chooser on screen nor a timer to answer it.
    struct CFileDialogs : wxModalDialogHook {
        std::string wildcard;
        int Enter(wxDialog* dialog) override {
            auto* file = dynamic_cast<wxFileDialog*>(dialog);
            // Dialogs of other kinds run normally and leave the recorded filter alone.
            if (!file) return wxID_NONE;
            wildcard = file->GetWildcard().utf8_string();
            return wxID_CANCEL;
        }
        void Exit(wxDialog*) override {}
    } files;
    files.Register();
    // The dialog is modal within this call, so the filter is already recorded when the call
    // returns and no wait is needed.
    EXPECT_TRUE(list->OnCommand(CTaskListPresenter::kSaveAs));
    files.Unregister();
    // The string is pairs of caption and pattern. The second caption reads *.* but its pattern is
    // a bare *, which also matches names without a dot.
    EXPECT_EQ(files.wildcard, "BitTorrent File (*.torrent)|*.torrent|All Files (*.*)|*");
    CloseApp(app);
}

TEST_F(MainFrameTest, ShowsBothTasksTheMenusAndTheBars) {
    // Room for every column and the summary in the screenshot.
    PlaceWindow(1100, 760);
    auto app = StartApp();
    CMainFrame* frame = app->GetFrame();
    // A fatal assertion inside the helper returns from the helper alone; the wrapper carries it on
    // and stops the test before rows are read that do not exist.
    ASSERT_NO_FATAL_FAILURE(AddPausedTasks(frame, {"first", "second"}));
    CView_TorrentList* list = frame->GetTaskList();
    EXPECT_EQ(list->GetCellText(0, 0), "first-file.bin");
    EXPECT_EQ(list->GetCellText(1, 0), "second-file.bin");
    EXPECT_GT(list->GetColumnCount(), 3u);

    // The selected task's summary below, the navigators filled.
    list->SelectTask(0);
    CView_DetailList* detail = frame->GetDetailList();
    // The summary is filled after the selection, not within SelectTask, so the test waits for rows
    // before it searches them.
    ASSERT_TRUE(RunUntil([&] { return detail->GetRowCount() > 0; }));
    bool namedInSummary = false;
    for (int row = 0; row < detail->GetRowCount(); ++row) {
        // The name may stand in any of the first four columns of any row and be part of a longer
        // text, so the test does not depend on the layout of the summary.
        for (int column = 0; column < 4; ++column) {
            if (detail->GetCellText(row, column).find("first-file.bin") != std::string::npos) {
                namedInSummary = true;
            }
        }
    }
    EXPECT_TRUE(namedInSummary);
    EXPECT_GT(frame->GetMainTree()->GetCount(), 0u);
    EXPECT_GT(frame->GetDetailTree()->GetCount(), 0u);

    // The built-in document's menu bar, with the languages after Preferences.
    wxMenuBar* bar = frame->GetMenuBar();
    ASSERT_NE(bar, nullptr);
    const std::vector<std::string> titles = MenuTitles(bar);
    ASSERT_GE(titles.size(), 3u);
    bool languageAfterOptions = false;
    for (size_t m = 0; m < bar->GetMenuCount(); ++m) {
        const wxMenuItemList& items = bar->GetMenu(m)->GetMenuItems();
        // Reset for each menu, so the languages count as placed right when the options item came
        // earlier in the same menu. Options second and Language third gives true; the reverse
        // order gives false.
        bool sawOptions = false;
        for (wxMenuItem* item : items) {
            if (CommandId(item->GetId()) == kCmdOptions) sawOptions = true;
            if (item->IsSubMenu() && item->GetItemLabelText() == "Language") {
                languageAfterOptions = sawOptions;
                // Checked first, because the next line takes the item at position 0.
                ASSERT_GE(item->GetSubMenu()->GetMenuItemCount(), 1u);
                EXPECT_TRUE(item->GetSubMenu()->FindItemByPosition(0)->IsRadio());
            }
            // The window's own keys are GTK accelerators; no hint is left in
            // the caption, and the maker's unbound Ctrl+M is not promised.
            EXPECT_EQ(item->GetItemLabel().Find("(Ctrl"), wxNOT_FOUND) << item->GetItemLabel();
            // GetAccel hands over a new entry, or null for an item without a key; the unique_ptr
            // frees it on each pass.
            std::unique_ptr<wxAcceleratorEntry> accel(item->GetAccel());
            const int command = CommandId(item->GetId());
            // Two commands must carry a key, Ctrl+O and Ctrl+P, and the other items of each menu
            // must have none. A key given to a further item therefore needs its own case here. The
            // items inside submenus are not walked.
            if (command == kCmdFileOpen || command == kCmdOptions) {
                ASSERT_NE(accel, nullptr) << item->GetItemLabel();
                EXPECT_EQ(accel->GetFlags(), wxACCEL_CTRL);
                EXPECT_EQ(accel->GetKeyCode(), command == kCmdFileOpen ? 'O' : 'P');
            } else {
                EXPECT_EQ(accel, nullptr) << item->GetItemLabel();
            }
        }
    }
    EXPECT_TRUE(languageAfterOptions);

    EXPECT_TRUE(frame->IsToolBarShown());
    EXPECT_TRUE(frame->IsStatusBarShown());
    EXPECT_GT(frame->GetMainToolBar()->GetToolsCount(), 5u);
    EXPECT_EQ(frame->GetLowerPaneKind(), PaneKind::kDetailList);

    // The maker's gauge and Stop button appear and go with the progress.
    frame->ShowMakerProgress(420, true);
    EXPECT_TRUE(RunUntil([&] { return frame->GetMainStatusBar()->IsMakerProgressShown(); }));
    EXPECT_EQ(frame->GetMainStatusBar()->GetMakerProgress(), 420);
    frame->ShowMakerProgress(0, false);

    // The title comes from the one-second tick.
    EXPECT_TRUE(RunUntil([&] { return frame->GetTitle() != "Halvern 1.1"; }, 3000));
    // Lets the window paint before the picture is taken.
    RunFor(300);
    EXPECT_TRUE(uitest::TakeScreenshot("main_window"));
    CloseApp(app);
}

TEST_F(MainFrameTest, RestartKeepsTheHiddenToolBarAndTheRectangle) {
    auto app = StartApp();
    CMainFrame* frame = app->GetFrame();
    frame->ToggleToolBar();
    frame->SetSize(130, 90, 820, 560);
    // The window manager applies the new rectangle in its own time. Reading the normal rectangle
    // or closing before that could store the old one.
    ASSERT_TRUE(RunUntil([&] { return frame->GetRect() == wxRect(130, 90, 820, 560); }));
    const WindowRect before = frame->GetNormalRect();
    EXPECT_EQ(before.left, 130);
    // Left edge plus width: 130 + 820 = 950.
    EXPECT_EQ(before.right, 950);
    CloseApp(app);
    // The default passed is true, so false can only come from a value that the close wrote to the
    // profile.
    EXPECT_FALSE(GetProfileBool("AppWindow", "ToolBar", true));

    // The second start reads the profile the first one left. The frame pointer is fetched again
    // because the old one belongs to the closed program.
    app = StartApp();
    frame = app->GetFrame();
    EXPECT_TRUE(RunUntil([&] { return !frame->IsToolBarShown(); }, 3000));
    EXPECT_TRUE(frame->IsStatusBarShown());
    EXPECT_EQ(frame->GetRect(), wxRect(130, 90, 820, 560));
    EXPECT_TRUE(uitest::TakeScreenshot("main_window_restarted"));
    CloseApp(app);
}

TEST_F(MainFrameTest, LockedSashDoesNotMoveWhenDragged) {
    auto app = StartApp();
    CViewSplitter* splitter = app->GetFrame()->GetMainSplitter();
    ASSERT_TRUE(splitter->IsLocked());
    const int before = splitter->GetSashPosition();
    // A drag of the bar as the splitter sees it.
    wxSplitterEvent changing(wxEVT_SPLITTER_SASH_POS_CHANGING, splitter);
    // The event proposes a place 80 pixels further on; the handlers decide whether that is
    // allowed.
    changing.SetSashPosition(before + 80);
    // A handler that takes the event and vetoes it gives true && false, which is the refusal
    // expected here.
    EXPECT_FALSE(splitter->ProcessWindowEvent(changing) && changing.IsAllowed());
    // Pending events run first, so that a late move of the bar would still be caught.
    RunFor(100);
    EXPECT_EQ(splitter->GetSashPosition(), before);

    // The unlocked lower splitter hides and shows a pane at its old bar.
    CViewSplitter* lower = app->GetFrame()->GetLowerSplitter();
    lower->SetFirstPaneSize(140, 5);
    // The bar must really stand at 140 before the pane is hidden, since that is the place it is
    // later expected to return to.
    ASSERT_TRUE(RunUntil([&] { return lower->GetSashPosition() == 140; }));
    lower->HidePane(0);
    EXPECT_FALSE(lower->IsSplit());
    lower->ShowHiddenPane();
    // Both conditions sit in one wait because the window may be split again before the bar has
    // reached its old place.
    EXPECT_TRUE(RunUntil([&] { return lower->IsSplit() && lower->GetSashPosition() == 140; }))
        << "split " << lower->IsSplit() << " at " << lower->GetSashPosition();
    CloseApp(app);
}

TEST_F(MainFrameTest, HotKeyHidesTheWindowAndASecondBringsItBack) {
    auto app = StartApp();
    // Without an active hot key the presses below would have no effect on the window, so the test
    // stops here with a clearer failure.
    ASSERT_TRUE(app->GetHotKey()->IsActive());
    // Visibility is read from the GTK widget itself, and the same handle serves for the hidden and
    // the shown state.
    GtkWidget* window = app->GetFrame()->GetHandle();
    // The keys as the X server gets them from a keyboard.
    ASSERT_EQ(std::system("xdotool key alt+grave"), 0);
    // The press travels through the X server to this program's event loop, so the effect comes
    // some time after the command has returned.
    EXPECT_TRUE(RunUntil([&] { return !gtk_widget_get_visible(window); }));
    EXPECT_TRUE(app->GetController()->HiddenByHotKey());
    ASSERT_EQ(std::system("xdotool key alt+grave"), 0);
    EXPECT_TRUE(RunUntil([&] { return gtk_widget_get_visible(window); }));
    EXPECT_FALSE(app->GetController()->HiddenByHotKey());
    // A plain ` is the user's, not ours.
    ASSERT_EQ(std::system("xdotool key grave"), 0);
    // There is no event to wait for when nothing should happen, so a fixed time passes before the
    // check.
    RunFor(200);
    EXPECT_TRUE(gtk_widget_get_visible(window));
    CloseApp(app);
}

// A dropped torrent asks with the task sheet while NewTaskNoPrompt is off.
TEST_F(MainFrameTest, DroppedTorrentIsAdded) {
    auto app = StartApp();
    CMainFrame* frame = app->GetFrame();
    wxArrayString files;
    files.Add(wxString::FromUTF8(WriteTorrent("dropped.torrent", "dropped-file.bin")));
    // The cast relies on the frame having a file drop target. A null pointer stays null through
    // it, so the next line still catches a frame without one.
    auto* target = static_cast<wxFileDropTarget*>(frame->GetDropTarget());
    ASSERT_NE(target, nullptr);
    std::string asked;
    wxTimer look;
    // The drop blocks in the dialog's own event loop, so the answer has to come from a timer that
    // is started beforehand and ticks inside that loop.
    look.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        for (wxWindow* window : wxTopLevelWindows) {
            auto* dialog = dynamic_cast<wxDialog*>(window);
            // Once a title is recorded, later dialogs are left alone, so the test answers the
            // first question and no other.
            if (!dialog || !dialog->IsModal() || !asked.empty()) continue;
            asked = dialog->GetTitle().utf8_string();
            // Accepting the dialog ends its modal loop, which lets the drop call below go on and
            // return.
            dialog->EndModal(wxID_OK);
        }
    });
    look.Start(50);
    // The handler is called directly with a point and the file list, so no real drag is needed.
    EXPECT_TRUE(target->OnDropFiles(50, 50, files));
    look.Stop();
    EXPECT_FALSE(asked.empty()) << "the task sheet did not ask";
    CView_TorrentList* list = frame->GetTaskList();
    ASSERT_TRUE(RunUntil([&] { return list->GetRowCount() == 1; }));
    EXPECT_EQ(list->GetCellText(0, 0), "dropped-file.bin");
    CloseApp(app);
}

// Open: the file chosen in the dialog is asked about with the task sheet
// (whatever NewTaskNoPrompt says), listed, and its folder remembered for the
// next Open.
TEST_F(MainFrameTest, AnOpenedTorrentAsksWithTheTaskSheet) {
    auto app = StartApp();
    CMainFrame* frame = app->GetFrame();
    g_settings->SetInt(Setting::NewTaskNoPrompt, 1);
    std::filesystem::create_directories(m_home / "picked");
    const std::string file = WriteTorrent("picked/opened.torrent", "opened-file.bin");
    ASSERT_TRUE(RunUntil([&] { return frame->IsShownOnScreen(); }));
    CModalDialogs modals;
    // The chooser is served over several ticks: one that hands it the file, then later ones that
    // look whether it has taken it.
    bool chosen = false;
    std::string asked;
    wxTimer look;
    look.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        wxDialog* dialog = modals.Top();
        // A dialog is in the list before its widget is on screen. Such a tick does nothing and the
        // next one, 50 ms later, looks again.
        if (!dialog || !IsDialogWidgetVisible(*dialog)) return;
        if (auto* files = dynamic_cast<wxFileDialog*>(dialog)) {
            // The chooser's own accept, once it holds the file.
            GtkFileChooser* chooser = GTK_FILE_CHOOSER(files->GetHandle());
            if (!chosen) {
                // GTK loads the folder after this call has returned, so success means the request
                // was taken, not that the file is selected. The tick ends here to let that work go
                // on; after a false result the next tick asks again.
                chosen = gtk_file_chooser_set_filename(chooser, file.c_str());
                return;
            }
            // The name is a new string owned by the caller, and null while nothing is selected. It
            // is compared before it is freed, and g_free accepts null.
            gchar* name = gtk_file_chooser_get_filename(chooser);
            const bool holds = name && file == name;
            g_free(name);
            if (holds) gtk_dialog_response(GTK_DIALOG(files->GetHandle()), GTK_RESPONSE_ACCEPT);
        } else if (asked.empty()) {
            // Recorded before RunFor, because the timer goes on ticking in there. A nested tick
            // then finds the title set and does not take a second picture or end the dialog twice.
            asked = dialog->GetTitle().utf8_string();
            RunFor(300);
            uitest::TakeScreenshot("open_task_sheet");
            dialog->EndModal(wxID_OK);
        }
    });
    look.Start(50);
    wxCommandEvent open(wxEVT_MENU, WxId(kCmdFileOpen));
    // The chooser and the task sheet both run inside this call, so when it returns the timer has
    // answered both and can be stopped.
    frame->ProcessWindowEvent(open);
    look.Stop();
    EXPECT_TRUE(chosen);
    EXPECT_FALSE(asked.empty()) << "the task sheet did not ask";
    CView_TorrentList* list = frame->GetTaskList();
    ASSERT_TRUE(RunUntil([&] { return list->GetRowCount() == 1; }));
    EXPECT_EQ(list->GetCellText(0, 0), "opened-file.bin");
    // The folder alone is kept, without the file name.
    EXPECT_EQ(SettingString<Setting::LastTorrentDirectory>(), m_home / "picked");
    CloseApp(app);
}

TEST_F(MainFrameTest, FavoritesToggleTheLeftColumnAndALanguageReloadKeepsTheWindowWhole) {
    auto app = StartApp();
    CMainFrame* frame = app->GetFrame();
    // Sends a command to the frame as its menu would. The handler runs within the call, so the
    // checks after it need no wait.
    auto post = [&](int command) {
        wxCommandEvent event(wxEVT_MENU, WxId(command));
        frame->ProcessWindowEvent(event);
    };
    post(kCmdViewFavorite);
    EXPECT_TRUE(frame->GetMainSplitter()->IsPaneHidden(0));
    // The navigator state reads 2 with the left column hidden and 0 once it is back.
    EXPECT_EQ(frame->GetNavigatorState(), 2);
    post(kCmdViewFavorite);
    EXPECT_FALSE(frame->GetMainSplitter()->IsPaneHidden(0));
    EXPECT_EQ(frame->GetNavigatorState(), 0);

    AddTorrentParams options;
    options.silent = true;
    options.paused = true;
    ASSERT_TRUE(AddTorrent(WriteTorrent("one.torrent", "one-file.bin"), options));
    ASSERT_TRUE(RunUntil([&] { return frame->GetTaskList()->GetRowCount() == 1; }));
    // The loaded language picked again does nothing; a reload rebuilds it all.
    wxMenuBar* bar = frame->GetMenuBar();
    // Stays -1 if no row has the loaded language's name; the assertion below then stops the test
    // before a wrong command is sent.
    int loaded = -1;
    for (int row = 0; row < kLanguageRowCount; ++row) {
        if (g_language->GetLanguageName() == GetLanguageRow(row).englishName) loaded = row;
    }
    ASSERT_GE(loaded, 0);
    // The language commands follow each other in row order, so row 3 has the first id plus 3.
    post(kLanguageMenuFirstId + loaded);
    // The same pointer shows that the menu bar was not built anew.
    EXPECT_EQ(frame->GetMenuBar(), bar);
    // The bar pointer taken above is not used from here on, since the reload replaces the menus.
    // The checks that follow fetch everything from the frame again.
    frame->ReloadLanguage();
    EXPECT_TRUE(RunUntil([&] { return frame->GetMenuBar() != nullptr; }));
    EXPECT_GE(frame->GetMenuBar()->GetMenuCount(), 3u);
    EXPECT_EQ(frame->GetTaskList()->GetRowCount(), 1);
    EXPECT_GT(frame->GetTaskList()->GetColumnCount(), 3u);
    EXPECT_GT(frame->GetMainTree()->GetCount(), 0u);
    CloseApp(app);
}

// The lists' context menus from the built-in document, with the presenters'
// command ids; an unknown name shows nothing.
TEST_F(MainFrameTest, ListPopupsCarryThePresentersCommands) {
    auto app = StartApp();
    MenuModel task;
    ASSERT_TRUE(XmlMenu::LoadFromXml(task, CTaskListPresenter::kPopupPath, TaskListPopupItems(),
                                     g_language->GetDocument()));
    std::vector<int> ids;
    // A std::function, because the lambda has to call itself for nested menus. It flattens them in
    // document order: an entry, a submenu of two and another entry give four ids, with the
    // submenu's two in the middle. Separators and the submenu captions add none.
    std::function<void(const std::vector<MenuItem>&)> collect = [&](const auto& items) {
        for (const MenuItem& item : items) {
            if (item.kind == MenuItem::Kind::kString) ids.push_back(item.commandId);
            if (item.kind == MenuItem::Kind::kPopup) collect(item.items);
        }
    };
    collect(task.items);
    // The vectors are compared whole, so the order of the entries counts as well as their ids, and
    // an added, missing or moved entry fails the test.
    const std::vector<int> expected = {
        CTaskListPresenter::kStart,         CTaskListPresenter::kStop,
        CTaskListPresenter::kPause,         CTaskListPresenter::kResume,
        CTaskListPresenter::kAnnounce,      CTaskListPresenter::kHashCheck,
        CTaskListPresenter::kDelete,        CTaskListPresenter::kDeleteInclFiles,
        CTaskListPresenter::kOpenDir,       CTaskListPresenter::kSaveAs,
        CTaskListPresenter::kProperty,      CTaskListPresenter::kPriority0,
        CTaskListPresenter::kPriority0 + 5, CTaskListPresenter::kPriority9};
    EXPECT_EQ(ids, expected);

    for (const char* path : {"//Varnowen[0]/FileListPopUp[0]/*", "//Varnowen[0]/PeerListPopUp[0]/*",
                             "//Varnowen[0]/AbstractPopUp[0]/*"}) {
        MenuModel detail;
        ASSERT_TRUE(
            XmlMenu::LoadFromXml(detail, path, DetailListPopupItems(), g_language->GetDocument()));
        EXPECT_FALSE(detail.items.empty()) << path;
    }
    CloseApp(app);
}

// A running task makes the close ask; unanswered, the question counts as
// Yes after its 10 s and the program ends.
TEST_F(MainFrameTest, ExitQuestionUnansweredClosesAfterItsTimeOut) {
    auto app = StartApp();
    AddTorrentParams options;
    options.silent = true;
    options.target = m_home / "data";
    // Unlike in the other tests with silent tasks that are not meant to run, paused is left unset
    // here, so the close finds a task at work.
    ASSERT_TRUE(AddTorrent(WriteTorrent("running.torrent", "running-file.bin"), options));
    std::string asked;
    wxTimer look;
    look.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        for (wxWindow* window : wxTopLevelWindows) {
            auto* dialog = dynamic_cast<wxDialog*>(window);
            // The title is noted once and the dialog is deliberately not ended: its own time-out
            // has to do that.
            if (dialog && dialog->IsModal() && asked.empty()) {
                asked = dialog->GetTitle().utf8_string();
                uitest::TakeScreenshot("exit_question");
            }
        }
    });
    look.Start(500);
    // Taken before the close begins so that the whole wait is measured, on a clock that changes of
    // the system time do not move.
    const auto started = std::chrono::steady_clock::now();
    app->GetController()->OnClose();
    // The bound of 30 s is well above the 10 s of the question, so a slow machine does not fail
    // the test.
    EXPECT_TRUE(RunUntil([&] { return m_quit; }, 30000));
    look.Stop();
    EXPECT_EQ(asked, "Halvern");
    // One second of slack for coarse timers. A question that closed after, say, 2 s would still
    // fail.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(9));
    // OnClose has already run, so what remains is to finish the program, not to close it again as
    // CloseApp would.
    app->Finish();
}

// The detail navigator's Chat item, whose text carries the room's member count.
wxTreeItemId ChatItem(wxTreeCtrl& tree) {
    // Searches depth first: each item is tested before its children, and the first match ends the
    // search. The root itself is not tested.
    std::function<wxTreeItemId(const wxTreeItemId&)> find = [&](const wxTreeItemId& parent) {
        // Each level has its own cookie, so the walk through an item's children does not disturb
        // the walk of its siblings.
        wxTreeItemIdValue cookie;
        for (wxTreeItemId item = tree.GetFirstChild(parent, cookie); item.IsOk();
             item = tree.GetNextChild(parent, cookie)) {
            // rfind from position 0 is a prefix test: both "Chat" and "Chat(3)" match, but "My
            // Chat" does not.
            if (tree.GetItemText(item).utf8_string().rfind("Chat", 0) == 0) return item;
            if (wxTreeItemId inner = find(item); inner.IsOk()) return inner;
        }
        // A default id is not IsOk, which tells the caller that this branch holds no match.
        return wxTreeItemId();
    };
    return find(tree.GetRootItem());
}

std::string ChatItemText(wxTreeCtrl& tree) {
    const wxTreeItemId item = ChatItem(tree);
    // A missing item gives the empty string, so a comparison simply fails and no text is asked of
    // an invalid item.
    return item.IsOk() ? tree.GetItemText(item).utf8_string() : std::string();
}

TEST_F(MainFrameTest, ChatItemCountsTheSelectedTasksRoomMembers) {
    // Room for the detail navigator in the screenshot.
    PlaceWindow(1000, 700);
    auto app = StartApp();
    CMainFrame* frame = app->GetFrame();
    AddTorrentParams options;
    options.silent = true;
    options.target = m_home / "data";
    ASSERT_TRUE(AddTorrent(WriteTorrent("chat.torrent", "chat-file.bin"), options));
    CView_TorrentList* list = frame->GetTaskList();
    ASSERT_TRUE(RunUntil([&] { return list->GetRowCount() == 1; }));
    list->SelectTask(0);
    CTask* task = GetSelectedTask();
    ASSERT_NE(task, nullptr);
    // The peer manager and its room may not exist yet just after the task was added. They are
    // tested in that order, since the second is reached through the first.
    ASSERT_TRUE(
        RunUntil([&] { return task->GetPeerManager() && task->GetPeerManager()->GetChatRoom(); }));
    CChatChannel& channel = task->GetPeerManager()->GetChatRoom()->GetChannel();
    wxTreeCtrl& tree = *frame->GetDetailTree();
    // An empty room shows no count, not "Chat(0)".
    EXPECT_EQ(ChatItemText(tree), "Chat");

    for (int i = 0; i < 3; ++i) {
        PeerId peer{};
        // The ids differ in their first byte, 1 to 3, so the room gets three distinct members.
        peer[0] = uint8_t(i + 1);
        ASSERT_TRUE(channel.AddMember(peer, "member" + std::to_string(i), "", 0));
    }
    // The members were put straight into the channel, so the views are asked to update before the
    // tree is expected to show the count.
    frame->GetController()->PostUpdateAllViews();
    EXPECT_TRUE(RunUntil([&] { return ChatItemText(tree) == "Chat(3)"; }));
    EXPECT_TRUE(uitest::TakeScreenshot("chat_member_count"));

    // Picked, the item shows the room below: its members and a message.
    g_settings->SetInt(Setting::EnableChat, 1);
    // The selection event is handled within the call, so the lower pane has changed by the next
    // line.
    tree.SelectItem(ChatItem(tree));
    EXPECT_EQ(frame->GetLowerPaneKind(), PaneKind::kChat);
    CView_Chat* chat = frame->GetChatView();
    ASSERT_TRUE(chat->IsShownOnScreen());
    // The member list is filled later than the pane appears. On failure the chat's output is
    // printed to help find the cause.
    ASSERT_TRUE(RunUntil([&] { return chat->Members()->GetItemCount() == 3; }))
        << chat->Output()->GetValue().utf8_string();
    EXPECT_EQ(chat->Members()->GetTextValue(0, 1).utf8_string(), "member0[0%]");
    // Tried again until the channel takes the message, for up to 15 s; the first success ends the
    // wait, so it is posted once.
    ASSERT_TRUE(RunUntil([&] { return channel.PostPublicMessage("hello, room"); }, 15000));
    EXPECT_TRUE(RunUntil([&] { return chat->Output()->GetValue().Contains("hello, room"); }, 3000));
    EXPECT_TRUE(uitest::TakeScreenshot("main_window_chat"));

    // An empty room: the plain caption again.
    while (!channel.GetMembers().empty()) channel.RemoveMember(0);
    frame->GetController()->PostUpdateAllViews();
    EXPECT_TRUE(RunUntil([&] { return ChatItemText(tree) == "Chat"; }));
    CloseApp(app);
}

TEST_F(MainFrameTest, TipsCommandOpensTheTipsDialog) {
    auto app = StartApp();
    CMainFrame* frame = app->GetFrame();
    bool seen = false;
    // Counts the ticks at which the tips dialog is modal, not those before it opens.
    int ticks = 0;
    wxTimer look;
    look.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        for (wxWindow* window : wxTopLevelWindows) {
            auto* dialog = dynamic_cast<CDialogTips*>(window);
            if (!dialog || !dialog->IsModal()) continue;
            // Shown, or past the bound: the test never waits on the dialog.
            ++ticks;
            // At one tick each 100 ms, the fourth comes about 400 ms after the dialog is first
            // seen, which leaves it time to paint.
            if (dialog->IsShownOnScreen() && ticks > 3 && !seen) {
                // Set before the checks, because a failed assertion leaves the handler at once.
                // The next tick then still finds it set and closes the dialog, so the test cannot
                // hang.
                seen = true;
                uitest::TakeScreenshot("tips_dialog");
                // The program's name and the user's language, not a fixed one.
                EXPECT_EQ(dialog->GetTitle(), "Halvern Tips");
                wxCheckBox* box = nullptr;
                for (wxWindow* child : dialog->GetChildren()) {
                    // Keeps the first check box among the children and passes over later ones.
                    if (!box) box = dynamic_cast<wxCheckBox*>(child);
                }
                ASSERT_NE(box, nullptr);
                EXPECT_EQ(box->GetLabel().utf8_string(),
                          LanguageText(TextKey::TipsDlg_DontShowAgain));
            }
            // About 10 s at most: a dialog that is modal but does not appear is closed all the
            // same, and the test then fails on the unset flag.
            if (seen || ticks > 100) {
                dialog->EndModal(wxID_OK);
                return;
            }
        }
    });
    look.Start(100);
    wxCommandEvent tips(wxEVT_MENU, WxId(kCmdTips));
    // Returns when the dialog has ended, so the result can be read directly afterwards.
    frame->GetEventHandler()->ProcessEvent(tips);
    look.Stop();
    EXPECT_TRUE(seen);
    CloseApp(app);
}

TEST_F(MainFrameTest, PublisherLinkShowsAndAClickOpensItsAddress) {
    // A stand-in xdg-open on PATH records the address it is given.
    const std::string bin = m_home / "bin";
    const std::string record = m_home / "opened";
    std::filesystem::create_directories(bin);
    // The stream is a temporary that closes at the end of the statement, so the script is complete
    // before anything runs it. It appends its first argument as one line to the record file.
    std::ofstream(bin + "/xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << record << "'\n";
    // Gives the script its execute permission; without it the search through PATH would pass it
    // over.
    std::filesystem::permissions(bin + "/xdg-open", std::filesystem::perms::owner_all);
    m_env.Set("PATH", (bin + ":/usr/bin:/bin").c_str());
    PlaceWindow(1000, 700);
    auto app = StartApp();
    CMainFrame* frame = app->GetFrame();
    // The user's browser, not a tab of the window's own.
    g_settings->SetInt(Setting::UrlOpenInVN, 0);
    ASSERT_NO_FATAL_FAILURE(AddPausedTasks(frame, {"plain", "published"}));
    CView_TorrentList* list = frame->GetTaskList();
    CTask* task = g_taskManager->GetTask(0, 1);
    ASSERT_NE(task, nullptr);
    // A copy is changed and handed back whole, so the fields not touched here keep their values.
    TaskRecord edits = task->GetRecord();
    edits.Publisher = "Riverside Group";
    edits.PublisherUrl = "http://127.0.0.1:8/riverside";
    task->ApplyRecord(edits);
    // The record was changed directly on the task, so the shown tasks are invalidated before the
    // views are told to update.
    g_shownTasks->InvalidateAll();
    frame->GetController()->PostUpdateAllViews();
    // Row 1 has a link once the new record is drawn. Row 0, whose task was given no publisher,
    // must have an empty rectangle.
    ASSERT_TRUE(RunUntil([&] { return !list->GetPublisherLinkRect(1).IsEmpty(); }));
    EXPECT_TRUE(list->GetPublisherLinkRect(0).IsEmpty());
    RunFor(300);
    EXPECT_TRUE(uitest::TakeScreenshot("publisher_link"));

    // The pointer over the link, then a click on it, as the X server gets them.
    const wxRect link = list->GetPublisherLinkRect(1);
    // The middle of the link, turned from the list's own coordinates to the screen's, which
    // xdotool needs. A link at 200, 30 sized 80 by 16 gives 240, 38 before the conversion.
    const wxPoint at = list->GetMainWindow()->ClientToScreen(
        wxPoint(link.x + link.width / 2, link.y + link.height / 2));
    const std::string move =
        "xdotool mousemove " + std::to_string(at.x) + " " + std::to_string(at.y);
    ASSERT_EQ(std::system(move.c_str()), 0);
    // A valid cursor means the list has seen the pointer over the link, so the click does not come
    // before the move has been handled.
    EXPECT_TRUE(RunUntil([&] { return list->GetMainWindow()->GetCursor().IsOk(); }, 3000));
    ASSERT_EQ(std::system("xdotool click 1"), 0);
    std::string opened;
    EXPECT_TRUE(RunUntil([&] {
        std::ifstream in(record);
        std::getline(in, opened);
        return !opened.empty();
    }));
    EXPECT_EQ(opened, "http://127.0.0.1:8/riverside");
    // The list is still in the upper pane, so the address was not opened inside the window.
    EXPECT_EQ(frame->GetUpperPaneKind(), PaneKind::kTaskList);

    // On the name beside it: the plain cursor, and nothing opens.
    std::filesystem::remove(record);
    // 40 pixels left of the link's edge at the same height, so it is the same row but off the
    // link.
    const wxPoint name =
        list->GetMainWindow()->ClientToScreen(wxPoint(link.x - 40, link.y + link.height / 2));
    const std::string moveToName =
        "xdotool mousemove " + std::to_string(name.x) + " " + std::to_string(name.y) + " click 1";
    ASSERT_EQ(std::system(moveToName.c_str()), 0);
    EXPECT_TRUE(RunUntil([&] { return !list->GetMainWindow()->GetCursor().IsOk(); }, 3000));
    RunFor(500);
    EXPECT_FALSE(std::filesystem::exists(record));
    CloseApp(app);
}

// Presses at `from`, moves to `to` in steps and releases there, as a mouse
// would (screen coordinates).
void DragWithMouse(const wxPoint& from, const wxPoint& to) {
    // An assertion here ends the lambda and not the drag: the failure is recorded while the
    // remaining steps still run, including the release of the button.
    auto run = [](const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0); };
    // A click first: the list takes the focus and the row the selection.
    run("xdotool mousemove " + std::to_string(from.x) + " " + std::to_string(from.y) + " click 1");
    RunFor(800);  // past the double-click time
    // Press and release are separate commands, so the button stays down over all the moves in
    // between.
    run("xdotool mousedown 1");
    RunFor(200);
    // Ten small moves, since a drag begins and finds its target through motion events. Multiplying
    // before dividing makes the last step land exactly: from 100 to 350 the first gives 125 and
    // the tenth 350.
    for (int step = 1; step <= 10; ++step) {
        const int x = from.x + (to.x - from.x) * step / 10;
        const int y = from.y + (to.y - from.y) * step / 10;
        run("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y));
        // The source and the target of the drag both live in this process, so its event loop has
        // to run between the moves.
        RunFor(60);
    }
    RunFor(300);
    // The drop site answers the last move before the release counts.
    RunFor(500);
    uitest::TakeScreenshot("task_dragged_over_catalog");
    // The drop is handled later, in the event loop; callers have to wait for its result.
    run("xdotool mouseup 1");
}

TEST_F(MainFrameTest, RowDraggedOntoACatalogMovesTheTaskThere) {
    PlaceWindow(1000, 700);
    // A complete task: its data is on disk, so it seeds.
    const std::string data(16000, 'q');
    // The payload goes where the task will be told to save, under the name the torrent gives it.
    std::filesystem::create_directories(m_home / "data");
    std::ofstream(m_home / "data/seed-file.bin", std::ios::binary) << data;
    const std::string torrent = m_home / "seed.torrent";
    // Bencoding puts its length before each string, so the counts must change with the texts: 27
    // for the announce address, 13 for the file name. The 16000 bytes fit in one piece of 16384,
    // so a single digest of 20 raw bytes is enough, and the stream is binary because of them. The
    // closing "ee" ends the info dictionary and the outer one.
    std::ofstream(torrent, std::ios::binary)
        << "d8:announce27:http://127.0.0.1:9/announce4:infod6:lengthi16000e4:name13:seed-file.bin"
           "12:piece lengthi16384e6:pieces20:" +
               Sha1Digest(data) + "ee";
    // The user's catalogs, under Seed.
    std::filesystem::create_directories(m_home / "profile/fav");
    // Written before the program starts, so the catalogs are there when it builds its tree.
    // Element names and display names differ on purpose: the test looks for Movie, not Films.
    std::ofstream(m_home / "profile/fav/my_fav.xml")
        << "<Varnowen><Catalog><Movie type='catalog' display='Films'/>"
           "<Game type='catalog' display='Games'/></Catalog></Varnowen>";
    auto app = StartApp();
    CMainFrame* frame = app->GetFrame();
    AddTorrentParams options;
    options.silent = true;
    options.target = m_home / "data";
    ASSERT_TRUE(AddTorrent(torrent, options));
    // The data on disk has to be checked against the digest first. The task pointer is tested too,
    // as the task may not be listed yet.
    ASSERT_TRUE(RunUntil(
        [&] {
            CTask* task = g_taskManager->GetTask(0, 0);
            return task && task->IsComplete();
        },
        20000));
    CTask* task = g_taskManager->GetTask(0, 0);

    // The Seed list, its task selected; the catalogs open below Seed.
    CView_MainLeftTree* tree = frame->GetMainTree();
    const wxTreeItemId seed = tree->FindItemByName("Seed");
    ASSERT_TRUE(seed.IsOk());
    tree->SelectItem(seed);
    // An item under a closed parent is not visible, and its rectangle could not be had below.
    tree->Expand(seed);
    CView_TorrentList* list = frame->GetTaskList();
    ASSERT_TRUE(RunUntil([&] { return list->GetRowCount() == 1; }));
    // SelectTask takes the index of a task, not of a row, so the index is read from the
    // presenter's first row.
    list->SelectTask(list->GetPresenter().GetRows()[0].taskIndex);
    const wxTreeItemId movie = tree->FindItemByName("Movie");
    ASSERT_TRUE(movie.IsOk());
    RunFor(300);

    wxRect target;
    // The last argument asks for the rectangle of the label alone, so the drop lands on the text
    // and not on the empty space beside it.
    ASSERT_TRUE(tree->GetBoundingRect(movie, target, true));
    // A drag the X server does not take the first time is tried again, as a
    // user would, at most three times.
    bool moved = false;
    for (int attempt = 0; attempt < 3 && !moved; ++attempt) {
        // Selected again for each try, since a failed drag may have changed the selection.
        list->SelectTask(list->GetPresenter().GetRows()[0].taskIndex);
        // The row's place once the list has laid it out (an empty rectangle
        // would put the press on the header).
        wxRect row;
        ASSERT_TRUE(RunUntil([&] {
            row = list->GetItemRect(list->GetRowItem(0), list->GetColumn(0));
            return row.height > 0 && row.y > 0;
        }));
        // Each point is converted by the window its rectangle belongs to: the list's inner window
        // for the row, the tree for the catalog. The press falls 20 pixels into the row and the
        // release 10 pixels into the label, both at half height.
        DragWithMouse(
            list->GetMainWindow()->ClientToScreen(row.GetPosition() + wxPoint(20, row.height / 2)),
            tree->ClientToScreen(target.GetPosition() + wxPoint(10, target.height / 2)));
        // The task's catalog is what tells a completed drop from a failed one; it ends the loop
        // or, after 3 s without a change, leads to the next try.
        moved = RunUntil([&] { return task->GetCatalog() == "Movie"; }, 3000);
    }
    EXPECT_TRUE(moved);
    // The catalog is shown, with the task in it.
    EXPECT_EQ(tree->GetSelection(), movie);
    // The list now shows the catalog, so one row means the moved task is listed there.
    EXPECT_TRUE(RunUntil([&] { return list->GetRowCount() == 1; }));
    EXPECT_TRUE(uitest::TakeScreenshot("task_dropped_on_catalog"));
    CloseApp(app);
}

}  // namespace
