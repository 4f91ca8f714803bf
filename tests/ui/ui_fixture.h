#pragma once
// The real window in a test process: wx started once, a temp profile and
// HOME, the GTK loop run until a condition holds or a bound passes, and
// screenshots of the Xvfb screen into the build folder.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/eventfilter.h>
#include <wx/evtloop.h>
#include <wx/timer.h>
#include <wx/uiaction.h>
#include <wx/utils.h>
#include <wx/window.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "tests/support/env_guard.h"
#include "tests/support/hang_guard.h"
#include "tests/support/temp_dir.h"

namespace uitest {

inline void StartWx() {
    static bool started = false;
    if (started) return;
    started = true;
    static int argc = 1;
    static char name[] = "halvern-ui-test";
    static char* argv[] = {name, nullptr};
    // A failed wx check is a test failure, never a dialog that waits.
    wxSetAssertHandler([](const wxString& file, int line, const wxString& func,
                          const wxString& cond, const wxString& msg) {
        ADD_FAILURE() << file << ":" << line << " " << func << ": " << cond << " " << msg;
    });
    wxApp::SetInstance(new wxApp);
    ASSERT_TRUE(wxEntryStart(argc, argv)) << "no display (tests/ui run under Xvfb)";
    wxTheApp->CallOnInit();
}

// WebKit's sandbox needs user namespaces that root in a container often
// lacks; Xvfb has no GL for its compositor.
inline void SetWebKitTestEnvironment() {
    setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
}

// Points HOME, the profile and the XDG folders into `home` (profile/, .config,
// .local/share, run/) and makes the profile and a private runtime folder, so
// that a window test neither reads nor writes the user's own.
inline void UseTempProfile(testsupport::CEnvGuard& env, const testsupport::CTempDir& home) {
    env.Set("HOME", home.Path().c_str());
    env.Set("HALVERN_HOME", (home / "profile").c_str());
    env.Set("XDG_CONFIG_HOME", (home / ".config").c_str());
    env.Set("XDG_DATA_HOME", (home / ".local/share").c_str());
    env.Set("XDG_RUNTIME_DIR", (home / "run").c_str());
    std::filesystem::create_directories(home / "profile");
    std::filesystem::create_directories(home / "run");
    std::filesystem::permissions(home / "run", std::filesystem::perms::owner_all);
}

// Runs the GUI loop until the condition holds; a failure when the bound
// passed (a hang guard).
inline ::testing::AssertionResult RunUntil(const std::function<bool()>& done, int boundMs = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    bool result = done();
    if (result) return ::testing::AssertionSuccess();
    wxGUIEventLoop loop;
    wxTimer timer;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        result = done();
        // Only our own loop may be ended: while a nested one runs (a modal
        // dialog the test opened), an Exit would end that one instead.
        if ((result || std::chrono::steady_clock::now() >= deadline) &&
            wxEventLoopBase::GetActive() == &loop) {
            timer.Stop();
            loop.Exit();
        }
    });
    timer.Start(20);
    loop.Run();
    timer.Stop();
    return testsupport::Awaited(result, boundMs);
}

// Lets the loop run for a while (layout, idle events).
inline void RunFor(int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    RunUntil([&] { return std::chrono::steady_clock::now() >= until; }, ms + 1000);
}

// The pointer moved by the X server's test extension: done once the server
// reports it there (the moves are asynchronous; a check made before would
// see where an earlier test left it).
inline bool MovePointer(wxUIActionSimulator& mouse, const wxPoint& to) {
    mouse.MouseMove(to);
    return RunUntil([&] { return wxGetMousePosition() == to; });
}

// A left click where the pointer is, done once the program has seen the
// button go up again (the press before it in the same order).
class CClicker : public wxEventFilter {
public:
    CClicker() { wxEvtHandler::AddFilter(this); }
    ~CClicker() override { wxEvtHandler::RemoveFilter(this); }
    CClicker(const CClicker&) = delete;
    CClicker& operator=(const CClicker&) = delete;

    bool Click(wxUIActionSimulator& mouse) {
        const int before = m_releases;
        mouse.MouseClick();
        return RunUntil([&] { return m_releases > before; });
    }

private:
    int FilterEvent(wxEvent& event) override {
        if (event.GetEventType() == wxEVT_LEFT_UP) ++m_releases;
        return Event_Skip;
    }
    int m_releases = 0;
};

inline std::string ScreenshotPath(const std::string& name) {
    const char* binary = std::getenv("HALVERN_BINARY_DIR");
    const std::string folder = std::string(binary ? binary : ".") + "/screenshots";
    std::filesystem::create_directories(folder);
    return folder + "/" + name + ".png";
}

// The whole screen, as the user would see it.
inline bool TakeScreenshot(const std::string& name) {
    const std::string command = "import -window root '" + ScreenshotPath(name) + "' 2>/dev/null";
    return std::system(command.c_str()) == 0;
}

// A small single-file torrent; its tracker is a closed local port.
inline std::string TorrentBytes(const std::string& name, int64_t length) {
    const std::string pieces(20, 'x');
    return "d8:announce27:http://127.0.0.1:9/announce4:infod6:lengthi" + std::to_string(length) +
           "e4:name" + std::to_string(name.size()) + ":" + name +
           "12:piece lengthi16384e6:pieces20:" + pieces + "ee";
}

}  // namespace uitest
