#pragma once
// The whole desktop program in a test process: a temporary profile, the
// program's objects started and closed as the user would, torrents written
// and added, the window placed for screenshots.
#include <wx/menu.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/profile_document.h"
#include "engine/add_flow.h"
#include "shell/shell_controller.h"
#include "tests/ui/ui_fixture.h"
#include "ui/desktop_app.h"
#include "ui/main_frame.h"
#include "ui/view_torrent_list.h"

namespace uitest {

class MainFrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        uitest::UseTempProfile(m_env, m_home);
        // A fresh profile starts maximised; these tests place the window.
        WriteProfileBool("AppWindow", "Maximized", false);
        SetWebKitTestEnvironment();
        uitest::StartWx();
    }

    // Through the program's add flow, as its ways in go.
    static bool AddTorrent(const std::string& file, AddTorrentParams params) {
        params.file = file;
        return CAddFlow().Add(params);
    }

    std::string WriteTorrent(const std::string& file, const std::string& name) {
        const std::string path = m_home / file;
        std::ofstream(path, std::ios::binary) << uitest::TorrentBytes(name, 16000);
        return path;
    }

    // Starts the program's objects; the window shows once the loop ran.
    std::unique_ptr<CDesktopApp> StartApp() { return StartApp(std::vector<std::string>{}); }
    // The same with a command line after the program's name.
    std::unique_ptr<CDesktopApp> StartApp(std::vector<std::string> args) {
        m_quit = false;
        args.insert(args.begin(), "halvern");
        auto app = std::make_unique<CDesktopApp>(std::move(args), m_home.Path(), "",
                                                 [this] { m_quit = true; });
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

    // The window at the screen's corner with room for a screenshot.
    static void PlaceWindow(int width, int height) {
        WriteProfileInt64("AppWindow", "left", 0);
        WriteProfileInt64("AppWindow", "top", 0);
        WriteProfileInt64("AppWindow", "right", width);
        WriteProfileInt64("AppWindow", "bottom", height);
    }

    // Paused tasks, added silently, one per name ("<name>.torrent" with the
    // file "<name>-file.bin", its data under data/); waits for their rows.
    void AddPausedTasks(CMainFrame* frame, const std::vector<std::string>& names) {
        AddTorrentParams options;
        options.silent = true;
        options.paused = true;
        options.target = m_home / "data";
        for (const std::string& name : names)
            ASSERT_TRUE(AddTorrent(WriteTorrent(name + ".torrent", name + "-file.bin"), options));
        ASSERT_TRUE(
            RunUntil([&] { return frame->GetTaskList()->GetRowCount() == int(names.size()); }));
    }

    testsupport::CTempDir m_home{"halvern-ui"};
    testsupport::CEnvGuard m_env;
    bool m_quit = false;
};

}  // namespace uitest
