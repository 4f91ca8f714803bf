#include "ui/assert_log.h"

#include <wx/debug.h>
#include <wx/string.h>

#include <cstdio>
#include <set>
#include <string>
#include <utility>

#include "core/engine_log.h"

namespace {

void OnAssert(const wxString& file, int line, const wxString& func, const wxString& cond,
              const wxString& msg) {
    // The same place fails again on each menu opening or redraw: its first
    // report says it all.
    static std::set<std::pair<std::string, int>> reported;
    if (!reported.emplace(file.utf8_string(), line).second) return;
    std::string text = "Toolkit check failed: " + file.utf8_string() + "(" + std::to_string(line) + ")";
    if (!func.empty()) text += " in " + func.utf8_string() + "()";
    text += ": " + cond.utf8_string();
    if (!msg.empty()) text += " (" + msg.utf8_string() + ")";
    // Before the engine keeps its log (or after), standard error, where the
    // program prints the log anyway.
    if (EngineLog().IsOpen())
        AppendEngineLog(text);
    else
        std::fprintf(stderr, "%s\n", text.c_str());
}

}  // namespace

void LogToolkitAssertions() {
    wxSetAssertHandler(&OnAssert);
}
