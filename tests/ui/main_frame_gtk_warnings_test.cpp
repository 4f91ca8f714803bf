// ctest-labels: gui
// ctest-serial
// ctest-timeout: 120
// The whole program writes no GTK warning or critical to standard error
// from its start, a switch to web mode and back and a resize to 640x480,
// under a window manager (whose first show of a window waits for the frame
// extents) and without one.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "shell/main_toolbar_layout.h"
#include "tests/support/required_tool.h"
#include "tests/ui/main_frame_fixture.h"
#include "ui/desktop_app.h"
#include "ui/main_frame.h"
#include "ui/menu_builder.h"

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
        if (line.find("Gtk-CRITICAL") != std::string::npos || line.find("Gtk-WARNING") != std::string::npos)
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
    // The start, web mode and back, 640x480; what GTK warned of.
    std::string RunTheWindow() {
        CStandardErrorCapture capture;
        PlaceWindow(900, 640);
        auto app = StartApp();
        CMainFrame* frame = app->GetFrame();
        auto command = [&](int id) {
            wxCommandEvent event(wxEVT_MENU, WxId(id));
            frame->ProcessWindowEvent(event);
        };
        command(kCmdToolbarWeb);
        EXPECT_TRUE(RunUntil([&] { return frame->GetUpperPaneKind() == PaneKind::kWeb; }));
        RunFor(300);
        command(kCmdTransfer);
        EXPECT_TRUE(RunUntil([&] { return frame->GetUpperPaneKind() == PaneKind::kTaskList; }));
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
    EXPECT_EQ(RunTheWindow(), "");
}

TEST_F(GtkWarningsTest, WithoutAWindowManager) {
    EXPECT_EQ(RunTheWindow(), "");
}

}  // namespace
