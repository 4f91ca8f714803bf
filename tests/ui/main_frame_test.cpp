// ctest-labels: gui
// ctest-serial
// ctest-timeout: 180
#include "ui/main_frame.h"

#include <gtk/gtk.h>
#include <wx/dialog.h>
#include <wx/dnd.h>
#include <wx/menu.h>

#include <fstream>

#include "core/registry_profile.h"
#include "engine/add_torrent.h"
#include "tests/ui/ui_fixture.h"
#include "ui/desktop_app.h"
#include "ui/hot_key.h"
#include "core/language.h"
#include "ui/main_status_bar.h"
#include "ui/popup_menus.h"
#include "shell/torrent_list_presenter.h"
#include "ui/main_tool_bar.h"
#include "ui/menu_builder.h"
#include "ui/view_detail_list.h"
#include "ui/view_navigators.h"
#include "ui/view_splitter.h"
#include "ui/view_torrent_list.h"

namespace {

using uitest::RunFor;
using uitest::RunUntil;

class MainFrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        uitest::UseTempProfile(m_env, m_home);
        // A fresh profile starts maximised; these tests place the window.
        WriteProfileBool("AppWindow", "Maximized", false);
        uitest::StartWx();
    }

    std::string WriteTorrent(const std::string& file, const std::string& name) {
        const std::string path = m_home / file;
        std::ofstream(path, std::ios::binary) << uitest::TorrentBytes(name, 16000);
        return path;
    }

    // Starts the program's objects; the window shows once the loop ran.
    std::unique_ptr<CDesktopApp> StartApp() {
        m_quit = false;
        auto app = std::make_unique<CDesktopApp>(std::vector<std::string>{"halvern"},
                                                 m_home.Path(), "", [this] { m_quit = true; });
        EXPECT_TRUE(app->Start());
        EXPECT_TRUE(RunUntil([&] { return app->GetFrame()->IsShownOnScreen(); }));
        RunFor(300);
        return app;
    }

    // The window's close past the exit question (a running task would ask),
    // and the waits after.
    void CloseApp(std::unique_ptr<CDesktopApp>& app) {
        app->GetController()->CloseApplication();
        EXPECT_TRUE(RunUntil([&] { return m_quit; }, 20000));
        app->Finish();
        app.reset();
    }

    static std::vector<std::string> MenuTitles(wxMenuBar* bar) {
        std::vector<std::string> titles;
        for (size_t i = 0; bar && i < bar->GetMenuCount(); ++i) {
            titles.push_back(wxMenuItem::GetLabelText(bar->GetMenuLabel(i)).utf8_string());
        }
        return titles;
    }

    testsupport::CTempDir m_home{"halvern-ui"};
    testsupport::CEnvGuard m_env;
    bool m_quit = false;
};

TEST_F(MainFrameTest, ShowsBothTasksTheMenusAndTheBars) {
    // Room for every column and the summary in the screenshot.
    WriteProfileInt64("AppWindow", "left", 0);
    WriteProfileInt64("AppWindow", "top", 0);
    WriteProfileInt64("AppWindow", "right", 1100);
    WriteProfileInt64("AppWindow", "bottom", 760);
    auto app = StartApp();
    CMainFrame* frame = app->GetFrame();
    AddTorrentOptions options;
    options.silent = true;
    options.paused = true;
    options.target = m_home / "data";
    ASSERT_TRUE(AddTorrentTask(WriteTorrent("first.torrent", "first-file.bin"), options));
    ASSERT_TRUE(AddTorrentTask(WriteTorrent("second.torrent", "second-file.bin"), options));

    CView_TorrentList* list = frame->GetTaskList();
    ASSERT_TRUE(RunUntil([&] { return list->GetRowCount() == 2; }));
    EXPECT_EQ(list->GetCellText(0, 0), "first-file.bin");
    EXPECT_EQ(list->GetCellText(1, 0), "second-file.bin");
    EXPECT_GT(list->GetColumnCount(), 3u);

    // The selected task's summary below, the navigators filled.
    list->SelectTask(0);
    CView_DetailList* detail = frame->GetDetailList();
    ASSERT_TRUE(RunUntil([&] { return detail->GetRowCount() > 0; }));
    bool namedInSummary = false;
    for (int row = 0; row < detail->GetRowCount(); ++row) {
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
        bool sawOptions = false;
        for (wxMenuItem* item : items) {
            if (CommandId(item->GetId()) == 32801) sawOptions = true;
            if (item->IsSubMenu() && item->GetItemLabelText() == "Language") {
                languageAfterOptions = sawOptions;
                ASSERT_GE(item->GetSubMenu()->GetMenuItemCount(), 1u);
                EXPECT_TRUE(item->GetSubMenu()->FindItemByPosition(0)->IsRadio());
            }
            // A shortcut text is part of the label, never an accelerator.
            EXPECT_EQ(item->GetAccel(), nullptr) << item->GetItemLabel();
        }
    }
    EXPECT_TRUE(languageAfterOptions);

    EXPECT_TRUE(frame->IsToolBarShown());
    EXPECT_TRUE(frame->IsStatusBarShown());
    EXPECT_GT(frame->GetMainToolBar()->GetToolsCount(), 5u);
    EXPECT_EQ(frame->GetLowerPaneKind(), 4);

    // The maker's gauge and Stop button appear and go with the progress.
    frame->ShowMakerProgress(420, true);
    RunFor(100);
    EXPECT_TRUE(frame->GetMainStatusBar()->IsMakerProgressShown());
    EXPECT_EQ(frame->GetMainStatusBar()->GetMakerProgress(), 420);
    frame->ShowMakerProgress(0, false);

    // The title comes from the one-second tick.
    EXPECT_TRUE(RunUntil([&] { return frame->GetTitle() != "Halvern 1.1"; }, 3000));
    RunFor(300);
    EXPECT_TRUE(uitest::TakeScreenshot("main_window"));
    CloseApp(app);
}

