// ctest-labels: gui
// ctest-serial
// ctest-timeout: 180
// The task list's state icons as the screen shows them, the navigator's
// category switch redrawing every row, and the frame's commands around the
// Options sheet and the pane keys.
#include <wx/dialog.h>
#include <wx/image.h>
#include <wx/timer.h>
#include <wx/toolbar.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "core/crypto_helpers.h"
#include "core/settings.h"
#include "engine/task.h"
#include "engine/task_manager.h"
#include "shell/shown_tasks.h"
#include "shell/task_list_presenter.h"
#include "tests/ui/main_frame_fixture.h"
#include "ui/main_tool_bar.h"
#include "ui/menu_builder.h"
#include "ui/theme_images.h"
#include "ui/view_detail_list.h"
#include "ui/view_navigators.h"
#include "ui/view_torrent_list.h"

namespace {

using uitest::RunFor;
using uitest::RunUntil;

class TaskRowsWindowTest : public uitest::MainFrameTest {
protected:
    void Command(CMainFrame* frame, int id) {
        wxCommandEvent event(wxEVT_MENU, WxId(id));
        frame->ProcessWindowEvent(event);
    }
    // A complete single-file task's torrent: its data is on disk.
    std::string WriteSeedTorrent(const std::string& name) {
        const std::string data(16000, 'q');
        std::filesystem::create_directories(m_home / "data");
        std::ofstream(m_home / ("data/" + name), std::ios::binary) << data;
        const std::string torrent = m_home / (name + ".torrent");
        std::ofstream(torrent, std::ios::binary)
            << "d8:announce27:http://127.0.0.1:9/announce4:infod6:lengthi16000e4:name" +
                   std::to_string(name.size()) + ":" + name +
                   "12:piece lengthi16384e6:pieces20:" + Sha1Digest(data) + "ee";
        return torrent;
    }
    // How much of the icon's opaque picture the screenshot shows near the
    // point (the cell's padding is the toolkit's): the best share found.
    static double IconMatch(const wxImage& screen, const wxPoint& near, int icon) {
        const wxImage picture = TaskStateBitmap(icon).ConvertToImage();
        double best = 0;
        for (int dy = -4; dy <= 4; ++dy) {
            for (int dx = -2; dx <= 6; ++dx) {
                int opaque = 0, same = 0;
                for (int y = 0; y < picture.GetHeight(); ++y) {
                    for (int x = 0; x < picture.GetWidth(); ++x) {
                        if (picture.HasAlpha() && picture.GetAlpha(x, y) < 255) continue;
                        const int sx = near.x + dx + x, sy = near.y + dy + y;
                        if (sx < 0 || sy < 0 || sx >= screen.GetWidth() || sy >= screen.GetHeight())
                            continue;
                        ++opaque;
                        const int diff = std::abs(screen.GetRed(sx, sy) - picture.GetRed(x, y)) +
                                         std::abs(screen.GetGreen(sx, sy) - picture.GetGreen(x, y)) +
                                         std::abs(screen.GetBlue(sx, sy) - picture.GetBlue(x, y));
                        if (diff <= 24) ++same;
                    }
                }
                if (opaque > 8) best = std::max(best, double(same) / opaque);
            }
        }
        return best;
    }
};

// Each row draws its state's icon before the name: a complete and an
// incomplete stopped task, a connecting and a paused one side by side.
TEST_F(TaskRowsWindowTest, EachTaskStateShowsItsIcon) {
    PlaceWindow(1000, 700);
    auto app = StartApp();
    CMainFrame* frame = app->GetFrame();
    AddTorrentParams options;
    options.silent = true;
    options.target = m_home / "data";
    ASSERT_TRUE(AddTorrent(WriteSeedTorrent("seeding.bin"), options));
    ASSERT_TRUE(AddTorrent(WriteTorrent("running.torrent", "running.bin"), options));
    options.paused = true;
    ASSERT_TRUE(AddTorrent(WriteTorrent("paused.torrent", "paused.bin"), options));
    ASSERT_TRUE(AddTorrent(WriteTorrent("stopped.torrent", "stopped.bin"), options));
    CView_TorrentList* list = frame->GetTaskList();
    ASSERT_TRUE(RunUntil([&] { return list->GetRowCount() == 4; }));
    // The complete task stopped once its data is checked, and another.
    ASSERT_TRUE(RunUntil(
        [&] {
            CTask* task = g_taskManager->GetTask(0, 0);
            return task && task->IsComplete();
        },
        20000));
    for (int32_t task : {0, 3}) {
        list->SelectTask(task);
        EXPECT_TRUE(list->OnCommand(CTaskListPresenter::kStop));
    }
    list->GetPresenter().SetSelectedRows({});
    list->UnselectAll();

    // Four rows with four different icons.
    auto icons = [&] {
        std::map<int, int> seen;
        for (const TaskListRow& row : list->GetPresenter().GetRows()) ++seen[row.icon];
        return seen;
    };
    auto dump = [&] {
        std::string text;
        for (int row = 0; row < list->GetRowCount(); ++row)
            text += list->GetCellText(row, 0) + ": " + list->GetCellText(row, 9) + " icon " +
                    std::to_string(list->GetPresenter().GetRows()[size_t(row)].icon) + "\n";
        return text;
    };
    ASSERT_TRUE(RunUntil([&] { return icons().size() == 4; }, 30000)) << dump();
    RunFor(500);
    ASSERT_TRUE(uitest::TakeScreenshot("task_state_icons"));
    wxImage::AddHandler(new wxPNGHandler);
    wxImage screen;
    ASSERT_TRUE(screen.LoadFile(uitest::ScreenshotPath("task_state_icons"), wxBITMAP_TYPE_PNG));
    for (int row = 0; row < list->GetRowCount(); ++row) {
        wxDataViewColumn* name = nullptr;
        for (unsigned i = 0; i < list->GetColumnCount(); ++i)
            if (list->GetColumn(i)->GetModelColumn() == 0) name = list->GetColumn(i);
        ASSERT_NE(name, nullptr);
        const wxRect cell = list->GetItemRect(list->GetRowItem(row), name);
        ASSERT_FALSE(cell.IsEmpty());
        const wxPoint origin = list->GetMainWindow()->ClientToScreen(
            cell.GetPosition() + wxPoint(0, (cell.height - kSmallImageSize) / 2));
        const int icon = list->GetPresenter().GetRows()[size_t(row)].icon;
        EXPECT_GE(IconMatch(screen, origin, icon), 0.9)
            << "row " << row << " (" << list->GetCellText(row, 0) << ") icon " << icon;
    }
    CloseApp(app);
}

// The task list's popup from the context-menu key, as the user opens it:
// the priority items are marked with the selected task's priority.
TEST_F(TaskRowsWindowTest, PopupMarksTheSelectedTasksPriority) {
    PlaceWindow(1000, 700);
    auto app = StartApp();
    CMainFrame* frame = app->GetFrame();
    AddTorrentParams options;
    options.silent = true;
    options.paused = true;
    options.target = m_home / "data";
    ASSERT_TRUE(AddTorrent(WriteTorrent("low.torrent", "low.bin"), options));
    CView_TorrentList* list = frame->GetTaskList();
    ASSERT_TRUE(RunUntil([&] { return list->GetRowCount() == 1; }));
    list->SelectTask(0);
    ASSERT_TRUE(list->OnCommand(CTaskListPresenter::kPriority9));  // Lowest

    wxMenu* opened = nullptr;
    bool closed = false;
    list->Bind(wxEVT_MENU_OPEN, [&](wxMenuEvent& e) {
        if (!opened) opened = e.GetMenu();
        e.Skip();
    });
    list->Bind(wxEVT_MENU_CLOSE, [&](wxMenuEvent& e) {
        closed = true;
        e.Skip();
    });
    std::map<int, bool> checked;
    wxTimer look;
    int ticks = 0;
    look.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        if (!opened) {
            if (++ticks > 100) look.Stop();  // guard: the menu never opened
            return;
        }
        look.Stop();
        for (int id : {int(CTaskListPresenter::kPriority0), CTaskListPresenter::kPriority0 + 5,
                       int(CTaskListPresenter::kPriority9)}) {
            const wxMenuItem* item = opened->FindItem(WxId(id));
            checked[id] = item && item->IsCheckable() && item->IsChecked();
        }
        RunFor(300);  // drawn
        uitest::TakeScreenshot("task_list_popup_priority");
        ASSERT_EQ(std::system("xdotool key Escape"), 0);
    });
    look.Start(100);
    wxDataViewEvent menu(wxEVT_DATAVIEW_ITEM_CONTEXT_MENU, list, list->GetRowItem(0));
    list->ProcessWindowEvent(menu);
    look.Stop();
    ASSERT_NE(opened, nullptr) << "the popup did not open";
    EXPECT_TRUE(RunUntil([&] { return closed; }));
    EXPECT_EQ(checked, (std::map<int, bool>{{CTaskListPresenter::kPriority0, false},
                                            {CTaskListPresenter::kPriority0 + 5, false},
                                            {CTaskListPresenter::kPriority9, true}}));
    CloseApp(app);
}

