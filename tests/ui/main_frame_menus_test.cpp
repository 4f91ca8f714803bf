// ctest-labels: gui
// ctest-serial
// ctest-timeout: 180
// The whole program's menus opened, the menu bar's and the tray's, without
// a failed toolkit check; the desktop program's handler of such checks.
#include <gio/gio.h>
#include <wx/menu.h>

#include <map>
#include <string>
#include <vector>

#include "core/engine_log.h"
#include "core/settings.h"
#include "shell/command_ids.h"
#include "shell/shell_controller.h"
#include "shell/tray_service.h"
#include "tests/ui/main_frame_fixture.h"
#include "ui/assert_log.h"
#include "ui/desktop_app.h"
#include "ui/main_frame.h"
#include "ui/menu_builder.h"
#include "ui/system_tray.h"

namespace {

using uitest::RunFor;
using uitest::RunUntil;

class MenusTest : public uitest::MainFrameTest {
protected:
    void Command(CMainFrame* frame, int id) {
        wxCommandEvent event(wxEVT_MENU, WxId(id));
        frame->ProcessWindowEvent(event);
    }
    // The tray menu's items as a notification area reads them: label to
    // toggle-state (-1: no check item).
    static std::map<std::string, int> TrayLayout(CDesktopApp& app) {
        std::map<std::string, int> items;
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (!bus) return items;
        GVariant* reply = nullptr;
        bool done = false;
        struct Call {
            GVariant** reply;
            bool* done;
        } call{&reply, &done};
        g_dbus_connection_call(
            bus, app.GetTray()->GetService().GetBusName().c_str(), CTrayService::kMenuPath,
            "com.canonical.dbusmenu", "GetLayout",
            g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), nullptr,
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                auto* call = static_cast<Call*>(data);
                *call->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
                *call->done = true;
            },
            &call);
        EXPECT_TRUE(RunUntil([&] { return done; }));
        if (reply) {
            GVariant* root = g_variant_get_child_value(reply, 1);
            GVariant* children = g_variant_get_child_value(root, 2);
            for (gsize i = 0; i < g_variant_n_children(children); ++i) {
                GVariant* boxed = g_variant_get_child_value(children, i);
                GVariant* child = g_variant_get_variant(boxed);
                GVariant* props = g_variant_get_child_value(child, 1);
                const gchar* label = nullptr;
                gint32 state = -1;
                g_variant_lookup(props, "label", "&s", &label);
                g_variant_lookup(props, "toggle-state", "i", &state);
                if (label) items[label] = state;
                g_variant_unref(props);
                g_variant_unref(child);
                g_variant_unref(boxed);
            }
            g_variant_unref(children);
            g_variant_unref(root);
            g_variant_unref(reply);
        }
        g_object_unref(bus);
        return items;
    }
};

TEST_F(MenusTest, TheDesktopProgramLogsAFailedToolkitCheckOnceForEachPlace) {
    const bool open = EngineLog().IsOpen();
    if (!open) EngineLog().Open();
    const wxAssertHandler_t tests = wxSetAssertHandler(nullptr);
    LogToolkitAssertions();
    const size_t before = CopyEngineLog().size();
    for (int i = 0; i < 3; ++i) wxFAIL_MSG("the first place");
    wxFAIL_MSG("another place");
    wxSetAssertHandler(tests);
    std::vector<std::string> lines = CopyEngineLog();
    if (!open) EngineLog().Close();
    lines.erase(lines.begin(), lines.begin() + std::ptrdiff_t(before));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("main_frame_menus_test.cpp("), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("the first place"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("another place"), std::string::npos) << lines[1];
}

TEST_F(MenusTest, EveryMenuOpensWithoutAFailedCheck) {
    PlaceWindow(900, 640);
    auto app = StartApp();
    CMainFrame* frame = app->GetFrame();
    wxMenuBar* bar = frame->GetMenuBar();
    ASSERT_NE(bar, nullptr);
    ASSERT_GE(bar->GetMenuCount(), 4u);
    // What the toolkit does on each opening: the update of every item
    // (sub-menus too), where a check of a plain item fails.
    for (size_t i = 0; i < bar->GetMenuCount(); ++i) bar->GetMenu(i)->UpdateUI(frame);
    // View's items show what is shown.
    const wxMenuItem* toolbar = bar->FindItem(WxId(kCmdViewToolBar));
    const wxMenuItem* status = bar->FindItem(WxId(kCmdViewStatusBar));
    ASSERT_NE(toolbar, nullptr);
    ASSERT_NE(status, nullptr);
    EXPECT_TRUE(toolbar->IsCheckable());
    EXPECT_TRUE(toolbar->IsChecked());
    EXPECT_TRUE(status->IsChecked());
    Command(frame, kCmdViewStatusBar);
    bar->GetMenu(size_t(bar->FindMenu("View")))->UpdateUI(frame);
    EXPECT_FALSE(status->IsChecked());
    Command(frame, kCmdViewStatusBar);

    // The View menu opened as the user does, from the keyboard: the
    // toolkit's own update of its items runs.
    wxMenu* view = bar->GetMenu(size_t(bar->FindMenu("View")));
    std::vector<wxMenu*> opened, closed;
    frame->Bind(wxEVT_MENU_OPEN, [&](wxMenuEvent& e) {
        opened.push_back(e.GetMenu());
        e.Skip();
    });
    frame->Bind(wxEVT_MENU_CLOSE, [&](wxMenuEvent& e) {
        closed.push_back(e.GetMenu());
        e.Skip();
    });
    frame->Raise();
    frame->SetFocus();
    ASSERT_TRUE(RunUntil([&] { return frame->HasFocus() || frame->IsDescendant(wxWindow::FindFocus()); }));
    ASSERT_EQ(std::system("xdotool key alt+v"), 0);
    ASSERT_TRUE(RunUntil([&] { return !opened.empty(); })) << "the View menu did not open";
    EXPECT_EQ(opened.front(), view);
    RunFor(300);  // drawn
    EXPECT_TRUE(uitest::TakeScreenshot("main_frame_view_menu"));
    ASSERT_EQ(std::system("xdotool key Escape"), 0);
    EXPECT_TRUE(RunUntil([&] { return !closed.empty(); }));

    // The tray menu as the notification area reads it: Enable Balloon is
    // checked while its setting is on.
    std::map<std::string, int> tray = TrayLayout(*app);
    ASSERT_TRUE(tray.count("Enable _Balloon")) << tray.size();
    EXPECT_EQ(tray["Enable _Balloon"], SettingFlag<Setting::TrayBalloonNotify>() ? 1 : 0);
    EXPECT_EQ(tray["Pause All Tasks"], -1);
    const int before = tray["Enable _Balloon"];
    app->GetController()->OnCommand(kCmdEnableBalloon);
    tray = TrayLayout(*app);
    EXPECT_EQ(tray["Enable _Balloon"], 1 - before);
    // Every command of the tray menu updates in the window as well.
    for (int id : {kCmdRestoreWindow, kCmdEnableBalloon, kCmdPauseAll, kCmdResumeAll, kCmdExitApp,
                   kCmdAbout, kCmdOptions, kCmdFileOpen, kCmdMakeTorrent}) {
        wxUpdateUIEvent update(WxId(id));
        frame->ProcessWindowEvent(update);
    }
    CloseApp(app);
}

}  // namespace
