#pragma once
// The log and profile services the transport uses, behind one narrow seam so
// the transport does not depend on how the engine log and the profile folder
// are built. Settings are read through core/settings.h.
#include <cstdint>
#include <string>
#include <vector>

namespace netcfg {

// Appends one line to the engine log (kept only while the log is open).
void Log(const std::string& line);
// Takes every line of the engine log, leaving it empty (tests read what the
// transport reported).
std::vector<std::string> TakeLogLines();

// The profile folder (holds "rules/ipfilter.dat"), made when missing; empty
// when it cannot be found or made.
std::string ProfileDirectory();

// A random number from 0 to 32767, like the C library's rand(); not for
// anything that must be unpredictable.
int Rand15();

}  // namespace netcfg