TEST_F(MainFrameTest, RestartKeepsTheHiddenToolBarAndTheRectangle) {
    auto app = StartApp();
    CMainFrame* frame = app->GetFrame();
    frame->ToggleToolBar();
    frame->SetSize(130, 90, 820, 560);
    ASSERT_TRUE(RunUntil([&] { return frame->GetRect() == wxRect(130, 90, 820, 560); }));
    const WindowRect before = frame->GetNormalRect();
    EXPECT_EQ(before.left, 130);
    EXPECT_EQ(before.right, 950);
    CloseApp(app);
    EXPECT_FALSE(GetProfileBool("AppWindow", "ToolBar", true));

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
    changing.SetSashPosition(before + 80);
    EXPECT_FALSE(splitter->ProcessWindowEvent(changing) && changing.IsAllowed());
    RunFor(100);
    EXPECT_EQ(splitter->GetSashPosition(), before);

    // The unlocked lower splitter hides and shows a pane at its old bar.
    CViewSplitter* lower = app->GetFrame()->GetLowerSplitter();
    lower->SetFirstPaneSize(140, 5);
    RunFor(100);
    lower->HidePane(0);
    EXPECT_FALSE(lower->IsSplit());
    lower->ShowHiddenPane();
    RunFor(100);
    EXPECT_TRUE(lower->IsSplit());
    EXPECT_EQ(lower->GetSashPosition(), 140);
    CloseApp(app);
}

TEST_F(MainFrameTest, HotKeyHidesTheWindowAndASecondBringsItBack) {
    auto app = StartApp();
    ASSERT_TRUE(app->GetHotKey()->IsActive());
    GtkWidget* window = app->GetFrame()->GetHandle();
    // The keys as the X server gets them from a keyboard.
    ASSERT_EQ(std::system("xdotool key alt+grave"), 0);
    EXPECT_TRUE(RunUntil([&] { return !gtk_widget_get_visible(window); }));
    EXPECT_TRUE(app->GetController()->HiddenByHotKey());
    ASSERT_EQ(std::system("xdotool key alt+grave"), 0);
    EXPECT_TRUE(RunUntil([&] { return gtk_widget_get_visible(window); }));
    EXPECT_FALSE(app->GetController()->HiddenByHotKey());
    // A plain ` is the user's, not ours.
    ASSERT_EQ(std::system("xdotool key grave"), 0);
    RunFor(200);
    EXPECT_TRUE(gtk_widget_get_visible(window));
    CloseApp(app);
}

