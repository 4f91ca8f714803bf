// ctest-labels: gui
// ctest-serial
// ctest-timeout: 120
// The main window with two of its dialogs open: the hot key hides and shows
// all three together while the dialogs' loops run on, and the window's close
// ends both dialogs as Cancel.
#include <gtk/gtk.h>
#include <wx/app.h>

#include <filesystem>

#include "core/profile_document.h"
#include "dialogs/dialog_about.h"
#include "dialogs/dialog_launcher.h"
#include "dialogs/open_dialog_set_model.h"
#include "dialogs/property_page_sheet.h"
#include "dialogs/wx_dialog_handle.h"
#include "tests/ui/ui_fixture.h"
#include "ui/desktop_app.h"
#include "ui/hot_key.h"
#include "ui/main_frame.h"
#include "ui/menu_builder.h"

namespace {

using uitest::RunFor;
using uitest::RunUntil;

// Runs the desktop program in the test process and works it from inside nested modal loops. Three
// callbacks are queued one inside another: the outer opens the sheet, the middle opens About over
// it, and the innermost finds both with FindTopLevel and presses the hot key. Each command returns
// only once its dialog has ended, so the flags are set from the inside outwards and the test body
// waits for the outermost.
template <class T>
T* FindTopLevel() {
    for (wxWindow* w : wxTopLevelWindows) {
        if (auto* t = dynamic_cast<T*>(w)) return t;
    }
    return nullptr;
}

class MainFrameDialogsTest : public ::testing::Test {
protected:
    void SetUp() override {
        uitest::UseTempProfile(m_env, m_home);
        // Written after the temporary profile is in place, so that the setting lands there, and
        // before a test starts the program.
        WriteProfileBool("AppWindow", "Maximized", false);
        uitest::StartWx();
    }

    testsupport::CTempDir m_home{"halvern-ui-dialogs"};
    testsupport::CEnvGuard m_env;
    bool m_quit = false;
};

TEST_F(MainFrameDialogsTest, HotKeyHidesAndShowsTheWindowWithBothDialogsAndCloseCancelsThem) {
    auto app = std::make_unique<CDesktopApp>(std::vector<std::string>{"halvern"}, m_home.Path(), "",
                                             [this] { m_quit = true; });
    ASSERT_TRUE(app->Start());
    ASSERT_TRUE(RunUntil([&] { return app->GetFrame()->IsShownOnScreen(); }));
    // The key presses below are sent by xdotool from outside the program, so they must wait until
    // the hot key reports itself active.
    ASSERT_TRUE(RunUntil([&] { return app->GetHotKey()->IsActive(); }));
    CMainFrame* frame = app->GetFrame();
    GtkWidget* window = frame->GetHandle();

    bool checked = false, sheetEnded = false, aboutEnded = false;
    wxTheApp->CallAfter([&] {
        // Queued before the command that opens the sheet, so it runs in the sheet's own loop while
        // that command is still waiting.
        wxTheApp->CallAfter([&] {
            wxTheApp->CallAfter([&] {
                CPropertyPageSheet* sheet = FindTopLevel<CPropertyPageSheet>();
                CDialogAbout* about = FindTopLevel<CDialogAbout>();
                ASSERT_TRUE(sheet && about);
                ASSERT_TRUE(RunUntil([&] {
                    return IsDialogWidgetVisible(*sheet) && IsDialogWidgetVisible(*about);
                }));
                EXPECT_EQ(OpenDialogSet().Count(), 2u);
                ASSERT_EQ(std::system("xdotool key alt+grave"), 0);
                EXPECT_TRUE(RunUntil([&] {
                    return !gtk_widget_get_visible(window) && !IsDialogWidgetVisible(*sheet) &&
                           !IsDialogWidgetVisible(*about);
                }));
                // Gives a loop that hiding had ended the time to return; both dialogs must still
                // be modal afterwards.
                RunFor(200);
                EXPECT_TRUE(sheet->IsModal());
                EXPECT_TRUE(about->IsModal());
                ASSERT_EQ(std::system("xdotool key alt+grave"), 0);
                EXPECT_TRUE(RunUntil([&] {
                    return gtk_widget_get_visible(window) && IsDialogWidgetVisible(*sheet) &&
                           IsDialogWidgetVisible(*about);
                }));
                // A failed ASSERT leaves only this lambda, so the flag, set last, tells the test
                // body that the checks were all reached.
                checked = true;
                CloseAllOpenDialogs();
            });
            // About, over the sheet, as its command opens it.
            wxCommandEvent about(wxEVT_MENU, WxId(kCmdAbout));
            frame->GetEventHandler()->ProcessEvent(about);
            aboutEnded = true;
        });
        wxCommandEvent options(wxEVT_MENU, WxId(kCmdOptions));
        frame->GetEventHandler()->ProcessEvent(options);
        sheetEnded = true;
    });
    EXPECT_TRUE(RunUntil([&] { return sheetEnded; }, 30000));
    EXPECT_TRUE(checked);
    EXPECT_TRUE(aboutEnded);
    EXPECT_TRUE(OpenDialogSet().IsEmpty());

    // The callback given to the constructor sets m_quit; Finish is called after that wait.
    app->GetController()->CloseApplication();
    EXPECT_TRUE(RunUntil([&] { return m_quit; }, 20000));
    app->Finish();
}

}  // namespace
