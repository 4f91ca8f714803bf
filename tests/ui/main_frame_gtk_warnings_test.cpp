// ctest-labels: gui
// ctest-serial
// ctest-timeout: 120
// The whole program writes no GTK warning or critical (nor pixman's
// complaint of a negative rectangle) to standard error from its start, a
// switch to web mode and back, every pane of the detail tree and resizes to
// 800x600 and 640x480, under a window manager (whose first show of a window
// waits for the frame extents) and without one; and from a fresh profile's
// start, maximised over the 500x400 window it restores to.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <wx/treectrl.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/profile_document.h"
#include "shell/main_toolbar_layout.h"
#include "tests/support/required_tool.h"
#include "tests/ui/main_frame_fixture.h"
#include "ui/desktop_app.h"
#include "ui/main_frame.h"
#include "ui/menu_builder.h"
#include "ui/view_navigators.h"
#include "ui/view_splitter.h"

namespace {

using uitest::RunFor;
using uitest::RunUntil;

// What the process writes to standard error while it lives (GTK writes its
// warnings there through GLib's structured log, past any handler of ours).
class CStandardErrorCapture {
public:
    CStandardErrorCapture() : m_file(std::tmpfile()) {
        std::fflush(stderr);
        m_saved = dup(2);
        if (m_file) dup2(fileno(m_file), 2);
    }
    ~CStandardErrorCapture() { Restore(); }
    CStandardErrorCapture(const CStandardErrorCapture&) = delete;
    CStandardErrorCapture& operator=(const CStandardErrorCapture&) = delete;

    // Stops the capture; what was written.
    std::string Restore() {
        if (m_saved < 0) return m_text;
        std::fflush(stderr);
        dup2(m_saved, 2);
        close(m_saved);
        m_saved = -1;
        if (m_file) {
            std::rewind(m_file);
            char buffer[4096];
            size_t got = 0;
            while ((got = std::fread(buffer, 1, sizeof buffer, m_file)) > 0) m_text.append(buffer, got);
            std::fclose(m_file);
            m_file = nullptr;
        }
        return m_text;
    }

private:
    std::FILE* m_file = nullptr;
    int m_saved = -1;
    std::string m_text;
};

// The lines of GTK's warnings and criticals in the text.
std::string GtkWarnings(const std::string& text) {
    std::string found;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        if (line.find("Gtk-CRITICAL") != std::string::npos ||
            line.find("Gtk-WARNING") != std::string::npos ||
            line.find("pixman") != std::string::npos)
            found += line + "\n";
        start = end + 1;
    }
    return found;
}

