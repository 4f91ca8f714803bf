#include "net/net_config.h"

#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "core/engine_log.h"
#include "core/paths.h"
#include "core/settings.h"
#include "platform/random.h"

// While the program's settings store exists the transport reads and writes
// it; without one (the transport's own tests) a small store with the key
// table's defaults stands in.
namespace netcfg {
namespace {

// The store's entry for a key, when the store exists and knows the key.
bool StoreSetting(const char* key, Setting& n) {
    return g_settings && FindSetting(key, n);
}

struct Store {
    std::mutex lock;
    std::map<std::string, int> ints{
        {"EnableListeningTCP", 1},
        {"ListenPort", 0},
        {"EnableListeningUDP", 0},
        {"ListenPortUDP", 0},
        {"ProxyType", 0},
        {"ProxyPort", 0},
        {"ProxyAuth", 0},
        {"ProxyForHttpOnly", 0},
        {"GlobalMaxUploadRate", 0},
        {"GlobalMaxDownloadRate", 0},
        {"RecentUploadRatePeak", 0},
        {"RecentUploadRatePeakTime", 0},
        {"SendBufSize", 0},
        {"EnableIPFilter", 1},
        {"SocketStartIntervalMs", 300},
        {"MaxTcpConnectionAttempts", 500},
    };
    std::map<std::string, std::string> strings{
        {"ProxyServer", ""}, {"ProxyUsername", ""}, {"ProxyPassword", ""}};
    std::vector<std::string> log;
};

Store& S() {
    static Store s;
    return s;
}

}  // namespace

int GetInt(const char* key) {
    Setting n;
    if (StoreSetting(key, n)) return g_settings->GetInt(n);
    std::lock_guard g(S().lock);
    auto it = S().ints.find(key);
    return it == S().ints.end() ? 0 : it->second;
}

std::string GetString(const char* key) {
    Setting n;
    if (StoreSetting(key, n)) return g_settings->GetString(n);
    std::lock_guard g(S().lock);
    auto it = S().strings.find(key);
    return it == S().strings.end() ? std::string() : it->second;
}

void SetInt(const char* key, int value) {
    Setting n;
    if (StoreSetting(key, n)) return g_settings->SetInt(n, value);
    std::lock_guard g(S().lock);
    S().ints[key] = value;
}

void SetString(const char* key, const std::string& value) {
    Setting n;
    if (StoreSetting(key, n)) return g_settings->SetString(n, value);
    std::lock_guard g(S().lock);
    S().strings[key] = value;
}

bool SaveSettings() {
    return g_settings ? g_settings->Save() : true;
}

void Log(const std::string& line) {
    AppendEngineLog(line);
    std::lock_guard g(S().lock);
    S().log.push_back(line);
    if (S().log.size() > 1000) S().log.erase(S().log.begin());
}

std::vector<std::string> TakeLogLines() {
    std::lock_guard g(S().lock);
    return std::exchange(S().log, {});
}

std::string ProfileDirectory() {
    return GetProgramDirectory();
}

int Rand15() {
    return platform::Rand();
}

}  // namespace netcfg