// Choosing a category marks every row for redrawing, idle rows too, and the
// list shows the category's tasks.
TEST_F(TaskRowsWindowTest, ChoosingACategoryRedrawsEveryRow) {
    PlaceWindow(1000, 700);
    auto app = StartApp();
    CMainFrame* frame = app->GetFrame();
    // The rows are written (their redraw marks taken) once they are shown.
    AddPausedTasks(frame, {"first", "second"});
    CView_TorrentList* list = frame->GetTaskList();

    // Seed has none of them; back in All the idle rows come again, which
    // they do only when the switch marks every row.
    CView_MainLeftTree* tree = frame->GetMainTree();
    const wxTreeItemId seed = tree->FindItemByName("Seed");
    const wxTreeItemId all = tree->FindItemByName("All");
    const wxTreeItemId leech = tree->FindItemByName("Leech");
    ASSERT_TRUE(seed.IsOk() && all.IsOk() && leech.IsOk());
    tree->SelectItem(seed);
    EXPECT_EQ(g_shownTasks->GetCategory(), CTaskManager::kSeed);
    ASSERT_TRUE(RunUntil([&] { return list->GetRowCount() == 0; }));
    tree->SelectItem(leech);
    EXPECT_TRUE(RunUntil([&] { return list->GetRowCount() == 2; })) << "Leech";
    tree->SelectItem(seed);
    ASSERT_TRUE(RunUntil([&] { return list->GetRowCount() == 0; }));
    tree->SelectItem(all);
    EXPECT_TRUE(RunUntil([&] { return list->GetRowCount() == 2; })) << "All";
    // The trees show their items' images.
    EXPECT_NE(tree->GetImageList(), nullptr);
    EXPECT_EQ(tree->GetItemImage(all), 0);
    EXPECT_EQ(tree->GetItemImage(seed), 2);
    EXPECT_NE(frame->GetDetailTree()->GetImageList(), nullptr);
    RunFor(300);
    EXPECT_TRUE(uitest::TakeScreenshot("category_switch"));
    CloseApp(app);
}

