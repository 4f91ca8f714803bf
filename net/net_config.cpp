#include "net/net_config.h"

#include <memory>

#include "core/engine_log.h"
#include "core/settings.h"
#include "platform/profile.h"
#include "platform/random.h"

namespace netcfg {
namespace {

// A store that only answers with the key table's defaults, for reads made
// while the program has no store (before it makes one, after it deletes it).
// It is never changed, loaded or saved (so it needs no password protector),
// and any thread may read it; it is never destroyed, as workers may read
// settings while the process ends.
const CSettings& Defaults() {
    static const CSettings* const defaults = new CSettings(std::shared_ptr<IPasswordProtector>());
    return *defaults;
}

// The store to read: the program's, else the defaults.
const CSettings& Reader() {
    return g_settings ? *g_settings : Defaults();
}

}  // namespace

int GetInt(const char* key) {
    Setting n;
    return FindSetting(key, n) ? Reader().GetInt(n) : 0;
}

std::string GetString(const char* key) {
    Setting n;
    return FindSetting(key, n) ? Reader().GetString(n) : std::string();
}

void SetInt(const char* key, int value) {
    Setting n;
    if (g_settings && FindSetting(key, n)) g_settings->SetInt(n, value);
}

void SetString(const char* key, const std::string& value) {
    Setting n;
    if (g_settings && FindSetting(key, n)) g_settings->SetString(n, value);
}

bool SaveSettings() {
    return g_settings && g_settings->Save();
}

void Log(const std::string& line) {
    AppendEngineLog(line);
}

std::vector<std::string> TakeLogLines() {
    return EngineLog().Take();
}

std::string ProfileDirectory() {
    return platform::ProfileDirectory();
}

int Rand15() {
    return platform::Rand();
}

}  // namespace netcfg