class GtkWarningsTest : public uitest::MainFrameTest {
protected:
    void TearDown() override {
        if (m_manager > 0) {
            kill(m_manager, SIGTERM);
            waitpid(m_manager, nullptr, 0);
        }
    }
    // A window manager on the test display; true once it has announced
    // itself on the root window.
    bool StartWindowManager(const std::string& program) {
        // A manager an earlier test ended leaves its mark on the root window:
        // seen, it would let the window be shown before this one manages it.
        if (std::system("xprop -root -remove _NET_SUPPORTING_WM_CHECK") != 0) return false;
        m_manager = fork();
        if (m_manager == 0) {
            if (!freopen("/dev/null", "w", stderr) || !freopen("/dev/null", "w", stdout)) _exit(126);
            execl(program.c_str(), program.c_str(), nullptr);
            _exit(127);
        }
        return RunUntil([] {
            std::FILE* out = popen("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null", "r");
            if (!out) return false;
            char line[256] = {};
            const bool found = std::fgets(line, sizeof line, out) && std::string(line).find("window id") != std::string::npos;
            pclose(out);
            return found;
        }, 15000);
    }
    // Each item of the detail tree picked in turn, so that every lower pane
    // is laid out at the window's size.
    static void ShowEveryDetailPane(CMainFrame* frame) {
        wxTreeCtrl& tree = *frame->GetDetailTree();
        std::vector<wxTreeItemId> items;
        std::function<void(const wxTreeItemId&)> collect = [&](const wxTreeItemId& parent) {
            wxTreeItemIdValue cookie;
            for (wxTreeItemId item = tree.GetFirstChild(parent, cookie); item.IsOk();
                 item = tree.GetNextChild(parent, cookie)) {
                items.push_back(item);
                collect(item);
            }
        };
        collect(tree.GetRootItem());
        EXPECT_GT(items.size(), 3u);
        for (const wxTreeItemId& item : items) {
            tree.SelectItem(item);
            RunFor(150);
        }
        tree.SelectItem(items.front());
        RunFor(150);
    }
    // The start (maximised, as a fresh profile starts, or at 900x640), web
    // mode and back, every detail pane, a resize to 800x600 (for a maximised
    // start, then 500x400 and maximised again), then 640x480; what GTK
    // warned of.
    std::string RunTheWindow(bool maximised) {
        CStandardErrorCapture capture;
        if (maximised)
            std::filesystem::remove(std::filesystem::path(m_home / "profile") / kProfileFileName);
        else
            PlaceWindow(900, 640);
        auto app = StartApp();
        CMainFrame* frame = app->GetFrame();
        auto command = [&](int id) {
            wxCommandEvent event(wxEVT_MENU, WxId(id));
            frame->ProcessWindowEvent(event);
        };
        if (maximised) {
            EXPECT_TRUE(RunUntil([&] { return frame->IsMaximized(); }));
            RunFor(300);
            uitest::TakeScreenshot("main_frame_maximised_first_start");
        }
        command(kCmdToolbarWeb);
        EXPECT_TRUE(RunUntil([&] { return frame->GetUpperPaneKind() == PaneKind::kWeb; }));
        RunFor(300);
        command(kCmdTransfer);
        EXPECT_TRUE(RunUntil([&] { return frame->GetUpperPaneKind() == PaneKind::kTaskList; }));
        // Web mode took the navigator column away; it comes back as the user brings it.
        if (!frame->IsNavigatorColumnVisible()) command(kCmdViewFavorite);
        EXPECT_TRUE(frame->IsNavigatorColumnVisible());
        ShowEveryDetailPane(frame);
        if (frame->IsMaximized()) frame->Maximize(false);
        EXPECT_TRUE(RunUntil([&] { return !frame->IsMaximized(); }));
        frame->SetSize(800, 600);
        EXPECT_TRUE(RunUntil([&] { return frame->GetSize() == wxSize(800, 600); }));
        RunFor(300);
        uitest::TakeScreenshot(m_manager > 0 ? "main_frame_800x600_wm" : "main_frame_800x600");
        if (maximised) {
            // The first start's own size, too small for the stored upper row
            // above the lower one's least height; maximised again, the upper
            // row is back at its size.
            frame->SetSize(500, 400);
            EXPECT_TRUE(RunUntil([&] { return frame->GetSize() == wxSize(500, 400); }));
            CViewSplitter* rows = frame->GetUpperLowerSplitter();
            EXPECT_TRUE(RunUntil([&] { return rows->GetSashPosition() < rows->GetFirstPaneSize(); }))
                << rows->GetSashPosition() << " " << rows->GetFirstPaneSize();
            frame->Maximize(true);
            EXPECT_TRUE(RunUntil([&] { return frame->IsMaximized(); }));
            EXPECT_TRUE(RunUntil([&] { return rows->GetSashPosition() == rows->GetFirstPaneSize(); }))
                << rows->GetSashPosition() << " " << rows->GetFirstPaneSize();
            ShowEveryDetailPane(frame);
            frame->Maximize(false);
            EXPECT_TRUE(RunUntil([&] { return !frame->IsMaximized(); }));
        }
        frame->SetSize(640, 480);
        EXPECT_TRUE(RunUntil([&] { return frame->GetSize() == wxSize(640, 480); }));
        RunFor(300);
        uitest::TakeScreenshot(m_manager > 0 ? "main_frame_640x480_wm" : "main_frame_640x480");
        CloseApp(app);
        const std::string written = capture.Restore();
        return GtkWarnings(written).empty() ? std::string() : written;
    }

    pid_t m_manager = -1;
};

// First in the program: the toolkit learns the frame extents once.
TEST_F(GtkWarningsTest, UnderAWindowManager) {
    HALVERN_REQUIRE_TOOL(manager, "openbox");
    HALVERN_REQUIRE_TOOL(xprop, "xprop");
    ASSERT_TRUE(StartWindowManager(manager)) << "the window manager did not start";
    EXPECT_EQ(RunTheWindow(false), "");
}

TEST_F(GtkWarningsTest, MaximisedFirstStartUnderAWindowManager) {
    HALVERN_REQUIRE_TOOL(manager, "openbox");
    HALVERN_REQUIRE_TOOL(xprop, "xprop");
    ASSERT_TRUE(StartWindowManager(manager)) << "the window manager did not start";
    EXPECT_EQ(RunTheWindow(true), "");
}

TEST_F(GtkWarningsTest, WithoutAWindowManager) {
    EXPECT_EQ(RunTheWindow(false), "");
}

}  // namespace