TEST_F(MainFrameTest, DroppedTorrentIsAdded) {
    auto app = StartApp();
    CMainFrame* frame = app->GetFrame();
    wxArrayString files;
    files.Add(wxString::FromUTF8(WriteTorrent("dropped.torrent", "dropped-file.bin")));
    auto* target = static_cast<wxFileDropTarget*>(frame->GetDropTarget());
    ASSERT_NE(target, nullptr);
    EXPECT_TRUE(target->OnDropFiles(50, 50, files));
    CView_TorrentList* list = frame->GetTaskList();
    ASSERT_TRUE(RunUntil([&] { return list->GetRowCount() == 1; }));
    EXPECT_EQ(list->GetCellText(0, 0), "dropped-file.bin");
    CloseApp(app);
}

TEST_F(MainFrameTest, FavoritesToggleTheLeftColumnAndALanguageReloadKeepsTheWindowWhole) {
    auto app = StartApp();
    CMainFrame* frame = app->GetFrame();
    auto post = [&](int command) {
        wxCommandEvent event(wxEVT_MENU, WxId(command));
        frame->ProcessWindowEvent(event);
    };
    post(kCmdViewFavorite);
    EXPECT_TRUE(frame->GetMainSplitter()->IsPaneHidden(0));
    EXPECT_EQ(frame->GetNavigatorState(), 2);
    post(kCmdViewFavorite);
    EXPECT_FALSE(frame->GetMainSplitter()->IsPaneHidden(0));
    EXPECT_EQ(frame->GetNavigatorState(), 0);

    AddTorrentOptions options;
    options.silent = true;
    options.paused = true;
    ASSERT_TRUE(AddTorrentTask(WriteTorrent("one.torrent", "one-file.bin"), options));
    ASSERT_TRUE(RunUntil([&] { return frame->GetTaskList()->GetRowCount() == 1; }));
    // The loaded language picked again does nothing; a reload rebuilds it all.
    wxMenuBar* bar = frame->GetMenuBar();
    int loaded = -1;
    for (int row = 0; row < kLanguageRowCount; ++row) {
        if (g_language->GetLanguageName() == GetLanguageRow(row).englishName) loaded = row;
    }
    ASSERT_GE(loaded, 0);
    post(kLanguageMenuFirstId + loaded);
    EXPECT_EQ(frame->GetMenuBar(), bar);
    frame->ReloadLanguage();
    RunFor(200);
    EXPECT_NE(frame->GetMenuBar(), nullptr);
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
    std::function<void(const std::vector<MenuItem>&)> collect = [&](const auto& items) {
        for (const MenuItem& item : items) {
            if (item.kind == MenuItem::Kind::kString) ids.push_back(item.commandId);
            if (item.kind == MenuItem::Kind::kPopup) collect(item.items);
        }
    };
    collect(task.items);
    const std::vector<int> expected = {32775, 32776, 32777, 32778, 32782, 32779, 32780,
                                       32785, 32783, 32798, 32781, 32900, 32905, 32909};
    EXPECT_EQ(ids, expected);

    for (const char* path : {"//Varnowen[0]/FileListPopUp[0]/*", "//Varnowen[0]/PeerListPopUp[0]/*",
                             "//Varnowen[0]/AbstractPopUp[0]/*"}) {
        MenuModel detail;
        ASSERT_TRUE(XmlMenu::LoadFromXml(detail, path, DetailListPopupItems(),
                                         g_language->GetDocument()));
        EXPECT_FALSE(detail.items.empty()) << path;
    }
    CloseApp(app);
}

// A running task makes the close ask; unanswered, the question counts as
// Yes after its 10 s and the program ends.
TEST_F(MainFrameTest, ExitQuestionUnansweredClosesAfterItsTimeOut) {
    auto app = StartApp();
    AddTorrentOptions options;
    options.silent = true;
    options.target = m_home / "data";
    ASSERT_TRUE(AddTorrentTask(WriteTorrent("running.torrent", "running-file.bin"), options));
    std::string asked;
    wxTimer look;
    look.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        for (wxWindow* window : wxTopLevelWindows) {
            auto* dialog = dynamic_cast<wxDialog*>(window);
            if (dialog && dialog->IsModal() && asked.empty()) {
                asked = dialog->GetTitle().utf8_string();
                uitest::TakeScreenshot("exit_question");
            }
        }
    });
    look.Start(500);
    const auto started = std::chrono::steady_clock::now();
    app->GetController()->OnClose();
    EXPECT_TRUE(RunUntil([&] { return m_quit; }, 30000));
    look.Stop();
    EXPECT_EQ(asked, "Halvern");
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(9));
    app->Finish();
}

}  // namespace
