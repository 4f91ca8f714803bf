#pragma once
// The few settings, log and profile services the transport reads, behind one
// narrow seam so the transport does not depend on how the settings store,
// the engine log and the profile folder are built. Settings are read live at
// each use, by their key names (the keys of core/settings.h), from the
// program's store; while there is none, reads give the key table's defaults
// and writes are dropped. An unknown key reads as 0 or "".
#include <cstdint>
#include <string>
#include <vector>

namespace netcfg {

int GetInt(const char* key);
std::string GetString(const char* key);
void SetInt(const char* key, int value);
void SetString(const char* key, const std::string& value);
// Writes the settings file now; false when there is no store or the file
// could not be written.
bool SaveSettings();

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
