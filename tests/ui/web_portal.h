#pragma once
// The loopback portal of the browser tests (tests/ui/web_portal.py): two
// ports serve the same pages, the second as another origin, and a torrent
// at the search service's download path; every request is logged.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/temp_dir.h"
#include "tests/ui/ui_fixture.h"

namespace uitest {

// The info hash of the portal page's AddTask link.
inline constexpr const char* kPortalHash = "0123456789abcdef0123456789abcdef01234567";

// The portal's process, for as long as the object lives.
class Portal {
public:
    Portal() : m_dir("halvern-portal") {
        const std::string source =
            std::getenv("HALVERN_SOURCE_DIR") ? std::getenv("HALVERN_SOURCE_DIR") : ".";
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
    std::string Base(int p) const { return "http://127.0.0.1:" + std::to_string(p); }
    std::string Log() const {
        std::ifstream in(m_dir / "log");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    int port = 0, otherPort = 0;

private:
    testsupport::CTempDir m_dir;
    FILE* m_process = nullptr;
};

}  // namespace uitest
