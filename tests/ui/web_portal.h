#pragma once
// The loopback portal of tests/ui/web_portal.py for a window test binary:
// two ports serving the same pages (the second is another origin), and the
// log of the paths each was asked for.
#include <cstdio>
#include <cstdlib>
#include <fstream>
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
        for (int i = 0; i < 200 && !std::ifstream(m_dir / "ports"); ++i) RunFor(25);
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
