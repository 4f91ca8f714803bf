// ctest-labels: gui
// ctest-serial
// ctest-timeout: 180
// What a new user sees first: the window where it was left, the rates in the
// status bar, whole column headers, the progress bar of the % column, the
// About box, message boxes with their icons and the program's own icon.
#include <wx/button.h>
#include <wx/msgdlg.h>
// After the base class it derives from.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <wx/generic/msgdlgg.h>
#include <wx/statbmp.h>
#include <wx/timer.h>

#include "core/profile_document.h"
#include "dialogs/dialog_about.h"
#include "dialogs/message_box.h"
#include "engine/template_variables.h"
#include "shell/list_columns.h"
#include "tests/support/required_tool.h"
#include "tests/ui/main_frame_fixture.h"
#include "ui/main_frame.h"
#include "ui/main_status_bar.h"
#include "ui/view_torrent_list.h"

namespace {

using uitest::RunFor;
using uitest::RunUntil;

template <class T>
T* FindShown() {
    for (wxWindow* w : wxTopLevelWindows) {
        if (auto* t = dynamic_cast<T*>(w); t && t->IsShownOnScreen()) return t;
    }
    return nullptr;
}

// The icon a message box shows, or none.
wxStaticBitmap* BoxIcon(wxWindow* box) {
    for (wxWindow* child : box->GetChildren()) {
        if (auto* bitmap = dynamic_cast<wxStaticBitmap*>(child)) return bitmap;
    }
    return nullptr;
}

// A window manager on the test's X display for one test: it places new
// windows by its own rule, as every desktop does.
class CWindowManager {
public:
    bool Start(const std::string& program) {
        char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
        if (posix_spawn(&m_pid, program.c_str(), nullptr, nullptr, argv, environ) != 0)
            return false;
        // Running once it announces itself on the root window.
        return RunUntil(
            [] {
                return std::system(
                           "xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | "
                           "grep -q 'window id'") == 0;
            },
            10000);
    }
    ~CWindowManager() {
        if (m_pid <= 0) return;
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
        // Its mark on the root window goes with it, for the tests after.
        std::system("xprop -root -remove _NET_SUPPORTING_WM_CHECK 2>/dev/null");
    }

private:
    pid_t m_pid = 0;
};

class DesktopLookTest : public uitest::MainFrameTest {};

TEST_F(DesktopLookTest, WindowComesBackWhereItWasLeft) {
    HALVERN_REQUIRE_TOOL(openbox, "openbox");
    HALVERN_REQUIRE_TOOL(xprop, "xprop");
    CWindowManager manager;
    ASSERT_TRUE(manager.Start(openbox));
    WriteProfileInt64("AppWindow", "left", 137);
    WriteProfileInt64("AppWindow", "top", 91);
    WriteProfileInt64("AppWindow", "right", 137 + 880);
    WriteProfileInt64("AppWindow", "bottom", 91 + 600);
    auto app = StartApp();
    CMainFrame* frame = app->GetFrame();
    // A window manager places the window after it is mapped; the program
    // moves it back once, after the map.
    EXPECT_TRUE(RunUntil([&] {
        return frame->IsPlacementSettled() && frame->GetRect() == wxRect(137, 91, 880, 600);
    })) << frame->GetPosition().x
        << "," << frame->GetPosition().y;
    EXPECT_EQ(frame->GetSize(), wxSize(880, 600));
    frame->Move(211, 150);
    // What the close stores: the rectangle the window's move report gave.
    ASSERT_TRUE(RunUntil([&] {
        const WindowRect rect = frame->GetNormalRect();
        return frame->GetPosition() == wxPoint(211, 150) && rect.left == 211 && rect.top == 150;
    }));
    CloseApp(app);
    EXPECT_EQ(GetProfileInt64("AppWindow", "left", 0), 211);
    EXPECT_EQ(GetProfileInt64("AppWindow", "top", 0), 150);
    EXPECT_EQ(GetProfileInt64("AppWindow", "right", 0), 211 + 880);

    app = StartApp();
    EXPECT_TRUE(RunUntil([&] {
        return app->GetFrame()->IsPlacementSettled() &&
               app->GetFrame()->GetRect() == wxRect(211, 150, 880, 600);
    }));
    EXPECT_EQ(app->GetFrame()->GetSize(), wxSize(880, 600));
    CloseApp(app);
}

TEST_F(DesktopLookTest, StatusBarHeadersAndProgressBar) {
    PlaceWindow(1100, 700);
    auto app = StartApp();
    CMainFrame* frame = app->GetFrame();
    ASSERT_NO_FATAL_FAILURE(AddPausedTasks(frame, {"look"}));

    // The program's own icon, from the smallest size to the largest.
    const wxIconBundle& icons = frame->GetIcons();
    ASSERT_EQ(icons.GetIconCount(), 8u);
    EXPECT_EQ(icons.GetIconByIndex(0).GetWidth(), 16);
    EXPECT_EQ(icons.GetIconByIndex(7).GetWidth(), 256);

    // The message pane shows the rates, as the title does, and is the only pane.
    CMainStatusBar* bar = frame->GetMainStatusBar();
    ASSERT_TRUE(RunUntil([&] { return !bar->GetMessage().empty(); }, 3000));
    EXPECT_EQ(bar->GetMessage(), FormatStatusText());
    EXPECT_EQ(bar->GetFieldsCount(), 1);

    // Every header of the task list is shown whole.
    CView_TorrentList* list = frame->GetTaskList();
    bool progressBar = false;
    for (unsigned i = 0; i < list->GetColumnCount(); ++i) {
        wxDataViewColumn* column = list->GetColumn(i);
        EXPECT_GE(column->GetWidth(),
                  list->GetTextExtent(column->GetTitle()).x + kHeaderTextPadding)
            << column->GetTitle();
        if (column->GetModelColumn() == 2) {
            progressBar = dynamic_cast<CProgressBarRenderer*>(column->GetRenderer()) != nullptr;
        }
    }
    EXPECT_TRUE(progressBar);
    EXPECT_EQ(CProgressBarRenderer::FilledRect(wxRect(0, 0, 102, 20), 500).width, 50);
    EXPECT_TRUE(CProgressBarRenderer::FilledRect(wxRect(0, 0, 102, 20), 0).IsEmpty());
    EXPECT_EQ(CProgressBarRenderer::FilledRect(wxRect(0, 0, 102, 20), 1000).width, 100);
    RunFor(300);
    uitest::TakeScreenshot("desktop_look_main_window");
    CloseApp(app);
}

TEST_F(DesktopLookTest, AboutBoxAndMessageBoxesWithIcons) {
    uitest::StartWx();
    {
        CDialogAbout about(nullptr);
        EXPECT_EQ(about.GetTitle(), "About Halvern 1.1");
        auto* ok = dynamic_cast<wxButton*>(about.FindWindow(wxID_OK));
        ASSERT_NE(ok, nullptr);
        EXPECT_EQ(ok->GetLabel(), "OK");
        about.Show();
        ASSERT_TRUE(RunUntil([&] { return about.IsShownOnScreen(); }));
        RunFor(300);
        uitest::TakeScreenshot("desktop_look_about");
    }

    // Each kind of box carries its icon from the desktop's theme.
    for (MessageBoxIcon icon : {MessageBoxIcon::kQuestion, MessageBoxIcon::kInformation,
                                MessageBoxIcon::kWarning, MessageBoxIcon::kError}) {
        SCOPED_TRACE(int(icon));
        bool seen = false, hasIcon = false;
        wxTimer look;
        look.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            auto* box = FindShown<wxGenericMessageDialog>();
            if (!box) return;
            look.Stop();
            seen = true;
            wxStaticBitmap* bitmap = BoxIcon(box);
            hasIcon = bitmap && bitmap->GetBitmap().IsOk() && bitmap->GetBitmap().GetWidth() >= 16;
            if (icon == MessageBoxIcon::kWarning) {
                RunFor(300);
                uitest::TakeScreenshot("desktop_look_message_box");
            }
            box->EndModal(wxID_OK);
        });
        look.Start(50);
        if (icon == MessageBoxIcon::kQuestion) {
            MessageBoxRequest request;
            request.caption = "Halvern";
            request.text = "Exit Halvern?";
            request.buttons = {{1, "Yes"}, {2, "No"}};
            RunMessageBox(nullptr, request);
        } else {
            ShowNoticeBox(nullptr, "Halvern",
                          "Some of the files are larger than 4 GiB. Please choose a save "
                          "location on a file system that holds files over 4 GiB!",
                          icon);
        }
        look.Stop();
        EXPECT_TRUE(seen);
        EXPECT_TRUE(hasIcon);
    }
}

}  // namespace
