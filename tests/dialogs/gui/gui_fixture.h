#pragma once
// The toolkit started once for the test program on the display of $DISPLAY
// (a virtual one in the test run), and the helpers the window tests share:
// running a script inside a modal loop, letting the loop run a while, and
// keeping a screenshot in the build folder.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/init.h>
#include <wx/toplevel.h>
#include <wx/utils.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>

#include "tests/support/hang_guard.h"
#include "tests/support/required_tool.h"

namespace dialogsgui {

class CWxEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) return;
        static char name[] = "dialogs_gui_test";
        static char* argv[] = {name, nullptr};
        int argc = 1;
        // A failed wx check is a test failure, never a dialog that waits.
        wxSetAssertHandler([](const wxString& file, int line, const wxString& func,
                              const wxString& cond, const wxString& msg) {
            ADD_FAILURE() << file << ":" << line << " " << func << ": " << cond << " " << msg;
        });
        wxApp::SetInstance(new wxApp);
        started = wxEntryStart(argc, argv) && wxTheApp->CallOnInit();
    }
    void TearDown() override {
        if (started) wxEntryCleanup();
        started = false;
    }
    static inline bool started = false;
};

// Without a display the test is skipped, or fails under CI=true (test.sh
// runs the gui label on a virtual display).
#define SKIP_WITHOUT_DISPLAY()                \
    if (!dialogsgui::CWxEnvironment::started) \
    HALVERN_SKIP_OR_FAIL("no display ($DISPLAY unset or the toolkit did not start)")

// Lets the event loop run (timers, redraws, queued calls) for a while.
inline void RunFor(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        wxTheApp->Yield(true);
        wxMilliSleep(5);
    }
}

// Runs until the condition holds or the time is up (a hang guard); the
// condition's value.
inline ::testing::AssertionResult RunUntil(const std::function<bool()>& condition, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!condition() && std::chrono::steady_clock::now() < end) {
        wxTheApp->Yield(true);
        wxMilliSleep(5);
    }
    return testsupport::Awaited(condition(), ms);
}

// The first open top-level window of type T, or null.
template <class T>
T* FindTopLevel() {
    for (wxWindow* w : wxTopLevelWindows) {
        if (auto* t = dynamic_cast<T*>(w)) return t;
    }
    return nullptr;
}

// As FindTopLevel, but only a dialog that runs modal.
template <class T>
T* FindModal() {
    for (wxWindow* w : wxTopLevelWindows) {
        if (auto* t = dynamic_cast<T*>(w); t && t->IsModal()) return t;
    }
    return nullptr;
}

// Queues the script: it runs inside the modal loop that is started next.
inline void Then(std::function<void()> script) {
    wxTheApp->CallAfter(std::move(script));
}

// The whole screen into build/screenshots/<name>.png.
inline void Screenshot(const std::string& name) {
    const char* bin = std::getenv("HALVERN_BINARY_DIR");
    const std::string dir = std::string(bin ? bin : ".") + "/screenshots";
    RunFor(150);
    const std::string command =
        "mkdir -p '" + dir + "' && import -window root '" + dir + "/" + name + ".png' 2>/dev/null";
    if (std::system(command.c_str()) != 0) ADD_FAILURE() << "no screenshot " << name;
}

}  // namespace dialogsgui
