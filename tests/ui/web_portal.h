#pragma once
// The loopback portal of tests/ui/web_portal.py for a window test binary:
// two ports serving the same pages (the second is another origin), and the
// log of the paths each was asked for.
#include <wx/webview.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "core/settings.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/ui_fixture.h"

namespace uitest {

// The info hash of the portal page's AddTask link.
inline constexpr const char* kPortalHash = "0123456789abcdef0123456789abcdef01234567";

class Portal {
public:
    Portal() : m_dir("halvern-portal") {
        const std::string source = std::getenv("HALVERN_SOURCE_DIR") ? std::getenv("HALVERN_SOURCE_DIR") : ".";
        const std::string command = "/usr/bin/python3 " + source + "/tests/ui/web_portal.py " +
                                    (m_dir / "log") + " " + (m_dir / "ports");
        // Close-on-exec: WebKit's processes must not keep the portal's stdin open.
        m_process = popen(command.c_str(), "we");
        // The portal writes the file once it listens on both ports.
        EXPECT_TRUE(RunUntil([&] { return bool(std::ifstream(m_dir / "ports")); }, 60000))
            << "the portal did not start";
        std::ifstream(m_dir / "ports") >> port >> otherPort;
    }
    ~Portal() {
        if (m_process) pclose(m_process);
    }
    Portal(const Portal&) = delete;
    Portal& operator=(const Portal&) = delete;

    std::string Base(int p) const { return "http://127.0.0.1:" + std::to_string(p); }
    std::string Log() const {
        std::ifstream in(m_dir / "log");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // How often the port was asked for the path (query included).
    int Requests(int p, const std::string& path) const {
        const std::string line = std::to_string(p) + " " + path + "\n";
        const std::string log = Log();
        int count = 0;
        for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1))
            if (at == 0 || log[at - 1] == '\n') ++count;
        return count;
    }
    int port = 0, otherPort = 0;

private:
    testsupport::CTempDir m_dir;
    FILE* m_process = nullptr;
};

// A script run in a view and its own result: the client data tells it from
// the results of the scripts the window runs itself (on its own load events).
class CScriptCall : public wxEvtHandler {
public:
    CScriptCall(wxWebView* web, const std::string& script) : m_web(web) {
        static uintptr_t s_next = 0;
        m_tag = reinterpret_cast<void*>(++s_next);
        m_web->Bind(wxEVT_WEBVIEW_SCRIPT_RESULT, &CScriptCall::OnResult, this);
        m_web->RunScriptAsync(wxString::FromUTF8(script), m_tag);
    }
    ~CScriptCall() override { m_web->Unbind(wxEVT_WEBVIEW_SCRIPT_RESULT, &CScriptCall::OnResult, this); }
    CScriptCall(const CScriptCall&) = delete;
    CScriptCall& operator=(const CScriptCall&) = delete;

    // The result's text; nullopt when the script failed or no result came.
    std::optional<std::string> Wait(int boundMs = 20000) {
        if (!RunUntil([&] { return m_done; }, boundMs) || m_error) return std::nullopt;
        return m_value;
    }

private:
    void OnResult(wxWebViewEvent& event) {
        if (event.GetClientData() != m_tag) {
            event.Skip();
            return;
        }
        m_done = true;
        m_error = event.IsError();
        m_value = event.GetString().utf8_string();
    }

    wxWebView* m_web;
    void* m_tag = nullptr;
    bool m_done = false;
    bool m_error = false;
    std::string m_value;
};

inline std::optional<std::string> RunScript(wxWebView* web, const std::string& script,
                                            int boundMs = 20000) {
    return CScriptCall(web, script).Wait(boundMs);
}

// A view's load-finished reports, counted from before a load is asked for.
// The address and the busy flag say nothing about the document shown: the
// address is the one asked for as soon as a load is asked for, before the
// web process has even started it, and WebKit reports the widget's own first
// blank page as finished under the address asked for since.
class CPageWatch : public wxEvtHandler {
public:
    explicit CPageWatch(wxWebView* web) : m_web(web) {
        m_web->Bind(wxEVT_WEBVIEW_LOADED, &CPageWatch::OnLoaded, this);
    }
    ~CPageWatch() override { m_web->Unbind(wxEVT_WEBVIEW_LOADED, &CPageWatch::OnLoaded, this); }
    CPageWatch(const CPageWatch&) = delete;
    CPageWatch& operator=(const CPageWatch&) = delete;

    // Waits until the document itself says it is `address` and complete and
    // its own load-finished report has come (the document can say complete
    // before that report reaches this process; the view is busy from the
    // document's commit to its report); asked again after each report.
    // False at the bound, which only catches a hang.
    bool WaitFor(const std::string& address, int boundMs = 20000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
        const auto left = [&] {
            return int(std::chrono::duration_cast<std::chrono::milliseconds>(
                           deadline - std::chrono::steady_clock::now())
                           .count());
        };
        for (;;) {
            const int seen = m_loads;
            const std::optional<std::string> state =
                RunScript(m_web, "location.href + ' ' + document.readyState", std::max(left(), 1));
            if (state == address + " complete" && !m_web->IsBusy()) return true;
            last = state.value_or("(no result)");
            if (left() <= 0 || !RunUntil([&] { return m_loads > seen; }, left())) return false;
        }
    }
    int Loads() const { return m_loads; }
    std::string last;  // what the document said last

private:
    void OnLoaded(wxWebViewEvent& event) {
        ++m_loads;
        event.Skip();
    }

    wxWebView* m_web;
    int m_loads = 0;
};

inline void StartWxForWebViews() {
    SetWebKitTestEnvironment();
    StartWx();
}

// A test of web views against the portal, which is started once for the
// binary; each test gets a settings store whose PortalUrl is the portal.
class CPortalTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        StartWxForWebViews();
        s_portal = new Portal;
    }
    static void TearDownTestSuite() {
        delete s_portal;
        s_portal = nullptr;
    }
    void SetUp() override {
        ASSERT_GT(s_portal->port, 0) << "the loopback portal did not start";
        g_settings = &settings;
        settings.SetString(Setting::PortalUrl, s_portal->Base(s_portal->port));
    }
    void TearDown() override { g_settings = nullptr; }

    inline static Portal* s_portal = nullptr;
    CSettings settings{nullptr};
};

}  // namespace uitest