// After the Options sheet the toolbar is laid out again: a text setting
// changed there shows at once.
TEST_F(TaskRowsWindowTest, OptionsLaysTheToolbarOutAgain) {
    auto app = StartApp();
    CMainFrame* frame = app->GetFrame();
    ASSERT_TRUE(frame->GetMainToolBar()->HasFlag(wxTB_TEXT));
    bool shown = false;
    wxTimer look;
    look.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        for (wxWindow* window : wxTopLevelWindows) {
            auto* dialog = dynamic_cast<wxDialog*>(window);
            if (!dialog || !dialog->IsModal() || shown) continue;
            shown = true;
            g_settings->SetInt(Setting::ShowToolbarText, 0);
            dialog->EndModal(wxID_CANCEL);
        }
    });
    look.Start(50);
    Command(frame, kCmdOptions);
    look.Stop();
    ASSERT_TRUE(shown);
    EXPECT_FALSE(frame->GetMainToolBar()->HasFlag(wxTB_TEXT));
    CloseApp(app);
}

// F6 and Shift+F6 walk the focus through the shown panes and around.
TEST_F(TaskRowsWindowTest, F6AndShiftF6MoveTheFocusBetweenPanes) {
    auto app = StartApp();
    CMainFrame* frame = app->GetFrame();
    auto focusIn = [](wxWindow* pane) {
        return RunUntil(
            [&] {
                for (wxWindow* w = wxWindow::FindFocus(); w; w = w->GetParent())
                    if (w == pane) return true;
                return false;
            },
            3000);
    };
    frame->GetTaskList()->SetFocus();
    ASSERT_TRUE(focusIn(frame->GetTaskList()));
    Command(frame, kCmdNextPane);
    EXPECT_TRUE(focusIn(frame->GetDetailTree()));
    Command(frame, kCmdPreviousPane);
    EXPECT_TRUE(focusIn(frame->GetTaskList()));
    Command(frame, kCmdPreviousPane);
    EXPECT_TRUE(focusIn(frame->GetMainTree()));
    Command(frame, kCmdPreviousPane);  // around to the last shown pane
    EXPECT_TRUE(focusIn(frame->GetDetailList()));
    CloseApp(app);
}

}  // namespace
