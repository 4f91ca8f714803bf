#pragma once
// Tools and rights a test needs from the machine. Outside CI a missing one
// skips the test; under CI=true (test.sh installs every tool) it fails it,
// since there it means a broken install step, not a machine without the tool.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <string_view>

namespace testsupport {

inline bool InCi() {
    const char* ci = getenv("CI");
    return ci && std::string_view(ci) == "true";
}

// The program's path from PATH, or "" when no executable of that name is there.
inline std::string FindTool(std::string_view name) {
    const char* path = getenv("PATH");
    std::string_view rest = path ? path : "";
    while (!rest.empty()) {
        const size_t colon = rest.find(':');
        std::string dir(rest.substr(0, colon));
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        if (dir.empty()) continue;
        std::string candidate = dir + "/" + std::string(name);
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

// True when /usr/bin/python3 can import the module.
inline bool HasPythonModule(const std::string& module) {
    if (access("/usr/bin/python3", X_OK) != 0) return false;
    const std::string command = "/usr/bin/python3 -c 'import " + module + "' 2>/dev/null";
    return std::system(command.c_str()) == 0;
}

}  // namespace testsupport

// Ends the current test: a skip, or under CI=true a failure.
#define HALVERN_SKIP_OR_FAIL(why)                                                   \
    do {                                                                            \
        if (testsupport::InCi()) {                                                  \
            GTEST_FAIL() << "CI=true: " << why << " (scripts/deps.sh and test.sh " \
                         << "should have provided it)";                             \
        } else {                                                                    \
            GTEST_SKIP() << why;                                                    \
        }                                                                           \
    } while (0)

// Looks the tool up on PATH into `var`, or ends the test as above.
#define HALVERN_REQUIRE_TOOL(var, name)                                  \
    const std::string var = testsupport::FindTool(name);                 \
    if (var.empty()) HALVERN_SKIP_OR_FAIL(name << " is missing from PATH")
